// Dead-code elimination ("dce"): strips the drops the builder emitted, then
// removes, transitively, every op of a removable kind whose single result has
// no use left, and counts for every other dead result why it stays. The
// building blocks are shared with the sweep after each peephole rule.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

using UseCounts = std::unordered_map<int32_t, int32_t>;
using IdSet = std::unordered_map<int32_t, bool>;

StepResult run_dce(const ssa::Func& func);

// Removes, in the region tree of `func` (edited in place: callers pass their
// own copy), every Drop with a position of 0 or above; returns how many.
int32_t strip_drops_region(ssa::Func& func, ssa::RegionId region);
// Single-result definitions in program order (nested regions after their op).
void collect_def_order(const ssa::Func& func, ssa::RegionId region,
                       std::unordered_map<int32_t, ssa::Op>& defs, std::vector<int32_t>& order);
// Operand-slot counts of every value over ops and terminators of the tree.
void count_uses_region(const ssa::Func& func, ssa::RegionId region, UseCounts& uses);
void bump_use(UseCounts& uses, ssa::ValueId v);
void enqueue_dead(IdSet& seen, std::vector<int32_t>& worklist, int32_t id);
bool op_is_removable(const ssa::Op& op);
// Drops (in place) every op of the tree whose single result is in `removed`.
void filter_removed(ssa::Func& func, ssa::RegionId region, const IdSet& removed);

// The sweep that follows a peephole rewrite: starting from `seeds`, removes
// removable ops whose results lost their last use. Edits `func` in place.
void sweep_dead_from_seeds(ssa::Func& func, const std::vector<ssa::ValueId>& seeds);

}  // namespace corvane::ssa_pass
