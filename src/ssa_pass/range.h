// Integer range analysis: one forward walk over a function's region tree
// that gives i32 and i64 values an abstract value (unsigned and signed
// bounds, known-zero and known-one bits, the constant when there is one).
// No iteration: region params, loop outputs and values of ops it does not
// model get no fact and read as top. The analysis never changes the
// function; the memory plan, the loop store sinking plan, load forwarding
// and store elimination read it.
//
// Widths are SType tags: 0 (i32), 1 (i64); other tags carry no information.
// i32 quantities live in 64-bit fields: unsigned values and masks
// zero-extended, signed values sign-extended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ssa/ssa.h"
#include "ssa_pass/plan_support.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct ValueFact {
  int32_t width = 0;              // SType tag of the value
  std::optional<uint64_t> exact;  // the constant (an i32 zero-extended)
  uint64_t umin = 0;
  uint64_t umax = 0;
  int64_t smin = 0;
  int64_t smax = 0;
  uint64_t known_zero = 0;  // bits known to be 0
  uint64_t known_one = 0;   // bits known to be 1

  // Unconstrained value of a width (all zero for widths other than 0 and 1).
  static ValueFact top(int32_t width);
  bool is_top() const;
  // The fact with bounds and known bits made consistent (see range.cpp);
  // contradictions give top, a single remaining value gives the constant.
  ValueFact normalized() const;
  bool is_const() const { return exact.has_value(); }

  friend bool operator==(const ValueFact&, const ValueFact&) = default;
};

// The constant `bits` of a width (width 0: its low 32 bits).
ValueFact fact_from_bits(int32_t width, uint64_t bits);
ValueFact fact_const_i32(int32_t n);
ValueFact fact_zero(bool is64);
// Normalized facts with full bounds and the given bits / the given unsigned
// bounds, full signed range and no known bits / every field given.
ValueFact fact_known(int32_t width, uint64_t known_zero, uint64_t known_one);
ValueFact fact_unsigned(int32_t width, uint64_t umin, uint64_t umax);
ValueFact fact_make(int32_t width, uint64_t umin, uint64_t umax, int64_t smin, int64_t smax,
                    uint64_t known_zero, uint64_t known_one);
// The n highest bits of the width: 0 when n <= 0, the mask when n >= bits.
uint64_t range_high_mask(int32_t width, int32_t n);
// The signed bounds implied by unsigned bounds (width 0 or 1; else (0, 0)).
std::pair<int64_t, int64_t> range_signed_from_unsigned(int32_t width, uint64_t umin, uint64_t umax);

// Facts by value id. Only the results of the op kinds the walk models get
// a cell (the values of the many state slots get none), marked before the
// walk; storing to any other id does nothing.
class FactTable {
 public:
  FactTable() = default;
  explicit FactTable(size_t value_count) : cells_(value_count) {}

  void insert(ssa::ValueId v) { cells_.insert(v); }
  void seal();
  void store(ssa::ValueId v, const ValueFact& f);
  // The fact of v is no longer stored (its cell stays).
  void forget(ssa::ValueId v);
  // The stored fact, or null.
  const ValueFact* find(ssa::ValueId v) const;

  struct Cell {
    int32_t id = -1;
    bool known = false;
    ValueFact fact;
  };
  // Visits (id, fact) of the stored facts, by id.
  class Iterator {
   public:
    Iterator(const Cell* at, const Cell* end) : at_(at), end_(end) { skip(); }
    std::pair<int32_t, const ValueFact&> operator*() const { return {at_->id, at_->fact}; }
    Iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    void skip() {
      while (at_ != end_ && !at_->known) ++at_;
    }
    const Cell* at_;
    const Cell* end_;
  };
  Iterator begin() const {
    const std::span<const Cell> c = cells_.cells();
    return {c.data(), c.data() + c.size()};
  }
  Iterator end() const {
    const std::span<const Cell> c = cells_.cells();
    return {c.data() + c.size(), c.data() + c.size()};
  }

 private:
  ValueCells<Cell> cells_;
};

struct RangeAnalysis {
  FactTable facts;
  int32_t count = 0;  // facts stored by the counted rules
  // "range:..." rejection counters, sorted: shorter key first, then by code unit.
  std::vector<std::pair<std::string, int32_t>> rejected;

  // The stored fact, or none.
  std::optional<ValueFact> get(ssa::ValueId v) const;
  // The stored fact, else top of the value's type (i32 top for an id
  // outside func.values).
  ValueFact fact_or_top(const ssa::Func& func, ssa::ValueId v) const;
};

// State of one walk.
struct RangeCtx {
  const ssa::Func* func = nullptr;
  FactTable facts;
  int32_t count = 0;
  int32_t int_state_slots = 0;  // the mutable locals of type i32 or i64
  PlanRejections rejected{"range"};
};

// fact_or_top during the walk.
ValueFact range_ctx_fact(const RangeCtx& ctx, ssa::ValueId v);

RangeAnalysis analyze_ranges(const ssa::Func& func);
// analyze_ranges(func) from the analysis made before `removed` (copies of
// ops, none structured, whose results had no use left) were taken out of
// the function: no other fact depended on theirs, so only their own facts
// and counts go.
RangeAnalysis ranges_without(RangeAnalysis&& before, const ssa::Func& func, std::span<const ssa::Op> removed);

}  // namespace corvane::ssa_pass
