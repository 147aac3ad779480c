// The module planner, and helpers of it that tests and other driver stages
// use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "plan/records.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::driver {

// Plans the module, or fails with the planner's message.
support::Result<plan::ModulePlan, plan::TranspileError> build_module_plan(
    const wasm::WasmModule& module, const plan::TranspileOptions& options);

// Appends, in instruction order, the function index of every `call` and
// `ref.func` in the tree (nested bodies included, then-part before
// else-part).
void collect_instr_refs(const wasm::InstrList& body, std::vector<int32_t>& out);

// Whether `name` is selected by the override entries: equal to an entry
// without "*", or matched by an entry with "*" (any run, anchored).
bool override_name_matches(const std::vector<std::string>& overrides, const std::string& name);

}  // namespace corvane::driver
