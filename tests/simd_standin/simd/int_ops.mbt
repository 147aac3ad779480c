// Bitwise operations and the integer-lane operations, lane by lane on
// 64-bit values; `from_lanes` wraps every result to its lane width.

///|
fn map1(v : V128, width : Int, signed : Bool, f : (Int64) -> Int64) -> V128 {
  from_lanes(width, lanes(v, width, signed).map(f))
}

///|
fn map2(
  a : V128,
  b : V128,
  width : Int,
  signed : Bool,
  f : (Int64, Int64) -> Int64,
) -> V128 {
  let x = lanes(a, width, signed)
  let y = lanes(b, width, signed)
  from_lanes(width, FixedArray::makei(x.length(), fn(i) { f(x[i], y[i]) }))
}

///|
/// All ones in the lanes where `f` holds, zero elsewhere.
fn cmp(
  a : V128,
  b : V128,
  width : Int,
  signed : Bool,
  f : (Int64, Int64) -> Bool,
) -> V128 {
  map2(a, b, width, signed, fn(x, y) { if f(x, y) { -1L } else { 0L } })
}

///|
fn clamp(x : Int64, lo : Int64, hi : Int64) -> Int64 {
  if x < lo {
    lo
  } else if x > hi {
    hi
  } else {
    x
  }
}

///|
fn smin(width : Int) -> Int64 {
  -(1L << (width * 8 - 1))
}

///|
fn smax(width : Int) -> Int64 {
  (1L << (width * 8 - 1)) - 1L
}

///|
fn umax(width : Int) -> Int64 {
  (1L << (width * 8)) - 1L
}

///|
fn min64(x : Int64, y : Int64) -> Int64 {
  if x < y {
    x
  } else {
    y
  }
}

///|
fn max64(x : Int64, y : Int64) -> Int64 {
  if x > y {
    x
  } else {
    y
  }
}

///|
fn abs64(x : Int64) -> Int64 {
  if x < 0L {
    -x
  } else {
    x
  }
}

// Bitwise.

///|
pub fn v128_not(v : V128) -> V128 {
  map1(v, 8, false, fn(x) { x.lnot() })
}

///|
pub fn v128_and_(a : V128, b : V128) -> V128 {
  map2(a, b, 8, false, fn(x, y) { x & y })
}

///|
pub fn v128_andnot(a : V128, b : V128) -> V128 {
  map2(a, b, 8, false, fn(x, y) { x & y.lnot() })
}

///|
pub fn v128_or_(a : V128, b : V128) -> V128 {
  map2(a, b, 8, false, fn(x, y) { x | y })
}

///|
pub fn v128_xor(a : V128, b : V128) -> V128 {
  map2(a, b, 8, false, fn(x, y) { x ^ y })
}

///|
/// The bits of `a` where `mask` is set and of `b` elsewhere.
pub fn v128_bitselect(a : V128, b : V128, mask : V128) -> V128 {
  v128_or_(v128_and_(a, mask), v128_andnot(b, mask))
}

///|
pub fn v128_any_true(v : V128) -> Bool {
  v.bytes.iter().any(fn(b) { b != b'\x00' })
}

///|
fn all_true(v : V128, width : Int) -> Bool {
  lanes(v, width, false).iter().all(fn(x) { x != 0L })
}

///|
/// Bit i holds the top bit of lane i.
fn bitmask(v : V128, width : Int) -> Int {
  let vals = lanes(v, width, true)
  let mut mask = 0
  for i = 0; i < vals.length(); i = i + 1 {
    if vals[i] < 0L {
      mask = mask | (1 << i)
    }
  }
  mask
}

///|
pub fn i8x16_all_true(v : V128) -> Bool {
  all_true(v, 1)
}

///|
pub fn i16x8_all_true(v : V128) -> Bool {
  all_true(v, 2)
}

///|
pub fn i32x4_all_true(v : V128) -> Bool {
  all_true(v, 4)
}

///|
pub fn i64x2_all_true(v : V128) -> Bool {
  all_true(v, 8)
}

///|
pub fn i8x16_bitmask(v : V128) -> Int {
  bitmask(v, 1)
}

///|
pub fn i16x8_bitmask(v : V128) -> Int {
  bitmask(v, 2)
}

///|
pub fn i32x4_bitmask(v : V128) -> Int {
  bitmask(v, 4)
}

///|
pub fn i64x2_bitmask(v : V128) -> Int {
  bitmask(v, 8)
}

// Byte selection.

///|
/// Byte i is byte s[i] of a, or 0 when that index is 16 or more.
pub fn i8x16_swizzle(a : V128, s : V128) -> V128 {
  let bytes = FixedArray::makei(16, fn(i) {
    let k = s.bytes[i].to_int()
    if k < 16 {
      a.bytes[k]
    } else {
      b'\x00'
    }
  })
  { bytes, }
}

///|
/// Byte i is byte l_i of the 32 bytes of a followed by b.
pub fn i8x16_shuffle(
  a : V128,
  b : V128,
  l0 : Int,
  l1 : Int,
  l2 : Int,
  l3 : Int,
  l4 : Int,
  l5 : Int,
  l6 : Int,
  l7 : Int,
  l8 : Int,
  l9 : Int,
  l10 : Int,
  l11 : Int,
  l12 : Int,
  l13 : Int,
  l14 : Int,
  l15 : Int,
) -> V128 {
  let picks : FixedArray[Int] = [
    l0, l1, l2, l3, l4, l5, l6, l7, l8, l9, l10, l11, l12, l13, l14, l15,
  ]
  let bytes = FixedArray::makei(16, fn(i) {
    let k = picks[i]
    if k < 16 {
      a.bytes[k]
    } else {
      b.bytes[k - 16]
    }
  })
  { bytes, }
}

// Shifts: the count is taken modulo the lane width in bits.

///|
fn shl(v : V128, width : Int, n : Int) -> V128 {
  let c = n & (width * 8 - 1)
  map1(v, width, false, fn(x) { x << c })
}

///|
fn shr_s(v : V128, width : Int, n : Int) -> V128 {
  let c = n & (width * 8 - 1)
  map1(v, width, true, fn(x) { x >> c })
}

///|
fn shr_u(v : V128, width : Int, n : Int) -> V128 {
  let c = n & (width * 8 - 1)
  map1(v, width, false, fn(x) {
    (x.reinterpret_as_uint64() >> c).reinterpret_as_int64()
  })
}

///|
pub fn i8x16_shl(v : V128, n : Int) -> V128 {
  shl(v, 1, n)
}

///|
pub fn i8x16_shr_s(v : V128, n : Int) -> V128 {
  shr_s(v, 1, n)
}

///|
pub fn i8x16_shr_u(v : V128, n : Int) -> V128 {
  shr_u(v, 1, n)
}

///|
pub fn i16x8_shl(v : V128, n : Int) -> V128 {
  shl(v, 2, n)
}

///|
pub fn i16x8_shr_s(v : V128, n : Int) -> V128 {
  shr_s(v, 2, n)
}

///|
pub fn i16x8_shr_u(v : V128, n : Int) -> V128 {
  shr_u(v, 2, n)
}

///|
pub fn i32x4_shl(v : V128, n : Int) -> V128 {
  shl(v, 4, n)
}

///|
pub fn i32x4_shr_s(v : V128, n : Int) -> V128 {
  shr_s(v, 4, n)
}

///|
pub fn i32x4_shr_u(v : V128, n : Int) -> V128 {
  shr_u(v, 4, n)
}

///|
pub fn i64x2_shl(v : V128, n : Int) -> V128 {
  shl(v, 8, n)
}

///|
pub fn i64x2_shr_s(v : V128, n : Int) -> V128 {
  shr_s(v, 8, n)
}

///|
pub fn i64x2_shr_u(v : V128, n : Int) -> V128 {
  shr_u(v, 8, n)
}

// Arithmetic. i64 lanes wrap in Int64 itself; narrower ones in `from_lanes`.

///|
fn add(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, false, fn(x, y) { x + y })
}

///|
fn sub(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, false, fn(x, y) { x - y })
}

///|
fn mul(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, true, fn(x, y) { x * y })
}

///|
fn add_sat_s(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, true, fn(x, y) { clamp(x + y, smin(width), smax(width)) })
}

///|
fn add_sat_u(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, false, fn(x, y) { clamp(x + y, 0L, umax(width)) })
}

///|
fn sub_sat_s(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, true, fn(x, y) { clamp(x - y, smin(width), smax(width)) })
}

///|
fn sub_sat_u(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, false, fn(x, y) { clamp(x - y, 0L, umax(width)) })
}

///|
fn avgr_u(a : V128, b : V128, width : Int) -> V128 {
  map2(a, b, width, false, fn(x, y) { (x + y + 1L) >> 1 })
}

///|
pub fn i8x16_add(a : V128, b : V128) -> V128 {
  add(a, b, 1)
}

///|
pub fn i8x16_sub(a : V128, b : V128) -> V128 {
  sub(a, b, 1)
}

///|
pub fn i8x16_add_sat_s(a : V128, b : V128) -> V128 {
  add_sat_s(a, b, 1)
}

///|
pub fn i8x16_add_sat_u(a : V128, b : V128) -> V128 {
  add_sat_u(a, b, 1)
}

///|
pub fn i8x16_sub_sat_s(a : V128, b : V128) -> V128 {
  sub_sat_s(a, b, 1)
}

///|
pub fn i8x16_sub_sat_u(a : V128, b : V128) -> V128 {
  sub_sat_u(a, b, 1)
}

///|
pub fn i8x16_min_s(a : V128, b : V128) -> V128 {
  map2(a, b, 1, true, min64)
}

///|
pub fn i8x16_min_u(a : V128, b : V128) -> V128 {
  map2(a, b, 1, false, min64)
}

///|
pub fn i8x16_max_s(a : V128, b : V128) -> V128 {
  map2(a, b, 1, true, max64)
}

///|
pub fn i8x16_max_u(a : V128, b : V128) -> V128 {
  map2(a, b, 1, false, max64)
}

///|
pub fn i8x16_avgr_u(a : V128, b : V128) -> V128 {
  avgr_u(a, b, 1)
}

///|
pub fn i8x16_abs(v : V128) -> V128 {
  map1(v, 1, true, abs64)
}

///|
pub fn i8x16_neg(v : V128) -> V128 {
  map1(v, 1, true, fn(x) { -x })
}

///|
pub fn i8x16_popcnt(v : V128) -> V128 {
  map1(v, 1, false, fn(x) { x.popcnt().to_int64() })
}

///|
pub fn i16x8_add(a : V128, b : V128) -> V128 {
  add(a, b, 2)
}

///|
pub fn i16x8_sub(a : V128, b : V128) -> V128 {
  sub(a, b, 2)
}

///|
pub fn i16x8_mul(a : V128, b : V128) -> V128 {
  mul(a, b, 2)
}

///|
pub fn i16x8_add_sat_s(a : V128, b : V128) -> V128 {
  add_sat_s(a, b, 2)
}

///|
pub fn i16x8_add_sat_u(a : V128, b : V128) -> V128 {
  add_sat_u(a, b, 2)
}

///|
pub fn i16x8_sub_sat_s(a : V128, b : V128) -> V128 {
  sub_sat_s(a, b, 2)
}

///|
pub fn i16x8_sub_sat_u(a : V128, b : V128) -> V128 {
  sub_sat_u(a, b, 2)
}

///|
pub fn i16x8_min_s(a : V128, b : V128) -> V128 {
  map2(a, b, 2, true, min64)
}

///|
pub fn i16x8_min_u(a : V128, b : V128) -> V128 {
  map2(a, b, 2, false, min64)
}

///|
pub fn i16x8_max_s(a : V128, b : V128) -> V128 {
  map2(a, b, 2, true, max64)
}

///|
pub fn i16x8_max_u(a : V128, b : V128) -> V128 {
  map2(a, b, 2, false, max64)
}

///|
pub fn i16x8_avgr_u(a : V128, b : V128) -> V128 {
  avgr_u(a, b, 2)
}

///|
/// Q15 fixed-point product, rounded and saturated.
pub fn i16x8_q15mulr_sat_s(a : V128, b : V128) -> V128 {
  map2(a, b, 2, true, fn(x, y) {
    clamp((x * y + 0x4000L) >> 15, smin(2), smax(2))
  })
}

///|
pub fn i16x8_abs(v : V128) -> V128 {
  map1(v, 2, true, abs64)
}

///|
pub fn i16x8_neg(v : V128) -> V128 {
  map1(v, 2, true, fn(x) { -x })
}

///|
pub fn i32x4_add(a : V128, b : V128) -> V128 {
  add(a, b, 4)
}

///|
pub fn i32x4_sub(a : V128, b : V128) -> V128 {
  sub(a, b, 4)
}

///|
pub fn i32x4_mul(a : V128, b : V128) -> V128 {
  mul(a, b, 4)
}

///|
pub fn i32x4_min_s(a : V128, b : V128) -> V128 {
  map2(a, b, 4, true, min64)
}

///|
pub fn i32x4_min_u(a : V128, b : V128) -> V128 {
  map2(a, b, 4, false, min64)
}

///|
pub fn i32x4_max_s(a : V128, b : V128) -> V128 {
  map2(a, b, 4, true, max64)
}

///|
pub fn i32x4_max_u(a : V128, b : V128) -> V128 {
  map2(a, b, 4, false, max64)
}

///|
pub fn i32x4_abs(v : V128) -> V128 {
  map1(v, 4, true, abs64)
}

///|
pub fn i32x4_neg(v : V128) -> V128 {
  map1(v, 4, true, fn(x) { -x })
}

///|
/// Lane i: the sum of the products of the i16 lanes 2i and 2i+1.
pub fn i32x4_dot_i16x8_s(a : V128, b : V128) -> V128 {
  let x = lanes(a, 2, true)
  let y = lanes(b, 2, true)
  from_lanes(
    4,
    FixedArray::makei(4, fn(i) {
      x[2 * i] * y[2 * i] + x[2 * i + 1] * y[2 * i + 1]
    }),
  )
}

///|
pub fn i64x2_add(a : V128, b : V128) -> V128 {
  add(a, b, 8)
}

///|
pub fn i64x2_sub(a : V128, b : V128) -> V128 {
  sub(a, b, 8)
}

///|
pub fn i64x2_mul(a : V128, b : V128) -> V128 {
  mul(a, b, 8)
}

///|
pub fn i64x2_abs(v : V128) -> V128 {
  map1(v, 8, true, abs64)
}

///|
pub fn i64x2_neg(v : V128) -> V128 {
  map1(v, 8, true, fn(x) { -x })
}

// Comparisons.

///|
pub fn i8x16_eq(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x == y })
}

///|
pub fn i8x16_ne(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x != y })
}

///|
pub fn i8x16_lt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, true, fn(x, y) { x < y })
}

///|
pub fn i8x16_lt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x < y })
}

///|
pub fn i8x16_gt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, true, fn(x, y) { x > y })
}

///|
pub fn i8x16_gt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x > y })
}

///|
pub fn i8x16_le_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, true, fn(x, y) { x <= y })
}

///|
pub fn i8x16_le_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x <= y })
}

///|
pub fn i8x16_ge_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, true, fn(x, y) { x >= y })
}

///|
pub fn i8x16_ge_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 1, false, fn(x, y) { x >= y })
}

///|
pub fn i16x8_eq(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x == y })
}

///|
pub fn i16x8_ne(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x != y })
}

///|
pub fn i16x8_lt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, true, fn(x, y) { x < y })
}

///|
pub fn i16x8_lt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x < y })
}

///|
pub fn i16x8_gt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, true, fn(x, y) { x > y })
}

///|
pub fn i16x8_gt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x > y })
}

///|
pub fn i16x8_le_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, true, fn(x, y) { x <= y })
}

///|
pub fn i16x8_le_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x <= y })
}

///|
pub fn i16x8_ge_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, true, fn(x, y) { x >= y })
}

///|
pub fn i16x8_ge_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 2, false, fn(x, y) { x >= y })
}

///|
pub fn i32x4_eq(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x == y })
}

///|
pub fn i32x4_ne(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x != y })
}

///|
pub fn i32x4_lt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, true, fn(x, y) { x < y })
}

///|
pub fn i32x4_lt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x < y })
}

///|
pub fn i32x4_gt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, true, fn(x, y) { x > y })
}

///|
pub fn i32x4_gt_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x > y })
}

///|
pub fn i32x4_le_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, true, fn(x, y) { x <= y })
}

///|
pub fn i32x4_le_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x <= y })
}

///|
pub fn i32x4_ge_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, true, fn(x, y) { x >= y })
}

///|
pub fn i32x4_ge_u(a : V128, b : V128) -> V128 {
  cmp(a, b, 4, false, fn(x, y) { x >= y })
}

///|
pub fn i64x2_eq(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x == y })
}

///|
pub fn i64x2_ne(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x != y })
}

///|
pub fn i64x2_lt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x < y })
}

///|
pub fn i64x2_gt_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x > y })
}

///|
pub fn i64x2_le_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x <= y })
}

///|
pub fn i64x2_ge_s(a : V128, b : V128) -> V128 {
  cmp(a, b, 8, true, fn(x, y) { x >= y })
}

// Narrowing, widening and pairwise sums.

///|
/// The lanes of a then b, each saturated into the narrower lane.
fn narrow(a : V128, b : V128, width : Int, lo : Int64, hi : Int64) -> V128 {
  let x = lanes(a, width, true)
  let y = lanes(b, width, true)
  let n = x.length()
  from_lanes(
    width / 2,
    FixedArray::makei(2 * n, fn(i) {
      clamp(if i < n { x[i] } else { y[i - n] }, lo, hi)
    }),
  )
}

///|
pub fn i8x16_narrow_i16x8_s(a : V128, b : V128) -> V128 {
  narrow(a, b, 2, smin(1), smax(1))
}

///|
pub fn i8x16_narrow_i16x8_u(a : V128, b : V128) -> V128 {
  narrow(a, b, 2, 0L, umax(1))
}

///|
pub fn i16x8_narrow_i32x4_s(a : V128, b : V128) -> V128 {
  narrow(a, b, 4, smin(2), smax(2))
}

///|
pub fn i16x8_narrow_i32x4_u(a : V128, b : V128) -> V128 {
  narrow(a, b, 4, 0L, umax(2))
}

///|
/// The low or high half of the lanes of `width` bytes, extended to twice the width.
fn half(v : V128, width : Int, high : Bool, signed : Bool) -> FixedArray[Int64] {
  let vals = lanes(v, width, signed)
  let n = vals.length() / 2
  FixedArray::makei(n, fn(i) { vals[if high { n + i } else { i }] })
}

///|
fn extend(v : V128, width : Int, high : Bool, signed : Bool) -> V128 {
  from_lanes(width * 2, half(v, width, high, signed))
}

///|
fn extmul(a : V128, b : V128, width : Int, high : Bool, signed : Bool) -> V128 {
  let x = half(a, width, high, signed)
  let y = half(b, width, high, signed)
  from_lanes(width * 2, FixedArray::makei(x.length(), fn(i) { x[i] * y[i] }))
}

///|
fn extadd_pairwise(v : V128, width : Int, signed : Bool) -> V128 {
  let vals = lanes(v, width, signed)
  from_lanes(
    width * 2,
    FixedArray::makei(vals.length() / 2, fn(i) { vals[2 * i] + vals[2 * i + 1] }),
  )
}

///|
pub fn i16x8_extend_low_i8x16_s(v : V128) -> V128 {
  extend(v, 1, false, true)
}

///|
pub fn i16x8_extend_high_i8x16_s(v : V128) -> V128 {
  extend(v, 1, true, true)
}

///|
pub fn i16x8_extend_low_i8x16_u(v : V128) -> V128 {
  extend(v, 1, false, false)
}

///|
pub fn i16x8_extend_high_i8x16_u(v : V128) -> V128 {
  extend(v, 1, true, false)
}

///|
pub fn i32x4_extend_low_i16x8_s(v : V128) -> V128 {
  extend(v, 2, false, true)
}

///|
pub fn i32x4_extend_high_i16x8_s(v : V128) -> V128 {
  extend(v, 2, true, true)
}

///|
pub fn i32x4_extend_low_i16x8_u(v : V128) -> V128 {
  extend(v, 2, false, false)
}

///|
pub fn i32x4_extend_high_i16x8_u(v : V128) -> V128 {
  extend(v, 2, true, false)
}

///|
pub fn i64x2_extend_low_i32x4_s(v : V128) -> V128 {
  extend(v, 4, false, true)
}

///|
pub fn i64x2_extend_high_i32x4_s(v : V128) -> V128 {
  extend(v, 4, true, true)
}

///|
pub fn i64x2_extend_low_i32x4_u(v : V128) -> V128 {
  extend(v, 4, false, false)
}

///|
pub fn i64x2_extend_high_i32x4_u(v : V128) -> V128 {
  extend(v, 4, true, false)
}

///|
pub fn i16x8_extmul_low_i8x16_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 1, false, true)
}

///|
pub fn i16x8_extmul_high_i8x16_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 1, true, true)
}

///|
pub fn i16x8_extmul_low_i8x16_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 1, false, false)
}

///|
pub fn i16x8_extmul_high_i8x16_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 1, true, false)
}

///|
pub fn i32x4_extmul_low_i16x8_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 2, false, true)
}

///|
pub fn i32x4_extmul_high_i16x8_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 2, true, true)
}

///|
pub fn i32x4_extmul_low_i16x8_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 2, false, false)
}

///|
pub fn i32x4_extmul_high_i16x8_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 2, true, false)
}

///|
pub fn i64x2_extmul_low_i32x4_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 4, false, true)
}

///|
pub fn i64x2_extmul_high_i32x4_s(a : V128, b : V128) -> V128 {
  extmul(a, b, 4, true, true)
}

///|
pub fn i64x2_extmul_low_i32x4_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 4, false, false)
}

///|
pub fn i64x2_extmul_high_i32x4_u(a : V128, b : V128) -> V128 {
  extmul(a, b, 4, true, false)
}

///|
pub fn i16x8_extadd_pairwise_i8x16_s(v : V128) -> V128 {
  extadd_pairwise(v, 1, true)
}

///|
pub fn i16x8_extadd_pairwise_i8x16_u(v : V128) -> V128 {
  extadd_pairwise(v, 1, false)
}

///|
pub fn i32x4_extadd_pairwise_i16x8_s(v : V128) -> V128 {
  extadd_pairwise(v, 2, true)
}

///|
pub fn i32x4_extadd_pairwise_i16x8_u(v : V128) -> V128 {
  extadd_pairwise(v, 2, false)
}
