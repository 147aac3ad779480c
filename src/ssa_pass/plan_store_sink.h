// Loop store sinking plan: loops whose body stores to one fixed, provably
// in-bounds address on every iteration and touches memory in no other way.
// Only the last such store is observable, so the lowering leaves it out of
// the body and performs it once after the loop with the value the loop
// hands out. The plan never changes the function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "ssa/ssa.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/plan_support.h"
#include "ssa_pass/range.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct LoopStoreSink {
  int32_t store_pos = 0;  // the store inside the loop body (also its memory-plan key)
  int32_t kind = 0;       // StoreKind tag
  ssa::MemArg memarg;
  std::optional<ssa::ValueId> addr;    // an address defined outside the loop
  std::optional<ssa::Lit> addr_const;  // the literal of a constant address defined in the body
  ssa::ValueId value;                  // the loop output carrying the last stored value
  friend bool operator==(const LoopStoreSink&, const LoopStoreSink&) = default;
};

struct LoopStoreSinkPlan {
  std::map<int32_t, LoopStoreSink> sinks;  // loop position -> the store after it
  int32_t count = 0;
  RejectedList rejected;  // "loop-store:..." counters, sorted

  std::optional<LoopStoreSink> get(int32_t loop_pos) const;
};

// Empty when disabled, without a minimum memory (has_min_memory 0) or with
// a shared memory. Never fails.
LoopStoreSinkPlan plan_loop_store_sink(const ssa::Func& func, bool enabled, int32_t has_min_memory,
                                       int32_t min_pages, bool shared_memory);

// The range analysis of a function, made when a loop first gets as far as
// its address check: most loops fail a plain shape test before that.
class LoopRanges {
 public:
  explicit LoopRanges(const ssa::Func& func) : func_(func) {}
  const RangeAnalysis& get();

 private:
  const ssa::Func& func_;
  std::optional<RangeAnalysis> ranges_;
};

// Walks a region tree, testing every loop (loops inside rejected loops too).
void walk_region_loop_store_sink(const ssa::Func& func, LoopRanges& ranges, const MemPlanOptions& mem,
                                 const ssa::Region& region, std::map<int32_t, LoopStoreSink>& sinks,
                                 Counters& rejected);

// Raises the counter of a key by 1.
void loop_sink_reject(Counters& rejected, const char* key);

}  // namespace corvane::ssa_pass
