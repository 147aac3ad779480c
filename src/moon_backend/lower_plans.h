// How the lowering reads the plans that the context built for the function.
#pragma once

#include <cstdint>
#include <span>

#include "moon_backend/lower_ctx.h"

namespace corvane::moon_backend {

inline ssa_pass::MemOpPlan planned_access(const LowerCtx& ctx, int32_t pos) { return ctx.memory_plan.get(pos); }

inline bool planned_inline(const LowerCtx& ctx, ssa::ValueId v) {
  auto it = ctx.expr_plan.inline_values.find(v.id);
  return it != ctx.expr_plan.inline_values.end() && it->second;
}

inline std::span<const int32_t> planned_hoists(const LowerCtx& ctx, int32_t loop_pos) {
  auto it = ctx.licm_plan.loops.find(loop_pos);
  if (it == ctx.licm_plan.loops.end()) return {};
  return it->second;
}

}  // namespace corvane::moon_backend
