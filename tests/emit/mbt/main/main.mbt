// Runs the project generated from tests/fixtures/emit/no_funcs.wat: the
// instance after Module::new, the export accessors, the table and segment
// operations, and snapshots in memory and as bytes. blob.mbt (written by
// the test script) holds the data.bin contents, or nothing.

///|
fn check(ok : Bool, what : String) -> Unit {
  if !ok {
    abort("check failed: " + what)
  }
}

///|
fn host() -> @rt.Host {
  {
    ..@rt.Host::stub(),
    // The start function runs last: data and elements are in place.
    env_init: fn(rt) { rt.g_1 = rt.mem.load_i8_u(16) * 1000 + rt.table_get(0, 1) },
    env_add: fn(_rt, a, b) { a + b },
  }
}

///|
fn same_snapshot(a : @rt.Snapshot, b : @rt.Snapshot) -> Bool {
  a.mem_pages == b.mem_pages &&
  a.mem_data == b.mem_data &&
  a.tables == b.tables &&
  a.data_segs == b.data_segs &&
  a.elem_segs == b.elem_segs &&
  a.g_0 == b.g_0 &&
  a.g_1 == b.g_1 &&
  a.g_2 == b.g_2 &&
  a.g_3.reinterpret_as_int() == b.g_3.reinterpret_as_int() &&
  a.g_4.reinterpret_as_int64() == b.g_4.reinterpret_as_int64() &&
  a.g_5.reinterpret_as_int64() == b.g_5.reinterpret_as_int64() &&
  a.g_6 == b.g_6 &&
  a.g_7 == b.g_7 &&
  a.g_8 == b.g_8
}

///|
fn to_arr(b : Bytes) -> Array[Byte] {
  let out : Array[Byte] = []
  for i = 0; i < b.length(); i = i + 1 {
    out.push(b[i])
  }
  out
}

///|
fn slice(b : Bytes, start : Int, end : Int) -> Array[Byte] {
  let out : Array[Byte] = []
  for i = start; i < end; i = i + 1 {
    out.push(b[i])
  }
  out
}

///|
fn put_i32(a : Array[Byte], at : Int, v : Int) -> Unit {
  a[at] = (v & 0xFF).to_byte()
  a[at + 1] = ((v >> 8) & 0xFF).to_byte()
  a[at + 2] = ((v >> 16) & 0xFF).to_byte()
  a[at + 3] = ((v >> 24) & 0xFF).to_byte()
}

///|
fn patched(b : Bytes, at : Int, v : Int) -> Bytes {
  let a = to_arr(b)
  put_i32(a, at, v)
  Bytes::from_array(a)
}

///|
fn rejected(b : Bytes) -> Bool {
  match @rt.Snapshot::from_bytes(b) {
    Some(_) => false
    None => true
  }
}

///|
fn check_instance(m : @boot.Module) -> Unit {
  check(m.g32() == 104002, "start ran after data and elements")
  check(m.g64() == 0x123456789L, "i64 global")
  check(m.gf32().reinterpret_as_int() == -1077936128, "f32 global")
  check(m.gf64().reinterpret_as_int64() == 4612248968380809216L, "f64 global")
  check(m.gnan().reinterpret_as_int64() == 9221120237041090851L, "NaN payload")
  check(m.gref() == 2, "ref.func global")
  check(m.gext() == -1, "ref.null global")
  check(m.gget() == 0 && m.base() == 0, "imported global and global.get")
  check(m.add(2, 3) == 5, "host function through its slot")
  let mem = m.memory()
  check(mem.pages == 1 && mem.byte_len == 65536 && mem.max_pages == 4, "memory size")
  check(mem.load_i8_u(16) == 0x68 && mem.load_i8_u(20) == 0x6f, "active data")
  check(mem.load_i8_u(5000) == 1 && mem.load_i8_u(5001) == 2, "second active data")
  check(m.rt.table_size(0) == 4, "table size")
  check(m.rt.table_get(0, 0) == 0, "element segment at global.get offset")
  check(m.rt.table_get(0, 1) == 2 && m.rt.table_get(0, 2) == 1, "active elements")
  check(m.rt.table_get(0, 3) == -1, "null cell")
  check(m.rt.elem_segs[1] == [0, 2], "passive elements")
  check(m.rt.elem_segs[0].length() == 0 && m.rt.elem_segs[2].length() == 0, "other element slots")
  check(m.rt.data_segs[1] == b"passive!", "passive data")
  check(m.rt.data_segs[0].length() == 0 && m.rt.data_segs[2].length() == 0, "active data slots")
  check(m.rt.func_packed == [0, 1048576, 2097152, 3145728], "packed function table")
}

///|
fn check_table_ops(m : @boot.Module) -> Unit {
  let rt = m.rt
  let row = rt.tables[0]
  check(rt.table_grow(0, -1, 0) == 4 && physical_equal(row, rt.tables[0]), "grow by 0")
  check(rt.table_grow(0, 7, 4) == 4 && rt.table_size(0) == 8, "grow to the maximum")
  check(rt.table_get(0, 1) == 2 && rt.table_get(0, 7) == 7, "grown cells")
  check(rt.table_grow(0, -1, 1) == -1 && rt.table_size(0) == 8, "grow past the maximum")
  check(rt.table_grow(0, -1, -1) == -1, "negative delta")
  rt.table_fill(0, 8, 5, 0)
  rt.table_fill(0, 4, 3, 2)
  check(rt.table_get(0, 4) == 3 && rt.table_get(0, 5) == 3 && rt.table_get(0, 6) == 7, "fill")
  rt.table_copy(0, 0, 0, 1, 3)
  check(rt.table_get(0, 0) == 2 && rt.table_get(0, 1) == 1 && rt.table_get(0, 2) == -1, "overlapping copy")
  rt.table_copy(0, 0, 8, 8, 0)
  rt.table_init(1, 0, 6, 0, 2)
  check(rt.table_get(0, 6) == 0 && rt.table_get(0, 7) == 2, "table.init")
  rt.elem_drop(1)
  rt.table_init(1, 0, 8, 0, 0)
  check(rt.elem_segs[1].length() == 0, "elem.drop")
  rt.memory_init(1, 100, 1, 7)
  check(rt.mem.load_i8_u(100) == 0x61 && rt.mem.load_i8_u(106) == 0x21, "memory.init")
  rt.data_drop(1)
  rt.memory_init(1, 0, 0, 0)
  check(rt.data_segs[1].length() == 0, "data.drop")
  rt.init_table_bytes(0, 2, b"\xff\xff\xff\xff\x03\x00\x00\x00\x09")
  check(rt.table_get(0, 2) == -1 && rt.table_get(0, 3) == 3 && rt.table_get(0, 4) == 3, "table bytes")
  rt.init_func_packed_bytes(1, b"\x05\x00\x30\x00\x01\x02")
  check(rt.func_packed[1] == 3145733 && rt.func_packed[2] == 2097152, "packed bytes")
}

///|
fn check_snapshots(m : @boot.Module) -> Unit {
  let s = m.snapshot()
  let bytes = s.to_bytes()
  // Header 24, two page records of 4104, tables 24, data 24, elements 28,
  // globals 48.
  check(bytes.length() == 8356, "snapshot length \{bytes.length()}")
  check(bytes[24] == b'\x00' && bytes[28] == b'\x00' && bytes[29] == b'\x10', "first page record")
  check(bytes[4128] == b'\x01', "second page record")
  let s2 = match @rt.Snapshot::from_bytes(bytes) {
    Some(v) => v
    None => abort("snapshot does not read back")
  }
  check(same_snapshot(s, s2), "byte round trip")
  check(same_snapshot(s2, @rt.Snapshot::from_bytes(s2.to_bytes()).unwrap()), "second round trip")

  // The snapshot is a copy.
  m.rt.tables[0][1] = 99
  check(s.tables[0][1] == 2, "snapshot shares no table row")
  let data = m.rt.mem.data
  m.rt.mem.store_8(16, 0x7a)
  m.rt.g_1 = 5
  m.restore(s2)
  check(physical_equal(data, m.rt.mem.data), "same-length restore keeps the byte array")
  check_instance(m)
  m.rt.mem.store_8(16, 0x7a)
  check(m.rt.mem.grow(1) == 1 && m.rt.table_grow(0, -1, 2) == 4, "grow before restore")
  m.rt.data_drop(1)
  m.rt.elem_drop(1)
  m.restore(s2)
  check(m.rt.mem.data.length() == 65536 && m.rt.mem.pages == 1, "restore shrinks the memory")
  check_instance(m)
  m.restore(s2)
  check(same_snapshot(m.snapshot(), s), "second restore")

  // Bytes that are not a snapshot of this module.
  check(rejected(b""), "empty input")
  check(rejected(Bytes::from_array(slice(bytes, 0, 11))), "11 bytes")
  check(rejected(Bytes::from_array(slice(bytes, 0, 12))), "header only")
  for n = 0; n < bytes.length(); n = n + 1 {
    if n < 200 || n % 97 == 0 || n > bytes.length() - 100 {
      check(rejected(Bytes::from_array(slice(bytes, 0, n))), "cut at \{n}")
    }
  }
  check(rejected(patched(bytes, 0, 0x534E5643 + 1)), "magic")
  check(rejected(patched(bytes, 4, 2)), "version")
  check(rejected(patched(bytes, 8, 12345)), "schema hash")
  check(rejected(patched(bytes, 12, 0)), "pages below the minimum")
  check(rejected(patched(bytes, 12, -1)), "negative pages")
  check(rejected(patched(bytes, 12, 2)), "pages without their bytes")
  check(rejected(patched(bytes, 16, -65536)), "negative byte length")
  check(rejected(patched(bytes, 20, -1)), "negative record count")
  check(rejected(patched(bytes, 24, -1)), "negative page index")
  check(rejected(patched(bytes, 24, 524288)), "page at 2^31")
  check(rejected(patched(bytes, 24, 16)), "page beyond the memory")
  check(rejected(patched(bytes, 28, -1)), "negative record length")
  check(rejected(patched(bytes, 28, 0x7FFFFFFF)), "record past the input")
  let after_pages = 24 + 2 * 4104
  check(rejected(patched(bytes, after_pages, 2)), "table count")
  check(rejected(patched(bytes, after_pages + 4, 0x40000000)), "table longer than the input")
  check(rejected(patched(bytes, after_pages + 8, 4)), "table entry beyond the functions")
  check(rejected(patched(bytes, after_pages + 8, -2)), "table entry below null")
  check(rejected(patched(bytes, after_pages + 24, 4)), "data segment count")
  check(rejected(patched(bytes, after_pages + 28, 0x7FFFFFFF)), "data segment past the input")

  // Snapshot records with shapes this module cannot have.
  check(rejected({ ..s, mem_pages: 5, mem_data: Bytes::make(5 * 65536, b'\x00') }.to_bytes()), "above the maximum")
  check(rejected({ ..s, tables: [FixedArray::make(2, -1)] }.to_bytes()), "table below its minimum")
  check(rejected({ ..s, tables: [FixedArray::make(9, -1)] }.to_bytes()), "table above its maximum")
  check(rejected({ ..s, tables: [] }.to_bytes()), "no table")
  check(rejected({ ..s, elem_segs: [[], [99], [], []] }.to_bytes()), "element entry")
  check(rejected({ ..s, g_6: 4 }.to_bytes()), "function reference global")
  check(!rejected({ ..s, g_7: 12345 }.to_bytes()), "extern references are opaque")
  let grown = { ..s, mem_pages: 4, mem_data: Bytes::make(4 * 65536, b'\x00'), tables: [FixedArray::make(8, 3)] }
  check(!rejected(grown.to_bytes()), "grown memory and table")

  // Records in any order, a later one winning; trailing bytes ignored.
  let swapped = slice(bytes, 0, 24)
  swapped.append(slice(bytes, 24 + 4104, 24 + 2 * 4104))
  swapped.append(slice(bytes, 24, 24 + 4104))
  swapped.push_iter([b'\x00', b'\x00', b'\x00', b'\x00', b'\x01', b'\x00', b'\x00', b'\x00', b'\x55'].iter())
  put_i32(swapped, 20, 3)
  swapped.append(slice(bytes, after_pages, bytes.length()))
  swapped.push(b'\x01')
  swapped.push(b'\x02')
  match @rt.Snapshot::from_bytes(Bytes::from_array(swapped)) {
    Some(t) => {
      check(t.mem_data[0] == b'\x55' && t.mem_data[16] == b'\x68' && t.mem_data[5000] == b'\x01', "reordered records")
      check(t.g_8 == s.g_8 && t.tables == s.tables, "rest after reordered records")
    }
    None => abort("check failed: reordered records rejected")
  }
}

///|
fn main {
  let m = @boot.Module::new(host=host(), data_bin=data_blob())
  check_instance(m)
  check_snapshots(m)
  check_table_ops(@boot.Module::new(host=host(), data_bin=data_blob()))
  println("ok")
}
