// Small helpers shared by the range analysis and the lowering plans (the
// def/use helpers and rejection lists come from the rewrite context).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <span>
#include <vector>

#include "ssa/id_runs.h"
#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

// The type of a value, or I32 for an id outside func.values.
ssa::SType plan_value_type(const ssa::Func& func, ssa::ValueId v);

// The end of the run of consecutive ids that starts at list[k]: the first
// index past it.
inline size_t id_run_end(std::span<const ssa::ValueId> list, size_t k) {
  return k + ssa::id_run_length(list.data() + k, list.size() - k);
}

// Whether the list holds consecutive ids, first to last (as the params of
// a region and the outputs of an op do: the builder makes them as one run
// of fresh ids).
inline bool is_id_run(std::span<const ssa::ValueId> list) {
  return list.empty() || id_run_end(list, 0) == list.size();
}

// A set of value ids below a limit, one bit per id.
class ValueBits {
 public:
  // The shortest run answered from the words rather than entry by entry.
  static constexpr size_t kRunFrom = 16;

  ValueBits() = default;
  explicit ValueBits(size_t value_count) : bits_((value_count + 63) / 64), limit_(value_count) {}

  // Ids outside 0 .. value_count-1 are left out. True when v is the first
  // member in its word of bits.
  bool insert(ssa::ValueId v) {
    if (!in_range(v)) return false;
    uint64_t& word = bits_[static_cast<size_t>(v.id) >> 6];
    const bool first = word == 0;
    word |= uint64_t{1} << (v.id & 63);
    return first;
  }
  bool contains(ssa::ValueId v) const {
    return in_range(v) && ((bits_[static_cast<size_t>(v.id) >> 6] >> (v.id & 63)) & 1) != 0;
  }
  // Calls f(entry, in_run) for the entries of a list that are members, in
  // list order; in_run tells that the list is a run of ids, so the members
  // come in id order with no other member between two of them. A run is
  // answered a word of bits at a time: the many state values no plan asks
  // about cost a compare each.
  template <class F>
  void scan(std::span<const ssa::ValueId> list, F&& f) const {
    if (list.size() >= kRunFrom && is_id_run(list) && list[0].id >= 0 &&
        static_cast<size_t>(list[0].id) + list.size() <= limit_) {
      auto in_run = [&](ssa::ValueId v) { f(v, true); };
      for_each_in_range(static_cast<size_t>(list[0].id), list.size(), in_run);
      return;
    }
    for_each_entry_in(list, [&](ssa::ValueId v) { f(v, false); });
  }
  // f(entry) for the members among the entries of a list that is seldom a
  // run (the current values a branch passes on): one bit per entry,
  // without looking for a run.
  template <class F>
  void for_each_entry_in(std::span<const ssa::ValueId> list, F&& f) const {
    const uint64_t* bits = bits_.data();
    const size_t limit = limit_;
    for (const ssa::ValueId v : list) {
      const size_t u = static_cast<uint32_t>(v.id);  // a negative id wraps past the limit
      if (u < limit && ((bits[u >> 6] >> (u & 63)) & 1) != 0) f(v);
    }
  }
  // The same for a list made mostly of long runs of ids with a few breaks
  // (the entry of a structured op: the state the op before it left, but
  // for the locals set since): a run is answered a word of bits at a time.
  template <class F>
  void for_each_entry_by_runs(std::span<const ssa::ValueId> list, F&& f) const {
    for (size_t k = 0; k < list.size();) {
      const size_t end = id_run_end(list, k);
      const ssa::ValueId head = list[k];
      if (end - k >= kRunFrom && head.id >= 0 && static_cast<size_t>(head.id) + (end - k) <= limit_) {
        for_each_in_range(static_cast<size_t>(head.id), end - k, f);
      } else {
        for_each_entry_in(list.subspan(k, end - k), f);
      }
      k = end;
    }
  }
  // Calls f(id) for every member in the given words of bits (by index),
  // in their order.
  template <class F>
  void for_each_in_words(std::span<const uint32_t> words, F&& f) const {
    for (const uint32_t w : words) {
      for (uint64_t b = bits_[w]; b != 0; b &= b - 1) {
        f(ssa::ValueId(static_cast<int32_t>(size_t{w} * 64 + static_cast<size_t>(std::countr_zero(b)))));
      }
    }
  }
  std::span<const uint64_t> words() const { return bits_; }

 private:
  // The members among ids first .. first+n-1 (all below the limit), in id order.
  template <class F>
  void for_each_in_range(size_t first, size_t n, F& f) const {
    if (n == 0) return;
    const size_t last = first + n - 1;
    for (size_t w = first >> 6; w <= last >> 6; ++w) {
      uint64_t b = bits_[w];
      if (w == first >> 6) b &= ~uint64_t{0} << (first & 63);
      if (w == last >> 6 && (last & 63) != 63) b &= (uint64_t{1} << ((last & 63) + 1)) - 1;
      for (; b != 0; b &= b - 1) {
        f(ssa::ValueId(static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(b)))));
      }
    }
  }
  bool in_range(ssa::ValueId v) const { return static_cast<size_t>(static_cast<uint32_t>(v.id)) < limit_; }

  std::vector<uint64_t> bits_;
  size_t limit_ = 0;
};

// A fixed set of value ids that numbers its members 0, 1, ... in id order:
// one bit per id and a running count per 64 ids. A plan marks the few
// values it will ask about (op results and inputs), then keeps their state
// in a table of that size instead of one over every value: most values of
// a function with many written locals are state values no plan looks at.
class ValueSlots {
 public:
  ValueSlots() = default;
  explicit ValueSlots(size_t value_count) : bits_(value_count) {}

  // Only before seal().
  void insert(ssa::ValueId v) {
    if (bits_.insert(v)) used_words_.push_back(static_cast<uint32_t>(v.id >> 6));
  }
  // Numbers the members; returns how many there are. Only the words that
  // hold members are visited, and only their counts are ever written or
  // read: the members are few among the values.
  size_t seal() {
    std::sort(used_words_.begin(), used_words_.end());
    const std::span<const uint64_t> words = bits_.words();
    before_ = std::make_unique_for_overwrite<uint32_t[]>(words.size());
    uint32_t n = 0;
    for (const uint32_t w : used_words_) {
      before_[w] = n;
      n += static_cast<uint32_t>(std::popcount(words[w]));
    }
    return n;
  }
  // Calls f(id) for every member, in id (and so slot) order.
  template <class F>
  void for_each(F&& f) const {
    bits_.for_each_in_words(used_words_, f);
  }
  // Calls f(entry, slot) for the entries of a list that are members, in
  // list order. The members of a run of ids come in id order, so their
  // slots follow one another.
  template <class F>
  void for_each_in(std::span<const ssa::ValueId> list, F&& f) const {
    int32_t next = -1;
    bits_.scan(list, [&](ssa::ValueId v, bool in_run) {
      const int32_t s = in_run && next >= 0 ? next : slot(v);
      next = s + 1;
      f(v, s);
    });
  }
  // The same without looking for a run: f(entry, slot).
  template <class F>
  void for_each_entry_in(std::span<const ssa::ValueId> list, F&& f) const {
    bits_.for_each_entry_in(list, [&](ssa::ValueId v) { f(v, slot(v)); });
  }
  // The same for a list of long runs with a few breaks: f(entry, slot).
  template <class F>
  void for_each_entry_by_runs(std::span<const ssa::ValueId> list, F&& f) const {
    bits_.for_each_entry_by_runs(list, [&](ssa::ValueId v) { f(v, slot(v)); });
  }
  // Only the bits are read for the many ids that are not members.
  bool contains(ssa::ValueId v) const { return bits_.contains(v); }
  // The number of a member, or -1.
  int32_t slot(ssa::ValueId v) const {
    if (!contains(v)) return -1;
    const size_t w = static_cast<size_t>(v.id) >> 6;
    const uint64_t below = bits_.words()[w] & ((uint64_t{1} << (v.id & 63)) - 1);
    return static_cast<int32_t>(before_[w] + static_cast<uint32_t>(std::popcount(below)));
  }

 private:
  ValueBits bits_;
  std::vector<uint32_t> used_words_;     // the words of bits holding a member, in id order once sealed
  std::unique_ptr<uint32_t[]> before_;  // per used word: the members with a smaller id
};

// One cell of state per member of a ValueSlots set.
template <class Cell>
class ValueCells {
 public:
  ValueCells() = default;
  explicit ValueCells(size_t value_count) : slots_(value_count) {}

  void insert(ssa::ValueId v) { slots_.insert(v); }
  bool contains(ssa::ValueId v) const { return slots_.contains(v); }
  // Ends the inserts; every cell starts as Cell{}.
  void seal() { cells_.assign(slots_.seal(), Cell{}); }
  // The cell of a member, or null.
  Cell* find(ssa::ValueId v) {
    const int32_t s = slots_.slot(v);
    return s < 0 ? nullptr : &cells_[static_cast<size_t>(s)];
  }
  const Cell* find(ssa::ValueId v) const {
    const int32_t s = slots_.slot(v);
    return s < 0 ? nullptr : &cells_[static_cast<size_t>(s)];
  }
  // Calls f(id, cell) for every member, in id order.
  template <class F>
  void for_each(F&& f) {
    size_t k = 0;
    slots_.for_each([&](ssa::ValueId v) { f(v, cells_[k++]); });
  }
  // Calls f(entry, cell) for the entries of a list that are members, in
  // list order; the second form for lists that are seldom runs of ids, the
  // third for lists of long runs with a few breaks.
  template <class F>
  void for_each_in(std::span<const ssa::ValueId> list, F&& f) {
    slots_.for_each_in(list, [&](ssa::ValueId v, int32_t s) { f(v, cells_[static_cast<size_t>(s)]); });
  }
  template <class F>
  void for_each_entry_in(std::span<const ssa::ValueId> list, F&& f) {
    slots_.for_each_entry_in(list, [&](ssa::ValueId v, int32_t s) { f(v, cells_[static_cast<size_t>(s)]); });
  }
  template <class F>
  void for_each_entry_by_runs(std::span<const ssa::ValueId> list, F&& f) {
    slots_.for_each_entry_by_runs(list, [&](ssa::ValueId v, int32_t s) { f(v, cells_[static_cast<size_t>(s)]); });
  }
  // The cells, in id order of their members.
  std::span<const Cell> cells() const { return cells_; }

 private:
  ValueSlots slots_;
  std::vector<Cell> cells_;
};

// The rejection counters of one plan. Its reasons are string literals, so
// a counter is found by the literal's address (a plan has a few) before
// any text is compared.
class PlanRejections {
 public:
  explicit PlanRejections(std::string_view pass) : pass_(pass) {}

  int32_t& at(const char* reason) {
    for (const auto& [literal, count] : by_literal_) {
      if (literal == reason) return *count;
    }
    int32_t& count = slots_.at(counters_, pass_, reason);
    by_literal_.emplace_back(reason, &count);
    return count;
  }
  RejectedList list() const { return rejected_list(counters_); }

 private:
  std::string_view pass_;
  Counters counters_;
  CounterSlots slots_;
  std::vector<std::pair<const char*, int32_t*>> by_literal_;
};

// Visits every op of a region tree in pre-order: an op, then the body of a
// block or loop, or the then arm and then the else arm of an if, then the
// following ops. An explicit stack keeps deep nesting off the call stack.
template <class Visit>
void plan_walk_ops(const ssa::Func& func, const ssa::Region& root, Visit&& visit) {
  struct Frame {
    const ssa::Region* region;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.region->ops.size()) {
      stack.pop_back();
      continue;
    }
    const ssa::Op& op = top.region->ops[top.next++];
    visit(op);
    if (op.kind == ssa::OpKind::Block || op.kind == ssa::OpKind::Loop) {
      stack.push_back({&func.region(op.region[0]), 0});
    } else if (op.kind == ssa::OpKind::If) {
      stack.push_back({&func.region(op.region[1]), 0});
      stack.push_back({&func.region(op.region[0]), 0});
    }
  }
}

}  // namespace corvane::ssa_pass
