// The float-lane operations and the conversions. Lanes are handled as bit
// patterns (f32 lanes zero-extended to 64 bits) so NaN payloads and the sign
// of zero never depend on the target's own float handling. A NaN operand
// gives that NaN, quieted (the first one when both are NaN); a NaN the
// operation produces itself is the positive canonical NaN.

///|
priv struct Fmt {
  width : Int
  sign : Int64
  exp_mask : Int64
  quiet : Int64
  to_d : (Int64) -> Double
  of_d : (Double) -> Int64
}

///|
let f32 : Fmt = {
  width: 4,
  sign: 0x80000000L,
  exp_mask: 0x7f800000L,
  quiet: 0x00400000L,
  to_d: fn(b) { Float::reinterpret_from_int(b.to_int()).to_double() },
  of_d: fn(d) { Float::from_double(d).reinterpret_as_int().to_int64() & 0xffffffffL },
}

///|
let f64 : Fmt = {
  width: 8,
  sign: 1L << 63,
  exp_mask: 0x7ff0000000000000L,
  quiet: 0x0008000000000000L,
  to_d: fn(b) { b.reinterpret_as_double() },
  of_d: fn(d) { d.reinterpret_as_int64() },
}

///|
fn Fmt::abs_mask(self : Fmt) -> Int64 {
  (self.sign - 1L) & (if self.width == 8 { -1L } else { 0xffffffffL })
}

///|
fn Fmt::is_nan(self : Fmt, b : Int64) -> Bool {
  let m = b & self.abs_mask()
  m != self.exp_mask && (m & self.exp_mask) == self.exp_mask
}

///|
fn Fmt::is_zero(self : Fmt, b : Int64) -> Bool {
  (b & self.abs_mask()) == 0L
}

///|
fn Fmt::canonical(self : Fmt) -> Int64 {
  self.exp_mask | self.quiet
}

///|
/// The bits of a computed result: a NaN becomes the canonical NaN.
fn Fmt::result(self : Fmt, d : Double) -> Int64 {
  let b = (self.of_d)(d)
  if self.is_nan(b) {
    self.canonical()
  } else {
    b
  }
}

///|
fn fmap1(v : V128, fmt : Fmt, f : (Double) -> Double) -> V128 {
  map1(v, fmt.width, false, fn(x) {
    if fmt.is_nan(x) {
      x | fmt.quiet
    } else {
      fmt.result(f((fmt.to_d)(x)))
    }
  })
}

///|
fn fmap2(a : V128, b : V128, fmt : Fmt, f : (Double, Double) -> Double) -> V128 {
  map2(a, b, fmt.width, false, fn(x, y) {
    if fmt.is_nan(x) {
      x | fmt.quiet
    } else if fmt.is_nan(y) {
      y | fmt.quiet
    } else {
      fmt.result(f((fmt.to_d)(x), (fmt.to_d)(y)))
    }
  })
}

///|
fn fcmp(a : V128, b : V128, fmt : Fmt, f : (Double, Double) -> Bool) -> V128 {
  cmp(a, b, fmt.width, false, fn(x, y) { f((fmt.to_d)(x), (fmt.to_d)(y)) })
}

///|
/// Rounding to an integral value; a zero result keeps the operand's sign.
fn fround(v : V128, fmt : Fmt, f : (Double) -> Double) -> V128 {
  map1(v, fmt.width, false, fn(x) {
    if fmt.is_nan(x) {
      x | fmt.quiet
    } else {
      let r = fmt.result(f((fmt.to_d)(x)))
      if fmt.is_zero(r) {
        x & fmt.sign
      } else {
        r
      }
    }
  })
}

///|
/// Doubles of this magnitude or more are integral already.
let two52 = 4503599627370496.0

///|
fn trunc_d(x : Double) -> Double {
  if x >= two52 || x <= -two52 {
    x
  } else {
    x.to_int64().to_double()
  }
}

///|
fn floor_d(x : Double) -> Double {
  let t = trunc_d(x)
  if t > x {
    t - 1.0
  } else {
    t
  }
}

///|
fn ceil_d(x : Double) -> Double {
  let t = trunc_d(x)
  if t < x {
    t + 1.0
  } else {
    t
  }
}

///|
/// Round to nearest, ties to even.
fn nearest_d(x : Double) -> Double {
  if x >= two52 || x <= -two52 {
    return x
  }
  let t = trunc_d(x)
  let d = x - t
  let odd = (t.to_int64() & 1L) != 0L
  if d > 0.5 || (d == 0.5 && odd) {
    t + 1.0
  } else if d < -0.5 || (d == -0.5 && odd) {
    t - 1.0
  } else {
    t
  }
}

///|
/// min and max: NaN wins, and -0 is below +0.
fn fminmax(a : V128, b : V128, fmt : Fmt, is_min : Bool) -> V128 {
  map2(a, b, fmt.width, false, fn(x, y) {
    if fmt.is_nan(x) {
      x | fmt.quiet
    } else if fmt.is_nan(y) {
      y | fmt.quiet
    } else if fmt.is_zero(x) && fmt.is_zero(y) {
      if is_min {
        x | y
      } else {
        x & y
      }
    } else {
      let dx = (fmt.to_d)(x)
      let dy = (fmt.to_d)(y)
      if (dx < dy) == is_min {
        x
      } else {
        y
      }
    }
  })
}

///|
/// pmin: b when b < a, else a; pmax: b when a < b, else a (bits unchanged).
fn fpminmax(a : V128, b : V128, fmt : Fmt, is_min : Bool) -> V128 {
  map2(a, b, fmt.width, false, fn(x, y) {
    let dx = (fmt.to_d)(x)
    let dy = (fmt.to_d)(y)
    if (if is_min { dy < dx } else { dx < dy }) {
      y
    } else {
      x
    }
  })
}

///|
pub fn f32x4_abs(v : V128) -> V128 {
  map1(v, 4, false, fn(x) { x & f32.abs_mask() })
}

///|
pub fn f32x4_neg(v : V128) -> V128 {
  map1(v, 4, false, fn(x) { x ^ f32.sign })
}

///|
pub fn f32x4_sqrt(v : V128) -> V128 {
  fmap1(v, f32, fn(x) { x.sqrt() })
}

///|
pub fn f32x4_ceil(v : V128) -> V128 {
  fround(v, f32, ceil_d)
}

///|
pub fn f32x4_floor(v : V128) -> V128 {
  fround(v, f32, floor_d)
}

///|
pub fn f32x4_trunc(v : V128) -> V128 {
  fround(v, f32, trunc_d)
}

///|
pub fn f32x4_nearest(v : V128) -> V128 {
  fround(v, f32, nearest_d)
}

///|
pub fn f32x4_add(a : V128, b : V128) -> V128 {
  fmap2(a, b, f32, fn(x, y) { x + y })
}

///|
pub fn f32x4_sub(a : V128, b : V128) -> V128 {
  fmap2(a, b, f32, fn(x, y) { x - y })
}

///|
pub fn f32x4_mul(a : V128, b : V128) -> V128 {
  fmap2(a, b, f32, fn(x, y) { x * y })
}

///|
pub fn f32x4_div(a : V128, b : V128) -> V128 {
  fmap2(a, b, f32, fn(x, y) { x / y })
}

///|
pub fn f32x4_min(a : V128, b : V128) -> V128 {
  fminmax(a, b, f32, true)
}

///|
pub fn f32x4_max(a : V128, b : V128) -> V128 {
  fminmax(a, b, f32, false)
}

///|
pub fn f32x4_pmin(a : V128, b : V128) -> V128 {
  fpminmax(a, b, f32, true)
}

///|
pub fn f32x4_pmax(a : V128, b : V128) -> V128 {
  fpminmax(a, b, f32, false)
}

///|
pub fn f32x4_eq(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x == y })
}

///|
pub fn f32x4_ne(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x != y })
}

///|
pub fn f32x4_lt(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x < y })
}

///|
pub fn f32x4_gt(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x > y })
}

///|
pub fn f32x4_le(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x <= y })
}

///|
pub fn f32x4_ge(a : V128, b : V128) -> V128 {
  fcmp(a, b, f32, fn(x, y) { x >= y })
}

///|
pub fn f64x2_abs(v : V128) -> V128 {
  map1(v, 8, false, fn(x) { x & f64.abs_mask() })
}

///|
pub fn f64x2_neg(v : V128) -> V128 {
  map1(v, 8, false, fn(x) { x ^ f64.sign })
}

///|
pub fn f64x2_sqrt(v : V128) -> V128 {
  fmap1(v, f64, fn(x) { x.sqrt() })
}

///|
pub fn f64x2_ceil(v : V128) -> V128 {
  fround(v, f64, ceil_d)
}

///|
pub fn f64x2_floor(v : V128) -> V128 {
  fround(v, f64, floor_d)
}

///|
pub fn f64x2_trunc(v : V128) -> V128 {
  fround(v, f64, trunc_d)
}

///|
pub fn f64x2_nearest(v : V128) -> V128 {
  fround(v, f64, nearest_d)
}

///|
pub fn f64x2_add(a : V128, b : V128) -> V128 {
  fmap2(a, b, f64, fn(x, y) { x + y })
}

///|
pub fn f64x2_sub(a : V128, b : V128) -> V128 {
  fmap2(a, b, f64, fn(x, y) { x - y })
}

///|
pub fn f64x2_mul(a : V128, b : V128) -> V128 {
  fmap2(a, b, f64, fn(x, y) { x * y })
}

///|
pub fn f64x2_div(a : V128, b : V128) -> V128 {
  fmap2(a, b, f64, fn(x, y) { x / y })
}

///|
pub fn f64x2_min(a : V128, b : V128) -> V128 {
  fminmax(a, b, f64, true)
}

///|
pub fn f64x2_max(a : V128, b : V128) -> V128 {
  fminmax(a, b, f64, false)
}

///|
pub fn f64x2_pmin(a : V128, b : V128) -> V128 {
  fpminmax(a, b, f64, true)
}

///|
pub fn f64x2_pmax(a : V128, b : V128) -> V128 {
  fpminmax(a, b, f64, false)
}

///|
pub fn f64x2_eq(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x == y })
}

///|
pub fn f64x2_ne(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x != y })
}

///|
pub fn f64x2_lt(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x < y })
}

///|
pub fn f64x2_gt(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x > y })
}

///|
pub fn f64x2_le(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x <= y })
}

///|
pub fn f64x2_ge(a : V128, b : V128) -> V128 {
  fcmp(a, b, f64, fn(x, y) { x >= y })
}

// Conversions.

///|
/// Truncation saturated into [lo, hi]; NaN gives 0.
fn trunc_sat(x : Double, lo : Int64, hi : Int64) -> Int64 {
  if x != x {
    0L
  } else if x <= lo.to_double() {
    lo
  } else if x >= hi.to_double() {
    hi
  } else {
    trunc_d(x).to_int64()
  }
}

///|
/// The float lanes of `v` truncated to i32 lanes; lanes past the input's are zero.
fn trunc_sat_lanes(v : V128, fmt : Fmt, signed : Bool) -> V128 {
  let vals = lanes(v, fmt.width, false)
  let lo = if signed { smin(4) } else { 0L }
  let hi = if signed { smax(4) } else { umax(4) }
  from_lanes(
    4,
    FixedArray::makei(4, fn(i) {
      if i < vals.length() {
        trunc_sat((fmt.to_d)(vals[i]), lo, hi)
      } else {
        0L
      }
    }),
  )
}

///|
pub fn i32x4_trunc_sat_f32x4_s(v : V128) -> V128 {
  trunc_sat_lanes(v, f32, true)
}

///|
pub fn i32x4_trunc_sat_f32x4_u(v : V128) -> V128 {
  trunc_sat_lanes(v, f32, false)
}

///|
pub fn i32x4_trunc_sat_f64x2_s_zero(v : V128) -> V128 {
  trunc_sat_lanes(v, f64, true)
}

///|
pub fn i32x4_trunc_sat_f64x2_u_zero(v : V128) -> V128 {
  trunc_sat_lanes(v, f64, false)
}

///|
pub fn f32x4_convert_i32x4_s(v : V128) -> V128 {
  map1(v, 4, true, fn(x) { f32.result(x.to_double()) })
}

///|
pub fn f32x4_convert_i32x4_u(v : V128) -> V128 {
  map1(v, 4, false, fn(x) { f32.result(x.to_double()) })
}

///|
fn convert_low(v : V128, signed : Bool) -> V128 {
  let vals = lanes(v, 4, signed)
  from_lanes(8, [f64.result(vals[0].to_double()), f64.result(vals[1].to_double())])
}

///|
pub fn f64x2_convert_low_i32x4_s(v : V128) -> V128 {
  convert_low(v, true)
}

///|
pub fn f64x2_convert_low_i32x4_u(v : V128) -> V128 {
  convert_low(v, false)
}

///|
/// f64 lanes to f32 lanes 0 and 1, zero above; a NaN keeps its sign and
/// the top bits of its payload, quieted.
pub fn f32x4_demote_f64x2_zero(v : V128) -> V128 {
  let vals = lanes(v, 8, false)
  let out = FixedArray::make(4, 0L)
  for i = 0; i < 2; i = i + 1 {
    let x = vals[i]
    out[i] = if f64.is_nan(x) {
      let sign = if x < 0L { f32.sign } else { 0L }
      let payload = (x.reinterpret_as_uint64() >> 29).reinterpret_as_int64() &
        0x7fffffL
      sign | f32.exp_mask | f32.quiet | payload
    } else {
      f32.result(x.reinterpret_as_double())
    }
  }
  from_lanes(4, out)
}

///|
/// f32 lanes 0 and 1 to f64 lanes; a NaN keeps its sign and payload, quieted.
pub fn f64x2_promote_low_f32x4(v : V128) -> V128 {
  let vals = lanes(v, 4, false)
  from_lanes(
    8,
    FixedArray::makei(2, fn(i) {
      let x = vals[i]
      if f32.is_nan(x) {
        let sign = if (x & f32.sign) != 0L { f64.sign } else { 0L }
        sign | f64.exp_mask | f64.quiet | ((x & 0x7fffffL) << 29)
      } else {
        f64.result((f32.to_d)(x))
      }
    }),
  )
}
