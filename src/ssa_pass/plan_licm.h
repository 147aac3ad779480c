// Loop-invariant hoisting plan: for every loop, the ops at the top level of
// its body that give the same value on every iteration, cannot trap and
// read no mutable state, so the lowering can compute them once just before
// the loop. The plan never changes the function.
//
// Facts the lowering relies on: `loops` is keyed by the loop op's position;
// each listed position is an op at the top level of that loop's body, in
// body order; every input of a listed op is defined before the loop op or
// is the output of an earlier listed op of the same loop.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct LicmPlan {
  std::map<int32_t, std::vector<int32_t>> loops;  // loop position -> hoisted op positions
  int32_t count = 0;
  RejectedList rejected;  // "licm:..." counters, sorted

  // Every listed position mapped to true.
  std::unordered_map<int32_t, bool> hoisted_positions() const;
};

// With enabled false: an empty plan. Never fails.
LicmPlan plan_licm(const ssa::Func& func, bool enabled);

}  // namespace corvane::ssa_pass
