///|
fn clone_int_arrays(src : FixedArray[FixedArray[Int]]) -> FixedArray[FixedArray[Int]] {
  let out : FixedArray[FixedArray[Int]] = FixedArray::make(src.length(), [])
  for i = 0; i < src.length(); i = i + 1 {
    let row = src[i]
    let copy = FixedArray::make(row.length(), 0)
    if row.length() > 0 {
      row.blit_to(copy, len=row.length())
    }
    out[i] = copy
  }
  out
}

///|
fn clone_bytes_array(src : FixedArray[Bytes]) -> FixedArray[Bytes] {
  let out : FixedArray[Bytes] = FixedArray::make(src.length(), b"")
  for i = 0; i < src.length(); i = i + 1 {
    out[i] = src[i]
  }
  out
}
