///|
fn snap_push_i64(out : Array[Byte], v : Int64) -> Unit {
  snap_push_i32(out, v.to_int())
  snap_push_i32(out, (v >> 32).to_int())
}

///|
fn snap_read_i64(raw : Bytes, pos : Ref[Int]) -> Int64? {
  let lo = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  let hi = match snap_read_i32(raw, pos) {
    Some(v) => v
    None => return None
  }
  Some((lo.to_int64() & 0xFFFFFFFFL) | (hi.to_int64() << 32))
}
