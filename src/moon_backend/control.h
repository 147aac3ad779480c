// Control facts decided from structure alone (no condition is evaluated):
// whether an op falls through, whether a region can complete (leave through
// its end to the op that holds it) and which labels a reachable branch
// names.
//
// Reachability inside a region: the ops up to and including the first op
// that does not fall through are reachable; the terminator is reachable only
// when every op falls through.
//   - Block falls through when its body completes, Loop when its body
//     completes as a loop body, If when either arm completes; every other op
//     (br_if included) falls through.
//   - A block body or an if arm completes when it reaches its yield, or when
//     a reachable branch inside it (nested regions included) or its own
//     terminator names its own label; a loop body completes only through its
//     yield, since a branch to its label starts the next iteration.
//   - A label is targeted when a reachable branch inside its region names it;
//     reachable means reachable at every level down from the scanned region.
//
// All facts of one region tree come from one walk with an explicit stack, so
// a question costs the size of the tree it asks about. The driver asks once
// for the whole body (scan_labels_region), which also fills
// LowerCtx::region_completes; later questions then cost O(1) through
// LowerCtx::falls_through.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "moon_backend/lower_ctx.h"

namespace corvane::moon_backend {

// Completion answers of labelled regions, under label * 2 + arm (arm 1 only
// for an else arm, which may share its then arm's label). Unlabelled regions
// are never stored.
using CompletionMemo = std::unordered_map<int32_t, bool>;

bool op_falls_through_cached(const ssa::Func& func, const ssa::Op& op, CompletionMemo& memo);
// is_loop: the region is a loop body. arm: 1 for an else arm, else 0.
bool region_completes_cached(const ssa::Func& func, ssa::RegionId region, bool is_loop, int32_t arm,
                             CompletionMemo& memo);
bool op_targets_label_cached(const ssa::Func& func, const ssa::Op& op, int32_t label, CompletionMemo& memo);
bool region_targets_label_cached(const ssa::Func& func, ssa::RegionId region, int32_t label, CompletionMemo& memo);

// Adds to targeted_labels every label of `labels` (the enclosing labels,
// innermost last) or of the region and its nested regions that a reachable
// branch of the region names; records the completion of every region of the
// tree in region_completes. Never fails.
void scan_labels_region(LowerCtx& ctx, ssa::RegionId region, std::span<const int32_t> labels);
// Records one branch target: a label that occurs in `labels` is targeted; a
// function target or any other label is ignored.
void scan_labels_target(LowerCtx& ctx, ssa::BranchTarget target, std::span<const int32_t> labels);

}  // namespace corvane::moon_backend
