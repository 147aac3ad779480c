///|
fn snap_push_i32(out : Array[Byte], v : Int) -> Unit {
  out.push((v & 0xFF).to_byte())
  out.push(((v >> 8) & 0xFF).to_byte())
  out.push(((v >> 16) & 0xFF).to_byte())
  out.push(((v >> 24) & 0xFF).to_byte())
}

///|
fn snap_read_i32(raw : Bytes, pos : Ref[Int]) -> Int? {
  let p = pos.val
  if raw.length() - p < 4 {
    return None
  }
  let v = raw[p].to_int() |
    (raw[p + 1].to_int() << 8) |
    (raw[p + 2].to_int() << 16) |
    (raw[p + 3].to_int() << 24)
  pos.val = p + 4
  Some(v)
}
