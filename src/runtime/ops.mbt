// Scalar operations of generated code where a WebAssembly instruction has no
// direct MoonBit operator: trapping division, masked shifts and rotations,
// bit counts, the float rules for NaN and signed zeros, truncation and the
// unsigned conversions. Float constants that must keep their sign or payload
// are written as bit patterns, which the compiler does not fold.

///|
pub fn b2i(b : Bool) -> Int {
  if b {
    1
  } else {
    0
  }
}

///|
pub fn i32_div_s(a : Int, b : Int) -> Int {
  if b == 0 || (a == -2147483648 && b == -1) {
    abort("wasm trap: i32.div_s")
  }
  a / b
}

///|
pub fn i32_div_u(a : Int, b : Int) -> Int {
  if b == 0 {
    abort("wasm trap: i32.div_u")
  }
  (a.reinterpret_as_uint() / b.reinterpret_as_uint()).reinterpret_as_int()
}

///|
pub fn i32_rem_s(a : Int, b : Int) -> Int {
  if b == 0 {
    abort("wasm trap: i32.rem_s")
  }
  // Also avoids the overflow of -2147483648 % -1 on native targets.
  if b == -1 {
    0
  } else {
    a % b
  }
}

///|
pub fn i32_rem_u(a : Int, b : Int) -> Int {
  if b == 0 {
    abort("wasm trap: i32.rem_u")
  }
  (a.reinterpret_as_uint() % b.reinterpret_as_uint()).reinterpret_as_int()
}

///|
pub fn i32_shl(a : Int, b : Int) -> Int {
  a << (b & 31)
}

///|
pub fn i32_shr_s(a : Int, b : Int) -> Int {
  a >> (b & 31)
}

///|
pub fn i32_shr_u(a : Int, b : Int) -> Int {
  (a.reinterpret_as_uint() >> (b & 31)).reinterpret_as_int()
}

///|
pub fn i32_rotl(a : Int, b : Int) -> Int {
  let k = b & 31
  // A shift by the full width is not a rotation by 0 everywhere.
  if k == 0 {
    return a
  }
  (a << k) | (a.reinterpret_as_uint() >> (32 - k)).reinterpret_as_int()
}

///|
pub fn i32_rotr(a : Int, b : Int) -> Int {
  let k = b & 31
  if k == 0 {
    return a
  }
  (a.reinterpret_as_uint() >> k).reinterpret_as_int() | (a << (32 - k))
}

///|
pub fn i32_clz(a : Int) -> Int {
  a.clz()
}

///|
pub fn i32_ctz(a : Int) -> Int {
  a.ctz()
}

///|
pub fn i32_popcnt(a : Int) -> Int {
  a.popcnt()
}

///|
pub fn i32_extend8_s(a : Int) -> Int {
  (a << 24) >> 24
}

///|
pub fn i32_extend16_s(a : Int) -> Int {
  (a << 16) >> 16
}

///|
pub fn i64_div_s(a : Int64, b : Int64) -> Int64 {
  if b == 0L || (a == -9223372036854775808L && b == -1L) {
    abort("wasm trap: i64.div_s")
  }
  a / b
}

///|
pub fn i64_div_u(a : Int64, b : Int64) -> Int64 {
  if b == 0L {
    abort("wasm trap: i64.div_u")
  }
  (a.reinterpret_as_uint64() / b.reinterpret_as_uint64()).reinterpret_as_int64()
}

///|
pub fn i64_rem_s(a : Int64, b : Int64) -> Int64 {
  if b == 0L {
    abort("wasm trap: i64.rem_s")
  }
  if b == -1L {
    0L
  } else {
    a % b
  }
}

///|
pub fn i64_rem_u(a : Int64, b : Int64) -> Int64 {
  if b == 0L {
    abort("wasm trap: i64.rem_u")
  }
  (a.reinterpret_as_uint64() % b.reinterpret_as_uint64()).reinterpret_as_int64()
}

///|
pub fn i64_shl(a : Int64, b : Int64) -> Int64 {
  a << (b.to_int() & 63)
}

///|
pub fn i64_shr_s(a : Int64, b : Int64) -> Int64 {
  a >> (b.to_int() & 63)
}

///|
pub fn i64_shr_u(a : Int64, b : Int64) -> Int64 {
  (a.reinterpret_as_uint64() >> (b.to_int() & 63)).reinterpret_as_int64()
}

///|
pub fn i64_rotl(a : Int64, b : Int64) -> Int64 {
  let k = b.to_int() & 63
  if k == 0 {
    return a
  }
  (a << k) | (a.reinterpret_as_uint64() >> (64 - k)).reinterpret_as_int64()
}

///|
pub fn i64_rotr(a : Int64, b : Int64) -> Int64 {
  let k = b.to_int() & 63
  if k == 0 {
    return a
  }
  (a.reinterpret_as_uint64() >> k).reinterpret_as_int64() | (a << (64 - k))
}

///|
pub fn i64_clz(a : Int64) -> Int64 {
  a.clz().to_int64()
}

///|
pub fn i64_ctz(a : Int64) -> Int64 {
  a.ctz().to_int64()
}

///|
pub fn i64_popcnt(a : Int64) -> Int64 {
  a.popcnt().to_int64()
}

///|
pub fn i64_extend8_s(a : Int64) -> Int64 {
  (a << 56) >> 56
}

///|
pub fn i64_extend16_s(a : Int64) -> Int64 {
  (a << 48) >> 48
}

///|
pub fn i64_extend32_s(a : Int64) -> Int64 {
  (a << 32) >> 32
}

///|
pub fn f64_min(a : Double, b : Double) -> Double {
  if a != a || b != b {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  // -0.0 == +0.0, so the sign bit decides between two zeros.
  if a == 0.0 && b == 0.0 {
    return if a.reinterpret_as_int64() < 0L { a } else { b }
  }
  if a < b {
    a
  } else {
    b
  }
}

///|
pub fn f64_max(a : Double, b : Double) -> Double {
  if a != a || b != b {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  if a == 0.0 && b == 0.0 {
    return if a.reinterpret_as_int64() >= 0L { a } else { b }
  }
  if a > b {
    a
  } else {
    b
  }
}

///|
pub fn f64_copysign(a : Double, b : Double) -> Double {
  (
    (a.reinterpret_as_int64() & 0x7FFFFFFFFFFFFFFFL) |
    (b.reinterpret_as_int64() & -9223372036854775808L)
  ).reinterpret_as_double()
}

///|
pub fn f64_abs(a : Double) -> Double {
  (a.reinterpret_as_int64() & 0x7FFFFFFFFFFFFFFFL).reinterpret_as_double()
}

///|
pub fn f64_neg(a : Double) -> Double {
  (a.reinterpret_as_int64() ^ -9223372036854775808L).reinterpret_as_double()
}

///|
pub fn f32_abs(a : Float) -> Float {
  Float::reinterpret_from_int(a.reinterpret_as_int() & 0x7FFFFFFF)
}

///|
pub fn f32_neg(a : Float) -> Float {
  Float::reinterpret_from_int(a.reinterpret_as_int() ^ -2147483648)
}

///|
pub fn f64_ceil(a : Double) -> Double {
  if a != a {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  a.ceil()
}

///|
pub fn f64_floor(a : Double) -> Double {
  if a != a {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  a.floor()
}

///|
pub fn f64_trunc(a : Double) -> Double {
  if a != a {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  a.trunc()
}

///|
pub fn f64_nearest(a : Double) -> Double {
  if a != a {
    return (0x7FF8000000000000L).reinterpret_as_double()
  }
  // Zeros and infinities stay; from 2^52 on every double is an integer, and
  // `round` may not return such a value unchanged.
  if a == 0.0 || f64_abs(a) >= 4503599627370496.0 {
    return a
  }
  let mut r = a.round()
  // `round` breaks ties one way or another; move an odd tie result to the
  // even neighbour on the other side of a.
  if f64_abs(a - r) == 0.5 && (r.to_int64() & 1L) != 0L {
    r = if r > a { r - 1.0 } else { r + 1.0 }
  }
  if r == 0.0 {
    return f64_copysign(r, a)
  }
  r
}

///|
pub fn f32_min(a : Float, b : Float) -> Float {
  Float::from_double(f64_min(a.to_double(), b.to_double()))
}

///|
pub fn f32_max(a : Float, b : Float) -> Float {
  Float::from_double(f64_max(a.to_double(), b.to_double()))
}

///|
pub fn f32_copysign(a : Float, b : Float) -> Float {
  Float::reinterpret_from_int(
    (a.reinterpret_as_int() & 0x7FFFFFFF) |
    (b.reinterpret_as_int() & -2147483648),
  )
}

///|
pub fn f32_nearest(a : Float) -> Float {
  Float::from_double(f64_nearest(a.to_double()))
}

///|
pub fn i32_trunc_f64_s(a : Double) -> Int {
  if a != a || a >= 2147483648.0 || a <= -2147483649.0 {
    abort("wasm trap: i32.trunc_f64_s")
  }
  a.to_int()
}

///|
pub fn i32_trunc_f64_u(a : Double) -> Int {
  if a != a || a >= 4294967296.0 || a <= -1.0 {
    abort("wasm trap: i32.trunc_f64_u")
  }
  // In range, the signed 64-bit truncation is exact; keep its low 32 bits.
  a.to_int64().to_int()
}

///|
pub fn i32_trunc_sat_f64_s(a : Double) -> Int {
  if a != a {
    0
  } else if a >= 2147483647.0 {
    2147483647
  } else if a <= -2147483648.0 {
    -2147483648
  } else {
    a.to_int()
  }
}

///|
pub fn i32_trunc_sat_f64_u(a : Double) -> Int {
  if a != a || a <= 0.0 {
    0
  } else if a >= 4294967295.0 {
    -1
  } else {
    a.to_int64().to_int()
  }
}

///|
pub fn i64_trunc_f64_s(a : Double) -> Int64 {
  if a != a || a >= 9223372036854775808.0 || a < -9223372036854775808.0 {
    abort("wasm trap: i64.trunc_f64_s")
  }
  a.to_int64()
}

///|
pub fn i64_trunc_f64_u(a : Double) -> Int64 {
  if a != a || a >= 18446744073709551616.0 || a <= -1.0 {
    abort("wasm trap: i64.trunc_f64_u")
  }
  // Only signed conversions in range: from 2^63 on, a - 2^63 is exact.
  if a >= 9223372036854775808.0 {
    (a - 9223372036854775808.0).to_int64() + -9223372036854775808L
  } else {
    a.to_int64()
  }
}

///|
pub fn i64_trunc_sat_f64_s(a : Double) -> Int64 {
  if a != a {
    0L
  } else if a >= 9223372036854775808.0 {
    9223372036854775807L
  } else if a <= -9223372036854775808.0 {
    -9223372036854775808L
  } else {
    a.to_int64()
  }
}

///|
pub fn i64_trunc_sat_f64_u(a : Double) -> Int64 {
  if a != a || a <= 0.0 {
    0L
  } else if a >= 18446744073709551616.0 {
    -1L
  } else if a >= 9223372036854775808.0 {
    (a - 9223372036854775808.0).to_int64() + -9223372036854775808L
  } else {
    a.to_int64()
  }
}

///|
pub fn f64_convert_i32_u(a : Int) -> Double {
  a.reinterpret_as_uint().to_double()
}

///|
pub fn f64_convert_i64_u(a : Int64) -> Double {
  if a >= 0L {
    return a.to_double()
  }
  // From 2^63 on: halve, keeping the dropped bit as a sticky bit so that the
  // signed conversion rounds as the unsigned one would, then double exactly.
  let half = (a.reinterpret_as_uint64() >> 1).reinterpret_as_int64() | (a & 1L)
  half.to_double() * 2.0
}

///|
pub fn f32_convert_i32_u(a : Int) -> Float {
  Float::from_double(a.reinterpret_as_uint().to_double())
}

///|
pub fn f32_convert_i64_u(a : Int64) -> Float {
  let u = a.reinterpret_as_uint64()
  if u < 0x0020000000000000UL {
    return Float::from_double(u.reinterpret_as_int64().to_double())
  }
  // Rounding to double first could round twice; 53 bits and a sticky bit
  // make the single rounding to Float exact.
  let sticky = if (u & 0x7FFUL) != 0UL { 1UL } else { 0UL }
  let s = ((u >> 11) | sticky).reinterpret_as_int64()
  Float::from_double(Float::from_double(s.to_double()).to_double() * 2048.0)
}

///|
pub fn f32_convert_i64_s(a : Int64) -> Float {
  if a >= 0L {
    f32_convert_i64_u(a)
  } else {
    f32_neg(f32_convert_i64_u(0L - a))
  }
}
