/*
 * Checks the plan that build_module_plan derives from a decoded module: signatures, slots, chunks,
 * liveness, overrides, memory, data and limits. Modules come from fixtures or are built by hand,
 * and some tests damage a loaded module to reach one particular error. plan_of and plan_error
 * carry them through the planner, the first expecting success and the second failure, and hand
 * back the plan or the message. collect_instr_refs and override_name_matches are also called
 * directly.
 */
#include <gtest/gtest.h>

#include "driver/fixture.h"
#include "driver/planner.h"
#include "plan/plan.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;
using wasm::ValType;

// A failed build is reported here and yields an empty plan, so a test that reads on compares
// against defaults.
plan::ModulePlan plan_of(const wasm::WasmModule& module, plan::TranspileOptions options = {}) {
  auto plan = build_module_plan(module, options);
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().message);
  return plan.ok() ? std::move(plan).value() : plan::ModulePlan{};
}

// An unexpected success fails here and gives an empty string, which then fails the comparison with
// the expected message too.
std::string plan_error(const wasm::WasmModule& module, plan::TranspileOptions options = {}) {
  auto plan = build_module_plan(module, options);
  EXPECT_FALSE(plan.ok());
  return plan.ok() ? "" : plan.error().message;
}

// mem_max is 65536 even though no memory is declared, so has_memory is the field that tells the
// two cases apart.
TEST(ModulePlan, EmptyModule) {
  plan::ModulePlan plan = plan_of(wasm::WasmModule{});
  EXPECT_TRUE(plan.sigs.empty());
  EXPECT_TRUE(plan.type_sig.empty());
  EXPECT_TRUE(plan.sig_counts.empty());
  EXPECT_TRUE(plan.funcs.empty());
  EXPECT_TRUE(plan.live_defined.empty());
  EXPECT_EQ(plan.chunk_count, 0);
  EXPECT_EQ(plan.mem_max, 65536);
  EXPECT_FALSE(plan.has_memory);
  EXPECT_EQ(plan.mod_name, "corvane/gen");
}

// Equal types are merged: types 0 and 2 both map to signature 0, so four types give three
// signatures. Slots are numbered per signature, in function order.
TEST(ModulePlan, SignaturesAndSlots) {
  plan::ModulePlan plan = plan_of(load_fixture("signatures"));
  ASSERT_EQ(plan.sigs.size(), 3u);
  EXPECT_EQ(plan.type_sig, (std::vector<int32_t>{0, 1, 0, 2}));
  EXPECT_EQ(plan.sigs[0].params, (std::vector<ValType>{ValType::I32, ValType::I32}));
  EXPECT_EQ(plan.sigs[0].results, (std::vector<ValType>{ValType::I64}));
  // Signature 0 has the import and two live functions, hence 3. Signature 2 belongs to a type none
  // of the five functions uses.
  EXPECT_EQ(plan.sig_counts, (std::vector<int32_t>{3, 1, 0}));
  ASSERT_EQ(plan.funcs.size(), 5u);
  EXPECT_EQ(plan.import_func_count, 1);
  // import, live0, dead, live1, unit
  const int32_t sigs[] = {0, 0, 0, 0, 1};
  // The dead function takes no slot, so f_3 follows f_1 with slot 2, and f_4 starts again at 0 in
  // signature 1.
  const int32_t slots[] = {0, 1, -1, 2, 0};
  const int32_t chunks[] = {plan::kChunkImport, 0, plan::kChunkDead, 0, 0};
  const char* idents[] = {"imp_0", "f_1", "f_2", "f_3", "f_4"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(plan.funcs[i].func_index, static_cast<int32_t>(i));
    EXPECT_EQ(plan.funcs[i].sig, sigs[i]) << i;
    EXPECT_EQ(plan.funcs[i].slot, slots[i]) << i;
    EXPECT_EQ(plan.funcs[i].chunk, chunks[i]) << i;
    EXPECT_EQ(plan.funcs[i].ident, idents[i]) << i;
  }
  EXPECT_EQ(plan.funcs[0].import_ident, "env_f");
  EXPECT_EQ(plan.funcs[0].import_ref, (std::pair<std::string, std::string>{"env", "f"}));
  EXPECT_FALSE(plan.funcs[1].import_ident);
  // These positions leave out the one import: 0, 2 and 3 stand for f_1, f_3 and f_4.
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(plan.dropped_funcs, 1);
  EXPECT_EQ(plan.chunk_count, 1);
}

TEST(ModulePlan, LivenessRoots) {
  wasm::WasmModule module = load_fixture("liveness");
  plan::ModulePlan plan = plan_of(module);
  // Dead: 7 and 8 (only each other), 9 (reached by nothing but call_indirect
  // inside itself).
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 10, 11}));
  EXPECT_EQ(plan.dropped_funcs, 3);
  EXPECT_EQ(plan.funcs[7].slot, -1);
  EXPECT_EQ(plan.funcs[9].chunk, plan::kChunkDead);

  // With dce off the three unreachable functions stay, which gives twelve live ones instead of
  // nine.
  plan::TranspileOptions no_dce;
  no_dce.dce = false;
  plan::ModulePlan all = plan_of(module, no_dce);
  EXPECT_EQ(all.live_defined.size(), 12u);
  EXPECT_EQ(all.dropped_funcs, 0);
}

TEST(ModulePlan, CollectInstrRefsInInstructionOrder) {
  wasm::WasmModule module = load_fixture("liveness");
  // One vector is passed to three calls, so the expected list also shows that a call appends and
  // keeps the earlier entries.
  std::vector<int32_t> refs;
  collect_instr_refs(module.codes[0].body, refs);
  collect_instr_refs(module.codes[9].body, refs);  // call_indirect adds nothing
  collect_instr_refs(module.codes[10].body, refs);
  EXPECT_EQ(refs, (std::vector<int32_t>{1, 11}));
}

TEST(ModulePlan, OverrideMatching) {
  wasm::WasmModule module = load_fixture("overrides");
  plan::TranspileOptions options;
  options.overrides = {"f*", "a*"};
  plan::ModulePlan plan = plan_of(module, options);
  auto field = [&](int i) { return plan.funcs[static_cast<size_t>(i)].override_ident; };
  EXPECT_EQ(field(1), "foo");
  EXPECT_FALSE(field(2));
  EXPECT_EQ(field(3), "f_1");  // by its second export
  EXPECT_EQ(field(4), "f");
  EXPECT_EQ(field(5), "a_b");
  EXPECT_EQ(field(6), "a_b_1");
  EXPECT_FALSE(field(7));  // dead functions are never overridden
  EXPECT_EQ(plan.overridden, 5);
  EXPECT_EQ(plan.funcs[1].chunk, 0);
  EXPECT_EQ(plan.funcs[2].chunk, 0);

  // Dropping overridden bodies changes liveness: function 2 was reached only from function 1's
  // body and now dies, and with the other live functions overridden no chunk is left.
  options.drop_overridden = true;
  plan::ModulePlan dropped = plan_of(module, options);
  EXPECT_EQ(dropped.funcs[1].chunk, plan::kChunkDroppedOverride);
  EXPECT_EQ(dropped.funcs[1].slot, 1);  // a dropped override keeps its slot (the import has 0)
  EXPECT_EQ(dropped.funcs[1].override_ident, "foo");
  // Reached only through the dropped body.
  EXPECT_EQ(dropped.funcs[2].chunk, plan::kChunkDead);
  EXPECT_TRUE(dropped.live_defined.empty());
  EXPECT_EQ(dropped.chunk_count, 0);
  EXPECT_EQ(dropped.overridden, 5);
  // Only the dead functions are counted here, not the five whose bodies gave way to an override.
  EXPECT_EQ(dropped.dropped_funcs, 2);

  options.overrides = {"*"};
  options.drop_overridden = false;
  EXPECT_EQ(plan_of(module, options).overridden, 6);
  // A pattern without a star has to equal the whole name, so "fo" does not take foo.
  options.overrides = {"fo"};
  EXPECT_EQ(plan_of(module, options).overridden, 0);
}

// A star stands for any run of characters, the empty one included; other characters compare
// exactly, with case, and one matching pattern of the list is enough.
TEST(ModulePlan, OverrideNamePatterns) {
  struct Case {
    std::vector<std::string> overrides;
    std::string name;
    bool match;
  } cases[] = {
      {{"f*"}, "f", true},       {{"f*"}, "foo", true},      {{"f*"}, "f_1", true},
      {{"f*"}, "of", false},     {{"*"}, "", true},          {{"*"}, "anything", true},
      {{"foo"}, "foo", true},    {{"foo"}, "fooo", false},   {{"a*b*c"}, "aXbYbZc", true},
      {{"a*b*c"}, "aXbYc_", false}, {{"*ab"}, "aab", true},  {{"F*"}, "foo", false},
      {{"x", "*z"}, "yz", true}, {{"**"}, "q", true},        {{"a*"}, "\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(override_name_matches(c.overrides, c.name), c.match) << c.name;
  }
}

TEST(ModulePlan, MemoryTablesGlobalsAndData) {
  wasm::WasmModule module = load_fixture("memory");
  plan::ModulePlan plan = plan_of(module);
  EXPECT_TRUE(plan.has_memory);
  EXPECT_EQ(plan.mem_min, 2);
  EXPECT_EQ(plan.mem_max, 10);
  EXPECT_TRUE(plan.mem_shared);
  EXPECT_EQ(plan.data_bytes, 7);
  EXPECT_FALSE(plan.external_data);
  plan::TranspileOptions options;
  options.data_threshold = 7;  // exactly the threshold stays inline
  EXPECT_FALSE(plan_of(module, options).external_data);
  // One byte below the seven bytes of data is enough to move them out.
  options.data_threshold = 6;
  EXPECT_TRUE(plan_of(module, options).external_data);

  // The last imported memory counts; tables and globals imports first.
  plan::ModulePlan imported = plan_of(load_fixture("memory_import"));
  EXPECT_EQ(imported.mem_min, 3);
  EXPECT_EQ(imported.mem_max, 65536);
  EXPECT_FALSE(imported.mem_shared);
  EXPECT_EQ(imported.table_elem_types, (std::vector<ValType>{ValType::FuncRef, ValType::ExternRef}));
  EXPECT_EQ(imported.table_mins, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(imported.table_maxs, (std::vector<int32_t>{5, -1}));
  EXPECT_EQ(imported.global_types, (std::vector<ValType>{ValType::V128, ValType::I32}));
  EXPECT_EQ(imported.import_global_count, 1);
}

// A chunk size of zero or less falls back to 250. The largest int32 must still give one chunk,
// although a rounding-up sum such as count + size - 1 would overflow in 32 bits.
TEST(ModulePlan, ChunkSize) {
  wasm::WasmModule module = load_fixture("signatures");
  for (int32_t size : {0, -5}) {
    plan::TranspileOptions options;
    options.chunk_size = size;
    EXPECT_EQ(plan_of(module, options).chunk_size, 250);
  }
  plan::TranspileOptions huge;
  huge.chunk_size = 2147483647;
  plan::ModulePlan plan = plan_of(module, huge);
  EXPECT_EQ(plan.chunk_count, 1);
}

// What the record cannot represent soundly is refused, never indexed.
TEST(ModulePlan, Rejections) {
  wasm::WasmModule bad_import = load_fixture("signatures");
  // The fixture has four types, so 4 is the first index past the end; -1 tries the lower bound.
  bad_import.imports[0].desc.type_index = 4;
  EXPECT_EQ(plan_error(bad_import), "invalid import type index 4");
  bad_import.imports[0].desc.type_index = -1;
  EXPECT_EQ(plan_error(bad_import), "invalid import type index -1");

  wasm::WasmModule bad_type = load_fixture("signatures");
  // funcs leaves out imports: entry 2 is function 3 once the one import is counted, and the
  // message uses that number.
  bad_type.funcs[2] = 9;
  EXPECT_EQ(plan_error(bad_type), "invalid function type index 9 (function #3)");

  wasm::WasmModule short_code = load_fixture("signatures");
  short_code.codes.pop_back();
  EXPECT_EQ(plan_error(short_code),
            "function and code section disagree (4 functions declared, 3 bodies)");

  EXPECT_EQ(plan_error(load_fixture("memory_too_big")),
            "memory minimum of 32768 pages exceeds the runtime limit of 32767 pages");
  EXPECT_EQ(plan_error(load_fixture("memory_min_above_max")),
            "memory minimum of 5 pages exceeds its maximum of 4 pages");
  wasm::WasmModule huge_max = load_fixture("memory");
  // Page counts are read as unsigned, so a stored -1 is reported as 4294967295 and the -2 below as
  // 4294967294. A signed comparison with the upper limit would let both pass.
  huge_max.memories[0].max = -1;
  EXPECT_EQ(plan_error(huge_max), "memory maximum of 4294967295 pages exceeds 65536 pages");
  wasm::WasmModule negative_min = load_fixture("memory");
  negative_min.memories[0].min = -2;
  EXPECT_EQ(plan_error(negative_min),
            "memory minimum of 4294967294 pages exceeds the runtime limit of 32767 pages");
}

TEST(ModulePlan, SignatureLimit) {
  wasm::WasmModule module;
  for (int i = 0; i < 1024; ++i) {
    wasm::FuncType t;
    // The bits of i choose the parameter types, so no two signatures are equal and none merge. For
    // i = 5, parameters 0 and 2 are i64 and the other nine are i32.
    for (int b = 0; b < 11; ++b) {
      t.params.push_back((i >> b) & 1 ? ValType::I64 : ValType::I32);
    }
    module.types.push_back(t);
  }
  EXPECT_EQ(plan_error(module), "too many canonical signatures (1024 >= 1024) for func_packed");
  // One type less leaves 1023 signatures, the largest number accepted.
  module.types.pop_back();
  EXPECT_EQ(plan_of(module).sigs.size(), 1023u);
}

}  // namespace
}  // namespace corvane::driver
