// Constant propagation ("constprop"): one forward walk that folds integer
// ops on constant operands into constants (never an evaluation that would
// trap) and resolves selects with a constant condition or equal arms.
#pragma once

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

void constprop_region(RuleCtx& ctx, ssa::RegionId region);

}  // namespace corvane::ssa_pass
