///|
/// The ASCII text of `len` bytes of memory at `ptr`, without a final newline.
fn text_at(mem : @rt.Memory, ptr : Int, len : Int) -> String {
  let out = StringBuilder::new()
  for i = 0; i < len; i = i + 1 {
    let c = mem.load_i8_u(ptr + i)
    if c != '\n'.to_int() || i + 1 < len {
      out.write_char(c.unsafe_to_char())
    }
  }
  out.to_string()
}

///|
/// One field per imported function; each gets the runtime first, so it can
/// read and write the module's memory.
fn host() -> @rt.Host {
  {
    env_log: fn(rt, ptr, len) { println(text_at(rt.mem, ptr, len)) },
    env_name: fn(rt, ptr, cap) {
      let name = b"MoonBit"
      let len = if name.length() < cap { name.length() } else { cap }
      rt.mem.write_slice(ptr, name, 0, len)
      len
    },
  }
}

///|
fn moon_fib(n : Int) -> Int64 {
  let mut a = 0L
  let mut b = 1L
  for i = 0; i < n; i = i + 1 {
    let t = a + b
    a = b
    b = t
  }
  a
}

///|
fn main {
  // data_bin() returns the bytes of data.bin (see data_bin.mbt).
  let m = @boot.Module::new(
    host=host(),
    overrides={ fib: Some(fn(_rt, n) { moon_fib(n) }) },
    data_bin=data_bin(),
  )
  m.greet()
  println("counter = \{m.counter()}")
  let plain = @boot.Module::new(host=host(), data_bin=data_bin())
  println("fib(50) = \{plain.fib(50)} translated, \{m.fib(50)} overridden")

  let saved : Bytes = m.snapshot().to_bytes()
  let len = m.greet_name()
  m.greet()
  println("name length = \{len}, counter = \{m.counter()}")
  match @rt.Snapshot::from_bytes(saved) {
    Some(snap) => m.restore(snap)
    None => abort("not a snapshot of this module")
  }
  println("restored: \{text_at(m.memory(), 16, 15)}, counter = \{m.counter()}")
}
