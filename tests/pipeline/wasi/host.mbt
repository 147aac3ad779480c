///|
/// The state of a WASI preview1 host for one program: its arguments, its
/// standard input, the standard output line being written and everything
/// written to standard error, which is printed after the output.
struct Wasi {
  args : Array[String]
  stdin : Bytes
  mut in_pos : Int
  mut line : StringBuilder
  err : Array[Int]
  mut done : Bool
}

///|
fn Wasi::new(args : Array[String], stdin : Bytes) -> Wasi {
  { args, stdin, in_pos: 0, line: StringBuilder::new(), err: [], done: false }
}

///|
fn Wasi::put(self : Wasi, b : Int) -> Unit {
  if b == 10 {
    println(self.line.to_string())
    self.line = StringBuilder::new()
  } else {
    self.line.write_char(b.unsafe_to_char())
  }
}

///|
/// Ends the output as the test script ends node's: the last partial line,
/// then standard error and the exit status. Only the first call counts.
fn Wasi::finish(self : Wasi, code : Int) -> Unit {
  if self.done {
    return
  }
  self.done = true
  println(self.line.to_string())
  self.line = StringBuilder::new()
  println("--- stderr")
  for b in self.err {
    self.put(b)
  }
  println(self.line.to_string())
  println("--- exit \{code}")
}

///|
fn Wasi::fd_write(
  self : Wasi,
  rt : @rt.Runtime,
  fd : Int,
  iovs : Int,
  n : Int,
  written : Int,
) -> Int {
  if fd != 1 && fd != 2 {
    return 8 // EBADF
  }
  let mut total = 0
  for i = 0; i < n; i = i + 1 {
    let p = rt.mem.load_i32(iovs + 8 * i)
    let len = rt.mem.load_i32(iovs + 8 * i + 4)
    for j = 0; j < len; j = j + 1 {
      let b = rt.mem.load_i8_u(p + j)
      if fd == 1 {
        self.put(b)
      } else {
        self.err.push(b)
      }
    }
    total = total + len
  }
  rt.mem.store_i32(written, total)
  0
}

///|
fn Wasi::fd_read(
  self : Wasi,
  rt : @rt.Runtime,
  fd : Int,
  iovs : Int,
  n : Int,
  read : Int,
) -> Int {
  if fd != 0 {
    return 8 // EBADF
  }
  let mut total = 0
  for i = 0; i < n; i = i + 1 {
    let p = rt.mem.load_i32(iovs + 8 * i)
    let len = rt.mem.load_i32(iovs + 8 * i + 4)
    let mut j = 0
    while j < len && self.in_pos < self.stdin.length() {
      rt.mem.store_8(p + j, self.stdin[self.in_pos].to_int())
      self.in_pos = self.in_pos + 1
      j = j + 1
    }
    total = total + j
  }
  rt.mem.store_i32(read, total)
  0
}

///|
fn Wasi::args_sizes_get(
  self : Wasi,
  rt : @rt.Runtime,
  count : Int,
  size : Int,
) -> Int {
  let mut bytes = 0
  for a in self.args {
    bytes = bytes + a.length() + 1
  }
  rt.mem.store_i32(count, self.args.length())
  rt.mem.store_i32(size, bytes)
  0
}

///|
/// The arguments are ASCII, one byte per character.
fn Wasi::args_get(self : Wasi, rt : @rt.Runtime, argv : Int, buf : Int) -> Int {
  let mut p = buf
  for i = 0; i < self.args.length(); i = i + 1 {
    rt.mem.store_i32(argv + 4 * i, p)
    let a = self.args[i]
    for j = 0; j < a.length(); j = j + 1 {
      rt.mem.store_8(p, a[j].to_int())
      p = p + 1
    }
    rt.mem.store_8(p, 0)
    p = p + 1
  }
  0
}

///|
/// The standard streams are neither terminals nor seekable; every other
/// descriptor is closed.
fn wasi_fdstat_get(rt : @rt.Runtime, fd : Int, buf : Int) -> Int {
  if fd < 0 || fd > 2 {
    return 8 // EBADF
  }
  rt.mem.store_8(buf, 0)
  rt.mem.store_16(buf + 2, 0)
  rt.mem.store_i64(buf + 8, -1L)
  rt.mem.store_i64(buf + 16, -1L)
  0
}
