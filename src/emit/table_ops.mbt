///|
pub fn Runtime::table_get(self : Runtime, tidx : Int, idx : Int) -> Int {
  self.tables[tidx][idx]
}

///|
pub fn Runtime::table_set(self : Runtime, tidx : Int, idx : Int, val : Int) -> Unit {
  self.tables[tidx][idx] = val
}

///|
pub fn Runtime::init_func_packed_bytes(self : Runtime, start : Int, data : Bytes) -> Unit {
  let n = data.length() >> 2
  for i = 0; i < n; i = i + 1 {
    let o = i << 2
    let v = data[o].to_int() |
      (data[o + 1].to_int() << 8) |
      (data[o + 2].to_int() << 16) |
      (data[o + 3].to_int() << 24)
    self.func_packed[start + i] = v
  }
}

///|
pub fn Runtime::init_table_bytes(self : Runtime, tidx : Int, offset : Int, data : Bytes) -> Unit {
  let tbl = self.tables[tidx]
  let n = data.length() >> 2
  for i = 0; i < n; i = i + 1 {
    let o = i << 2
    let v = data[o].to_int() |
      (data[o + 1].to_int() << 8) |
      (data[o + 2].to_int() << 16) |
      (data[o + 3].to_int() << 24)
    tbl[offset + i] = v
  }
}

///|
pub fn Runtime::table_size(self : Runtime, tidx : Int) -> Int {
  self.tables[tidx].length()
}

///|
pub fn Runtime::table_grow(self : Runtime, tidx : Int, init_v : Int, delta : Int) -> Int {
  let old = self.tables[tidx]
  let old_len = old.length()
  let d_u = delta.reinterpret_as_uint().to_uint64()
  let next_u = old_len.reinterpret_as_uint().to_uint64() + d_u
  let mx = self.table_maxs[tidx]
  if (mx >= 0 && next_u > mx.reinterpret_as_uint().to_uint64()) ||
    next_u > 0x7FFFFFFFUL {
    return -1
  }
  let next_len = next_u.to_int()
  if delta == 0 {
    return old_len
  }
  let row = FixedArray::make(next_len, init_v)
  if old_len > 0 {
    old.blit_to(row, len=old_len)
  }
  self.tables[tidx] = row
  old_len
}

///|
pub fn Runtime::table_fill(self : Runtime, tidx : Int, dst : Int, val : Int, n : Int) -> Unit {
  let tbl = self.tables[tidx]
  let d_u = dst.reinterpret_as_uint().to_uint64()
  let n_u = n.reinterpret_as_uint().to_uint64()
  if d_u + n_u > tbl.length().reinterpret_as_uint().to_uint64() {
    abort("wasm trap: out of bounds table access")
  }
  if n > 0 {
    tbl.fill(val, start=dst, end=dst + n)
  }
}

///|
pub fn Runtime::table_copy(self : Runtime, dst_t : Int, src_t : Int, dst : Int, src : Int, n : Int) -> Unit {
  let dt = self.tables[dst_t]
  let st = self.tables[src_t]
  let d_u = dst.reinterpret_as_uint().to_uint64()
  let s_u = src.reinterpret_as_uint().to_uint64()
  let n_u = n.reinterpret_as_uint().to_uint64()
  if d_u + n_u > dt.length().reinterpret_as_uint().to_uint64() ||
    s_u + n_u > st.length().reinterpret_as_uint().to_uint64() {
    abort("wasm trap: out of bounds table access")
  }
  if n > 0 {
    st.blit_to(dt, len=n, src_offset=src, dst_offset=dst)
  }
}

///|
pub fn Runtime::table_init(self : Runtime, eidx : Int, tidx : Int, dst : Int, src : Int, n : Int) -> Unit {
  let seg = self.elem_segs[eidx]
  let tbl = self.tables[tidx]
  let d_u = dst.reinterpret_as_uint().to_uint64()
  let s_u = src.reinterpret_as_uint().to_uint64()
  let n_u = n.reinterpret_as_uint().to_uint64()
  if d_u + n_u > tbl.length().reinterpret_as_uint().to_uint64() {
    abort("wasm trap: out of bounds table access")
  }
  if s_u + n_u > seg.length().reinterpret_as_uint().to_uint64() {
    abort("wasm trap: out of bounds table access")
  }
  if n > 0 {
    seg.blit_to(tbl, len=n, src_offset=src, dst_offset=dst)
  }
}

///|
pub fn Runtime::elem_drop(self : Runtime, eidx : Int) -> Unit {
  self.elem_segs[eidx] = []
}

///|
pub fn Runtime::memory_init(self : Runtime, didx : Int, dst : Int, src : Int, n : Int) -> Unit {
  self.mem.write_slice(dst, self.data_segs[didx], src, n)
}

///|
pub fn Runtime::data_drop(self : Runtime, didx : Int) -> Unit {
  self.data_segs[didx] = b""
}
