// The project files that do not depend on the module's functions: the
// module file, the runtime package file and the two fixed runtime sources.
#pragma once

#include <string>
#include <string_view>

#include "plan/plan.h"

namespace corvane::driver {

// moon.mod: the module name, version and native target.
std::string moon_mod_text(std::string_view mod_name);

// rt/moon.pkg: imports the SIMD package when some global is v128 (the
// runtime's v128 zero and snapshot code need it), else one empty line.
std::string rt_moon_pkg_text(const plan::ModulePlan& plan);

// rt/memory.mbt and rt/ops.mbt, the same for every module.
std::string_view rt_memory_text();
std::string_view rt_ops_text();

}  // namespace corvane::driver
