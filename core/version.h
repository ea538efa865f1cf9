#pragma once

namespace devctl {

// Shown in the window caption, the first run-log line and every new log file's header.
inline constexpr const char* kVersionText = "10.2.61 DEBUG";

} // namespace devctl
