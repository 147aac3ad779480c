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

// Use counts by value id (0: no use); ids below 0 read as 0 and are not
// stored (a verified function has none). A byte per value, as the table
// spans every value of a function: counts from 255 up live in a side map.
class UseCounts {
 public:
  explicit UseCounts(size_t reserve = 0) : small_(reserve, 0) {}
  int32_t get(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= small_.size()) return 0;
    const uint8_t s = small_[static_cast<size_t>(id)];
    return s == kBig ? big_.at(id) : s;
  }
  void set(int32_t id, int32_t v) {
    if (id < 0) return;
    if (static_cast<size_t>(id) >= small_.size()) small_.resize(static_cast<size_t>(id) + 1, 0);
    uint8_t& s = small_[static_cast<size_t>(id)];
    if (v >= 0 && v < kBig) {
      s = static_cast<uint8_t>(v);
    } else {
      s = kBig;
      big_[id] = v;
    }
  }
  // get(id) + 1, stored.
  void bump(int32_t id) {
    if (id >= 0 && static_cast<size_t>(id) < small_.size() && small_[static_cast<size_t>(id)] < kBig - 1) {
      ++small_[static_cast<size_t>(id)];
      return;
    }
    set(id, get(id) + 1);
  }

 private:
  static constexpr uint8_t kBig = 255;
  std::vector<uint8_t> small_;
  std::unordered_map<int32_t, int32_t> big_;
};
// The ops dce took out (the drops aside), copied before they went: known
// unless a value had more than one definition.
struct DceRemoved {
  bool known = false;
  std::vector<ssa::Op> ops;
};

StepResult run_dce(const ssa::Func& func);
// The same on the caller's function (left as it was when the count is 0);
// the result's func stays empty. The function is read only until the
// removal, which passes `gate` first (and is left out when the gate lets no
// write go ahead). With more than one of `threads`, the uses are counted
// side by side. With `shared_defs`, the definitions are made there (its
// room reused) and stay for the caller while the function is unchanged.
// With `removed`, it is given the ops written out.
StepResult run_dce_in_place(ssa::Func& func, WriteGate* gate = nullptr, int32_t threads = 1,
                            DefIndex* shared_defs = nullptr, DceRemoved* removed = nullptr);

// Removes, in the region tree of `func` (edited in place: callers pass their
// own copy), every Drop with a position of 0 or above; returns how many.
int32_t strip_drops_region(ssa::Func& func, ssa::RegionId region);
// Single-result definitions in program order (nested regions after their op).
// The definitions point at the ops in func's regions.
void collect_def_order(const ssa::Func& func, ssa::RegionId region, IdMap<const ssa::Op*>& defs,
                       std::vector<int32_t>& order);
// Operand-slot counts of every value over ops and terminators of the tree.
void count_uses_region(const ssa::Func& func, ssa::RegionId region, UseCounts& uses);
void bump_use(UseCounts& uses, ssa::ValueId v);
void enqueue_dead(IdSet& seen, std::vector<int32_t>& worklist, int32_t id);
bool op_is_removable(const ssa::Op& op);
// Drops (in place) every op of the tree whose single result is in `removed`.
void filter_removed(ssa::Func& func, ssa::RegionId region, const IdSet& removed);

// The sweep that follows a peephole rewrite: starting from `seeds`, removes
// removable ops whose results lost their last use. Edits `func` in place.
// With more than one of `threads`, the uses are counted side by side. With
// `shared_defs`, the definitions are made there (its room reused) and stay
// when no op was removed.
void sweep_dead_from_seeds(ssa::Func& func, const std::vector<ssa::ValueId>& seeds, int32_t threads = 1,
                           DefIndex* shared_defs = nullptr);

}  // namespace corvane::ssa_pass
