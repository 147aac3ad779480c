/*
 * Works out bounds, known bits and exact constants for integer values. analyze_ranges walks the
 * region tree once to list the ops to read and to make table cells, then visits that list in
 * order, so an operand's fact is stored before a later op reads it. The transfer rules read
 * operand facts, build a result that normalized() tightens, and leave top results out of the
 * table. A value without a stored fact, such as a region parameter or a block output, reads as
 * top, which is why loops need no second pass. ranges_without takes the share of removed ops back
 * out.
 */
#include "ssa_pass/range.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "ssa_pass/fold.h"
#include "ssa_pass/plan_support.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

namespace {

constexpr uint64_t kMask32 = 0xffffffffULL;

// A width is the type tag itself: 0 for 32 bits, 1 for 64 bits. Other tags carry no integer
// bounds, and the functions that check this leave such facts alone.
bool int_width(int32_t w) { return w == 0 || w == 1; }
uint64_t width_mask(int32_t w) { return w == 1 ? ~0ULL : kMask32; }
int32_t width_bits(int32_t w) { return w == 1 ? 64 : 32; }
int64_t width_smin(int32_t w) {
  return w == 1 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();
}
int64_t width_smax(int32_t w) {
  return w == 1 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
}
// A signed bound read as an unsigned value of the width.
uint64_t as_unsigned(int32_t w, int64_t s) {
  // Sign extension has to be cut off for 32 bits: -1 becomes 0xffffffff there, not a 64-bit value
  // above the width's mask.
  uint64_t u = static_cast<uint64_t>(s);
  return w == 1 ? u : (u & kMask32);
}
int64_t sext32(uint64_t x) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(x))); }

// A constant fact as a literal of the deciding type (tag 1: I64, else I32).
ssa::Lit lit_of(const ValueFact& f, ssa::SType t) {
  // Reads f.exact without a test, so callers check is_const() first.
  if (t == ssa::SType::I64) return ssa::Lit::i64(static_cast<int64_t>(*f.exact));
  return ssa::Lit::i32(static_cast<int32_t>(static_cast<uint32_t>(*f.exact)));
}

// The constant fact of a fold that gave an I32 or I64 literal.
std::optional<ValueFact> fact_of_fold(const FoldResult& r) {
  // A fold that gave no literal, or a literal of another kind, yields nullopt, and the caller
  // chooses the fallback.
  if (!r.is_lit()) return std::nullopt;
  if (r.lit.kind == ssa::LitKind::I64) return fact_from_bits(1, r.lit.lo);
  if (r.lit.kind == ssa::LitKind::I32) return fact_from_bits(0, r.lit.lo);
  return std::nullopt;
}

// Compares the stored unsigned pattern, so a 32-bit -1 would have to be passed as 0xffffffff.
bool is_const_value(const ValueFact& f, uint64_t c) { return f.exact && *f.exact == c; }

// ---- transfer rules

ValueFact bin_fact(const RangeCtx& ctx, const ssa::Op& op, ssa::SType out_type) {
  const ssa::Func& func = *ctx.func;
  // The result type doubles as the width, and the operator tags repeat the same 15 operations for
  // the second width, hence the % 15 below.
  int32_t w = static_cast<int32_t>(out_type);
  uint64_t mask = width_mask(w);
  ssa::ValueId lhs = func.operand(op, 0), rhs = func.operand(op, 1);
  ValueFact f1 = range_ctx_fact(ctx, lhs), f2 = range_ctx_fact(ctx, rhs);
  bool same = lhs == rhs;
  if (f1.is_const() && f2.is_const()) {
    auto r = fact_of_fold(fold_bin_const(op.bin_op(), lit_of(f1, out_type), lit_of(f2, out_type)));
    // A fold of two constants that gives no integer literal ends here as top; the range rules
    // below are not tried.
    return r ? *r : ValueFact::top(w);
  }
  switch (static_cast<int>(op.bin_op()) % 15) {
    case 0:  // add
      // Adding zero hands the other fact on whole. The general rule goes through fact_unsigned,
      // which would drop the known bits.
      if (is_const_value(f1, 0)) return f2;
      if (is_const_value(f2, 0)) return f1;
      // The sum may wrap when the largest values exceed the mask; comparing against mask - f2.umax
      // tests this without overflowing. Otherwise the ends add up: 0..10 plus 0..20 gives 0..30.
      if (f1.umax > mask - f2.umax) return ValueFact::top(w);
      return fact_unsigned(w, f1.umin + f2.umin, f1.umax + f2.umax);
    case 1:  // sub
      if (is_const_value(f2, 0)) return f1;
      if (same) return fact_zero(w == 1);
      // If the smallest left value is below the largest right one, the difference may wrap and has
      // no useful bound. Otherwise 10..20 minus 1..5 gives 5..19, each end taking the opposite end
      // of the right side.
      if (f1.umin < f2.umax) return ValueFact::top(w);
      return fact_unsigned(w, f1.umin - f2.umax, f1.umax - f2.umin);
    case 2:  // mul
      if (is_const_value(f1, 1)) return f2;
      if (is_const_value(f1, 0)) return fact_zero(w == 1);
      if (is_const_value(f2, 1)) return f1;
      if (is_const_value(f2, 0)) return fact_zero(w == 1);
      // The division checks that the largest product fits the width, and the test for zero keeps
      // the divisor valid.
      if (f2.umax != 0 && f1.umax <= mask / f2.umax) {
        return fact_unsigned(w, f1.umin * f2.umin, f1.umax * f2.umax);
      }
      return ValueFact::top(w);
    case 3:
    case 4:
    case 5:
    case 6:
      // These four operations are bounded only when both operands are constants, which the fold
      // above has already dealt with.
      return ValueFact::top(w);
    case 7:  // and
      if (same) return f1;
      // A result bit is zero if either side's is, and one only if both are. For an unknown 32-bit
      // value and the constant 255, known_zero is 0xffffff00, from which normalized() derives the
      // range 0..255.
      return fact_known(w, f1.known_zero | f2.known_zero, f1.known_one & f2.known_one);
    case 8:  // or
      if (same) return f1;
      return fact_known(w, f1.known_zero & f2.known_zero, f1.known_one | f2.known_one);
    case 9:  // xor
      if (same) return fact_zero(w == 1);
      // A bit is known only where both sides know it: equal bits give zero, differing bits give
      // one.
      return fact_known(w, (f1.known_zero & f2.known_zero) | (f1.known_one & f2.known_one),
                        (f1.known_one & f2.known_zero) | (f1.known_zero & f2.known_one));
    default:
      break;
  }
  // Shifts and rotations: only by a constant amount.
  if (!f2.is_const()) return ValueFact::top(w);
  int32_t bits = width_bits(w);
  // The amount is taken modulo the width, so 33 on a 32-bit value shifts by 1. After the zero case
  // returns, s is in 1..bits-1, which keeps the shifts below in range.
  uint32_t s = static_cast<uint32_t>(*f2.exact & kMask32) & static_cast<uint32_t>(bits - 1);
  if (s == 0) return f1;
  uint64_t zero1 = f1.known_zero & mask, one1 = f1.known_one & mask;
  uint64_t high = range_high_mask(w, static_cast<int32_t>(s));
  uint64_t sign = 1ULL << (bits - 1);
  switch (static_cast<int>(op.bin_op()) % 15) {
    case 10: {  // shl
      // The s vacated low bits are known zeros: s = 3 adds the mask 7.
      uint64_t zero = ((zero1 << s) | ((1ULL << s) - 1)) & mask;
      uint64_t one = (one1 << s) & mask;
      // Once a set bit may be shifted out, the bounds no longer keep their order and only the bit
      // facts hold. With umax 100 and s = 2 nothing is lost, and the upper bound becomes 400.
      if (f1.umax > (mask >> s)) return fact_known(w, zero, one);
      return fact_make(w, f1.umin << s, f1.umax << s, width_smin(w), width_smax(w), zero, one);
    }
    case 11: {  // shr_s
      // The vacated high bits copy the sign, so they are known only when the sign bit is. The
      // signed bounds shift directly because the operation keeps signed order: -16..100 by 4 gives
      // -1..6.
      uint64_t zero = (zero1 & sign) ? ((zero1 >> s) | high) : ((zero1 >> s) & mask & ~high);
      uint64_t one = (one1 & sign) ? ((one1 >> s) | high) : ((one1 >> s) & mask & ~high);
      return fact_make(w, 0, mask, f1.smin >> s, f1.smax >> s, zero, one);
    }
    case 12:  // shr_u
      // The vacated high bits are zeros whatever the input was, so even an unknown 32-bit value
      // shifted by 24 ends up in 0..255.
      return fact_make(w, f1.umin >> s, f1.umax >> s, width_smin(w), width_smax(w), (zero1 >> s) | high,
                       one1 >> s);
    default: {  // rotl, rotr
      bool left = static_cast<int>(op.bin_op()) % 15 == 13;
      auto rot = [&](uint64_t x) -> uint64_t {
        if (w == 1) return left ? std::rotl(x, static_cast<int>(s)) : std::rotr(x, static_cast<int>(s));
        // A 32-bit rotation must run on a 32-bit type, or bits would move into the upper half
        // instead of wrapping round.
        uint32_t y = static_cast<uint32_t>(x);
        return left ? std::rotl(y, static_cast<int>(s)) : std::rotr(y, static_cast<int>(s));
      };
      return fact_known(w, rot(zero1), rot(one1));
    }
  }
}

ValueFact un_fact(const RangeCtx& ctx, const ssa::Op& op) {
  const ssa::Func& func = *ctx.func;
  ssa::ValueId input = func.operand(op, 0);
  ValueFact f = range_ctx_fact(ctx, input);
  int tag = static_cast<int>(op.un_op());
  if (f.is_const()) {
    // The literal takes the input's type, which can differ from the result's for conversions.
    // Unlike bin_fact, a fold without a result goes on to the rules below.
    auto r = fact_of_fold(fold_un_const(op.un_op(), lit_of(f, plan_value_type(func, input))));
    if (r) return *r;
  }
  switch (tag) {
    case 0:
    case 1:
    case 2:
      // The result is at most 32, which fits in six bits, so all higher bits are known zeros; the
      // 64-bit group needs seven bits for 64.
      return fact_make(0, 0, 32, 0, 32, 0xffffffc0ULL, 0);
    case 4:
    case 5:
    case 6:
      return fact_make(1, 0, 64, 0, 64, ~127ULL, 0);
    case 3:
    case 7:
      // One known set bit proves the input nonzero, so the answer is 0 even when the rest of the
      // value is unknown.
      if (f.known_one != 0) return fact_const_i32(0);
      if (f.umax == 0) return fact_const_i32(1);
      return fact_make(0, 0, 1, 0, 1, 0xfffffffeULL, 0);
    case 8: {
      // Bounds survive the cut to 32 bits only if the whole range fits, since otherwise the low
      // half may wrap. Known low bits survive either way.
      bool fits = f.umax <= kMask32;
      return fact_make(0, fits ? f.umin : 0, fits ? f.umax : kMask32, width_smin(0), width_smax(0),
                       f.known_zero & kMask32, f.known_one & kMask32);
    }
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
      int32_t w = tag <= 10 ? 0 : 1;
      int b = (tag == 9 || tag == 11) ? 8 : (tag == 10 || tag == 12) ? 16 : 32;
      uint64_t mask = width_mask(w);
      uint64_t low_b = (1ULL << b) - 1, low_b1 = (1ULL << (b - 1)) - 1, bit = 1ULL << (b - 1);
      uint64_t zero = 0, one = 0;
      // Bit b-1 is copied into all higher bits. If it is known zero they are zeros too, so with b
      // = 8 the result narrows to 0..127; if it is known one they are ones; if unknown, only the
      // low bits stay known.
      if (f.known_zero & bit) {
        zero = (f.known_zero & low_b) | (mask & ~low_b);
        one = f.known_one & low_b;
      } else {
        zero = f.known_zero & low_b1;
        one = (f.known_one & low_b) | ((f.known_one & bit) ? (mask & ~low_b) : 0);
      }
      return fact_make(w, 0, mask, -(1LL << (b - 1)), (1LL << (b - 1)) - 1, zero, one);
    }
    case 14: {
      // A range that may be negative starts with full unsigned bounds. When it is wholly negative,
      // normalized() recovers them from the signed side: -5..-1 becomes the top five 64-bit
      // values.
      uint64_t umin = f.smin < 0 ? 0 : static_cast<uint64_t>(f.smin);
      uint64_t umax = f.smin < 0 ? ~0ULL : static_cast<uint64_t>(f.smax);
      uint64_t zero = 0, one = 0;
      if (f.known_zero & 0x80000000ULL) {
        zero = f.known_zero | 0xffffffff00000000ULL;
        one = f.known_one & kMask32;
      } else {
        zero = f.known_zero & 0x7fffffffULL;
        // Sign extension of the known ones sets the upper half exactly when bit 31 is known to be
        // one.
        one = static_cast<uint64_t>(sext32(f.known_one));
      }
      return fact_make(1, umin, umax, f.smin, f.smax, zero, one);
    }
    default:  // 15: i64.extend_i32_u
      return fact_make(1, f.umin, f.umax, 0, width_smax(1), f.known_zero | 0xffffffff00000000ULL,
                       f.known_one & kMask32);
  }
}

ValueFact cmp_fact(const RangeCtx& ctx, const ssa::Op& op) {
  const ssa::Func& func = *ctx.func;
  ssa::ValueId lhs = func.operand(op, 0), rhs = func.operand(op, 1);
  ValueFact f1 = range_ctx_fact(ctx, lhs), f2 = range_ctx_fact(ctx, rhs);
  if (f1.is_const() && f2.is_const()) {
    // The literals need the operands' type, because the comparison itself yields an I32.
    ssa::SType t = plan_value_type(func, lhs);
    auto r = fact_of_fold(fold_cmp_const(op.cmp_op(), lit_of(f1, t), lit_of(f2, t)));
    if (r) return *r;
  }
  return fact_make(0, 0, 1, 0, 1, 0xfffffffeULL, 0);
}

// Covers both arms: bounds take the outer ends and bits stay known only where the arms agree.
// Joining 1..3 with 8..10 gives 1..10, gap included.
ValueFact select_join(const ValueFact& a, const ValueFact& b) {
  ValueFact j;
  j.width = a.width;
  if (a.exact && b.exact && *a.exact == *b.exact) j.exact = a.exact;
  j.umin = std::min(a.umin, b.umin);
  j.umax = std::max(a.umax, b.umax);
  j.smin = std::min(a.smin, b.smin);
  j.smax = std::max(a.smax, b.smax);
  j.known_zero = a.known_zero & b.known_zero;
  j.known_one = a.known_one & b.known_one;
  return j.normalized();
}

bool is_int_type(ssa::SType t) { return t == ssa::SType::I32 || t == ssa::SType::I64; }

void reject(RangeCtx& ctx, const char* reason) { ++ctx.rejected.at(reason); }

void store(RangeCtx& ctx, ssa::ValueId out, const ValueFact& f) { ctx.facts.store(out, f); }

// Counts the op either as a bounded result or as "unbounded". A top fact is not stored because a
// missing one already reads as top.
void record(RangeCtx& ctx, ssa::ValueId out, const ValueFact& f) {
  if (f.is_top()) {
    reject(ctx, "unbounded");
    return;
  }
  store(ctx, out, f);
  ++ctx.count;
}

// One counter update per op: a block threads every mutable local through
// its outputs. In a verified function the outputs of a structured op have
// the types of its body's results, and those end with the mutable locals'
// types, so only the value results are read: the state part counts the
// same for every op.
void count_control_results(RangeCtx& ctx, const ssa::Op& op) {
  const ssa::Func& func = *ctx.func;
  const ssa::Region& body = func.region(op.region[0]);
  const size_t vr = static_cast<size_t>(body.value_result_count);
  int32_t n = 0;
  // The shortcut needs the results to be exactly the value results followed by one slot per
  // mutable local. If the counts differ, the fallback reads the type of each output instead.
  if (body.results.count == op.outs.count && body.value_result_count >= 0 &&
      vr + func.mutable_locals.size() == body.results.count) {
    for (ssa::SType t : func.view(body.results).first(vr)) n += is_int_type(t) ? 1 : 0;
    n += ctx.int_state_slots;
  } else {
    for (ssa::ValueId v : func.outs(op)) n += is_int_type(plan_value_type(func, v)) ? 1 : 0;
  }
  if (n > 0) ctx.rejected.at("control-result") += n;
}

// An op of integer definition key `out` of type `t`. Inlined into the
// walk, which calls it for most ops of a function.
[[gnu::always_inline]] inline void analyze_op(RangeCtx& ctx, const ssa::Op& op, ssa::ValueId out, ssa::SType t) {
  const ssa::Func& func = *ctx.func;
  using K = ssa::OpKind;
  switch (op.kind) {
    case K::Const: {
      ssa::Lit l = op.lit();
      if (l.kind == ssa::LitKind::I64) store(ctx, out, fact_from_bits(1, l.lo));
      else if (l.kind == ssa::LitKind::I32) store(ctx, out, fact_from_bits(0, l.lo));
      return;
    }
    case K::LocalTee: {
      ValueFact f = range_ctx_fact(ctx, func.operand(op, 0));
      // Passes its operand's fact on without touching the counters, as constants do, so count
      // covers only the results that go through record().
      if (!f.is_top()) store(ctx, out, f);
      return;
    }
    case K::Select: {
      ValueFact c = range_ctx_fact(ctx, func.operand(op, 0));
      ValueFact a = range_ctx_fact(ctx, func.operand(op, 1));
      ValueFact b = range_ctx_fact(ctx, func.operand(op, 2));
      // A constant condition picks one arm, and that arm's fact is kept whole instead of being
      // widened by the other.
      record(ctx, out, c.is_const() ? (*c.exact != 0 ? a : b) : select_join(a, b));
      return;
    }
    case K::Bin:
      if (static_cast<int>(op.bin_op()) <= 29) {
        record(ctx, out, bin_fact(ctx, op, t));
        return;
      }
      break;
    case K::Un:
      if (static_cast<int>(op.un_op()) <= 15) {
        record(ctx, out, un_fact(ctx, op));
        return;
      }
      break;
    case K::Cmp:
      if (static_cast<int>(op.cmp_op()) <= 19) {
        record(ctx, out, cmp_fact(ctx, op));
        return;
      }
      break;
    default:
      break;
  }
  reject(ctx, "unsupported-op");
}

// Whether analyze_op may store a fact for the result of an op.
bool may_hold_fact(const ssa::Op& op) {
  using K = ssa::OpKind;
  // Keep these kinds and tag limits in step with analyze_op. A result without a cell here would
  // silently lose its fact, because FactTable::store ignores values outside the table.
  switch (op.kind) {
    case K::Const:
    case K::LocalTee:
    case K::Select:
      return true;
    case K::Bin: return static_cast<int>(op.bin_op()) <= 29;
    case K::Un: return static_cast<int>(op.un_op()) <= 15;
    case K::Cmp: return static_cast<int>(op.cmp_op()) <= 19;
    default: return false;
  }
}

// An op the analysis reads: a structured op, whose control results are
// counted, or one with an integer definition key.
struct Visit {
  const ssa::Op* op;
  ssa::ValueId out;
  ssa::SType type;
};

// A cell for every value the walk may give a fact, so the table is sized
// by the modelled ops rather than by the function's values; and the ops
// the analysis reads, in the order of a recursive walk (the then arm
// before the else arm), so the tree and the ops' keys are read once.
FactTable fact_table(const ssa::Func& func, std::vector<Visit>& visits) {
  FactTable table(func.values.size());
  plan_walk_ops(func, func.body_region(), [&](const ssa::Op& op) {
    if (op.is_structured()) {
      // The value and type are placeholders; analyze_body looks only at the op of a structured
      // entry. Entries point into the function's ops, so those must stay in place until the visits
      // are done.
      visits.push_back({&op, ssa::ValueId(), ssa::SType::I32});
      return;
    }
    const std::optional<ssa::ValueId> out = op_output(func, op);
    if (!out) return;
    const ssa::SType t = plan_value_type(func, *out);
    if (!is_int_type(t)) return;
    visits.push_back({&op, *out, t});
    if (may_hold_fact(op)) table.insert(*out);
  });
  // Cells can be found only after sealing, so every insert has to come before this.
  table.seal();
  return table;
}

void analyze_body(RangeCtx& ctx, std::span<const Visit> visits) {
  for (const Visit& v : visits) {
    if (v.op->is_structured()) {
      count_control_results(ctx, *v.op);
    } else {
      analyze_op(ctx, *v.op, v.out, v.type);
    }
  }
}

}  // namespace

// ---- value facts

ValueFact ValueFact::top(int32_t width) {
  ValueFact f;
  f.width = width;
  if (!int_width(width)) return f;
  f.umax = width_mask(width);
  f.smin = width_smin(width);
  f.smax = width_smax(width);
  return f;
}

// All fields must be at their widest: a fact with full bounds but one known bit still says
// something and is not top.
bool ValueFact::is_top() const {
  ValueFact t = top(width);
  return !exact && umin == t.umin && umax == t.umax && smin == t.smin && smax == t.smax &&
         known_zero == t.known_zero && known_one == t.known_one;
}

ValueFact ValueFact::normalized() const {
  if (!int_width(width)) return *this;
  // An exact value overrides the other fields, which are rebuilt from it.
  if (exact) return fact_from_bits(width, *exact);
  uint64_t mask = width_mask(width);
  uint64_t one = known_one & mask;
  // A bit known as both zero and one is a contradiction; falling back to top claims nothing rather
  // than something false.
  if ((known_zero & one) != 0) return top(width);
  uint64_t zero = known_zero & mask;
  uint64_t lo = umin > mask ? 0 : umin;
  uint64_t hi = std::min(umax, mask);
  // Crossed input bounds are widened to the full range, which still lets the known bits and signed
  // bounds contribute.
  if (lo > hi) {
    lo = 0;
    hi = mask;
  }
  int64_t slo = std::max(smin, width_smin(width));
  int64_t shi = std::min(smax, width_smax(width));
  if (slo > shi) {
    slo = width_smin(width);
    shi = width_smax(width);
  }
  // The smallest possible value has only the known ones set, the largest has everything but the
  // known zeros. Known one 4 with all bits above the low four known zero gives 4..15.
  lo = std::max(lo, one);
  hi = std::min(hi, (mask & ~zero) | one);
  if (lo > hi) return top(width);
  auto [a, b] = range_signed_from_unsigned(width, lo, hi);
  slo = std::max(slo, a);
  shi = std::min(shi, b);
  if (slo > shi) return top(width);
  // Signed bounds translate back to unsigned ones only when the sign is the same throughout;
  // across zero the unsigned order breaks.
  if (slo >= 0 || shi < 0) {
    lo = std::max(lo, as_unsigned(width, slo));
    hi = std::min(hi, as_unsigned(width, shi));
  }
  if (lo > hi) return top(width);
  // The unsigned range may just have narrowed, so the signed bounds are tightened once more.
  std::tie(a, b) = range_signed_from_unsigned(width, lo, hi);
  slo = std::max(slo, a);
  shi = std::min(shi, b);
  if (slo > shi) return top(width);
  // A single remaining value becomes an exact constant, which also fills in all its bits.
  // Otherwise known bits are not inferred from bounds: 0..15 alone marks no high bit as zero.
  if (lo == hi) return fact_from_bits(width, hi & mask);
  ValueFact f;
  f.width = width;
  f.umin = lo;
  f.umax = hi;
  f.smin = slo;
  f.smax = shi;
  f.known_zero = zero;
  f.known_one = one;
  return f;
}

ValueFact fact_from_bits(int32_t width, uint64_t bits) {
  ValueFact f;
  f.width = width;
  if (width == 1) {
    f.exact = bits;
    f.umin = f.umax = bits;
    f.smin = f.smax = static_cast<int64_t>(bits);
    f.known_zero = ~bits;
    f.known_one = bits;
  } else if (width == 0) {
    // Drops the upper half first, so a sign-extended pattern and a plain 32-bit one give the same
    // fact: unsigned 0xffffffff, signed -1.
    uint64_t c = bits & kMask32;
    f.exact = c;
    f.umin = f.umax = c;
    f.smin = f.smax = sext32(c);
    f.known_zero = ~c & kMask32;
    f.known_one = c;
  }
  return f;
}

ValueFact fact_const_i32(int32_t n) { return fact_from_bits(0, static_cast<uint32_t>(n)); }
ValueFact fact_zero(bool is64) { return fact_from_bits(is64 ? 1 : 0, 0); }

ValueFact fact_known(int32_t width, uint64_t known_zero, uint64_t known_one) {
  ValueFact f = ValueFact::top(width);
  f.known_zero = known_zero;
  f.known_one = known_one;
  return f.normalized();
}

// Only the unsigned bounds are given; normalized() derives the signed ones where it can.
ValueFact fact_unsigned(int32_t width, uint64_t umin, uint64_t umax) {
  ValueFact f = ValueFact::top(width);
  f.umin = umin;
  f.umax = umax;
  return f.normalized();
}

ValueFact fact_make(int32_t width, uint64_t umin, uint64_t umax, int64_t smin, int64_t smax,
                    uint64_t known_zero, uint64_t known_one) {
  ValueFact f;
  f.width = width;
  f.umin = umin;
  f.umax = umax;
  f.smin = smin;
  f.smax = smax;
  f.known_zero = known_zero;
  f.known_one = known_one;
  return f.normalized();
}

// The top n bits of the width: 32 bits with n = 4 gives 0xf0000000. The early returns keep the
// shift amount below 64.
uint64_t range_high_mask(int32_t width, int32_t n) {
  if (!int_width(width) || n <= 0) return 0;
  int32_t bits = width_bits(width);
  uint64_t mask = width_mask(width);
  if (n >= bits) return mask;
  return mask & ~((1ULL << (bits - n)) - 1);
}

std::pair<int64_t, int64_t> range_signed_from_unsigned(int32_t width, uint64_t umin, uint64_t umax) {
  if (width == 1) {
    // Within one half of the unsigned range, signed order is the same, so the ends convert
    // directly: 32-bit 0xfffffff0..0xffffffff is -16..-1. A range crossing the sign boundary gets
    // full signed bounds.
    if (umax < (1ULL << 63) || umin >= (1ULL << 63)) {
      return {static_cast<int64_t>(umin), static_cast<int64_t>(umax)};
    }
    return {width_smin(1), width_smax(1)};
  }
  if (width == 0) {
    if (umax <= 0x7fffffffULL) return {static_cast<int64_t>(umin), static_cast<int64_t>(umax)};
    if (umin > 0x7fffffffULL) {
      return {static_cast<int64_t>(umin) - (1LL << 32), static_cast<int64_t>(umax) - (1LL << 32)};
    }
    return {width_smin(0), width_smax(0)};
  }
  return {0, 0};
}

// ---- analysis

void FactTable::seal() {
  cells_.seal();
  cells_.for_each([](ssa::ValueId v, Cell& cell) { cell.id = v.id; });
}

void FactTable::store(ssa::ValueId v, const ValueFact& f) {
  // A value that was not inserted before seal() is skipped without notice.
  if (Cell* cell = cells_.find(v)) {
    cell->known = true;
    cell->fact = f;
  }
}

void FactTable::forget(ssa::ValueId v) {
  if (Cell* cell = cells_.find(v)) {
    cell->known = false;
    cell->fact = ValueFact{};
  }
}

const ValueFact* FactTable::find(ssa::ValueId v) const {
  const Cell* cell = cells_.find(v);
  // Null covers both a value without a cell and a cell whose fact was not stored or was forgotten.
  return cell != nullptr && cell->known ? &cell->fact : nullptr;
}

namespace {

ValueFact fact_in(const FactTable& facts, const ssa::Func& func, ssa::ValueId v) {
  if (const ValueFact* f = facts.find(v)) return *f;
  return ValueFact::top(static_cast<int32_t>(plan_value_type(func, v)));
}

}  // namespace

std::optional<ValueFact> RangeAnalysis::get(ssa::ValueId v) const {
  if (const ValueFact* f = facts.find(v)) return *f;
  return std::nullopt;
}

ValueFact RangeAnalysis::fact_or_top(const ssa::Func& func, ssa::ValueId v) const { return fact_in(facts, func, v); }

ValueFact range_ctx_fact(const RangeCtx& ctx, ssa::ValueId v) { return fact_in(ctx.facts, *ctx.func, v); }

RangeAnalysis analyze_ranges(const ssa::Func& func) {
  RangeCtx ctx;
  ctx.func = &func;
  // Done before the walk, since count_control_results adds this number for each structured op
  // whose results have the expected shape.
  for (int32_t m : func.mutable_locals) {
    if (m >= 0 && m < func.local_count() && is_int_type(func.local_type(m))) ++ctx.int_state_slots;
  }
  std::vector<Visit> visits;
  ctx.facts = fact_table(func, visits);
  analyze_body(ctx, visits);
  RangeAnalysis out;
  out.facts = std::move(ctx.facts);
  out.count = ctx.count;
  out.rejected = ctx.rejected.list();
  return out;
}

RangeAnalysis ranges_without(RangeAnalysis&& before, const ssa::Func& func, std::span<const ssa::Op> removed) {
  RangeCtx ctx;
  ctx.func = &func;
  ctx.facts = std::move(before.facts);
  // Each removed op is analysed again, from its inputs' facts (those of
  // other removed ops among them), to take away what it gave.
  std::vector<Visit> visits;
  for (const ssa::Op& op : removed) {
    const std::optional<ssa::ValueId> out = op_output(func, op);
    if (!out) continue;
    const ssa::SType t = plan_value_type(func, *out);
    if (is_int_type(t)) visits.push_back({&op, *out, t});
  }
  // The visits store the same facts again and count them in a fresh context, which gives the
  // amounts to subtract.
  analyze_body(ctx, visits);
  // Forgetting waits until all visits are done, because one removed op may read the fact of
  // another.
  for (const Visit& v : visits) ctx.facts.forget(v.out);
  RangeAnalysis out;
  out.facts = std::move(ctx.facts);
  out.count = before.count - ctx.count;
  const RejectedList taken = ctx.rejected.list();
  // Subtracts reason by reason and drops counters that reach zero, keeping the order of the rest:
  // 5 less 2 leaves 3, 5 less 5 leaves no entry.
  for (auto& [key, n] : before.rejected) {
    for (const auto& [k, m] : taken)
      if (k == key) n -= m;
    if (n > 0) out.rejected.emplace_back(std::move(key), n);
  }
  return out;
}

}  // namespace corvane::ssa_pass
