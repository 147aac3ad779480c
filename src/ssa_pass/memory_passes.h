// The two rewrites of plain memory accesses within straight-line code of one
// region (nothing is remembered across region boundaries):
//   load-fwd    a load whose address, offset and kind match the store just
//               before it (nothing in between that may touch memory or trap)
//               takes the stored value; a load matching an earlier load takes
//               that load's result.
//   store-elim  a store is removed when the next memory write of the region
//               is a store to the same address and offset covering at least
//               as many bytes, nothing in between can read memory, branch or
//               have another effect, and the later store is proven not to
//               trap (inside the minimum memory, or guarded by an earlier
//               load of the same bytes).
// Both read the integer ranges only to compare i32 constant addresses.
#pragma once

#include <cstdint>

#include "ssa/ssa.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/range.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct LoadFwdLoad {
  ssa::ValueId addr;  // resolved
  int32_t offset = 0;
  int32_t kind = 0;   // LoadKind tag
  ssa::ValueId out;
};
struct LoadFwdStore {
  ssa::ValueId addr;  // resolved
  int32_t offset = 0;
  int32_t kind = 0;   // StoreKind tag
  ssa::ValueId value; // resolved
};

struct StoreElimPending {
  int32_t pos = 0;
  ssa::ValueId addr;
  int32_t offset = 0;
  uint64_t size = 0;
};
struct StoreElimGuard {
  ssa::ValueId addr;
  int32_t offset = 0;
  uint64_t size = 0;
};

// The same value, or two i32 values the ranges know to be the same constant.
bool phase10_addr_equal(const RangeAnalysis& ranges, ssa::ValueId a, ssa::ValueId b);

void load_fwd_region(RuleCtx& ctx, ssa::RegionId region, const RangeAnalysis& ranges);
void store_elim_region(RuleCtx& ctx, ssa::RegionId region, const RangeAnalysis& ranges,
                       const MemPlanOptions& opts);

}  // namespace corvane::ssa_pass
