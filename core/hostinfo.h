#pragma once

#include <string>

namespace devctl {

// The last address of the host's address list in dotted form, or empty when the host name does
// not resolve.
std::string localIpAddress();

// The folder of the running executable.
std::string executableDir();
// The file name of the running executable ("devctl" where it cannot be read).
std::string executableName();

} // namespace devctl
