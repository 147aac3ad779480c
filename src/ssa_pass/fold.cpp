/*
 * Computes integer operators on known literals, so that a caller can put the result in place of
 * the operation. The two-operand entry points match literal kinds and tag range first, then hand
 * raw unsigned bits to a template shared by both widths, with the i64 tags shifted down to the i32
 * numbering. Unsigned arithmetic keeps wraparound defined in C++, and signed copies serve the
 * operators that depend on the sign. No state is kept, but the numeric order of the binary and
 * comparison enums matters: reordering them changes which operator is computed.
 */
#include "ssa_pass/fold.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace corvane::ssa_pass {

namespace {

// Offsets of the fifteen integer operators within their width's row.
enum IntBin { Add, Sub, Mul, DivS, DivU, RemS, RemU, And, Or, Xor, Shl, ShrS, ShrU, Rotl, Rotr };

// U carries the bits and S must be the signed type of the same width; `make` turns the resulting
// bits back into a literal of that width. Sums, differences and products wrap: 0xFFFFFFFF + 1 is 0
// for 32 bits.
template <class U, class S>
FoldResult fold_int(int which, U a, U b, ssa::Lit (*make)(U)) {
  constexpr int bits = std::numeric_limits<U>::digits;
  const S sa = static_cast<S>(a);
  const S sb = static_cast<S>(b);
  // The bit pattern of the smallest signed value, 0x80000000 for 32 bits.
  const U min_s = U(1) << (bits - 1);
  // Counts are taken modulo the width, because a C++ shift by the full width or more is undefined:
  // an i32 shift by 33 shifts by 1.
  const unsigned sh = static_cast<unsigned>(b % bits);
  switch (which) {
    case Add: return FoldResult::value(make(static_cast<U>(a + b)));
    case Sub: return FoldResult::value(make(static_cast<U>(a - b)));
    case Mul: return FoldResult::value(make(static_cast<U>(a * b)));
    case DivS:
      // The smallest value divided by -1 has no representable quotient (2^31 for 32 bits), and C++
      // leaves that division undefined, so it has to be caught before the division below.
      if (b == 0 || (a == min_s && sb == -1)) return FoldResult::trap();
      return FoldResult::value(make(static_cast<U>(sa / sb)));
    case DivU:
      if (b == 0) return FoldResult::trap();
      return FoldResult::value(make(static_cast<U>(a / b)));
    case RemS:
      if (b == 0) return FoldResult::trap();
      // Here the remainder is simply 0 and no trap arises, but C++ leaves `%` undefined for this
      // pair, so it is answered without computing it.
      if (a == min_s && sb == -1) return FoldResult::value(make(0));
      return FoldResult::value(make(static_cast<U>(sa % sb)));
    case RemU:
      if (b == 0) return FoldResult::trap();
      return FoldResult::value(make(static_cast<U>(a % b)));
    case And: return FoldResult::value(make(static_cast<U>(a & b)));
    case Or: return FoldResult::value(make(static_cast<U>(a | b)));
    case Xor: return FoldResult::value(make(static_cast<U>(a ^ b)));
    case Shl: return FoldResult::value(make(static_cast<U>(a << sh)));
    // Shifting the signed copy repeats the sign bit: 0x80000000 by 4 gives 0xF8000000, where ShrU
    // gives 0x08000000.
    case ShrS: return FoldResult::value(make(static_cast<U>(sa >> sh)));
    case ShrU: return FoldResult::value(make(static_cast<U>(a >> sh)));
    case Rotl: return FoldResult::value(make(std::rotl(a, static_cast<int>(sh))));
    case Rotr: return FoldResult::value(make(std::rotr(a, static_cast<int>(sh))));
    default: return FoldResult::unsupported();
  }
}

ssa::Lit make32(uint32_t v) { return ssa::Lit::i32(static_cast<int32_t>(v)); }
ssa::Lit make64(uint64_t v) { return ssa::Lit::i64(static_cast<int64_t>(v)); }

// Only the low half of `lo` counts, so the upper 32 bits of an I32 literal cannot influence a
// fold.
uint32_t lit32(const ssa::Lit& l) { return static_cast<uint32_t>(l.lo); }

}  // namespace

FoldResult fold_i32_bin(ssa::BinOp op, uint32_t a, uint32_t b) {
  const int tag = static_cast<int>(op);
  if (tag > 14) return FoldResult::unsupported();
  return fold_int<uint32_t, int32_t>(tag, a, b, make32);
}

FoldResult fold_i64_bin(ssa::BinOp op, uint64_t a, uint64_t b) {
  const int tag = static_cast<int>(op);
  if (tag < 15 || tag > 29) return FoldResult::unsupported();
  // Tag 15 becomes 0 (Add) and tag 29 becomes 14 (Rotr).
  return fold_int<uint64_t, int64_t>(tag - 15, a, b, make64);
}

FoldResult fold_bin_const(ssa::BinOp op, const ssa::Lit& a, const ssa::Lit& b) {
  const int tag = static_cast<int>(op);
  if (a.kind == ssa::LitKind::I32 && b.kind == ssa::LitKind::I32 && tag <= 14)
    return fold_i32_bin(op, lit32(a), lit32(b));
  if (a.kind == ssa::LitKind::I64 && b.kind == ssa::LitKind::I64 && tag >= 15 && tag <= 29)
    return fold_i64_bin(op, a.lo, b.lo);
  return FoldResult::unsupported();
}

// The literal's kind picks the switch, so an operator that expects the other input type ends in a
// default: I32WrapI64 on an I32 literal is Unsupported.
FoldResult fold_un_const(ssa::UnOp op, const ssa::Lit& a) {
  using U = ssa::UnOp;
  if (a.kind == ssa::LitKind::I32) {
    const uint32_t v = lit32(a);
    switch (op) {
      // A zero input is well defined for the std functions and counts the full width, 32 here.
      case U::I32Clz: return FoldResult::value(make32(static_cast<uint32_t>(std::countl_zero(v))));
      case U::I32Ctz: return FoldResult::value(make32(static_cast<uint32_t>(std::countr_zero(v))));
      case U::I32Popcnt: return FoldResult::value(make32(static_cast<uint32_t>(std::popcount(v))));
      case U::I32Eqz: return FoldResult::value(make32(v == 0 ? 1 : 0));
      case U::I32Extend8S:
        // Narrowing drops the upper bits and widening copies the sign: 0x180 becomes 0x80, then
        // 0xFFFFFF80.
        return FoldResult::value(make32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)))));
      case U::I32Extend16S:
        return FoldResult::value(make32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)))));
      case U::I64ExtendI32S:
        return FoldResult::value(make64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))));
      case U::I64ExtendI32U: return FoldResult::value(make64(static_cast<uint64_t>(v)));
      default: return FoldResult::unsupported();
    }
  }
  if (a.kind == ssa::LitKind::I64) {
    const uint64_t v = a.lo;
    switch (op) {
      case U::I64Clz: return FoldResult::value(make64(static_cast<uint64_t>(std::countl_zero(v))));
      case U::I64Ctz: return FoldResult::value(make64(static_cast<uint64_t>(std::countr_zero(v))));
      case U::I64Popcnt: return FoldResult::value(make64(static_cast<uint64_t>(std::popcount(v))));
      // The test yields an I32 literal although its operand is 64 bits wide.
      case U::I64Eqz: return FoldResult::value(make32(v == 0 ? 1 : 0));
      case U::I32WrapI64: return FoldResult::value(make32(static_cast<uint32_t>(v)));
      case U::I64Extend8S:
        return FoldResult::value(make64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v)))));
      case U::I64Extend16S:
        return FoldResult::value(make64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)))));
      case U::I64Extend32S:
        return FoldResult::value(make64(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))));
      default: return FoldResult::unsupported();
    }
  }
  return FoldResult::unsupported();
}

namespace {

// eq, ne, lt_s, lt_u, gt_s, gt_u, le_s, le_u, ge_s, ge_u.
template <class U, class S>
bool relation(int which, U a, U b) {
  // Signedness decides the order: with 0xFFFFFFFF and 1, lt_s holds (-1 < 1) but lt_u does not.
  const S sa = static_cast<S>(a);
  const S sb = static_cast<S>(b);
  switch (which) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return sa < sb;
    case 3: return a < b;
    case 4: return sa > sb;
    case 5: return a > b;
    case 6: return sa <= sb;
    case 7: return a <= b;
    case 8: return sa >= sb;
    // Stands for 9 (ge_u); the caller's tag checks keep other numbers out.
    default: return a >= b;
  }
}

}  // namespace

FoldResult fold_cmp_const(ssa::CmpOp op, const ssa::Lit& a, const ssa::Lit& b) {
  const int tag = static_cast<int>(op);
  if (a.kind == ssa::LitKind::I32 && b.kind == ssa::LitKind::I32 && tag <= 9)
    return FoldResult::value(make32(relation<uint32_t, int32_t>(tag, lit32(a), lit32(b)) ? 1 : 0));
  if (a.kind == ssa::LitKind::I64 && b.kind == ssa::LitKind::I64 && tag >= 10 && tag <= 19)
    return FoldResult::value(make32(relation<uint64_t, int64_t>(tag - 10, a.lo, b.lo) ? 1 : 0));
  return FoldResult::unsupported();
}

}  // namespace corvane::ssa_pass
