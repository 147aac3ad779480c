// How the lowering reads the plans of the pass library. The context does not
// carry the plans yet, so every question gets the answer of an empty plan:
// no plain address additions, every bounds check kept, nothing hoisted,
// nothing inlined, no store sunk. Keeping the questions in one place lets the
// lowering follow the plans once the context holds them.
#pragma once

#include <cstdint>
#include <span>

#include "moon_backend/lower_ctx.h"

namespace corvane::moon_backend {

struct PlannedAccess {
  bool addr = false;
  bool bce = false;
};

inline PlannedAccess planned_access(const LowerCtx&, int32_t /*pos*/) { return {}; }
inline bool planned_inline(const LowerCtx&, ssa::ValueId) { return false; }
inline std::span<const int32_t> planned_hoists(const LowerCtx&, int32_t /*loop_pos*/) { return {}; }

}  // namespace corvane::moon_backend
