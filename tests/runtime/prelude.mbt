// Helpers of the runtime behaviour programs: floats go in and come out as
// bit patterns, since the compiler folds literals such as -0.0.

///|
fn d(bits : Int64) -> Double {
  bits.reinterpret_as_double()
}

///|
fn f(bits : Int) -> Float {
  Float::reinterpret_from_int(bits)
}

///|
fn hex_digits(buf : StringBuilder, v : UInt64, digits : Int) -> Unit {
  let chars = "0123456789abcdef"
  for i = digits - 1; i >= 0; i = i - 1 {
    let nibble = ((v >> (i * 4)) & 15UL).to_int()
    buf.write_char(chars[nibble].to_int().unsafe_to_char())
  }
}

///|
fn hex(v : UInt64, digits : Int) -> String {
  let buf = StringBuilder::new()
  buf.write_string("0x")
  hex_digits(buf, v, digits)
  buf.to_string()
}

///|
fn db(x : Double) -> String {
  hex(x.reinterpret_as_uint64(), 16)
}

///|
fn fb(x : Float) -> String {
  hex(x.reinterpret_as_uint().to_uint64(), 8)
}

///|
/// `n` bytes from `from` as two-digit hex numbers separated by spaces.
fn bytes(m : @rt.Memory, from : Int, n : Int) -> String {
  let buf = StringBuilder::new()
  for i = 0; i < n; i = i + 1 {
    if i > 0 {
      buf.write_string(" ")
    }
    hex_digits(buf, m.data[from + i].to_uint64(), 2)
  }
  buf.to_string()
}

///|
/// One page (maximum 65536 pages): bytes 0..15 are 0x80..0x8f, bytes
/// 65520..65535 are 0x01..0x10, the rest zero.
fn pat() -> @rt.Memory {
  let m = @rt.Memory::new(1, 65536)
  for i = 0; i < 16; i = i + 1 {
    m.data[i] = (0x80 + i).to_byte()
    m.data[65520 + i] = (i + 1).to_byte()
  }
  m
}
