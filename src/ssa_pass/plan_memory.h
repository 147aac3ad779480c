// Memory access plan: per load, store, lane load and lane store of a
// function, whether the effective address may be computed as a plain
// addition (addr) and whether the bounds check may be left out because the
// access lies inside the minimum memory (bce). Built from the integer range
// of the address value; atomic accesses are never planned. The plan is keyed
// by op position, so it must be built on the exact function being lowered.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "ssa/ssa.h"
#include "ssa_pass/plan_support.h"
#include "ssa_pass/range.h"

namespace corvane::ssa_pass {

struct MemPlanOptions {
  int32_t has_min_memory = 0;  // Boolean: the minimum memory size is known
  int32_t min_pages = 0;       // minimum size in 64 KiB pages
  bool addr = false;
  bool bce = false;
};

struct MemOpPlan {
  bool addr = false;
  bool bce = false;
  friend bool operator==(const MemOpPlan&, const MemOpPlan&) = default;
};

struct MemoryPlan {
  std::unordered_map<int32_t, MemOpPlan> plans;  // op position -> proven forms
  int32_t addr_count = 0;
  int32_t bce_count = 0;
  RejectedList rejected;  // "addr:..." / "bce:..." counters, sorted

  // The entry of a position, or (false, false).
  MemOpPlan get(int32_t pos) const;
};

// State of one walk.
struct MemPlanCtx {
  const ssa::Func* func = nullptr;
  const RangeAnalysis* ranges = nullptr;
  MemPlanOptions opts;
  std::unordered_map<int32_t, MemOpPlan> plans;
  int32_t addr_count = 0;
  int32_t bce_count = 0;
  PlanRejections addr_rejected{"addr"};
  PlanRejections bce_rejected{"bce"};
};

MemoryPlan plan_memory(const ssa::Func& func, const MemPlanOptions& opts);
// The same with the range analysis of `func` made already.
MemoryPlan plan_memory(const ssa::Func& func, const MemPlanOptions& opts, const RangeAnalysis& ranges);
// Walks one region tree (nested regions included).
void mem_plan_region(MemPlanCtx& ctx, const ssa::Region& region);
// Decides one access of `size` bytes.
void mem_plan_access(MemPlanCtx& ctx, int32_t pos, ssa::MemArg memarg, ssa::ValueId addr, uint64_t size);

// Access sizes in bytes by kind tag.
uint64_t load_access_size(ssa::LoadKind k);
uint64_t store_access_size(ssa::StoreKind k);
uint64_t lane_access_size(ssa::LaneMemKind k);

}  // namespace corvane::ssa_pass
