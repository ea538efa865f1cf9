#pragma once

#include "core/module.h"

#include <vector>

namespace devctl {

// The devices of the program, in the order of their operator pages. A new device joins with one
// line in modules.cpp.
const std::vector<ModuleFactory>& programModules();

} // namespace devctl
