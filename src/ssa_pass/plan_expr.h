// Expression inlining plan: which values the lowering writes as an
// expression at their single use instead of binding them first. A value
// qualifies when it is the only output of a pure, non-trapping op that the
// hoisting plan did not hoist, is used exactly once, in the same region and
// after its definition, every operand of the op dominates it, and the
// printed expression stays small (cost and depth limits, a per-function
// budget). The plan never changes the function.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct ExprPlan {
  std::unordered_map<int32_t, bool> inline_values;  // value id -> written inline
  int32_t count = 0;
  RejectedList rejected;  // "expr:..." counters, sorted

  bool is_inline(ssa::ValueId v) const { return inline_values.count(v.id) != 0; }
};

// The threads the plan may spread the reading of the structured ops'
// entries over (a state value per mutable local each): up to `threads`,
// one per `entries_per_thread` entries (a thread started for less work
// costs about what it saves, and more when the cores are busy). The plan
// is the same with any of them.
struct ExprThreads {
  int32_t threads = 1;
  size_t entries_per_thread = size_t{1} << 22;
};

// `hoisted`: op positions the hoisting plan moves before their loop.
// With enabled false: an empty plan. Never fails.
ExprPlan plan_expr(const ssa::Func& func, bool enabled, const std::unordered_map<int32_t, bool>& hoisted,
                   ExprThreads spread = {});
// The same, enabled, with the hoisted positions asked for only once the
// uses are summed, so the hoisting plan can be made meanwhile.
ExprPlan plan_expr_hoisted_later(const ssa::Func& func,
                                 const std::function<std::unordered_map<int32_t, bool>()>& hoisted,
                                 ExprThreads spread = {});

// The single output an expression stands for: the out of the integer lane,
// splat, mask and any-true ops, else the op's definition key.
std::optional<ssa::ValueId> expr_single_output(const ssa::Func& func, const ssa::Op& op);

}  // namespace corvane::ssa_pass
