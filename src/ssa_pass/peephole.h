// The peephole rules r01 to r05: local rewrites of integer conversions,
// complements and masks. Each rule is one scan over the function through a
// rewrite context, a rebuild, and a sweep of the ops the rewrite left unused.
//   r01  i32.wrap_i64(i64.popcnt(i64.extend_i32_u(z)))  ->  i32.popcnt(z)
//   r02  i32.wrap_i64(i64.extend_i32_{s,u}(y))           ->  y
//   r03  xor(xor(x, -1), -1) -> x;  eqz(cmp) -> negated cmp;  eqz(xor(a, c)) -> eq(a, c)
//   r04  shift(x, and(y, M)) -> shift(x, y) when M keeps every amount bit;
//        i64 shift(x, extend(wrap(z))) -> shift(x, z);  shift(x, k*width) -> x
//   r05  i64.extend_i32_u(i32.wrap_i64(y)) -> y when y's upper half is zero
#pragma once

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

// Rule index 0-4 is r01-r05 (any index above 3 runs r05).
StepResult scan_rule(const ssa::Func& func, int rule_index);
// The same on the caller's function, replaced by the result (left as it
// was when the count is 0); the result's func stays empty. Definitions
// come from `defs`, and `lists_apart`, `gate` and `threads` are used, as
// in the RuleCtx constructor.
StepResult scan_rule_in_place(ssa::Func& func, int rule_index, DefIndex* defs = nullptr,
                              ListsApart* lists_apart = nullptr, WriteGate* gate = nullptr, int32_t threads = 1);
void scan_rule_region(RuleCtx& ctx, int rule_index, ssa::RegionId region);

}  // namespace corvane::ssa_pass
