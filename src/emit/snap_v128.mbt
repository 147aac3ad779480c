///|
fn snap_push_v128(out : Array[Byte], v : V128) -> Unit {
  snap_push_i32(out, @simd.i32x4_extract_lane(v, 0).reinterpret_as_int())
  snap_push_i32(out, @simd.i32x4_extract_lane(v, 1).reinterpret_as_int())
  snap_push_i32(out, @simd.i32x4_extract_lane(v, 2).reinterpret_as_int())
  snap_push_i32(out, @simd.i32x4_extract_lane(v, 3).reinterpret_as_int())
}

///|
fn snap_read_v128(raw : Bytes, pos : Ref[Int]) -> V128? {
  let w0 = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  let w1 = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  let w2 = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  let w3 = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  Some(
    @simd.i32x4_const(
      w0.reinterpret_as_uint(),
      w1.reinterpret_as_uint(),
      w2.reinterpret_as_uint(),
      w3.reinterpret_as_uint(),
    ),
  )
}
