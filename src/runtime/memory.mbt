// WebAssembly linear memory for generated code: one growable little-endian
// byte array. Checked accesses trap when they leave the memory; the
// `_unchecked` twins are only called where the translator has proven the
// access in bounds; they still index the array normally, so a wrong proof
// stops the program instead of touching other memory. The program is
// single-threaded, so the atomics are plain accesses with WebAssembly's
// alignment rule.

///|
pub(all) struct Memory {
  mut data : FixedArray[Byte]
  mut pages : Int
  mut byte_len : Int
  max_pages : Int
}

///|
pub fn Memory::new(min_pages : Int, max_pages : Int) -> Memory {
  // 32768 pages or more do not fit the Int byte length.
  if min_pages.reinterpret_as_uint() > 32767U {
    abort("wasm trap: out of bounds memory access")
  }
  let n = min_pages * 65536
  { data: FixedArray::make(n, b'\x00'), pages: min_pages, byte_len: n, max_pages }
}

///|
pub fn Memory::size(self : Memory) -> Int {
  self.pages
}

///|
pub fn mem_addr(base : Int, offset : Int) -> Int {
  // At most 2^31 - 16, so adding any access width still fits an Int.
  let sum = base.reinterpret_as_uint().to_uint64() +
    offset.reinterpret_as_uint().to_uint64()
  if sum > 0x7FFFFFF0UL {
    abort("wasm trap: out of bounds memory access")
  }
  sum.to_int()
}

///|
pub fn Memory::grow(self : Memory, delta : Int) -> Int {
  let old = self.pages
  let new_pages = old.reinterpret_as_uint().to_uint64() +
    delta.reinterpret_as_uint().to_uint64()
  // The limits come first: growing by 0 past the maximum also fails.
  if new_pages > self.max_pages.reinterpret_as_uint().to_uint64() ||
    new_pages > 32767UL {
    return -1
  }
  if delta == 0 {
    return old
  }
  let n = new_pages.to_int() * 65536
  let data = FixedArray::make(n, b'\x00')
  if self.byte_len > 0 {
    self.data.blit_to(data, len=self.byte_len)
  }
  self.data = data
  self.pages = new_pages.to_int()
  self.byte_len = n
  old
}

///|
pub fn Memory::write_bytes(self : Memory, offset : Int, src : Bytes) -> Unit {
  let len = src.length()
  if offset.reinterpret_as_uint().to_uint64() + len.to_uint64() >
    self.byte_len.to_uint64() {
    abort("wasm trap: out of bounds memory access")
  }
  self.data.blit_from_bytes(offset, src, 0, len)
}

///|
pub fn Memory::write_slice(
  self : Memory,
  dst_off : Int,
  src : Bytes,
  src_off : Int,
  len : Int,
) -> Unit {
  let n = len.reinterpret_as_uint().to_uint64()
  if dst_off.reinterpret_as_uint().to_uint64() + n > self.byte_len.to_uint64() ||
    src_off.reinterpret_as_uint().to_uint64() + n > src.length().to_uint64() {
    abort("wasm trap: out of bounds memory access")
  }
  self.data.blit_from_bytes(dst_off, src, src_off, len)
}

///|
pub fn Memory::copy(self : Memory, dst : Int, src : Int, len : Int) -> Unit {
  let n = len.reinterpret_as_uint().to_uint64()
  let limit = self.byte_len.to_uint64()
  if dst.reinterpret_as_uint().to_uint64() + n > limit ||
    src.reinterpret_as_uint().to_uint64() + n > limit {
    abort("wasm trap: out of bounds memory access")
  }
  if len == 0 {
    return
  }
  // blit_to moves overlapping ranges correctly.
  self.data.blit_to(self.data, len~, src_offset=src, dst_offset=dst)
}

///|
pub fn Memory::fill(self : Memory, dst : Int, val : Int, len : Int) -> Unit {
  if dst.reinterpret_as_uint().to_uint64() + len.reinterpret_as_uint().to_uint64() >
    self.byte_len.to_uint64() {
    abort("wasm trap: out of bounds memory access")
  }
  if len == 0 {
    return
  }
  self.data.fill(val.to_byte(), start=dst, end=dst + len)
}

///|
pub fn Memory::load_i8_u_unchecked(self : Memory, addr : Int) -> Int {
  self.data[addr].to_int()
}

///|
pub fn Memory::load_i8_s_unchecked(self : Memory, addr : Int) -> Int {
  (self.load_i8_u_unchecked(addr) << 24) >> 24
}

///|
pub fn Memory::load_i16_u_unchecked(self : Memory, addr : Int) -> Int {
  let d = self.data
  d[addr].to_int() | (d[addr + 1].to_int() << 8)
}

///|
pub fn Memory::load_i16_s_unchecked(self : Memory, addr : Int) -> Int {
  (self.load_i16_u_unchecked(addr) << 16) >> 16
}

///|
pub fn Memory::load_i32_unchecked(self : Memory, addr : Int) -> Int {
  let d = self.data
  d[addr].to_int() |
  (d[addr + 1].to_int() << 8) |
  (d[addr + 2].to_int() << 16) |
  (d[addr + 3].to_int() << 24)
}

///|
pub fn Memory::load_i64_unchecked(self : Memory, addr : Int) -> Int64 {
  let lo = self.load_i32_unchecked(addr).reinterpret_as_uint().to_uint64()
  let hi = self.load_i32_unchecked(addr + 4).reinterpret_as_uint().to_uint64()
  (lo | (hi << 32)).reinterpret_as_int64()
}

///|
pub fn Memory::load_i64_8_u_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i8_u_unchecked(addr).to_int64()
}

///|
pub fn Memory::load_i64_8_s_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i8_s_unchecked(addr).to_int64()
}

///|
pub fn Memory::load_i64_16_u_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i16_u_unchecked(addr).to_int64()
}

///|
pub fn Memory::load_i64_16_s_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i16_s_unchecked(addr).to_int64()
}

///|
pub fn Memory::load_i64_32_u_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i32_unchecked(addr).reinterpret_as_uint().to_uint64().reinterpret_as_int64()
}

///|
pub fn Memory::load_i64_32_s_unchecked(self : Memory, addr : Int) -> Int64 {
  self.load_i32_unchecked(addr).to_int64()
}

///|
pub fn Memory::load_f32_unchecked(self : Memory, addr : Int) -> Float {
  Float::reinterpret_from_int(self.load_i32_unchecked(addr))
}

///|
pub fn Memory::load_f64_unchecked(self : Memory, addr : Int) -> Double {
  self.load_i64_unchecked(addr).reinterpret_as_double()
}

///|
pub fn Memory::store_8_unchecked(self : Memory, addr : Int, val : Int) -> Unit {
  self.data[addr] = val.to_byte()
}

///|
pub fn Memory::store_16_unchecked(self : Memory, addr : Int, val : Int) -> Unit {
  let d = self.data
  d[addr] = val.to_byte()
  d[addr + 1] = (val >> 8).to_byte()
}

///|
pub fn Memory::store_i32_unchecked(self : Memory, addr : Int, val : Int) -> Unit {
  let d = self.data
  d[addr] = val.to_byte()
  d[addr + 1] = (val >> 8).to_byte()
  d[addr + 2] = (val >> 16).to_byte()
  d[addr + 3] = (val >> 24).to_byte()
}

///|
pub fn Memory::store_i64_unchecked(self : Memory, addr : Int, val : Int64) -> Unit {
  self.store_i32_unchecked(addr, val.to_int())
  self.store_i32_unchecked(addr + 4, (val >> 32).to_int())
}

///|
pub fn Memory::store_f32_unchecked(self : Memory, addr : Int, val : Float) -> Unit {
  self.store_i32_unchecked(addr, val.reinterpret_as_int())
}

///|
pub fn Memory::store_f64_unchecked(self : Memory, addr : Int, val : Double) -> Unit {
  self.store_i64_unchecked(addr, val.reinterpret_as_int64())
}

///|
pub fn Memory::load_i8_u(self : Memory, addr : Int) -> Int {
  let limit = self.byte_len - 1
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.load_i8_u_unchecked(addr)
}

///|
pub fn Memory::load_i8_s(self : Memory, addr : Int) -> Int {
  (self.load_i8_u(addr) << 24) >> 24
}

///|
pub fn Memory::load_i16_u(self : Memory, addr : Int) -> Int {
  let limit = self.byte_len - 2
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.load_i16_u_unchecked(addr)
}

///|
pub fn Memory::load_i16_s(self : Memory, addr : Int) -> Int {
  (self.load_i16_u(addr) << 16) >> 16
}

///|
pub fn Memory::load_i32(self : Memory, addr : Int) -> Int {
  let limit = self.byte_len - 4
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.load_i32_unchecked(addr)
}

///|
pub fn Memory::load_i64(self : Memory, addr : Int) -> Int64 {
  let limit = self.byte_len - 8
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.load_i64_unchecked(addr)
}

///|
pub fn Memory::load_i64_8_u(self : Memory, addr : Int) -> Int64 {
  self.load_i8_u(addr).to_int64()
}

///|
pub fn Memory::load_i64_8_s(self : Memory, addr : Int) -> Int64 {
  self.load_i8_s(addr).to_int64()
}

///|
pub fn Memory::load_i64_16_u(self : Memory, addr : Int) -> Int64 {
  self.load_i16_u(addr).to_int64()
}

///|
pub fn Memory::load_i64_16_s(self : Memory, addr : Int) -> Int64 {
  self.load_i16_s(addr).to_int64()
}

///|
pub fn Memory::load_i64_32_u(self : Memory, addr : Int) -> Int64 {
  self.load_i32(addr).reinterpret_as_uint().to_uint64().reinterpret_as_int64()
}

///|
pub fn Memory::load_i64_32_s(self : Memory, addr : Int) -> Int64 {
  self.load_i32(addr).to_int64()
}

///|
pub fn Memory::load_f32(self : Memory, addr : Int) -> Float {
  Float::reinterpret_from_int(self.load_i32(addr))
}

///|
pub fn Memory::load_f64(self : Memory, addr : Int) -> Double {
  self.load_i64(addr).reinterpret_as_double()
}

///|
pub fn Memory::store_8(self : Memory, addr : Int, val : Int) -> Unit {
  let limit = self.byte_len - 1
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.store_8_unchecked(addr, val)
}

///|
pub fn Memory::store_16(self : Memory, addr : Int, val : Int) -> Unit {
  let limit = self.byte_len - 2
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.store_16_unchecked(addr, val)
}

///|
pub fn Memory::store_i32(self : Memory, addr : Int, val : Int) -> Unit {
  let limit = self.byte_len - 4
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.store_i32_unchecked(addr, val)
}

///|
pub fn Memory::store_i64(self : Memory, addr : Int, val : Int64) -> Unit {
  let limit = self.byte_len - 8
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  self.store_i64_unchecked(addr, val)
}

///|
pub fn Memory::store_f32(self : Memory, addr : Int, val : Float) -> Unit {
  self.store_i32(addr, val.reinterpret_as_int())
}

///|
pub fn Memory::store_f64(self : Memory, addr : Int, val : Double) -> Unit {
  self.store_i64(addr, val.reinterpret_as_int64())
}

///|
pub fn Memory::check_v128(self : Memory, addr : Int) -> Int {
  let limit = self.byte_len - 16
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  addr
}

///|
pub fn Memory::check_bytes(self : Memory, addr : Int, width : Int) -> Int {
  let limit = self.byte_len - width
  if limit < 0 || addr.reinterpret_as_uint() > limit.reinterpret_as_uint() {
    abort("wasm trap: out of bounds memory access")
  }
  addr
}

///|
fn check_atomic_align(addr : Int, mask : Int) -> Unit {
  if (addr & mask) != 0 {
    abort("wasm trap: unaligned atomic")
  }
}

///|
pub fn Memory::atomic_fence(self : Memory) -> Unit {
  ignore(self)
}

///|
pub fn Memory::atomic_notify(self : Memory, addr : Int, _count : Int) -> Int {
  // No thread ever waits, so there is never anyone to wake.
  check_atomic_align(addr, 3)
  ignore(self.load_i32(addr))
  0
}

///|
pub fn Memory::atomic_wait32(
  self : Memory,
  addr : Int,
  expected : Int,
  _timeout : Int64,
) -> Int {
  // Blocking would never end: answer "not-equal" (1) or "timed-out" (2).
  check_atomic_align(addr, 3)
  if self.load_i32(addr) != expected {
    1
  } else {
    2
  }
}

///|
pub fn Memory::atomic_wait64(
  self : Memory,
  addr : Int,
  expected : Int64,
  _timeout : Int64,
) -> Int {
  check_atomic_align(addr, 7)
  if self.load_i64(addr) != expected {
    1
  } else {
    2
  }
}

///|
pub fn Memory::atomic_load_i32(self : Memory, addr : Int) -> Int {
  check_atomic_align(addr, 3)
  self.load_i32(addr)
}

///|
pub fn Memory::atomic_load_i64(self : Memory, addr : Int) -> Int64 {
  check_atomic_align(addr, 7)
  self.load_i64(addr)
}

///|
pub fn Memory::atomic_load_i8_u(self : Memory, addr : Int) -> Int {
  self.load_i8_u(addr)
}

///|
pub fn Memory::atomic_load_i16_u(self : Memory, addr : Int) -> Int {
  check_atomic_align(addr, 1)
  self.load_i16_u(addr)
}

///|
pub fn Memory::atomic_load_i64_8_u(self : Memory, addr : Int) -> Int64 {
  self.load_i64_8_u(addr)
}

///|
pub fn Memory::atomic_load_i64_16_u(self : Memory, addr : Int) -> Int64 {
  check_atomic_align(addr, 1)
  self.load_i64_16_u(addr)
}

///|
pub fn Memory::atomic_load_i64_32_u(self : Memory, addr : Int) -> Int64 {
  check_atomic_align(addr, 3)
  self.load_i64_32_u(addr)
}

///|
pub fn Memory::atomic_store_i32(self : Memory, addr : Int, val : Int) -> Unit {
  check_atomic_align(addr, 3)
  self.store_i32(addr, val)
}

///|
pub fn Memory::atomic_store_i64(self : Memory, addr : Int, val : Int64) -> Unit {
  check_atomic_align(addr, 7)
  self.store_i64(addr, val)
}

///|
pub fn Memory::atomic_store_8(self : Memory, addr : Int, val : Int) -> Unit {
  self.store_8(addr, val)
}

///|
pub fn Memory::atomic_store_16(self : Memory, addr : Int, val : Int) -> Unit {
  check_atomic_align(addr, 1)
  self.store_16(addr, val)
}

///|
pub fn Memory::atomic_rmw_add_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, old + val)
  old
}

///|
pub fn Memory::atomic_rmw_add_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, old + val)
  old
}

///|
pub fn Memory::atomic_rmw8_add_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, old + val)
  old
}

///|
pub fn Memory::atomic_rmw16_add_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, old + val)
  old
}

///|
pub fn Memory::atomic_rmw32_add_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, (old + val).to_int())
  old
}

///|
pub fn Memory::atomic_rmw_sub_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, old - val)
  old
}

///|
pub fn Memory::atomic_rmw_sub_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, old - val)
  old
}

///|
pub fn Memory::atomic_rmw8_sub_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, old - val)
  old
}

///|
pub fn Memory::atomic_rmw16_sub_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, old - val)
  old
}

///|
pub fn Memory::atomic_rmw32_sub_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, (old - val).to_int())
  old
}

///|
pub fn Memory::atomic_rmw_and_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, old & val)
  old
}

///|
pub fn Memory::atomic_rmw_and_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, old & val)
  old
}

///|
pub fn Memory::atomic_rmw8_and_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, old & val)
  old
}

///|
pub fn Memory::atomic_rmw16_and_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, old & val)
  old
}

///|
pub fn Memory::atomic_rmw32_and_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, (old & val).to_int())
  old
}

///|
pub fn Memory::atomic_rmw_or_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, old | val)
  old
}

///|
pub fn Memory::atomic_rmw_or_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, old | val)
  old
}

///|
pub fn Memory::atomic_rmw8_or_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, old | val)
  old
}

///|
pub fn Memory::atomic_rmw16_or_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, old | val)
  old
}

///|
pub fn Memory::atomic_rmw32_or_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, (old | val).to_int())
  old
}

///|
pub fn Memory::atomic_rmw_xor_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, old ^ val)
  old
}

///|
pub fn Memory::atomic_rmw_xor_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, old ^ val)
  old
}

///|
pub fn Memory::atomic_rmw8_xor_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, old ^ val)
  old
}

///|
pub fn Memory::atomic_rmw16_xor_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, old ^ val)
  old
}

///|
pub fn Memory::atomic_rmw32_xor_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, (old ^ val).to_int())
  old
}

///|
pub fn Memory::atomic_rmw_xchg_i32(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  self.store_i32(addr, val)
  old
}

///|
pub fn Memory::atomic_rmw_xchg_i64(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  self.store_i64(addr, val)
  old
}

///|
pub fn Memory::atomic_rmw8_xchg_u(self : Memory, addr : Int, val : Int) -> Int {
  let old = self.load_i8_u(addr)
  self.store_8(addr, val)
  old
}

///|
pub fn Memory::atomic_rmw16_xchg_u(self : Memory, addr : Int, val : Int) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  self.store_16(addr, val)
  old
}

///|
pub fn Memory::atomic_rmw32_xchg_u(self : Memory, addr : Int, val : Int64) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  self.store_i32(addr, val.to_int())
  old
}

///|
pub fn Memory::atomic_rmw_cmpxchg_i32(
  self : Memory,
  addr : Int,
  expected : Int,
  replacement : Int,
) -> Int {
  check_atomic_align(addr, 3)
  let old = self.load_i32(addr)
  if old == expected {
    self.store_i32(addr, replacement)
  }
  old
}

///|
pub fn Memory::atomic_rmw_cmpxchg_i64(
  self : Memory,
  addr : Int,
  expected : Int64,
  replacement : Int64,
) -> Int64 {
  check_atomic_align(addr, 7)
  let old = self.load_i64(addr)
  if old == expected {
    self.store_i64(addr, replacement)
  }
  old
}

///|
pub fn Memory::atomic_rmw8_cmpxchg_u(
  self : Memory,
  addr : Int,
  expected : Int,
  replacement : Int,
) -> Int {
  let old = self.load_i8_u(addr)
  if old == (expected & 0xFF) {
    self.store_8(addr, replacement)
  }
  old
}

///|
pub fn Memory::atomic_rmw16_cmpxchg_u(
  self : Memory,
  addr : Int,
  expected : Int,
  replacement : Int,
) -> Int {
  check_atomic_align(addr, 1)
  let old = self.load_i16_u(addr)
  if old == (expected & 0xFFFF) {
    self.store_16(addr, replacement)
  }
  old
}

///|
pub fn Memory::atomic_rmw32_cmpxchg_u(
  self : Memory,
  addr : Int,
  expected : Int64,
  replacement : Int64,
) -> Int64 {
  check_atomic_align(addr, 3)
  let old = self.load_i64_32_u(addr)
  if old == (expected & 0xFFFFFFFFL) {
    self.store_i32(addr, replacement.to_int())
  }
  old
}
