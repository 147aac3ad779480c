// The lowering validation: a second check of a function's structured SSA
// against everything the lowering relies on. Independent of the SSA
// verifier: it stops at the first violation with one LowerError, and it adds
// one rule of its own (block, loop and if positions are unique, because the
// lowering names result slots after them). It does not look at single
// definition, scoping, effect order or local-state threading.
//
// After validate_region of the body has passed: every value id and local
// index is in range and typed as used, arities match (value counts plus one
// state slot per mutable local), every branch label is visible, lane numbers
// are in range, atomic alignments are natural, only memory 0 is used, global,
// table and segment indices are not negative, labels are unique (the two arms
// of one if excepted) and structured positions are unique.
//
// Nested regions are walked with an explicit stack.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "moon_backend/lower_ctx.h"
#include "ssa/verify.h"
#include "support/label_index.h"

namespace corvane::moon_backend {

// One entry of the label stack (outermost first).
struct TargetInfo {
  int32_t label = -1;
  int32_t kind = 0;  // 0 block body, 1 loop body, 2 if arm
  std::span<const ssa::SType> params;
  std::span<const ssa::SType> results;
};
using LabelStack = support::LabelStack<TargetInfo>;

// Validates the function body as validate_region does, with the same
// outcome and error. A function whose value pool reaches the context's
// parallel_min_pool is checked on the context's threads: one walk over the
// structure leaves its long value lists and its plain ops to workers, which
// check them while it goes on; a failure anywhere makes the plain walk run
// again, which finds the first violation as always. `beside`, when given,
// runs on the calling thread once the structure has passed, while the
// workers may still check the values: it may read only the structure.
LowerStatus validate_body(LowerCtx& ctx, const std::function<void()>& beside = {});

// Validates a region and everything nested in it. The driver calls it with
// the body, RegionKind::Body, an empty stack and allow_relabel false. Only
// seen_labels and struct_positions of the context change.
LowerStatus validate_region(LowerCtx& ctx, ssa::RegionId region, ssa::RegionKind kind,
                            const LabelStack& stack, bool allow_relabel);

// One op (a block, loop or if with everything nested in it), validated with
// the label stack of the region that holds it.
LowerStatus validate_op(LowerCtx& ctx, const ssa::Op& op, const LabelStack& stack);
// The terminator of a region; stack includes the region's own entry.
LowerStatus validate_terminator(const LowerCtx& ctx, ssa::RegionId region, const LabelStack& stack);

// The shared rules of the walk, usable on their own.
LowerStatus register_label(LowerCtx& ctx, ssa::Label label, bool allow_relabel);
LowerStatus register_struct_pos(LowerCtx& ctx, int32_t pos);
// The types a branch to the target carries.
LowerResult<std::span<const ssa::SType>> resolve_target(const LowerCtx& ctx, const LabelStack& stack,
                                                         ssa::BranchTarget target, std::string_view what);
LowerStatus check_arg_types(const LowerCtx& ctx, std::span<const ssa::ValueId> values,
                            std::span<const ssa::SType> types, std::string_view what);
LowerStatus check_out_types(const LowerCtx& ctx, std::span<const ssa::ValueId> outs,
                            std::span<const ssa::SType> types, std::string_view what);
bool type_lists_equal(std::span<const ssa::SType> a, std::span<const ssa::SType> b);
LowerStatus require_mutable_local(std::string_view name, std::string_view op, int32_t local,
                                  const ssa::Func& func);
LowerStatus validate_global_op(const LowerCtx& ctx, std::string_view what, int32_t global, ssa::SType ty);
LowerStatus check_lower_atomic_align(std::string_view name, std::string_view what, int32_t natural,
                                     ssa::MemArg memarg);
// A call carries its signature: the indices are only tested for sign and the
// carried types are trusted.
LowerStatus validate_call_op(const LowerCtx& ctx, int32_t func, int32_t sig, int32_t slot,
                             std::span<const ssa::SType> param_types, std::span<const ssa::SType> result_types,
                             std::span<const ssa::ValueId> args, std::span<const ssa::ValueId> outs);
LowerStatus validate_call_indirect_op(const LowerCtx& ctx, int32_t table, int32_t type_index, int32_t sig,
                                      std::span<const ssa::SType> param_types,
                                      std::span<const ssa::SType> result_types, ssa::ValueId index,
                                      std::span<const ssa::ValueId> args, std::span<const ssa::ValueId> outs);

// Operand-type tables: (lhs, rhs, result), (input, result), (lhs, rhs, result).
struct BinTypes {
  ssa::SType lhs, rhs, result;
};
struct UnTypes {
  ssa::SType input, result;
};
BinTypes bin_operand_types(ssa::BinOp op);
UnTypes un_operand_types(ssa::UnOp op);
BinTypes cmp_operand_types(ssa::CmpOp op);
struct LaneShape {
  ssa::SType vector, scalar;
  int32_t lanes;
};
LaneShape v128_lane_shape(ssa::LaneKind kind);

}  // namespace corvane::moon_backend
