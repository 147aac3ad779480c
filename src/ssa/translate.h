// The WebAssembly-to-SSA translation: walks a decoded function body and
// drives the builder instruction by instruction, owning the WebAssembly
// semantics the builder does not know (block types, branch targets and
// arguments, locals, constants, select, drop, the integer lane
// instructions). Every other instruction is a leaf (ssa/leaf.h).
//
// Both builds of a function (the validation's throw-away build and the
// emission build) run: ssa_mutable_locals, Builder::new_with_mutable_locals,
// ssa_build_instrs, Builder::fallthrough unless the body already ended
// (term set or unreachable), Builder::finish.
#pragma once

#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/builder.h"
#include "ssa/eligibility.h"
#include "ssa/leaf.h"
#include "wasm/instr.h"
#include "wasm/module.h"

namespace corvane::ssa {

// Translates the list (and its nested lists, with an explicit stack) into
// the builder's current region. The first error ends the build.
BuildStatus ssa_build_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                             Builder& builder, wasm::InstrSeq list, plan::SsaBuildStats& stats);
BuildStatus ssa_build_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                             const ModuleFacts& facts, Builder& builder, wasm::InstrSeq list,
                             plan::SsaBuildStats& stats);

// One whole function built the way both builds do it: mutable locals, a new
// builder, the translation of the body, the fallthrough unless the body
// already ended, finish. `remaining` is the number of values left on the
// operand stack below the results after the fallthrough (0 when the body
// ended in a terminator or dead code). With `threads` above 1, the room a
// large function's structured ops fill in a pool (kTouchAheadFrom bytes or
// more) is faulted in on that many threads first.
struct FunctionBuild {
  Func func;
  int32_t remaining = 0;
};
BuildResult<FunctionBuild> ssa_build_function(const wasm::WasmModule& module,
                                              const plan::ModulePlan& plan,
                                              const ModuleFacts& facts,
                                              const wasm::FuncType& type,
                                              const wasm::FuncBody& body,
                                              plan::SsaBuildStats& stats, int32_t threads = 1);
inline constexpr size_t kTouchAheadFrom = size_t{16} << 20;

// The region signature of a block type; an index outside the type section
// fails with code E_SSA_BUILD_BAD_REGION and the message
// "invalid block type: block-type-index:<i>".
BuildResult<BlockShape> ssa_blocktype_build(const wasm::WasmModule& module, wasm::BlockType bt);

}  // namespace corvane::ssa
