///|
fn main {
  let m = @boot.Module::new()
  let bytes = m.snapshot().to_bytes()
  // Magic, version 1, the schema hash 1268118805 (0x4B95F515) and six zero
  // words.
  let want : FixedArray[Byte] = [
    b'\x43', b'\x56', b'\x4E', b'\x53', b'\x01', b'\x00', b'\x00', b'\x00', b'\x15',
    b'\xF5', b'\x95', b'\x4B',
  ]
  if bytes.length() != 36 {
    abort("empty snapshot length \{bytes.length()}")
  }
  for i = 0; i < 36; i = i + 1 {
    let w = if i < 12 { want[i] } else { b'\x00' }
    if bytes[i] != w {
      abort("empty snapshot byte \{i}")
    }
  }
  match @rt.Snapshot::from_bytes(bytes) {
    Some(s) => m.restore(s)
    None => abort("empty snapshot does not read back")
  }
  println("ok")
}
