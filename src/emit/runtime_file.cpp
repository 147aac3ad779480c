// rt/runtime.mbt: the module's Host, Overrides and Runtime records, the
// constructor, the fixed table and segment operations, snapshots and their
// byte codec.
#include <algorithm>

#include "emit/emit.h"
#include "emit/fixed_texts.h"
#include "emit/value_types.h"
#include "plan/fn_types.h"
#include "support/text.h"

namespace corvane::emit {

namespace {

using support::StrBuilder;
using wasm::ValType;

// ", _p0, _p1, ..." for the closures that stand in for unfilled slots.
void append_stub_params(StrBuilder& b, const wasm::FuncType& sig) {
  // Each name brings its own leading comma because the caller has already written `_rt`. Two
  // parameters turn "fn(_rt" into "fn(_rt, _p0, _p1", and no parameters leave it as it is.
  for (size_t j = 0; j < sig.params.size(); ++j) b << ", _p" << j;
}

// Writes each struct next to the function that builds its default value. The loop that lists the
// fields and the loop that fills them must use the same filter and names, or the generated record
// literal no longer matches its type.
void emit_records(StrBuilder& b, const plan::ModulePlan& plan) {
  b << "///|\npub const MEM_SHARED : Bool = " << (plan.mem_shared ? "true" : "false") << "\n\n";

  bool any_import = false;
  bool any_override = false;
  for (const plan::FuncPlan& f : plan.funcs) {
    any_import = any_import || f.import_ident.has_value();
    any_override = any_override || f.override_ident.has_value();
  }

  // Imported functions, then imported globals: the value each global
  // takes when the module is instantiated.
  auto import_comment = [&b](const std::pair<std::string, std::string>& ref) {
    b << "  // import: " << mbt_comment_quote(ref.first) << "." << mbt_comment_quote(ref.second) << "\n";
  };
  // From here on the flag covers imported globals as well. It must be widened before the struct is
  // written, because both Host and Host::stub use it to decide on the `_unused` field that keeps
  // them from being empty.
  any_import = any_import || !plan.global_imports.empty();
  b << "///|\npub(all) struct Host {\n";
  for (const plan::FuncPlan& f : plan.funcs) {
    if (!f.import_ident) continue;
    if (f.import_ref) import_comment(*f.import_ref);
    b << "  " << *f.import_ident << " : " << plan::fn_type_to_mbt(plan.sigs[f.sig]) << "\n";
  }
  for (size_t i = 0; i < plan.global_imports.size(); ++i) {
    import_comment(plan.global_imports[i].import_ref);
    // global_types lists the imported globals first, so the same index serves global_imports and
    // global_types.
    b << "  " << plan.global_imports[i].ident << " : " << plan::valtype_to_mbt(plan.global_types[i])
      << "\n";
  }
  if (!any_import) b << "  _unused : Int\n";
  b << "}\n\n";

  b << "///|\npub fn Host::stub() -> Host {\n  {\n";
  for (const plan::FuncPlan& f : plan.funcs) {
    if (!f.import_ident) continue;
    // The closure has the import's full parameter list but aborts when called, so a stub Host can
    // be built before its imports are implemented. Imported globals have no call to fail and take
    // a zero value instead.
    b << "    " << *f.import_ident << ": fn(_rt";
    append_stub_params(b, plan.sigs[f.sig]);
    b << ") { abort(\"unimplemented import: " << *f.import_ident << "\") },\n";
  }
  for (size_t i = 0; i < plan.global_imports.size(); ++i) {
    b << "    " << plan.global_imports[i].ident << ": " << zero_text(plan.global_types[i]) << ",\n";
  }
  if (!any_import) b << "    _unused: 0,\n";
  b << "  }\n}\n\n";

  b << "///|\npub(all) struct Overrides {\n";
  for (const plan::FuncPlan& f : plan.funcs) {
    if (!f.override_ident) continue;
    // An override is an optional function of the same type as the one it replaces; Overrides::none
    // fills these fields with None.
    b << "  " << *f.override_ident << " : (" << plan::fn_type_to_mbt(plan.sigs[f.sig]) << ")?\n";
  }
  if (!any_override) b << "  _unused : Int\n";
  b << "}\n\n";

  b << "///|\npub fn Overrides::none() -> Overrides {\n  {\n";
  for (const plan::FuncPlan& f : plan.funcs) {
    if (f.override_ident) b << "    " << *f.override_ident << ": None,\n";
  }
  if (!any_override) b << "    _unused: 0,\n";
  b << "  }\n}\n\n";

  b << "///|\npub(all) struct Runtime {\n"
       "  mem : Memory\n"
       "  host : Host\n"
       "  tables : FixedArray[FixedArray[Int]]\n"
       "  table_maxs : FixedArray[Int]\n"
       "  data_segs : FixedArray[Bytes]\n"
       "  elem_segs : FixedArray[FixedArray[Int]]\n"
       "  func_packed : FixedArray[Int]\n";
  for (size_t i = 0; i < plan.global_types.size(); ++i) {
    // The globals are the mutable fields of Runtime. The other fields keep the object they were
    // built with, which is why restore replaces elements of the tables and segment arrays and
    // writes through `self.mem` instead of assigning those fields.
    b << "  mut g_" << i << " : " << plan::valtype_to_mbt(plan.global_types[i]) << "\n";
  }
  for (size_t k = 0; k < plan.sigs.size(); ++k) {
    // Functions are grouped by signature because a FixedArray has one element type. A function is
    // thus found by two numbers, its signature and its slot in that array.
    b << "  fn_sig_" << k << " : FixedArray[" << plan::fn_type_to_mbt(plan.sigs[k]) << "]\n";
  }
  b << "}\n\n";
}

// Emits a constructor that gives an instance its sizes and default contents but runs no
// initialisers: defined globals are zero, segments empty and function slots unfilled. Whatever
// sets up the module has to store the real values before its code runs.
void emit_constructor(StrBuilder& b, const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  b << "///|\npub fn Runtime::new(host : Host) -> Runtime {\n";
  b << "  let tables : FixedArray[FixedArray[Int]] = [\n";
  // A table begins at its minimum size with -1, the null reference, in its cells. The same value
  // marks a null entry in the snapshot checks.
  for (int32_t m : plan.table_mins) b << "    FixedArray::make(" << m << ", -1),\n";
  b << "  ]\n";
  b << "  let table_maxs : FixedArray[Int] = [\n";
  for (int32_t x : plan.table_maxs) b << "    " << x << ",\n";
  b << "  ]\n";
  // Only the number of segments is fixed here, taken from the module; the entries are empty
  // placeholders. The snapshot checks demand exactly these counts, so they must come from the same
  // module.
  b << "  let data_segs : FixedArray[Bytes] = FixedArray::make(" << module.datas.size() << ", b\"\")\n";
  b << "  let elem_segs : FixedArray[FixedArray[Int]] = FixedArray::make(" << module.elems.size()
    << ", [])\n";
  b << "  {\n";
  if (plan.has_memory) {
    b << "    mem: Memory::new(" << plan.mem_min << ", " << plan.mem_max << "),\n";
  } else {
    // Runtime has a `mem` field even when the module has no memory, so a memory of zero pages
    // fills it. This agrees with the page limits of 0 and 0 that emit_rt_runtime passes on for
    // such a module.
    b << "    mem: Memory::new(0, 0),\n";
  }
  b << "    host,\n    tables,\n    table_maxs,\n    data_segs,\n    elem_segs,\n";
  b << "    func_packed: FixedArray::make(" << plan.funcs.size() << ", -1),\n";
  // Imported globals take the host's values before anything reads them.
  for (size_t i = 0; i < plan.global_types.size(); ++i) {
    b << "    g_" << i << ": ";
    // The first global_imports.size() indices are imports and read the host record; later ones are
    // defined in the module and start at zero.
    if (i < plan.global_imports.size()) {
      b << "host." << plan.global_imports[i].ident;
    } else {
      b << zero_text(plan.global_types[i]);
    }
    b << ",\n";
  }
  for (size_t k = 0; k < plan.sigs.size(); ++k) {
    // A slot holds an aborting closure until a function is stored there, so a call through an
    // unfilled slot stops with its signature number in the message.
    b << "    fn_sig_" << k << ": FixedArray::make(" << plan.sig_counts[k] << ", fn(_rt";
    append_stub_params(b, plan.sigs[k]);
    b << ") { abort(\"uninitialized func sig " << k << "\") }),\n";
  }
  b << "  }\n}\n\n";
}

// Emits the record of what an instance can change: memory, tables, segments and globals. The host,
// function slots, func_packed and table maximums are left out, so the instance that receives a
// snapshot must already have them set up.
void emit_snapshot_record(StrBuilder& b, const plan::ModulePlan& plan) {
  b << "///|\npub(all) struct Snapshot {\n"
       "  mem_pages : Int\n"
       "  mem_data : Bytes\n"
       "  tables : FixedArray[FixedArray[Int]]\n"
       "  data_segs : FixedArray[Bytes]\n"
       "  elem_segs : FixedArray[FixedArray[Int]]\n";
  for (size_t i = 0; i < plan.global_types.size(); ++i) {
    b << "  g_" << i << " : " << plan::valtype_to_mbt(plan.global_types[i]) << "\n";
  }
  b << "}\n\n";
}

// Emits the pair that copies state out of and back into an instance. Restore runs snapshot_fault
// before its first write, so a refused snapshot leaves the instance untouched. Memory is
// reallocated only when its length differs, and `pages` and `byte_len` are set with it because
// they describe the same buffer. Rows of integers are copied, so later table writes do not reach
// the snapshot and it can be restored again; data segments are immutable Bytes and can be shared.
void emit_snapshot_restore(StrBuilder& b, const plan::ModulePlan& plan) {
  size_t ng = plan.global_types.size();
  b << "///|\npub fn Runtime::snapshot(self : Runtime) -> Snapshot {\n  {\n"
       "    mem_pages: self.mem.pages,\n"
       "    mem_data: Bytes::from_array(self.mem.data),\n"
       "    tables: clone_int_arrays(self.tables),\n"
       "    data_segs: clone_bytes_array(self.data_segs),\n"
       "    elem_segs: clone_int_arrays(self.elem_segs),\n";
  for (size_t i = 0; i < ng; ++i) b << "    g_" << i << ": self.g_" << i << ",\n";
  b << "  }\n}\n\n";

  // The record is public, so anyone can build one: a snapshot that does not
  // fit this module is refused before it touches the instance.
  b << "///|\npub fn Runtime::restore(self : Runtime, snap : Snapshot) -> Unit {\n"
       "  match snapshot_fault(snap) {\n"
       "    Some(msg) => abort(\"invalid snapshot: \" + msg)\n"
       "    None => ()\n"
       "  }\n"
       "  let n = snap.mem_data.length()\n"
       "  if self.mem.data.length() != n {\n"
       "    self.mem.data = FixedArray::make(n, b'\\x00')\n"
       "  }\n"
       "  for i = 0; i < n; i = i + 1 {\n"
       "    self.mem.data[i] = snap.mem_data[i]\n"
       "  }\n"
       "  self.mem.pages = snap.mem_pages\n"
       "  self.mem.byte_len = n\n"
       "  let nt = if self.tables.length() < snap.tables.length() { self.tables.length() } else { "
       "snap.tables.length() }\n"
       "  for i = 0; i < nt; i = i + 1 {\n"
       "    let row = snap.tables[i]\n"
       "    let copy = FixedArray::make(row.length(), 0)\n"
       "    if row.length() > 0 {\n"
       "      row.blit_to(copy, len=row.length())\n"
       "    }\n"
       "    self.tables[i] = copy\n"
       "  }\n"
       "  let nd = if self.data_segs.length() < snap.data_segs.length() { self.data_segs.length() } "
       "else { snap.data_segs.length() }\n"
       "  for i = 0; i < nd; i = i + 1 {\n"
       "    self.data_segs[i] = snap.data_segs[i]\n"
       "  }\n"
       "  let ne = if self.elem_segs.length() < snap.elem_segs.length() { self.elem_segs.length() } "
       "else { snap.elem_segs.length() }\n"
       "  for i = 0; i < ne; i = i + 1 {\n"
       "    let row = snap.elem_segs[i]\n"
       "    let copy = FixedArray::make(row.length(), 0)\n"
       "    if row.length() > 0 {\n"
       "      row.blit_to(copy, len=row.length())\n"
       "    }\n"
       "    self.elem_segs[i] = copy\n"
       "  }\n";
  // Globals are plain values, so assignment is enough. The field names must match those of the
  // Snapshot record, which numbers imported and defined globals in one sequence.
  for (size_t i = 0; i < ng; ++i) b << "  self.g_" << i << " = snap.g_" << i << "\n";
  b << "}\n\n";
}

// "    Some(v) => v" style reads that end the reader on a short input.
void emit_read_let(StrBuilder& b, std::string_view indent, std::string_view name) {
  // `pos` is a Ref shared by the reads, so the order in which these are emitted is the byte
  // layout. The `return None` leaves the whole generated function, so this fits only inside one
  // that returns an option.
  b << indent << "let " << name << " = match snap_read_i32(raw, pos) {\n"
    << indent << "  Some(v) => v\n"
    << indent << "  None => return None\n"
    << indent << "}\n";
}

// Emits the writer and the reader of the byte form. Both must keep one order: magic, version,
// schema hash, page count, byte length, non-zero chunks, tables, data segments, element segments,
// globals. A change on one side needs the same change on the other, and a new version number if
// older bytes must be refused.
void emit_codec(StrBuilder& b, const wasm::WasmModule& module, const plan::ModulePlan& plan,
                int32_t hash, int32_t mem_min, int32_t mem_cap) {
  bool any_64 = false;
  bool any_v128 = false;
  for (ValType t : plan.global_types) {
    // F64 counts here because its bits travel as an i64. F32 needs no flag: it goes through the
    // i32 helpers, which are emitted regardless, since the header and the counts use them.
    any_64 = any_64 || t == ValType::I64 || t == ValType::F64;
    any_v128 = any_v128 || t == ValType::V128;
  }
  b << embedded::emit_snap_i32_mbt << "\n";
  if (any_64) b << embedded::emit_snap_i64_mbt << "\n";
  if (any_v128) b << embedded::emit_snap_v128_mbt << "\n";

  size_t ng = plan.global_types.size();

  // Writer.
  b << "///|\npub fn Snapshot::to_bytes(self : Snapshot) -> Bytes {\n"
       "  let out : Array[Byte] = Array::new(capacity=256)\n"
       "  // Magic \"CVNS\", version 1, schema hash\n"
       "  out.push(b'\\x43')\n"
       "  out.push(b'\\x56')\n"
       "  out.push(b'\\x4E')\n"
       "  out.push(b'\\x53')\n"
       "  snap_push_i32(out, 1)\n";
  // The hash is written into the generated text as a constant, and the reader below compares with
  // the same number.
  b << "  snap_push_i32(out, " << hash << ")\n";
  // Memory is stored sparsely: it is cut into chunks of 4096 bytes and those with a non-zero byte
  // are written as index, length and contents. For one page of 65536 bytes with only byte 5000
  // set, there are 16 chunks and chunk 1 alone is stored. The chunk count goes first so that the
  // reader knows when to stop. Table and segment rows follow, each behind its length.
  b << "  snap_push_i32(out, self.mem_pages)\n"
       "  let mem_len = self.mem_data.length()\n"
       "  snap_push_i32(out, mem_len)\n"
       "  let page_size = 4096\n"
       "  let num_chunks = (mem_len + page_size - 1) / page_size\n"
       "  let nz_pages : Array[Int] = []\n"
       "  for c = 0; c < num_chunks; c = c + 1 {\n"
       "    let base = c * page_size\n"
       "    let end = if base + page_size < mem_len { base + page_size } else { mem_len }\n"
       "    let mut nz = false\n"
       "    for k = base; k < end; k = k + 1 {\n"
       "      if self.mem_data[k] != b'\\x00' {\n"
       "        nz = true\n"
       "        break\n"
       "      }\n"
       "    }\n"
       "    if nz {\n"
       "      nz_pages.push(c)\n"
       "    }\n"
       "  }\n"
       "  snap_push_i32(out, nz_pages.length())\n"
       "  for j = 0; j < nz_pages.length(); j = j + 1 {\n"
       "    let c = nz_pages[j]\n"
       "    let base = c * page_size\n"
       "    let end = if base + page_size < mem_len { base + page_size } else { mem_len }\n"
       "    snap_push_i32(out, c)\n"
       "    snap_push_i32(out, end - base)\n"
       "    for k = base; k < end; k = k + 1 {\n"
       "      out.push(self.mem_data[k])\n"
       "    }\n"
       "  }\n"
       "  snap_push_i32(out, self.tables.length())\n"
       "  for i = 0; i < self.tables.length(); i = i + 1 {\n"
       "    let tbl = self.tables[i]\n"
       "    snap_push_i32(out, tbl.length())\n"
       "    for k = 0; k < tbl.length(); k = k + 1 {\n"
       "      snap_push_i32(out, tbl[k])\n"
       "    }\n"
       "  }\n"
       "  snap_push_i32(out, self.data_segs.length())\n"
       "  for i = 0; i < self.data_segs.length(); i = i + 1 {\n"
       "    let seg = self.data_segs[i]\n"
       "    snap_push_i32(out, seg.length())\n"
       "    for k = 0; k < seg.length(); k = k + 1 {\n"
       "      out.push(seg[k])\n"
       "    }\n"
       "  }\n"
       "  snap_push_i32(out, self.elem_segs.length())\n"
       "  for i = 0; i < self.elem_segs.length(); i = i + 1 {\n"
       "    let seg = self.elem_segs[i]\n"
       "    snap_push_i32(out, seg.length())\n"
       "    for k = 0; k < seg.length(); k = k + 1 {\n"
       "      snap_push_i32(out, seg[k])\n"
       "    }\n"
       "  }\n";
  for (size_t i = 0; i < ng; ++i) {
    // Globals carry neither count nor type tag. The reader relies on the schema hash, which covers
    // their number and types, to know what follows. References are stored as integers.
    switch (plan.global_types[i]) {
      case ValType::I32:
      case ValType::FuncRef:
      case ValType::ExternRef: b << "  snap_push_i32(out, self.g_" << i << ")\n"; break;
      case ValType::I64: b << "  snap_push_i64(out, self.g_" << i << ")\n"; break;
      // Floats are stored by bit pattern, so NaN payloads and the sign of zero survive the round
      // trip.
      case ValType::F32: b << "  snap_push_i32(out, self.g_" << i << ".reinterpret_as_int())\n"; break;
      case ValType::F64:
        b << "  snap_push_i64(out, self.g_" << i << ".reinterpret_as_int64())\n";
        break;
      case ValType::V128: b << "  snap_push_v128(out, self.g_" << i << ")\n"; break;
    }
  }
  b << "  Bytes::from_array(out)\n}\n\n";

  // Reader. Every stored count and length is compared with what is left of
  // the input, in 64 bits where a sum could wrap, before anything is
  // allocated; the memory must have a page count within the module's limits
  // and exactly that many pages of bytes.
  b << "///|\npub fn Snapshot::from_bytes(raw : Bytes) -> Snapshot? {\n"
       "  if raw.length() < 12 {\n"
       "    return None\n"
       "  }\n"
       "  if raw[0] != b'\\x43' || raw[1] != b'\\x56' || raw[2] != b'\\x4E' || raw[3] != b'\\x53' {\n"
       "    return None\n"
       "  }\n"
       "  let pos : Ref[Int] = Ref(4)\n"
       "  match snap_read_i32(raw, pos) {\n"
       "    Some(v) => if v != 1 { return None }\n"
       "    None => return None\n"
       "  }\n"
       "  match snap_read_i32(raw, pos) {\n";
  // A different hash means other global types or other counts of tables or segments, so the rest
  // could not be parsed as this module's layout. The 12-byte minimum tested above is the magic,
  // version and hash at four bytes each.
  b << "    Some(h) => if h != " << hash << " { return None }\n";
  b << "    None => return None\n"
       "  }\n";
  emit_read_let(b, "  ", "mem_pages");
  // The page count is bounded before the next check multiplies it by 65536 in 32 bits. That
  // product fits a signed word up to 32767 pages, so the cap must not exceed that.
  b << "  if mem_pages < " << mem_min << " || mem_pages > " << mem_cap << " {\n"
    << "    return None\n"
       "  }\n";
  emit_read_let(b, "  ", "mem_len");
  // The byte length has to agree with the page count, so 2 pages demand exactly 131072. This also
  // bounds the buffer allocated below by the module's own memory limit.
  b << "  if mem_len < 0 || mem_len != mem_pages * 65536 {\n"
       "    return None\n"
       "  }\n";
  emit_read_let(b, "  ", "nz_count");
  // A count larger than the input can hold needs no separate test: each round reads two words, and
  // the read returns None once the bytes run out. Chunks that are not listed keep the zeros of the
  // fresh buffer.
  b << "  if nz_count < 0 {\n"
       "    return None\n"
       "  }\n"
       "  let mem_buf : FixedArray[Byte] = FixedArray::make(mem_len, b'\\x00')\n"
       "  let page_size = 4096\n"
       "  for r = 0; r < nz_count; r = r + 1 {\n";
  emit_read_let(b, "    ", "c");
  emit_read_let(b, "    ", "clen");
  // The end of the chunk is computed in 64 bits because the 32-bit product can wrap: index 524288
  // times 4096 is 2147483648, which would turn negative and pass the test. After this check the
  // plain Int `base` is in range. The input test subtracts from the length instead of adding to
  // `pos`, which avoids another overflow.
  b << "    if c < 0 || clen < 0 {\n"
       "      return None\n"
       "    }\n"
       "    if c.to_int64() * page_size.to_int64() + clen.to_int64() > mem_len.to_int64() {\n"
       "      return None\n"
       "    }\n"
       "    if clen > raw.length() - pos.val {\n"
       "      return None\n"
       "    }\n"
       "    let base = c * page_size\n"
       "    let p = pos.val\n"
       "    for k = 0; k < clen; k = k + 1 {\n"
       "      mem_buf[base + k] = raw[p + k]\n"
       "    }\n"
       "    pos.val = p + clen\n"
       "  }\n";
  // Emits the read of a count that has one acceptable value, fixed by the module. The array
  // allocated from it therefore cannot be larger than the module calls for.
  auto emit_count = [&](std::string_view name, size_t expected) {
    b << "  let " << name << " = match snap_read_i32(raw, pos) {\n";
    b << "    Some(v) => if v == " << expected << " { v } else { return None }\n";
    b << "    None => return None\n  }\n";
  };
  // Emits the reader for a list of integer rows, used for tables and element segments. A row
  // length is compared with the remaining bytes divided by 4, the size of an entry, so 10
  // remaining bytes allow at most 2 entries. Dividing avoids the overflow that multiplying the
  // length by 4 could cause.
  auto emit_int_rows = [&](std::string_view name, std::string_view count) {
    b << "  let " << name << " : FixedArray[FixedArray[Int]] = FixedArray::make(" << count
      << ", [])\n";
    b << "  for i = 0; i < " << count << "; i = i + 1 {\n";
    emit_read_let(b, "    ", "len");
    b << "    if len < 0 || len > (raw.length() - pos.val) / 4 {\n"
         "      return None\n"
         "    }\n"
         "    let row = FixedArray::make(len, 0)\n"
         "    for k = 0; k < len; k = k + 1 {\n"
         "      row[k] = match snap_read_i32(raw, pos) {\n"
         "        Some(v) => v\n"
         "        None => return None\n"
         "      }\n"
         "    }\n";
    b << "    " << name << "[i] = row\n  }\n";
  };
  emit_count("nt", plan.table_mins.size());
  emit_int_rows("tables", "nt");
  emit_count("nd", module.datas.size());
  b << "  let data_segs : FixedArray[Bytes] = FixedArray::make(nd, b\"\")\n"
       "  for i = 0; i < nd; i = i + 1 {\n";
  emit_read_let(b, "    ", "len");
  // Entries are single bytes here, so the length is compared with the remaining input directly,
  // without the division that integer rows need.
  b << "    if len < 0 || len > raw.length() - pos.val {\n"
       "      return None\n"
       "    }\n"
       "    let buf = FixedArray::make(len, b'\\x00')\n"
       "    let p = pos.val\n"
       "    for k = 0; k < len; k = k + 1 {\n"
       "      buf[k] = raw[p + k]\n"
       "    }\n"
       "    pos.val = p + len\n"
       "    data_segs[i] = Bytes::from_array(buf)\n"
       "  }\n";
  emit_count("ne", module.elems.size());
  emit_int_rows("elem_segs", "ne");
  for (size_t i = 0; i < ng; ++i) {
    std::string_view reader = "snap_read_i32";
    std::string_view value = "v";
    // Mirrors the writer's switch: the reader function must consume as many bytes as the writer
    // pushed for that type, and `value` turns the stored bits back into a float. A new value type
    // needs a case in both.
    switch (plan.global_types[i]) {
      case ValType::I32:
      case ValType::FuncRef:
      case ValType::ExternRef: break;
      case ValType::I64: reader = "snap_read_i64"; break;
      case ValType::F32: value = "Float::reinterpret_from_int(v)"; break;
      case ValType::F64:
        reader = "snap_read_i64";
        value = "v.reinterpret_as_double()";
        break;
      case ValType::V128: reader = "snap_read_v128"; break;
    }
    b << "  let g_" << i << " = match " << reader << "(raw, pos) {\n";
    b << "    Some(v) => " << value << "\n";
    b << "    None => return None\n  }\n";
  }
  // The decoded record passes through snapshot_fault as well, which catches what the parsing does
  // not test, such as table sizes and function indices. Its message is dropped, since a failed
  // decode is reported as None.
  b << "  let snap : Snapshot = {\n"
       "    mem_pages,\n"
       "    mem_data: Bytes::from_array(mem_buf),\n"
       "    tables,\n"
       "    data_segs,\n"
       "    elem_segs,\n";
  for (size_t i = 0; i < ng; ++i) b << "    g_" << i << ",\n";
  b << "  }\n"
       "  match snapshot_fault(snap) {\n"
       "    Some(_) => None\n"
       "    None => Some(snap)\n"
       "  }\n"
       "}\n\n";
}

// The facts of this module that every snapshot must keep: the counts, the
// memory's page count and byte length, the table sizes within their limits,
// and function references that name functions of the module.
void emit_snapshot_fault(StrBuilder& b, const wasm::WasmModule& module,
                         const plan::ModulePlan& plan, int32_t mem_min, int32_t mem_cap) {
  size_t nf = plan.funcs.size();
  // Decides whether the helper snap_func_refs_ok is emitted. It must be true in exactly the cases
  // where a call to it is written below: a module with element segments, or one with a funcref
  // table.
  bool uses_ref_check = !module.elems.empty();
  for (size_t i = 0; i < plan.table_mins.size() && i < plan.table_elem_types.size(); ++i) {
    uses_ref_check = uses_ref_check || plan.table_elem_types[i] == ValType::FuncRef;
  }
  b << "///|\nfn snapshot_fault(snap : Snapshot) -> String? {\n";
  b << "  if snap.mem_pages < " << mem_min << " || snap.mem_pages > " << mem_cap << " {\n"
    << "    return Some(\"memory page count outside the module's limits\")\n"
       "  }\n"
       "  if snap.mem_data.length() != snap.mem_pages * 65536 {\n"
       "    return Some(\"memory byte length is not its page count times 65536\")\n"
       "  }\n";
  // The counts are tested before the checks that follow, because those index snap.tables by the
  // module's table numbers.
  b << "  if snap.tables.length() != " << plan.table_mins.size() << " {\n"
    << "    return Some(\"table count differs from the module's\")\n  }\n";
  b << "  if snap.data_segs.length() != " << module.datas.size() << " {\n"
    << "    return Some(\"data segment count differs from the module's\")\n  }\n";
  b << "  if snap.elem_segs.length() != " << module.elems.size() << " {\n"
    << "    return Some(\"element segment count differs from the module's\")\n  }\n";
  for (size_t i = 0; i < plan.table_mins.size(); ++i) {
    // A negative maximum means that none was declared. It is replaced by the largest Int, which no
    // length can exceed, so the upper test stays in the text but cannot fail.
    int32_t mx = plan.table_maxs[i] < 0 ? 0x7FFFFFFF : plan.table_maxs[i];
    b << "  if snap.tables[" << i << "].length() < " << plan.table_mins[i] << " || snap.tables[" << i
      << "].length() > " << mx << " {\n";
    b << "    return Some(\"table " << i << " size outside its limits\")\n  }\n";
    if (i < plan.table_elem_types.size() && plan.table_elem_types[i] == ValType::FuncRef) {
      b << "  if !snap_func_refs_ok(snap.tables[" << i << "]) {\n";
      b << "    return Some(\"table " << i << " holds an entry that names no function\")\n  }\n";
    }
  }
  if (!module.elems.empty()) {
    b << "  for i = 0; i < snap.elem_segs.length(); i = i + 1 {\n"
         "    if !snap_func_refs_ok(snap.elem_segs[i]) {\n"
         "      return Some(\"an element segment holds an entry that names no function\")\n"
         "    }\n"
         "  }\n";
  }
  for (size_t i = 0; i < plan.global_types.size(); ++i) {
    if (plan.global_types[i] != ValType::FuncRef) continue;
    // Accepted values run from -1, the null reference, to the last function index: with 12
    // functions, -1 to 11.
    b << "  if snap.g_" << i << " < -1 || snap.g_" << i << " >= " << nf << " {\n";
    b << "    return Some(\"global " << i << " names no function\")\n  }\n";
  }
  b << "  None\n}\n";
  if (!uses_ref_check) return;
  b << "\n///|\nfn snap_func_refs_ok(row : FixedArray[Int]) -> Bool {\n"
       "  for k = 0; k < row.length(); k = k + 1 {\n";
  // The same range as for funcref globals, applied to each entry of a row. An empty row passes.
  b << "    if row[k] < -1 || row[k] >= " << nf << " {\n";
  b << "      return false\n"
       "    }\n"
       "  }\n"
       "  true\n"
       "}\n";
}

}  // namespace

// Mixes whole 32-bit words, not single bytes, so the result differs from a byte-wise FNV-1a of the
// same data. The order of the folds is part of the result, and changing it makes existing
// snapshots unreadable. Memory limits and table sizes are not mixed in; snapshot_fault checks
// those.
int32_t snapshot_schema_hash(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  uint32_t h = 0x811c9dc5u;
  // Unsigned arithmetic makes the multiplication wrap modulo 2^32, which signed overflow would not
  // guarantee.
  auto fold = [&h](uint32_t x) { h = (h ^ x) * 16777619u; };
  fold(static_cast<uint32_t>(plan.global_types.size()));
  for (ValType t : plan.global_types) fold(schema_code(t));
  fold(static_cast<uint32_t>(plan.table_mins.size()));
  fold(static_cast<uint32_t>(module.datas.size()));
  fold(static_cast<uint32_t>(module.elems.size()));
  // The writer pushes the hash as a signed word, so values from 2^31 upward appear negative in the
  // generated text: 0xffffffff would be -1.
  return static_cast<int32_t>(h);
}

std::string emit_rt_runtime(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  std::string initial;
  initial.reserve(8192);
  StrBuilder b(std::move(initial));
  emit_records(b, plan);
  emit_constructor(b, module, plan);
  b << embedded::emit_table_ops_mbt;
  emit_snapshot_record(b, plan);
  b << embedded::emit_clone_arrays_mbt;
  emit_snapshot_restore(b, plan);

  // The page counts a snapshot may have: a memory never shrinks below its
  // declared minimum, and never grows past its maximum or what the runtime
  // can hold.
  int32_t mem_min = plan.has_memory ? plan.mem_min : 0;
  // Without a memory both limits stay 0, so a snapshot must then have zero pages and no memory
  // bytes.
  int32_t mem_cap = 0;
  if (plan.has_memory) {
    mem_cap = (plan.mem_max < 0 || plan.mem_max > plan::kMaxRuntimePages) ? plan::kMaxRuntimePages
                                                                            : plan.mem_max;
  }
  // Computed once and handed to the codec, so the writer and the reader cannot disagree on it. The
  // page limits are likewise shared by the reader and snapshot_fault.
  int32_t hash = snapshot_schema_hash(module, plan);
  emit_codec(b, module, plan, hash, mem_min, mem_cap);
  emit_snapshot_fault(b, module, plan, mem_min, mem_cap);
  return b.take();
}

}  // namespace corvane::emit
