// Module validation: before any output file is produced, every defined
// function (live or dead, kept or dropped) is checked in code-section order
// (alignment, eligibility, a throw-away SSA build, the stack height at the
// end of the body, local indices), and the first invalid or unsupported one
// ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plan/plan.h"
#include "plan/records.h"
#include "plan/stats.h"
#include "ssa/ssa.h"
#include "ssa/leaf.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::driver {

// The functions are checked on `threads` threads (below 1: one per hardware
// thread); the failure reported is the first in code-section order.
support::Status<plan::TranspileError> ssa_validate_module(const wasm::WasmModule& module,
                                                          const plan::ModulePlan& plan,
                                                          int32_t threads = 1);

// The checks of one defined function (`defined` is its position in the code
// section).
support::Status<plan::TranspileError> ssa_validate_function(const wasm::WasmModule& module,
                                                            const plan::ModulePlan& plan,
                                                            const ssa::ModuleFacts& facts,
                                                            size_t defined);

// The same checks, keeping what the build made: the function's SSA form,
// its build counters added to `stats`; `threads` may serve the build
// (ssa_build_function).
support::Result<ssa::Func, plan::TranspileError> ssa_validate_and_build(const wasm::WasmModule& module,
                                                                        const plan::ModulePlan& plan,
                                                                        const ssa::ModuleFacts& facts,
                                                                        size_t defined,
                                                                        plan::SsaBuildStats& stats, int32_t threads = 1);

}  // namespace corvane::driver
