// The per-function pipeline: one live defined function becomes its MoonBit
// text. Build the SSA, verify it, simplify it with the selected rules and
// verify again, append its dump block to the run statistics, lower it to the
// syntax tree and print it. The first failing step ends the run; there is no
// other way from a WebAssembly function to generated code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "moon_ast/ast.h"
#include "moon_backend/lower_ctx.h"
#include "plan/plan.h"
#include "plan/records.h"
#include "plan/stats.h"
#include "ssa/leaf.h"
#include "ssa/ssa.h"
#include "ssa_pass/simplify.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::driver {

// Function numbers that the lowering may call by name (the chunk's own
// functions without an override).
using DirectCallees = moon_backend::IntFlags;

// What every function of one chunk shares: the module, its plan and facts,
// the selected rules and the two option records built from them. Built once
// per chunk, so that no function copies the callee map or re-reads the rules.
struct PipelineSetup {
  const wasm::WasmModule& module;
  const plan::ModulePlan& plan;
  const ssa::ModuleFacts& facts;
  // Selected rule names in canonical order (as ssa_simplify_rules returns).
  std::vector<std::string> rules;
  ssa_pass::SimplifyOptions simplify;
  moon_backend::LowerOptions lower;
  // Append each function's dump block to the statistics.
  bool dump = true;
};

// The simplifier switches of `rules` and the module's memory facts. A name
// outside the 15 rules stops the process (the rule check ran before).
ssa_pass::SimplifyOptions pipeline_simplify_options(std::span<const std::string> rules,
                                                    const plan::ModulePlan& plan);

// The lowering switches of `rules`, the callees, the memory facts and the
// fast-memory flag.
moon_backend::LowerOptions pipeline_lower_options(std::span<const std::string> rules,
                                                  const plan::ModulePlan& plan,
                                                  DirectCallees direct_callees, bool fast_memory);

PipelineSetup make_pipeline_setup(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                  const ssa::ModuleFacts& facts, std::vector<std::string> rules,
                                  DirectCallees direct_callees, bool fast_memory);

// The text of defined function `def_index` (which the plan keeps live),
// with the setup of its chunk; counters and the dump block go into `stats`.
support::Result<std::string, plan::TranspileError> emit_ssa_function(const PipelineSetup& setup,
                                                                     int32_t def_index,
                                                                     plan::SsaBuildStats& stats);

// What a function's pipeline no longer reads once its text is printed: the
// syntax tree and the SSA form it was lowered from.
struct SpentForms {
  moon_ast::MFunc tree;
  ssa::Func func;
};

// The same from the function's SSA form as the build made it (with its
// build counters already in `stats`): verification onwards. With `spent`,
// the syntax tree and the SSA form are moved there, for a caller that frees
// them elsewhere.
support::Result<std::string, plan::TranspileError> emit_built_function(const PipelineSetup& setup,
                                                                       int32_t def_index, ssa::Func&& built,
                                                                       plan::SsaBuildStats& stats,
                                                                       SpentForms* spent = nullptr);
// The same for a single function, building the setup on the way.
support::Result<std::string, plan::TranspileError> emit_ssa_function(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t def_index,
    const std::vector<std::string>& rules, plan::SsaBuildStats& stats,
    const DirectCallees& direct_callees, bool fast_memory);

// The "// wasm func #<n>: <name>" line of a named function, carriage
// returns and line feeds of the name turned into blanks; none without a name.
std::vector<std::string> pipeline_comment_lines(const wasm::WasmModule& module, int32_t func_index);

// The dump block of one function: "// func #<n> <ident>" and the function's
// dump lines (no trailing empty line).
std::string pipeline_dump_block(const ssa::Func& func, int32_t func_index, std::string_view ident);

// The printed function: comment lines, "///|", the head with the runtime
// parameter, the body at indent 2 and the closing brace; the body printed
// on up to `threads` threads.
std::string pipeline_print_func(const moon_ast::MFunc& func, int32_t threads = 1);

}  // namespace corvane::driver
