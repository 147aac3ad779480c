// Golden texts of the emitted files for hand-built modules and plans.
#include <gtest/gtest.h>

#include <string>

#include "emit/emit.h"
#include "records.h"

namespace corvane::emit {
namespace {

using namespace testing;
using wasm::ElemMode;
using wasm::DataMode;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search resumes one character after a hit, so overlapping occurrences count as well: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lines of `text` from the one equal to `first` up to and including the
// next line equal to `last`.
std::string item(const std::string& text, const std::string& first, const std::string& last = "}") {
  size_t begin = text.find(first + "\n");
  // A missing item comes back as a marker text, so the comparison in the test fails and shows
  // which line was searched for.
  if (begin == std::string::npos) return "<missing " + first + ">";
  size_t end = text.find("\n" + last + "\n", begin);
  if (end == std::string::npos) return "<unterminated " + first + ">";
  // end is the newline before `last`. Adding last.size() + 2 takes in that newline, `last` itself
  // and the newline after it.
  return text.substr(begin, end + last.size() + 2 - begin);
}

// Chunk numbers are padded to three digits and simply grow beyond that, so 1000 is not cut. Hex
// words have eight lowercase digits, with leading zeros.
TEST(Literals, ChunkNamesHexWordsAndByteStrings) {
  EXPECT_EQ(chunk_pkg_name(0), "chunk_000");
  EXPECT_EQ(chunk_pkg_name(7), "chunk_007");
  EXPECT_EQ(chunk_pkg_name(42), "chunk_042");
  EXPECT_EQ(chunk_pkg_name(123), "chunk_123");
  EXPECT_EQ(chunk_pkg_name(1000), "chunk_1000");
  EXPECT_EQ(eval_const_hex32_u32(255), "0x000000ff");
  EXPECT_EQ(eval_const_hex32_u32(0), "0x00000000");
  EXPECT_EQ(eval_const_hex32_u32(0xDEADBEEF), "0xdeadbeef");
  const uint8_t bytes[] = {0x00, 0x41, 0x0a, 0xff};
  // The numbers are a start and a length: (1, 2) takes 41 0a out of the four bytes. Printable
  // bytes are written in hex too, so 0x41 does not become the letter A.
  EXPECT_EQ(emit_bytes_literal_slice(bytes, 1, 2), "b\"\\x41\\x0a\"");
  EXPECT_EQ(emit_bytes_literal_slice(bytes, 0, 0), "b\"\"");
}

// The two quotings agree on ASCII up to 0x7e and differ after it. JSON keeps valid UTF-8 as it is,
// while the comment form escapes DEL and the non-ASCII characters, so that U+2028, for one, cannot
// break a comment line. A lone surrogate is escaped in both, and an invalid byte becomes U+FFFD.
TEST(Literals, QuotedNames) {
  struct Case {
    std::string in, json, comment;
  } cases[] = {
      {"env", "\"env\"", "\"env\""},
      {"", "\"\"", "\"\""},
      {"a\"b", "\"a\\\"b\"", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\"", "\"a\\\\b\""},
      {"l\nf\r\t", "\"l\\nf\\r\\t\"", "\"l\\nf\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\"", "\"\\u007f\""},
      // e-acute, line separator U+2028, U+1F600, and a lone surrogate U+D800.
      {"\xc3\xa9", "\"\xc3\xa9\"", "\"\\u00e9\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\"", "\"\\u2028\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
      {"\xed\xa0\x80", "\"\\ud800\"", "\"\\ud800\""},
      {"\xff", "\"\\ufffd\"", "\"\\ufffd\""},
  };
  // For U+1F600 the comment form needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
  // bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
  for (const Case& c : cases) {
    EXPECT_EQ(json_escape_str(c.in), c.json) << c.in;
    EXPECT_EQ(mbt_comment_quote(c.in), c.comment) << c.in;
  }
}

// The numbers are pinned because the hash is written into a serialized snapshot and compared when
// one is read. A different hash for the same shape would turn away snapshots written earlier.
TEST(SchemaHash, ValuesOfSmallShapes) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  EXPECT_EQ(snapshot_schema_hash(module, plan), 1268118805);
  // From here to the element segment, one thing at a time is added to the empty shape and then
  // taken away again, so that each kind of content is seen to change the hash.
  plan.global_types = {ValType::I32};
  EXPECT_EQ(snapshot_schema_hash(module, plan), 462800733);
  plan.global_types = {};
  plan.table_mins = {0};
  EXPECT_EQ(snapshot_schema_hash(module, plan), 212812234);
  plan.table_mins = {};
  module.datas.resize(1);
  EXPECT_EQ(snapshot_schema_hash(module, plan), 630422188);
  module.datas.clear();
  module.elems.resize(1);
  EXPECT_EQ(snapshot_schema_hash(module, plan), 1251341186);
  // The element segment added above is still there. This shape therefore has one table, one data
  // segment, one element segment and seven globals, one for each value type listed. Its hash is
  // negative, which shows that the value is a signed 32-bit one.
  module.datas.resize(1);
  plan.table_mins = {0};
  plan.table_maxs = {-1};
  plan.table_elem_types = {ValType::FuncRef};
  plan.global_types = {ValType::I32, ValType::I64,     ValType::F32,      ValType::F64,
                       ValType::V128, ValType::FuncRef, ValType::ExternRef};
  EXPECT_EQ(snapshot_schema_hash(module, plan), -2039916739);
  std::string rt = emit_rt_runtime(module, plan);
  // The hash stands in the runtime text twice: where the writer pushes it and where the reader
  // compares it.
  EXPECT_EQ(count_of(rt, "-2039916739"), 2u);
}

// A module with one import, two defined functions (one dead), a global of
// each kind of value and one table, as the planner would describe it.
struct Sample {
  wasm::WasmModule module;
  plan::ModulePlan plan;
  Sample() {
    plan = empty_plan();
    // The two signatures differ in everything: the first takes i32 and i64 and returns f32, the
    // second takes and returns nothing.
    plan.sigs = {sig({ValType::I32, ValType::I64}, {ValType::F32}), sig({})};
    plan.type_sig = {0, 1};
    // The import and f_1 fill slots 0 and 1 of signature 0. The dead f_2 is the only function of
    // signature 1 and has slot -1, so that signature counts no slots.
    plan.sig_counts = {2, 0};
    plan.funcs = {import_fn(0, 0, 0, "env_f", "env", "f"), defined_fn(1, 0, 1, 0), defined_fn(2, 1, -1, -2)};
    plan.import_func_count = 1;
    // The numbering leaves out the import, so 0 means f_1.
    plan.live_defined = {0};
    plan.chunk_count = 1;
    plan.global_types = {ValType::I32, ValType::V128};
    plan.has_memory = true;
    plan.mem_min = 1;
    plan.mem_max = 65536;
    plan.table_elem_types = {ValType::FuncRef};
    plan.table_mins = {3};
    plan.table_maxs = {-1};
    module.globals.resize(2);
    module.globals[0].type = ValType::I32;
    module.globals[0].init = i32c(-5);
    module.globals[1].type = ValType::V128;
    // The sixteen bytes are four little-endian 32-bit lanes with the values 1, 2, 3 and 4.
    module.globals[1].init = v128c({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
    module.datas.resize(2);
    module.elems.resize(1);
  }
};

TEST(RuntimeFile, RecordsAndConstructor) {
  Sample s;
  s.plan.global_types = {ValType::I32, ValType::V128};
  std::string rt = emit_rt_runtime(s.module, s.plan);
  // Searching backwards from position 0 can match only at the very start, so this is a test of the
  // file's first lines.
  EXPECT_EQ(rt.rfind("///|\npub const MEM_SHARED : Bool = false\n\n///|\npub(all) struct Host {\n", 0), 0u);
  // The runtime comes first in the field's function type, followed by the parameters of signature
  // 0 in order.
  EXPECT_EQ(item(rt, "pub(all) struct Host {"),
            "pub(all) struct Host {\n"
            "  // import: \"env\".\"f\"\n"
            "  env_f : (Runtime, Int, Int64) -> Float\n"
            "}\n");
  // The stub's closure takes as many parameters as the field's type, since it must fit the record,
  // and aborts with the import's identifier when it is called.
  EXPECT_EQ(item(rt, "pub fn Host::stub() -> Host {"),
            "pub fn Host::stub() -> Host {\n"
            "  {\n"
            "    env_f: fn(_rt, _p0, _p1) { abort(\"unimplemented import: env_f\") },\n"
            "  }\n"
            "}\n");
  // With no overridden function the record gets a placeholder field, which Overrides::none() then
  // has to fill.
  EXPECT_EQ(item(rt, "pub(all) struct Overrides {"), "pub(all) struct Overrides {\n  _unused : Int\n}\n");
  EXPECT_EQ(item(rt, "pub fn Overrides::none() -> Overrides {"),
            "pub fn Overrides::none() -> Overrides {\n  {\n    _unused: 0,\n  }\n}\n");
  // Globals become fields numbered as in the plan, and there is one function array for each
  // signature, even for signature 1, which has no slots.
  EXPECT_EQ(item(rt, "pub(all) struct Runtime {"),
            "pub(all) struct Runtime {\n"
            "  mem : Memory\n"
            "  host : Host\n"
            "  tables : FixedArray[FixedArray[Int]]\n"
            "  table_maxs : FixedArray[Int]\n"
            "  data_segs : FixedArray[Bytes]\n"
            "  elem_segs : FixedArray[FixedArray[Int]]\n"
            "  func_packed : FixedArray[Int]\n"
            "  mut g_0 : Int\n"
            "  mut g_1 : V128\n"
            "  fn_sig_0 : FixedArray[(Runtime, Int, Int64) -> Float]\n"
            "  fn_sig_1 : FixedArray[(Runtime) -> Unit]\n"
            "}\n");
  // The sizes come from the plan and the module: a table of 3 entries, 2 data segments, 1 element
  // segment, 3 entries of func_packed for the three functions, and 2 and 0 slots for the two
  // signatures. Tables and func_packed start as -1. Globals start at zero although the sample has
  // initializers, because the registration code of the boot files assigns those.
  EXPECT_EQ(item(rt, "pub fn Runtime::new(host : Host) -> Runtime {"),
            "pub fn Runtime::new(host : Host) -> Runtime {\n"
            "  let tables : FixedArray[FixedArray[Int]] = [\n"
            "    FixedArray::make(3, -1),\n"
            "  ]\n"
            "  let table_maxs : FixedArray[Int] = [\n"
            "    -1,\n"
            "  ]\n"
            "  let data_segs : FixedArray[Bytes] = FixedArray::make(2, b\"\")\n"
            "  let elem_segs : FixedArray[FixedArray[Int]] = FixedArray::make(1, [])\n"
            "  {\n"
            "    mem: Memory::new(1, 65536),\n"
            "    host,\n"
            "    tables,\n"
            "    table_maxs,\n"
            "    data_segs,\n"
            "    elem_segs,\n"
            "    func_packed: FixedArray::make(3, -1),\n"
            "    g_0: 0,\n"
            "    g_1: @simd.i32x4_const(0, 0, 0, 0),\n"
            "    fn_sig_0: FixedArray::make(2, fn(_rt, _p0, _p1) { abort(\"uninitialized func sig 0\") }),\n"
            "    fn_sig_1: FixedArray::make(0, fn(_rt) { abort(\"uninitialized func sig 1\") }),\n"
            "  }\n"
            "}\n");
  // Only the V128 pair of the codec: no 64-bit global.
  EXPECT_TRUE(contains(rt, "fn snap_push_v128("));
  EXPECT_FALSE(contains(rt, "fn snap_push_i64("));
}

// The order of the items is fixed, and the test walks through their heads from the top of the file
// down.
TEST(RuntimeFile, ItemOrderAndSeparators) {
  Sample s;
  std::string rt = emit_rt_runtime(s.module, s.plan);
  const char* heads[] = {
      "pub const MEM_SHARED", "pub(all) struct Host {", "pub fn Host::stub()", "pub(all) struct Overrides {",
      "pub fn Overrides::none()", "pub(all) struct Runtime {", "pub fn Runtime::new(",
      "pub fn Runtime::table_get(", "pub fn Runtime::data_drop(", "pub(all) struct Snapshot {",
      "fn clone_int_arrays(", "fn clone_bytes_array(", "pub fn Runtime::snapshot(", "pub fn Runtime::restore(",
      "fn snap_push_i32(", "fn snap_read_i32(", "pub fn Snapshot::to_bytes(", "pub fn Snapshot::from_bytes(",
  };
  size_t last = 0;
  for (const char* h : heads) {
    // The separator line is part of the search text, so a mention of the same name inside a body
    // is not taken for the item.
    size_t at = rt.find(std::string("///|\n") + h);
    ASSERT_NE(at, std::string::npos) << h;
    // The first head is found at position 0, where last is 0 as well; without the + 1 the strict
    // comparison would fail for it.
    EXPECT_GT(at + 1, last) << h;
    last = at;
  }
  // The fixed texts join their successors without an empty line.
  EXPECT_TRUE(contains(rt, "  self.data_segs[didx] = b\"\"\n}\n///|\npub(all) struct Snapshot {"));
  EXPECT_TRUE(contains(rt, "  out\n}\n///|\npub fn Runtime::snapshot("));
  // Every item starts with its separator line; nothing else does.
  EXPECT_EQ(rt.back(), '\n');
  // Three newlines in a row would be two empty lines, which the layout does not have anywhere.
  EXPECT_FALSE(contains(rt, "\n\n\n"));
}

TEST(RuntimeFile, HostCommentsEscapeNames) {
  Sample s;
  // Left as it is, the newline in this name would end the comment, and the brace after it would
  // then stand in the record as code.
  s.plan.funcs[0].import_ref = std::make_pair(std::string("e\"nv"), std::string("f\n}x\xe2\x80\xa8"));
  std::string rt = emit_rt_runtime(s.module, s.plan);
  EXPECT_TRUE(contains(rt, "  // import: \"e\\\"nv\".\"f\\n}x\\u2028\"\n  env_f : "));
}

TEST(RuntimeFile, SnapshotCodecLines) {
  Sample s;
  // These types travel as words of their size: f32 and funcref through the 32-bit pair, f64
  // through the 64-bit one. The i64 helpers are therefore needed without any i64 global, and the
  // V128 pair is left out.
  s.plan.global_types = {ValType::F32, ValType::F64, ValType::FuncRef};
  std::string rt = emit_rt_runtime(s.module, s.plan);
  EXPECT_TRUE(contains(rt, "fn snap_push_i64("));
  EXPECT_FALSE(contains(rt, "fn snap_push_v128("));
  EXPECT_TRUE(contains(rt, "  snap_push_i32(out, self.g_0.reinterpret_as_int())\n"
                           "  snap_push_i64(out, self.g_1.reinterpret_as_int64())\n"
                           "  snap_push_i32(out, self.g_2)\n"
                           "  Bytes::from_array(out)\n"));
  EXPECT_TRUE(contains(rt, "  let g_0 = match snap_read_i32(raw, pos) {\n"
                           "    Some(v) => Float::reinterpret_from_int(v)\n"
                           "    None => return None\n"
                           "  }\n"
                           "  let g_1 = match snap_read_i64(raw, pos) {\n"
                           "    Some(v) => v.reinterpret_as_double()\n"
                           "    None => return None\n"
                           "  }\n"));
  // Counts read back from the bytes have to equal the module's own, otherwise the reader gives
  // None. The sample has one table and two data segments.
  EXPECT_TRUE(contains(rt, "  let nt = match snap_read_i32(raw, pos) {\n"
                           "    Some(v) => if v == 1 { v } else { return None }\n"));
  EXPECT_TRUE(contains(rt, "    Some(v) => if v == 2 { v } else { return None }\n"));
  // The page counts a snapshot may claim: from the minimum up to what the
  // runtime can hold.
  EXPECT_TRUE(contains(rt, "  if mem_pages < 1 || mem_pages > 32767 {\n"));
  EXPECT_TRUE(contains(rt, "  let out : Array[Byte] = Array::new(capacity=256)\n"));
  // A funcref global holds -1 for null or a function index, and the sample has three functions, so
  // 0 to 2 are the valid indices.
  EXPECT_TRUE(contains(rt, "  if snap.g_2 < -1 || snap.g_2 >= 3 {\n"));
}

// With nothing in the module, the records keep a placeholder field and the lists are empty, so the
// generated text remains complete.
TEST(RuntimeFile, ModuleWithoutAnything) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  std::string rt = emit_rt_runtime(module, plan);
  EXPECT_TRUE(contains(rt, "pub(all) struct Host {\n  _unused : Int\n}\n"));
  EXPECT_TRUE(contains(rt, "  let tables : FixedArray[FixedArray[Int]] = [\n  ]\n"));
  EXPECT_TRUE(contains(rt, "    mem: Memory::new(0, 0),\n"));
  // This is the hash that the schema test gives for the empty shape; the reader below must compare
  // with the same number.
  EXPECT_TRUE(contains(rt, "  snap_push_i32(out, 1268118805)\n"));
  EXPECT_TRUE(contains(rt, "    Some(h) => if h != 1268118805 { return None }\n"));
  // Without a memory the lower and the upper bound are both 0, so a snapshot may claim no pages at
  // all.
  EXPECT_TRUE(contains(rt, "  if mem_pages < 0 || mem_pages > 0 {\n"));
  // Helpers appear only when something uses them: there is no 64-bit value here, and no table or
  // global that could hold a function reference.
  EXPECT_FALSE(contains(rt, "snap_push_i64"));
  EXPECT_FALSE(contains(rt, "snap_func_refs_ok"));
}

// The accessor tests cut the text at position 484 to skip this head, so a change in its length has
// to be carried over to them as well.
TEST(BootModule, FixedHeadIs484Characters) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  BootFiles boot = emit_boot_files(module, plan);
  EXPECT_EQ(boot.module_mbt.size(), 484u);
  EXPECT_EQ(boot.module_mbt.substr(0, 30), "///|\npub(all) struct Module {\n");
  EXPECT_EQ(boot.module_mbt.substr(boot.module_mbt.size() - 26), "  self.rt.restore(snap)\n}\n");
  EXPECT_EQ(boot.moon_pkg, "import {\n  \"corvane/gen/rt\" @rt,\n}\n");
  // Parameters the body has no use for are passed to ignore. apply_overrides is called even when
  // there is nothing to override, so register_all has the same frame for the empty module as for a
  // full one.
  EXPECT_EQ(boot.register_mbt,
            "///|\n"
            "fn apply_overrides(rt : @rt.Runtime, overrides : @rt.Overrides) -> Unit {\n"
            "  ignore(rt)\n"
            "  ignore(overrides)\n"
            "}\n"
            "\n"
            "///|\n"
            "fn register_all(rt : @rt.Runtime, data_bin : Bytes, overrides : @rt.Overrides) -> Unit {\n"
            "  ignore(data_bin)\n"
            "  apply_overrides(rt, overrides)\n"
            "}\n");
  EXPECT_FALSE(boot.data_bin.has_value());
}

// Characters an identifier cannot hold become underscores, and a name already in use gets a
// number. snapshot and new are taken from the start, so they are numbered at once. Names that
// begin with a capital or a digit, and keywords such as type, get the prefix w_; an empty name
// becomes item. A table export uses up its name without getting an accessor: t-x is a table, and
// the function t.x therefore becomes t_x_1.
TEST(BootModule, AccessorNames) {
  struct Case {
    std::vector<std::pair<std::string, int32_t>> exports;  // name, kind
    std::vector<std::string> names;
  } cases[] = {
      {{{"a-b", 0}, {"a.b", 0}, {"a b", 0}}, {"a_b", "a_b_1", "a_b_2"}},
      {{{"snapshot", 0}, {"new", 0}}, {"snapshot_1", "new_1"}},
      {{{"run-main", 0}, {"Main", 0}, {"2d", 0}, {"type", 0}, {"", 0}},
       {"run_main", "w_Main", "w_2d", "w_type", "item"}},
      {{{"t-x", 1}, {"t.x", 0}}, {"t_x_1"}},
      // A suffixed name is never handed out twice.
      {{{"a-b", 0}, {"a.b", 0}, {"a_b_1", 0}}, {"a_b", "a_b_1", "a_b_1_1"}},
  };
  for (const Case& c : cases) {
    wasm::WasmModule module;
    plan::ModulePlan plan = empty_plan();
    plan.sigs = {sig({})};
    plan.sig_counts = {1};
    plan.funcs = {defined_fn(0, 0, 0, 0)};
    // The exports all point at index 0, since only the chosen names matter here.
    for (const auto& [name, kind] : c.exports) module.exports.push_back({name, kind, 0});
    std::string text = emit_boot_files(module, plan).module_mbt;
    std::string got;
    // Starting at 484 leaves out the fixed head, so that only accessors are collected, in the
    // order in which they were written.
    for (size_t at = text.find("pub fn Module::", 484); at != std::string::npos;
         at = text.find("pub fn Module::", at + 1)) {
      // "pub fn Module::" has 15 characters; the name begins after them and ends before the
      // opening parenthesis.
      size_t begin = at + 15;
      if (!got.empty()) got += " ";
      got += text.substr(begin, text.find('(', begin) - begin);
    }
    std::string want;
    for (const std::string& n : c.names) want += (want.empty() ? "" : " ") + n;
    EXPECT_EQ(got, want) << c.exports.front().first;
  }
}

TEST(BootModule, AccessorTexts) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  plan.sigs = {sig({}), sig({}, {ValType::I32, ValType::F32}), sig({ValType::I32, ValType::F64}, {ValType::I64})};
  plan.sig_counts = {4, 1, 6};
  // Index, signature and slot differ on purpose, so that mixing them up would show. mix is
  // function 0 with signature 2 and slot 5, and its accessor has to call fn_sig_2[5].
  plan.funcs = {defined_fn(0, 2, 5, 0), defined_fn(1, 0, 3, 0), defined_fn(2, 1, 0, 0)};
  plan.global_types = {ValType::I32, ValType::ExternRef};
  // The second number is the export kind of the wasm format: 0 function, 1 table, 2 memory, 3
  // global. The table comes last and adds no text, so the comparison to the end of the file also
  // proves that it has no accessor.
  module.exports = {{"mix", 0, 0}, {"run", 0, 1}, {"pair", 0, 2}, {"memory", 2, 0}, {"g", 3, 1}, {"tab", 1, 0}};
  std::string text = emit_boot_files(module, plan).module_mbt;
  // Accessors call through the slot and not the chunk's function by name. An override written into
  // that slot is therefore what a caller of the export gets. Several results come back as a tuple,
  // and none as Unit.
  EXPECT_EQ(text.substr(484),
            "\n///|\npub fn Module::mix(self : Module, p_0 : Int, p_1 : Double) -> Int64 {\n"
            "  (self.rt.fn_sig_2[5])(self.rt, p_0, p_1)\n}\n"
            "\n///|\npub fn Module::run(self : Module) -> Unit {\n"
            "  (self.rt.fn_sig_0[3])(self.rt)\n}\n"
            "\n///|\npub fn Module::pair(self : Module) -> (Int, Float) {\n"
            "  (self.rt.fn_sig_1[0])(self.rt)\n}\n"
            "\n///|\npub fn Module::memory(self : Module) -> @rt.Memory {\n  self.rt.mem\n}\n"
            "\n///|\npub fn Module::g(self : Module) -> Int {\n  self.rt.g_1\n}\n");
}

TEST(BootRegister, SmallModuleRegistersEachFunction) {
  Sample s;
  s.plan.sigs.push_back(sig({ValType::I32, ValType::I32}));
  s.plan.sig_counts.push_back(1);
  // Chunk -3 marks an override whose body was dropped. The function still has slot 0 of signature
  // 2, which has to be filled with something.
  s.plan.funcs.push_back(defined_fn(3, 2, 0, -3));
  s.plan.funcs.back().override_ident = "blit";
  s.plan.funcs[1].override_ident = "f1";
  // Without globals, data and elements, register_all contains only what concerns functions.
  s.module.globals.clear();
  s.module.datas.clear();
  s.module.elems.clear();
  // The emitter writes the start call as it is given. f_1 has parameters, which check_emit_inputs
  // would refuse, but this test does not go through that check.
  s.module.start = 1;
  BootFiles boot = emit_boot_files(s.module, s.plan);
  // A packed entry is signature * 1048576 + slot, so function 3 with signature 2 and slot 0 gives
  // 2097152. The dead f_2 has no line. The dropped override gets a closure that aborts until
  // apply_overrides puts a real function into its slot. The start call comes last and goes through
  // the slot, so it runs after the overrides are in place and reaches an overriding function.
  EXPECT_EQ(boot.register_mbt,
            "///|\n"
            "fn register_funcs_0(rt : @rt.Runtime) -> Unit {\n"
            "  rt.func_packed[0] = 0\n"
            "  rt.fn_sig_0[0] = rt.host.env_f\n"
            "  rt.func_packed[1] = 1\n"
            "  rt.fn_sig_0[1] = @chunk_000.f_1\n"
            "  rt.func_packed[3] = 2097152\n"
            "  rt.fn_sig_2[0] = fn(_rt, _p0, _p1) { abort(\"unimplemented override: blit\") }\n"
            "}\n"
            "\n"
            "///|\n"
            "fn apply_overrides(rt : @rt.Runtime, overrides : @rt.Overrides) -> Unit {\n"
            "  match overrides.f1 {\n"
            "    Some(f) => rt.fn_sig_0[1] = f\n"
            "    None => ()\n"
            "  }\n"
            "  match overrides.blit {\n"
            "    Some(f) => rt.fn_sig_2[0] = f\n"
            "    None => ()\n"
            "  }\n"
            "}\n"
            "\n"
            "///|\n"
            "fn register_all(rt : @rt.Runtime, data_bin : Bytes, overrides : @rt.Overrides) -> Unit {\n"
            "  ignore(data_bin)\n"
            "  register_funcs_0(rt)\n"
            "  apply_overrides(rt, overrides)\n"
            "  (rt.fn_sig_0[1])(rt)\n"
            "}\n");
  EXPECT_EQ(boot.moon_pkg, "import {\n  \"corvane/gen/rt\" @rt,\n  \"corvane/gen/chunk_000\" @chunk_000,\n}\n");
}

// A plan of n functions: import 0, then defined functions in two chunks,
// with one dead function at index 2.
plan::ModulePlan many_funcs(size_t n) {
  plan::ModulePlan plan = empty_plan();
  plan.sigs = {sig({}), sig({}), sig({}), sig({})};
  // Slots of signature 0 equal the function index, so n of them are enough; signature 3 needs six
  // because its one function sits in slot 5.
  plan.sig_counts = {static_cast<int32_t>(n), 0, 0, 6};
  plan.funcs.push_back(import_fn(0, 0, 0, "env_f"));
  plan.import_func_count = 1;
  plan.chunk_count = 2;
  for (size_t i = 1; i < n; ++i) {
    int32_t idx = static_cast<int32_t>(i);
    // Even indices go to chunk 0 and odd ones to chunk 1, so both chunks have functions to
    // register.
    plan.funcs.push_back(i == 2 ? defined_fn(idx, 0, -1, -2) : defined_fn(idx, 0, idx, i % 2 == 0 ? 0 : 1));
  }
  // Function 3 moves to another signature, which gives a packed value with two nonzero parts: 3 *
  // 1048576 + 5 = 3145733. The plan therefore needs at least four functions.
  plan.funcs[3].sig = 3;
  plan.funcs[3].slot = 5;
  return plan;
}

// Up to 63 functions are registered line by line. From 64 on, the packed values come from byte
// literals, the imports are assigned directly and each chunk registers its own functions.
TEST(BootRegister, ChunkRegistrationFromSixtyFourFunctions) {
  wasm::WasmModule module;
  std::string reg63 = emit_boot_files(module, many_funcs(63)).register_mbt;
  EXPECT_TRUE(contains(reg63, "fn register_funcs_0(rt : @rt.Runtime) -> Unit {\n"));
  EXPECT_TRUE(contains(reg63, "  rt.func_packed[3] = 3145733\n"));
  // The dead function needs no line here, because func_packed is created with -1 in its entries.
  EXPECT_FALSE(contains(reg63, "rt.func_packed[2]"));
  EXPECT_FALSE(contains(reg63, "register_chunk"));

  std::string reg64 = emit_boot_files(module, many_funcs(64)).register_mbt;
  EXPECT_FALSE(contains(reg64, "register_funcs_"));
  // Entries are written as four little-endian bytes. Function 3 has 3145733 = 0x00300005 and
  // appears as 05 00 30 00, and the dead function's -1 as four ff bytes, since the literal cannot
  // leave an entry out.
  std::string body = item(reg64, "fn register_imports_and_packed(rt : @rt.Runtime) -> Unit {");
  EXPECT_EQ(count_of(body, "init_func_packed_bytes"), 1u);
  // Import 0 (sig 0 slot 0), function 1 (slot 1), dead function 2, and
  // function 3 (sig 3 slot 5).
  EXPECT_TRUE(contains(body, "  rt.init_func_packed_bytes(0, b\"\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00"
                             "\\xff\\xff\\xff\\xff\\x05\\x00\\x30\\x00"));
  size_t lit = body.find("b\"");
  // An entry has 4 bytes and a byte is written with 4 characters, as in \x00, which makes 16
  // characters for each of the 64 functions. The + 2 steps over the b and the opening quote.
  EXPECT_EQ(body.find('"', lit + 2) - lit - 2, 64u * 16u);
  EXPECT_TRUE(contains(body, "\")\n  rt.fn_sig_0[0] = rt.host.env_f\n  @chunk_000.register_chunk(rt)\n"
                             "  @chunk_001.register_chunk(rt)\n}\n"));
  EXPECT_TRUE(contains(reg64, "  ignore(data_bin)\n  register_imports_and_packed(rt)\n"));

  // One literal holds at most 512 entries. With 513 functions a second call starts at index 512
  // and carries a single entry, 512 = 0x200, as the bytes 00 02 00 00.
  std::string reg513 = emit_boot_files(module, many_funcs(513)).register_mbt;
  EXPECT_EQ(count_of(reg513, "init_func_packed_bytes"), 2u);
  EXPECT_TRUE(contains(reg513, "  rt.init_func_packed_bytes(512, b\"\\x00\\x02\\x00\\x00\")\n"));
}

TEST(BootRegister, GlobalInitialValues) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  // The one imported global is g_0, so the first global of the module itself becomes g_1. No
  // initial value is written for the import.
  plan.import_global_count = 1;
  plan.global_types = {ValType::I32};
  // One initializer for each form the emitter knows. Floats are written through their bits, which
  // keeps the exact value: 0xBF800000 is -1.0, and read as a signed word it is -1082130432. A null
  // reference becomes -1, a function reference its index, and an empty initializer the zero of its
  // type.
  struct Init {
    ValType type;
    wasm::InstrList init;
  } inits[] = {
      {ValType::I32, i32c(-5)},
      {ValType::I64, i64c(7)},
      {ValType::F32, f32c(0xBF800000u)},
      {ValType::F64, f64c(0x3FF0000000000000ull)},
      {ValType::V128, v128c({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})},
      {ValType::FuncRef, one(wasm::Instr::RefNull, 0, 0, static_cast<uint8_t>(ValType::FuncRef))},
      {ValType::I32, one(wasm::Instr::GlobalGet, 0)},
      {ValType::FuncRef, one(wasm::Instr::RefFunc, 4)},
      {ValType::I64, wasm::InstrList{}},
  };
  // The type goes into the module and into the plan, whose list already starts with the import, so
  // the two lists are shifted by one.
  for (Init& in : inits) {
    module.globals.push_back({in.type, false, in.init});
    plan.global_types.push_back(in.type);
  }
  BootFiles boot = emit_boot_files(module, plan);
  EXPECT_TRUE(contains(boot.register_mbt,
                       "  apply_overrides(rt, overrides)\n"
                       "  rt.g_1 = -5\n"
                       "  rt.g_2 = 7L\n"
                       "  rt.g_3 = Float::reinterpret_from_int(-1082130432)\n"
                       "  rt.g_4 = (4607182418800017408L).reinterpret_as_double()\n"
                       "  rt.g_5 = @simd.i32x4_const(0x00000001, 0x00000002, 0x00000003, 0x00000004)\n"
                       "  rt.g_6 = -1\n"
                       "  rt.g_7 = rt.g_0\n"
                       "  rt.g_8 = 4\n"
                       "  rt.g_9 = 0L\n"
                       "}\n"));
  // The package file names the simd package because a V128 initializer writes a vector constant. A
  // V128 type in the plan alone does not bring it in: the sample without its globals gets the
  // plain import list.
  EXPECT_EQ(boot.moon_pkg,
            "import {\n"
            "  \"corvane/gen/rt\" @rt,\n"
            "  \"moonbitlang/core/simd\" @simd,\n"
            "}\n"
            "\n"
            "options(\n"
            "  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n"
            ")\n"
            "\n"
            "warnings = \"-alert_experimental\"\n");
}

wasm::ElemSeg active_elem(int32_t table, wasm::InstrList offset, size_t count, int32_t first = 0) {
  wasm::ElemSeg seg;
  seg.mode.kind = ElemMode::Active;
  seg.mode.table = table;
  seg.mode.offset = std::move(offset);
  // The entries repeat first, first + 1 and first + 2, so a segment of any length uses three
  // function indices. With first = 5 they are 5, 6, 7, 5 and so on.
  for (size_t k = 0; k < count; ++k) seg.funcs.push_back(first + static_cast<int32_t>(k % 3));
  return seg;
}

// Covers each way to place a segment: single writes up to 63 entries, byte literals from 64 on, an
// offset read from a global, and segments that are kept or emit nothing.
TEST(BootRegister, ElementSegments) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  module.elems.push_back(active_elem(0, i32c(2), 3, 5));
  module.elems.push_back(active_elem(1, i32c(0), 63));
  module.elems.push_back(active_elem(0, i32c(0), 64));
  // Literals hold 512 entries, so 1025 entries at offset 10 need three calls, at 10, 522 and 1034.
  // With the one call for the segment of 64 this makes the four counted below.
  module.elems.push_back(active_elem(0, i32c(10), 1025));
  module.elems.push_back(active_elem(0, one(wasm::Instr::GlobalGet, 0), 1, 7));
  wasm::ElemSeg passive;
  // A segment whose mode is left at its default is passive: it is stored in elem_segs under its
  // own index, and a null entry stays -1.
  passive.funcs = {4, -1};
  module.elems.push_back(passive);
  module.elems.push_back(wasm::ElemSeg{});
  wasm::ElemSeg declarative;
  // A declarative segment places nothing in a table and is not stored, so its only entry 9 must
  // not turn up in the text.
  declarative.mode.kind = ElemMode::Declarative;
  declarative.funcs = {9};
  module.elems.push_back(declarative);
  // The sizes are just enough: the longest segment ends at 10 + 1025 = 1035 and the one of table 1
  // at 63. Segments with a constant offset can thus be seen to fit, and they get no check at run
  // time.
  plan.table_mins = {1035, 63};
  std::string reg = emit_boot_files(module, plan).register_mbt;
  EXPECT_TRUE(contains(reg, "  apply_overrides(rt, overrides)\n"
                            "  rt.table_set(0, 2, 5)\n  rt.table_set(0, 3, 6)\n  rt.table_set(0, 4, 7)\n"
                            "  rt.table_set(1, 0, 0)\n"));
  EXPECT_EQ(count_of(reg, "rt.table_set(1, "), 63u);
  EXPECT_TRUE(contains(reg, "  rt.table_set(1, 62, 2)\n  rt.init_table_bytes(0, 0, b\"\\x00\\x00\\x00\\x00\\x01"));
  EXPECT_EQ(count_of(reg, "rt.init_table_bytes("), 4u);
  EXPECT_TRUE(contains(reg, "  rt.init_table_bytes(0, 10, b\""));
  EXPECT_TRUE(contains(reg, "  rt.init_table_bytes(0, 522, b\""));
  // Entry 1024 of a segment cycling 0, 1, 2 is 1.
  EXPECT_TRUE(contains(reg, "  rt.init_table_bytes(0, 1034, b\"\\x01\\x00\\x00\\x00\")\n"));
  // Only the segment placed by an imported global may not fit: it alone is
  // checked, by the one helper.
  EXPECT_TRUE(contains(reg, "  check_segment(rt.g_0, 1, rt.table_size(0), \"out of bounds table access\")\n"
                            "  rt.table_set(0, rt.g_0, 7)\n"
                            "  rt.elem_segs[5] = [4, -1]\n"
                            "  rt.elem_segs[6] = []\n}\n"));
  // One hit is the helper's definition and the other its single call.
  EXPECT_EQ(count_of(reg, "check_segment("), 2u);
  EXPECT_TRUE(contains(reg, "\n///|\nfn check_segment(offset : Int, len : Int, size : Int, trap : String) -> Unit {\n"));
  EXPECT_FALSE(contains(reg, "[9]"));
}

// A segment that is not active keeps the default mode, and the offset argument is then ignored.
wasm::DataSeg data_seg(bool active, int32_t offset, size_t len, uint8_t fill = 0xAB) {
  wasm::DataSeg seg;
  if (active) {
    seg.mode.kind = DataMode::Active;
    seg.mode.offset = i32c(offset);
  }
  seg.bytes.assign(len, fill);
  return seg;
}

// Inline data is cut into literals of at most 2048 bytes. The passive segments of 2048 and 2049
// bytes lie on either side of that limit: the first is one literal, and the second is copied into
// a buffer in two pieces. An empty passive segment is still stored, but an empty active one leaves
// no line.
TEST(BootRegister, InlineData) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  module.datas = {data_seg(true, 1024, 5000), data_seg(false, 0, 2048), data_seg(false, 0, 2049),
                  data_seg(false, 0, 0), data_seg(true, 7, 0)};
  plan.has_memory = true;
  plan.mem_min = 1;
  std::string reg = emit_boot_files(module, plan).register_mbt;
  // The three writes belong to the first segment: 5000 bytes are 2048 + 2048 + 904, at the
  // addresses 1024, 3072 and 5120.
  EXPECT_EQ(count_of(reg, "rt.mem.write_bytes("), 3u);
  // The segments share one fill byte, so slices of segment 0 serve as the expected text for the
  // others too.
  std::string b2048 = emit_bytes_literal_slice(module.datas[0].bytes.data(), 0, 2048);
  std::string b904 = emit_bytes_literal_slice(module.datas[0].bytes.data(), 0, 904);
  std::string b1 = emit_bytes_literal_slice(module.datas[0].bytes.data(), 0, 1);
  EXPECT_TRUE(contains(reg, "  rt.mem.write_bytes(1024, " + b2048 + ")\n  rt.mem.write_bytes(3072, " + b2048 +
                                ")\n  rt.mem.write_bytes(5120, " + b904 + ")\n  rt.data_segs[1] = " + b2048 +
                                "\n  {\n    let buf = FixedArray::make(2049, b'\\x00')\n"
                                "    let c = " + b2048 + "; for k = 0; k < 2048; k = k + 1 { buf[0 + k] = c[k] }\n"
                                "    let c = " + b1 + "; for k = 0; k < 1; k = k + 1 { buf[2048 + k] = c[k] }\n"
                                "    rt.data_segs[2] = Bytes::from_array(buf)\n  }\n"
                                "  rt.data_segs[3] = b\"\"\n}\n"));
}

TEST(BootRegister, ExternalData) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  // The planner makes this choice from the data threshold; the emitter only follows the flag,
  // however small the data is.
  plan.external_data = true;
  plan.data_bytes = 8;
  // Different fill bytes show where a segment lands in the blob. In segment order they start at 0,
  // 3 and 8, and the last one is empty.
  module.datas = {data_seg(false, 0, 3, 1), data_seg(true, 16, 5, 2), data_seg(true, 4, 0)};
  plan.has_memory = true;
  plan.mem_min = 1;
  BootFiles boot = emit_boot_files(module, plan);
  ASSERT_TRUE(boot.data_bin.has_value());
  EXPECT_EQ(*boot.data_bin, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 2, 2}));
  // The length is checked before anything is read from data_bin, so a blob that is too short stops
  // with a message. In write_slice the numbers are the memory address, the position in the blob
  // and the length. Unlike inline data, the empty active segment still gets its call, with length
  // 0.
  EXPECT_TRUE(contains(boot.register_mbt,
                       "  ignore(data_bin)\n"
                       "  if data_bin.length() < 8 {\n"
                       "    abort(\"data_bin holds \" + data_bin.length().to_string() + \" bytes, but the "
                       "module's data (data.bin) needs 8\")\n"
                       "  }\n"
                       "  apply_overrides(rt, overrides)\n"
                       "  {\n"
                       "    let buf = FixedArray::make(3, b'\\x00')\n"
                       "    for k = 0; k < 3; k = k + 1 { buf[k] = data_bin[0 + k] }\n"
                       "    rt.data_segs[0] = Bytes::from_array(buf)\n"
                       "  }\n"
                       "  rt.mem.write_slice(16, data_bin, 3, 5)\n"
                       "  rt.mem.write_slice(4, data_bin, 8, 0)\n"
                       "}\n"));
}

TEST(MetaJson, KeyOrderAndValues) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  plan.sigs = {sig({}), sig({ValType::I32})};
  plan.type_sig = {0, 1};
  plan.sig_counts = {2, 2};
  // The plan has each kind of function: the import, two live ones, a dead f_3 and f_4 with its
  // body dropped. Packed, they give 0, 1, 1048576, -1 and 1048577.
  plan.funcs = {import_fn(0, 0, 0, "env_log", "env", "log"), defined_fn(1, 0, 1, 0), defined_fn(2, 1, 0, 0),
                defined_fn(3, 1, -1, -2), defined_fn(4, 1, 1, -3)};
  plan.funcs[4].override_ident = "ov";
  // f_2 keeps its body although it may be overridden; the last field of its entry in chunkAssigns
  // is therefore true.
  plan.funcs[2].override_ident = "g";
  plan.import_func_count = 1;
  // The order is reversed on purpose: the lists in the output follow the function index, not this
  // list.
  plan.live_defined = {1, 0};
  plan.chunk_count = 1;
  plan.global_types = {ValType::I32, ValType::I64, ValType::F32, ValType::FuncRef};
  plan.import_global_count = 1;
  plan.has_memory = true;
  plan.mem_min = 2;
  plan.mem_max = 65536;
  plan.table_elem_types = {ValType::FuncRef};
  plan.table_mins = {3};
  plan.table_maxs = {-1};
  plan.external_data = true;
  plan.data_bytes = 14;
  module.globals = {{ValType::I64, false, i64c(-5)}, {ValType::F32, false, f32c(0x3F800000u)},
                    {ValType::FuncRef, false, one(wasm::Instr::RefFunc, 0)}};
  module.elems.push_back(active_elem(0, i32c(2), 3, 5));
  // The table has 3 entries and the segment starts at 2, so only its first entry fits. table0
  // shows that one, and the entries for 6 and 7 fall outside.
  module.elems.back().funcs = {2, 6, 7};
  // The passive segment takes the first 10 bytes of the blob, so the active one is listed with
  // address 1024, blob position 10 and length 4.
  module.datas = {data_seg(false, 0, 10), data_seg(true, 1024, 4)};
  // An export of a dead function is left out of exportsFn, and the memory appears in neither
  // export map.
  module.exports = {{"run", 0, 1}, {"a\nb", 3, 2}, {"dead", 0, 3}, {"mem", 2, 0}};
  module.start = 1;
  module.codes.resize(4);
  // f_1 calls itself, f_2, the import and call_indirect twice with type 1;
  // f_2 takes the address of f_4.
  wasm::InstrList& body1 = module.codes[0].body;
  // Repeated and unusable targets must disappear: the call of the dead f_3 is not listed, the
  // second call_indirect of type 1 adds nothing, and type 9 does not exist. A call of the import
  // is listed under its host name.
  for (auto [tag, a] : std::initializer_list<std::pair<wasm::Instr::Tag, int32_t>>{
           {wasm::Instr::Call, 1}, {wasm::Instr::Call, 2}, {wasm::Instr::Call, 0}, {wasm::Instr::Call, 3},
           {wasm::Instr::CallIndirect, 1}, {wasm::Instr::CallIndirect, 1}, {wasm::Instr::CallIndirect, 9}}) {
    wasm::Instr in;
    in.tag = tag;
    in.a = a;
    body1.nodes.push_back(in);
  }
  // Three places make a function count as address-taken: this instruction gives f_4, the element
  // segment f_2, and the initializer of the last global the import.
  module.codes[1].body = one(wasm::Instr::RefFunc, 4);
  // Values that a plain JSON number could blur are written as strings: the i64 as "-5n" and the
  // f32 by its bits, 0x3F800000 = 1065353216. The imported g_0 has a type but no initial value.
  EXPECT_EQ(emit_cvn_meta_json(module, plan),
            "{\n"
            "  \"schema\": 2,\n"
            "  \"module\": \"corvane/gen\",\n"
            "  \"memInitial\": 2,\n"
            "  \"memMax\": 65536,\n"
            "  \"memShared\": false,\n"
            "  \"sigLengths\": {\"fn_sig_0\": 2, \"fn_sig_1\": 2},\n"
            "  \"imports\": [[\"env\", \"log\", \"env_log\", 0, 0]],\n"
            "  \"hostAssigns\": [[\"fn_sig_0\", 0, \"env_log\"]],\n"
            "  \"chunkAssigns\": [[\"fn_sig_0\", 1, \"chunk_000\", \"f_1\", 1, false], "
            "[\"fn_sig_1\", 0, \"chunk_000\", \"f_2\", 2, true]],\n"
            "  \"funcPacked\": [0,1,1048576,-1,1048577],\n"
            "  \"table0\": [-1,-1,2],\n"
            "  \"dataWrites\": [[1024, 10, 4]],\n"
            "  \"globalsInit\": {\"g_1\": \"-5n\", \"g_2\": \"f32:1065353216\", \"g_3\": 0},\n"
            "  \"globalsTypes\": {\"g_0\": \"Int\", \"g_1\": \"Int64\", \"g_2\": \"Float\", \"g_3\": \"Int\"},\n"
            "  \"startCall\": [\"fn_sig_0\", 1],\n"
            "  \"exportsFn\": {\"run\": [\"fn_sig_0\", 1, 1]},\n"
            "  \"exportsGlobal\": {\"a\\nb\": \"g_2\"},\n"
            "  \"callGraph\": {\n"
            "    \"f_1\": {\"chunk\": \"chunk_000\", \"sig\": \"fn_sig_0\", \"slot\": 1, \"direct\": "
            "[\"f_1\", \"f_2\", \"host.env_log\"], \"indirectSigs\": [\"fn_sig_1\"]},\n"
            "    \"f_2\": {\"chunk\": \"chunk_000\", \"sig\": \"fn_sig_1\", \"slot\": 0, \"direct\": [], "
            "\"indirectSigs\": []}\n"
            "  },\n"
            "  \"addressTakenBySig\": {\"fn_sig_0\": [\"host.env_log\"], \"fn_sig_1\": [\"f_2\", \"f_4\"]}\n"
            "}\n");
}

// The keys stay in place without any content: lists and maps are empty and startCall is null, so a
// reader need not test whether a key exists. The module name is escaped like any other string.
TEST(MetaJson, EmptyModule) {
  wasm::WasmModule module;
  plan::ModulePlan plan = empty_plan();
  plan.mod_name = "a\\b";
  EXPECT_EQ(emit_cvn_meta_json(module, plan),
            "{\n"
            "  \"schema\": 2,\n"
            "  \"module\": \"a\\\\b\",\n"
            "  \"memInitial\": 0,\n"
            "  \"memMax\": 0,\n"
            "  \"memShared\": false,\n"
            "  \"sigLengths\": {},\n"
            "  \"imports\": [],\n"
            "  \"hostAssigns\": [],\n"
            "  \"chunkAssigns\": [],\n"
            "  \"funcPacked\": [],\n"
            "  \"table0\": [],\n"
            "  \"dataWrites\": [],\n"
            "  \"globalsInit\": {},\n"
            "  \"globalsTypes\": {},\n"
            "  \"startCall\": null,\n"
            "  \"exportsFn\": {},\n"
            "  \"exportsGlobal\": {},\n"
            "  \"callGraph\": {\n"
            "  },\n"
            "  \"addressTakenBySig\": {}\n"
            "}\n");
}

TEST(CheckInputs, RejectsWhatTheProjectCannotExpress) {
  // A case gets a sample of its own to change, so one case cannot affect the next.
  auto base = [] {
    Sample s;
    s.module.globals[1].type = ValType::V128;
    return s;
  };
  // Most cases damage one thing in an otherwise accepted sample, so the message belongs to that
  // change alone. Indices are tried just past the end: the sample has three functions, two globals
  // and one table. Start function 2 is accepted although the plan marks it dead, because only its
  // existence and type are checked.
  struct Case {
    const char* what;
    void (*change)(Sample&);
    const char* message;  // empty: accepted
  } cases[] = {
      {"sample", [](Sample&) {}, ""},
      {"start in range", [](Sample& s) { s.module.start = 2; }, ""},
      {"start beyond", [](Sample& s) { s.module.start = 3; }, "invalid wasm: start function 3 does not exist"},
      {"start negative", [](Sample& s) { s.module.start = -1; }, "invalid wasm: start function -1 does not exist"},
      {"start with params", [](Sample& s) { s.module.start = 1; },
       "invalid wasm: start function 1 must take no parameters and return no results"},
      {"export function", [](Sample& s) { s.module.exports = {{"x\"", 0, 3}}; },
       "invalid wasm: export \"x\\\"\" refers to function 3, which does not exist"},
      {"export global", [](Sample& s) { s.module.exports = {{"g", 3, 2}}; },
       "invalid wasm: export \"g\" refers to global 2, which does not exist"},
      {"export table and memory", [](Sample& s) { s.module.exports = {{"t", 1, 9}, {"m", 2, 9}}; }, ""},
      {"two constants", [](Sample& s) { s.module.globals[0].init.nodes.push_back(s.module.globals[0].init.nodes[0]); },
       "invalid wasm: initializer of global #0 is not a constant expression"},
      {"empty initializer", [](Sample& s) { s.module.globals[0].init = {}; },
       "invalid wasm: initializer of global #0 is not a constant expression"},
      {"i32.add", [](Sample& s) { s.module.globals[0].init = one(wasm::Instr::I32Add); },
       "invalid wasm: initializer of global #0 is not a constant expression"},
      {"wrong type", [](Sample& s) { s.module.globals[0].init = i64c(1); },
       "invalid wasm: initializer of global #0 does not have the global's type i32"},
      {"global.get later", [](Sample& s) { s.module.globals[0].init = one(wasm::Instr::GlobalGet, 1); },
       "invalid wasm: initializer of global #0 reads global 1, which is not an earlier global"},
      {"ref.func missing",
       [](Sample& s) {
         // Both records of the type change to funcref, so that the reference has the right type
         // and the missing function 3 is what gets reported.
         s.plan.global_types[0] = ValType::FuncRef;
         s.module.globals[0] = {ValType::FuncRef, false, one(wasm::Instr::RefFunc, 3)};
       },
       "invalid wasm: initializer of global #0 refers to function 3, which does not exist"},
      {"elem offset i64",
       [](Sample& s) { s.module.elems[0] = active_elem(0, i64c(0), 1); },
       "invalid wasm: offset of element segment #0 is not a constant i32 expression"},
      {"elem offset of a defined global",
       [](Sample& s) { s.module.elems[0] = active_elem(0, one(wasm::Instr::GlobalGet, 0), 1); },
       "invalid wasm: offset of element segment #0 is not a constant i32 expression"},
      {"elem table", [](Sample& s) { s.module.elems[0] = active_elem(1, i32c(0), 1); },
       "invalid wasm: element segment #0 refers to table 1, which does not exist"},
      {"elem entry", [](Sample& s) { s.module.elems[0].funcs = {-1, 0, 3}; },
       "invalid wasm: element segment #0 refers to function 3, which does not exist"},
      {"data offset", [](Sample& s) { s.module.datas[1] = data_seg(true, 0, 1); s.module.datas[1].mode.offset = {}; },
       "invalid wasm: offset of data segment #1 is not a constant i32 expression"},
      {"data offset imported global",
       [](Sample& s) {
         // With one import counted and the first own global removed, global 0 is an imported i32,
         // and an offset may read it. The same global.get is refused above, where global 0 is
         // defined by the module itself.
         s.plan.import_global_count = 1;
         s.module.globals.erase(s.module.globals.begin());
         s.module.datas[1] = data_seg(true, 0, 1);
         s.module.datas[1].mode.offset = one(wasm::Instr::GlobalGet, 0);
       },
       ""},
      {"huge table", [](Sample& s) { s.plan.table_mins[0] = 10000001; },
       "invalid wasm: table 0 has a minimum size of 10000001 entries, more than the 10000000 the runtime holds"},
  };
  for (const Case& c : cases) {
    Sample s = base();
    c.change(s);
    auto r = check_emit_inputs(s.module, s.plan);
    // An empty message stands for acceptance, so the result itself is tested and there is no error
    // to compare.
    if (*c.message == 0) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().message);
    } else {
      // The next line reads the error, which exists only in a failed result, so an accepted input
      // has to end the test here.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace corvane::emit
