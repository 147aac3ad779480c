// The vector type, its lanes, constants, splats, lane access and memory
// access. A vector is its 16 bytes in memory order: lane 0 of every shape
// starts at byte 0, little-endian.

///|
pub struct V128 {
  bytes : FixedArray[Byte]
}

///|
/// Lane `i` of width `width` bytes, sign- or zero-extended to 64 bits.
fn lane(v : V128, width : Int, i : Int, signed : Bool) -> Int64 {
  let mut x = 0L
  for k = width - 1; k >= 0; k = k - 1 {
    x = (x << 8) | v.bytes[i * width + k].to_int().to_int64()
  }
  if signed && width < 8 {
    let shift = 64 - width * 8
    x = (x << shift) >> shift
  }
  x
}

///|
fn lanes(v : V128, width : Int, signed : Bool) -> FixedArray[Int64] {
  FixedArray::makei(16 / width, fn(i) { lane(v, width, i, signed) })
}

///|
/// The vector whose lanes of `width` bytes are the low bits of `vals`.
fn from_lanes(width : Int, vals : FixedArray[Int64]) -> V128 {
  let bytes = FixedArray::make(16, b'\x00')
  for i = 0; i < vals.length(); i = i + 1 {
    for k = 0; k < width; k = k + 1 {
      bytes[i * width + k] = ((vals[i] >> (k * 8)) & 0xffL).to_int().to_byte()
    }
  }
  { bytes, }
}

///|
fn with_lane(v : V128, width : Int, i : Int, x : Int64) -> V128 {
  let vals = lanes(v, width, false)
  vals[i] = x
  from_lanes(width, vals)
}

///|
fn splat(width : Int, x : Int64) -> V128 {
  from_lanes(width, FixedArray::make(16 / width, x))
}

///|
fn u32(x : UInt) -> Int64 {
  x.to_uint64().reinterpret_as_int64()
}

///|
pub fn i32x4_const(w0 : UInt, w1 : UInt, w2 : UInt, w3 : UInt) -> V128 {
  from_lanes(4, [u32(w0), u32(w1), u32(w2), u32(w3)])
}

///|
pub fn i64x2_const(lo : UInt64, hi : UInt64) -> V128 {
  from_lanes(8, [lo.reinterpret_as_int64(), hi.reinterpret_as_int64()])
}

///|
pub fn i8x16_splat(x : Byte) -> V128 {
  splat(1, x.to_int().to_int64())
}

///|
pub fn i16x8_splat(x : UInt16) -> V128 {
  splat(2, x.to_int().to_int64())
}

///|
pub fn i32x4_splat(x : UInt) -> V128 {
  splat(4, u32(x))
}

///|
pub fn i64x2_splat(x : UInt64) -> V128 {
  splat(8, x.reinterpret_as_int64())
}

///|
fn lane_u32(v : V128, width : Int, i : Int, signed : Bool) -> UInt {
  lane(v, width, i, signed).to_int().reinterpret_as_uint()
}

///|
pub fn i8x16_extract_lane_s(v : V128, i : Int) -> UInt {
  lane_u32(v, 1, i, true)
}

///|
pub fn i8x16_extract_lane_u(v : V128, i : Int) -> UInt {
  lane_u32(v, 1, i, false)
}

///|
pub fn i16x8_extract_lane_s(v : V128, i : Int) -> UInt {
  lane_u32(v, 2, i, true)
}

///|
pub fn i16x8_extract_lane_u(v : V128, i : Int) -> UInt {
  lane_u32(v, 2, i, false)
}

///|
pub fn i32x4_extract_lane(v : V128, i : Int) -> UInt {
  lane_u32(v, 4, i, false)
}

///|
pub fn i64x2_extract_lane(v : V128, i : Int) -> UInt64 {
  lane(v, 8, i, false).reinterpret_as_uint64()
}

///|
pub fn i8x16_replace_lane(v : V128, x : UInt, i : Int) -> V128 {
  with_lane(v, 1, i, u32(x))
}

///|
pub fn i16x8_replace_lane(v : V128, x : UInt, i : Int) -> V128 {
  with_lane(v, 2, i, u32(x))
}

///|
pub fn i32x4_replace_lane(v : V128, x : UInt, i : Int) -> V128 {
  with_lane(v, 4, i, u32(x))
}

///|
pub fn i64x2_replace_lane(v : V128, x : UInt64, i : Int) -> V128 {
  with_lane(v, 8, i, x.reinterpret_as_int64())
}

///|
pub fn f32x4_splat(x : Float) -> V128 {
  splat(4, x.reinterpret_as_int().to_int64())
}

///|
pub fn f64x2_splat(x : Double) -> V128 {
  splat(8, x.reinterpret_as_int64())
}

///|
pub fn f32x4_extract_lane(v : V128, i : Int) -> Float {
  Float::reinterpret_from_int(lane(v, 4, i, true).to_int())
}

///|
pub fn f64x2_extract_lane(v : V128, i : Int) -> Double {
  lane(v, 8, i, false).reinterpret_as_double()
}

///|
pub fn f32x4_replace_lane(v : V128, x : Float, i : Int) -> V128 {
  with_lane(v, 4, i, x.reinterpret_as_int().to_int64())
}

///|
pub fn f64x2_replace_lane(v : V128, x : Double, i : Int) -> V128 {
  with_lane(v, 8, i, x.reinterpret_as_int64())
}

// Memory access. The address is already checked (or trusted) by the caller;
// `mem` holds at least the bytes read or written.

///|
/// `count` lanes of `width` bytes read from `mem` at `addr`.
fn read_lanes(
  mem : FixedArray[Byte],
  addr : Int,
  width : Int,
  count : Int,
  signed : Bool,
) -> FixedArray[Int64] {
  let bytes = FixedArray::make(16, b'\x00')
  for k = 0; k < width * count; k = k + 1 {
    bytes[k] = mem[addr + k]
  }
  FixedArray::makei(count, fn(i) { lane({ bytes, }, width, i, signed) })
}

///|
pub fn v128_load(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(1, read_lanes(mem, addr, 1, 16, false))
}

///|
pub fn v128_store(mem : FixedArray[Byte], addr : Int, v : V128) -> Unit {
  for k = 0; k < 16; k = k + 1 {
    mem[addr + k] = v.bytes[k]
  }
}

///|
pub fn v128_load8x8_s(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(2, read_lanes(mem, addr, 1, 8, true))
}

///|
pub fn v128_load8x8_u(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(2, read_lanes(mem, addr, 1, 8, false))
}

///|
pub fn v128_load16x4_s(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(4, read_lanes(mem, addr, 2, 4, true))
}

///|
pub fn v128_load16x4_u(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(4, read_lanes(mem, addr, 2, 4, false))
}

///|
pub fn v128_load32x2_s(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(8, read_lanes(mem, addr, 4, 2, true))
}

///|
pub fn v128_load32x2_u(mem : FixedArray[Byte], addr : Int) -> V128 {
  from_lanes(8, read_lanes(mem, addr, 4, 2, false))
}

///|
pub fn v128_load8_splat(mem : FixedArray[Byte], addr : Int) -> V128 {
  splat(1, read_lanes(mem, addr, 1, 1, false)[0])
}

///|
pub fn v128_load16_splat(mem : FixedArray[Byte], addr : Int) -> V128 {
  splat(2, read_lanes(mem, addr, 2, 1, false)[0])
}

///|
pub fn v128_load32_splat(mem : FixedArray[Byte], addr : Int) -> V128 {
  splat(4, read_lanes(mem, addr, 4, 1, false)[0])
}

///|
pub fn v128_load64_splat(mem : FixedArray[Byte], addr : Int) -> V128 {
  splat(8, read_lanes(mem, addr, 8, 1, false)[0])
}

///|
pub fn v128_load32_zero(mem : FixedArray[Byte], addr : Int) -> V128 {
  with_lane(splat(4, 0L), 4, 0, read_lanes(mem, addr, 4, 1, false)[0])
}

///|
pub fn v128_load64_zero(mem : FixedArray[Byte], addr : Int) -> V128 {
  with_lane(splat(8, 0L), 8, 0, read_lanes(mem, addr, 8, 1, false)[0])
}

///|
fn load_lane(
  mem : FixedArray[Byte],
  addr : Int,
  v : V128,
  width : Int,
  i : Int,
) -> V128 {
  with_lane(v, width, i, read_lanes(mem, addr, width, 1, false)[0])
}

///|
fn store_lane(
  mem : FixedArray[Byte],
  addr : Int,
  v : V128,
  width : Int,
  i : Int,
) -> Unit {
  for k = 0; k < width; k = k + 1 {
    mem[addr + k] = v.bytes[i * width + k]
  }
}

///|
pub fn v128_load8_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> V128 {
  load_lane(mem, addr, v, 1, i)
}

///|
pub fn v128_load16_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> V128 {
  load_lane(mem, addr, v, 2, i)
}

///|
pub fn v128_load32_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> V128 {
  load_lane(mem, addr, v, 4, i)
}

///|
pub fn v128_load64_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> V128 {
  load_lane(mem, addr, v, 8, i)
}

///|
pub fn v128_store8_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> Unit {
  store_lane(mem, addr, v, 1, i)
}

///|
pub fn v128_store16_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> Unit {
  store_lane(mem, addr, v, 2, i)
}

///|
pub fn v128_store32_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> Unit {
  store_lane(mem, addr, v, 4, i)
}

///|
pub fn v128_store64_lane(mem : FixedArray[Byte], addr : Int, v : V128, i : Int) -> Unit {
  store_lane(mem, addr, v, 8, i)
}
