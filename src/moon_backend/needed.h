// Needed values: which SSA values must really be computed, and which locals
// must exist as variables. A value is needed when something that must happen
// uses it: an op with an effect or a possible trap, a branch or yield whose
// receiving value is needed, a function result, a condition. A pure op whose
// output is not needed is not emitted, and its operands are then not needed
// on its account. Flags are only ever set; the driver repeats the walk over
// the body while an iteration set a flag that it had read while clear
// (LowerCtx::changed): otherwise the next one would only confirm.
//
// Only reachable code is analysed (see moon_backend/control.h), so the
// label scan of the body must have run first. Within a region the walk goes
// from the terminator backwards, against the flow of the marks, so a chain
// of pure ops settles in one iteration instead of one per link; the flags
// reached at the fixpoint do not depend on the order. Nested regions are
// walked with an explicit stack.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "moon_backend/lower_ctx.h"
#include "support/label_index.h"

namespace corvane::moon_backend {

// One entry of the analysis' label stack, for a block, loop or if arm.
struct AnTarget {
  int32_t label = -1;  // -1 when the region has none
  int32_t arity = 0;   // value arguments of a branch to it
  std::span<const ssa::ValueId> values;   // argument j is needed when values[j] is
  int32_t result_count = 0;
  std::span<const ssa::ValueId> outputs;  // yielded value j is needed when outputs[j] is
};
using AnStack = support::LabelStack<AnTarget>;

// The marks of one op and everything nested in it.
LowerStatus analyze_op(LowerCtx& ctx, const ssa::Op& op, const AnStack& stack);
// The marks of one branch; a label missing from the stack fails.
LowerStatus analyze_branch_args(LowerCtx& ctx, ssa::BranchTarget target, std::span<const ssa::ValueId> args,
                                const AnStack& stack);
// The state outputs of a structured op: a needed state output keeps its
// local's variable.
void analyze_structural_out(LowerCtx& ctx, std::span<const ssa::ValueId> outs, int32_t value_results);

// The driver iterations over the body until nothing changes; fails after
// value_count + local_count + 8 iterations.
LowerStatus analyze_needed(LowerCtx& ctx);

struct MemDataNeeds {
  bool uses_mem_data = false;      // a v128 or lane load or store
  bool may_change_memory = false;  // a memory.grow, call or call_indirect
};
// Every op of the region and its nested regions, reachable or not.
MemDataNeeds region_mem_data_needs(const ssa::Func& func, ssa::RegionId region);
// 0 without v128 or lane memory access, 1 when memory cannot change under
// it, 2 otherwise.
int32_t mem_data_mode_of(MemDataNeeds needs);

// Everything between make_ctx and the lowering proper, stopping at the first
// error: validate_body, scan_labels_region of the body, the
// needed-values iterations and mem_data_mode.
LowerStatus prepare_lowering(LowerCtx& ctx);

}  // namespace corvane::moon_backend
