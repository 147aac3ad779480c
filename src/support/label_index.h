// The innermost entry of each label on a stack of nested scopes, found
// without a scan down the stack, so that a branch costs the same however
// deep it sits. Labels are the region ids of one function; a label that is
// negative or too large to index (only malformed input has one) is left to
// a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace corvane::support {

// The positions only: the owner of the stack pushes and pops its entries'
// labels with them.
class LabelIndex {
 public:
  // A table this long costs more than the scans it saves on any input the
  // decoder lets through.
  static constexpr int32_t kBound = 1 << 22;

  static bool indexed(int32_t label) { return label >= 0 && label < kBound; }

  // The entry at `pos`, the stack's new top, carries `label`.
  void push(int32_t label, int32_t pos) {
    if (!indexed(label)) return;
    const auto l = static_cast<size_t>(label);
    if (l >= top_.size()) top_.resize(l + 1, -1);
    hidden_.emplace_back(label, top_[l]);
    top_[l] = pos;
  }
  // The top entry, which carries `label`, is gone.
  void pop(int32_t label) {
    if (!indexed(label)) return;
    const auto [l, prev] = hidden_.back();
    hidden_.pop_back();
    top_[static_cast<size_t>(l)] = prev;
  }
  // Every entry is gone; the table keeps its room.
  void clear() {
    for (const auto& [l, prev] : hidden_) top_[static_cast<size_t>(l)] = -1;
    hidden_.clear();
  }
  // The position of the innermost of the `count` entries that carries
  // `label`, or -1; `carries(k)` tells whether entry k does, for a label
  // that is not indexed.
  template <class Carries>
  int32_t find(int32_t label, size_t count, Carries carries) const {
    if (indexed(label)) {
      const auto l = static_cast<size_t>(label);
      return l < top_.size() ? top_[l] : -1;
    }
    for (size_t k = count; k-- > 0;) {
      if (carries(k)) return static_cast<int32_t>(k);
    }
    return -1;
  }

 private:
  std::vector<int32_t> top_;
  // Per indexed entry on the stack, innermost last: its label and the
  // position it hides.
  std::vector<std::pair<int32_t, int32_t>> hidden_;
};

// A stack of entries with an int32_t `label` member, innermost last.
template <class Entry>
class LabelStack {
 public:
  LabelStack() = default;
  LabelStack(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) push_back(e);
  }

  void push_back(Entry e) {
    index_.push(e.label, static_cast<int32_t>(entries_.size()));
    entries_.push_back(std::move(e));
  }
  void pop_back() {
    index_.pop(entries_.back().label);
    entries_.pop_back();
  }
  // The innermost entry with the label, or null.
  const Entry* find(int32_t label) const {
    const int32_t k = index_.find(label, entries_.size(), [&](size_t i) { return entries_[i].label == label; });
    return k < 0 ? nullptr : &entries_[static_cast<size_t>(k)];
  }

  const Entry& back() const { return entries_.back(); }

 private:
  std::vector<Entry> entries_;
  LabelIndex index_;
};

}  // namespace corvane::support
