/*
 * Runs whole fixture modules through transpile_with_ssa and checks what comes back: the files and
 * their order, the separate data blob, the statistics and the error text. Several tests use
 * modules with two faults at once to pin which check reports first: rule names, then the plan or
 * the global initialisers, then function validation. Tests that index into the file list depend on
 * its fixed order, with the runtime package first, then the chunks, then the boot package and the
 * metadata.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include "driver/fixed_files.h"
#include "driver/fixture.h"
#include "runtime/runtime_files.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;

std::vector<std::string> paths_of(const plan::TranspileResult& result) {
  std::vector<std::string> paths;
  for (const plan::GeneratedFile& f : result.files) paths.push_back(f.path);
  return paths;
}

// Expects the translation to fail. An unexpected success is recorded and yields "", so the
// caller's comparison with a message fails as well.
std::string error_of(const wasm::WasmModule& module, const plan::TranspileOptions& options = {},
                     const plan::SsaOptions& ssa = {}) {
  auto result = transpile_with_ssa(module, options, ssa);
  EXPECT_FALSE(result.ok());
  return result.ok() ? "" : result.error().text();
}

TEST(Driver, ModuleWithoutFunctions) {
  plan::TranspileOptions options;
  options.mod_name = "my/pkg";
  auto result = transpile_with_ssa(load_fixture("memory"), options, plan::SsaOptions{{"cse"}});
  ASSERT_TRUE(result.ok()) << result.error().text();
  const plan::TranspileResult& r = result.value();
  // This must be an ASSERT: the path comparison below does not stop the test, and files 0 to 3 are
  // indexed after it.
  ASSERT_GE(r.files.size(), 4u);
  EXPECT_EQ(paths_of(r),
            (std::vector<std::string>{"moon.mod", "rt/moon.pkg", "rt/memory.mbt", "rt/ops.mbt",
                                      "rt/runtime.mbt", "boot/moon.pkg", "boot/register.mbt",
                                      "boot/module.mbt", "cvn_meta.json"}));
  // The seven data bytes stay below the default threshold, so they are counted in data_bytes but
  // no blob is made.
  EXPECT_FALSE(r.data_bin);
  EXPECT_EQ(r.files[0].content,
            "name = \"my/pkg\"\nversion = \"0.1.0\"\npreferred_target = \"native\"\n");
  EXPECT_EQ(r.files[1].content, "\n");
  EXPECT_EQ(r.files[2].content, embedded::rt_memory_mbt);
  EXPECT_EQ(r.files[3].content, embedded::rt_ops_mbt);
  EXPECT_EQ(r.ssa_dump, "");
  EXPECT_EQ(r.stats.live_funcs, 0);
  EXPECT_EQ(r.stats.chunks, 0);
  EXPECT_EQ(r.stats.ssa_funcs, 0);
  EXPECT_EQ(r.stats.direct_calls, 0);
  EXPECT_EQ(r.stats.indirect_calls, 0);
  EXPECT_EQ(r.stats.data_bytes, 7);
  // A rule was requested, but with no function to simplify it leaves no counter behind.
  EXPECT_TRUE(r.stats.simplify_counts.empty());
}

TEST(Driver, DataAboveTheThresholdGoesToTheBlob) {
  plan::TranspileOptions options;
  // The fixture holds seven data bytes, one more than this threshold.
  options.data_threshold = 6;
  auto result = transpile_with_ssa(load_fixture("memory"), options, {});
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(result.value().data_bin);
  EXPECT_EQ(std::string(result.value().data_bin->begin(), result.value().data_bin->end()),
            "abcdxyz");
  // The blob is returned beside the files, not among them, so the count is the same as without it.
  EXPECT_EQ(result.value().files.size(), 9u);
}

TEST(Driver, RtPackageImportsSimdForV128Globals) {
  // The only v128 global is imported.
  auto result = transpile_with_ssa(load_fixture("memory_import"), {}, {});
  ASSERT_TRUE(result.ok()) << result.error().text();
  // File 1 is rt/moon.pkg, which is a lone newline when the module has no v128 global.
  const std::string& pkg = result.value().files[1].content;
  EXPECT_EQ(pkg,
            "import {\n  \"moonbitlang/core/simd\" @simd,\n}\n\noptions(\n"
            "  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n)\n\n"
            "warnings = \"-alert_experimental\"\n");
  EXPECT_EQ(pkg.size(), 152u);
}

TEST(Driver, SimdInNonV128GlobalInitialiser) {
  // Two imported globals come first; the v128 global passes.
  EXPECT_EQ(error_of(load_fixture("simd_global")),
            "SSA build failed: global #3 initializer uses v128.const for non-v128 global");
}

TEST(Driver, FindSimdMnemonic) {
  wasm::WasmModule module = load_fixture("simd_global");
  // The search looks at instructions only and ignores the global's type, so it also finds the
  // constant in the v128 global, where it is allowed. Telling the two apart is left to the caller.
  EXPECT_EQ(ssa_find_simd_mnemonic(module.globals[1].init), "v128.const");
  EXPECT_EQ(ssa_find_simd_mnemonic(module.globals[0].init), "v128.const");
  EXPECT_EQ(ssa_find_simd_mnemonic(wasm::InstrList{}), std::nullopt);
  EXPECT_EQ(ssa_find_simd_mnemonic(load_fixture("liveness").codes[0].body), std::nullopt);
}

TEST(Driver, CheckOrder) {
  // An unknown rule name is reported before the planner's faults.
  wasm::WasmModule module = load_fixture("memory_too_big");
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text. The module is one the planner refuses too, as the next check shows.
  EXPECT_EQ(error_of(module, {}, plan::SsaOptions{{"nope"}}).rfind("invalid SsaOptions.simplify rule: ", 0),
            0u);
  EXPECT_EQ(error_of(module).rfind("memory minimum of 32768 pages", 0), 0u);
}

TEST(Driver, ValidationComesAfterTheRuleAndGlobalChecks) {
  wasm::WasmModule bad = load_fixture("bad_func");
  const std::string invalid = error_of(bad);
  EXPECT_EQ(invalid.rfind("invalid wasm: ", 0), 0u) << invalid;
  EXPECT_NE(invalid.find("(function #1)"), std::string::npos) << invalid;
  // One unknown name is enough to refuse the list, even after a known one, and it is reported
  // before the invalid function.
  EXPECT_EQ(error_of(bad, {}, plan::SsaOptions{{"cse", "nope"}}).rfind("invalid SsaOptions.simplify", 0),
            0u);
  // Both a function and a global are faulty here, and the global is the one reported.
  EXPECT_EQ(error_of(load_fixture("bad_func_and_global")),
            "SSA build failed: global #0 initializer uses v128.const for non-v128 global");
}

TEST(Driver, LiveFunctionsAreTranslated) {
  plan::TranspileOptions options;
  options.chunk_size = 2;
  auto r = transpile_with_ssa(load_fixture("pack"), options, {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The chunk files come after the runtime file, two per chunk.
  ASSERT_EQ(r.value().files.size(), 13u);
  EXPECT_EQ(r.value().files[5].path, "chunk_000/moon.pkg");
  EXPECT_EQ(r.value().files[8].path, "chunk_001/funcs.mbt");
  EXPECT_EQ(r.value().files[9].path, "boot/moon.pkg");
  EXPECT_EQ(r.value().stats.chunks, 2);
  EXPECT_EQ(r.value().stats.ssa_funcs, 4);
  // 0 calls 3 and 1 calls 2, each inside its own chunk.
  EXPECT_EQ(r.value().stats.direct_calls, 2);
  EXPECT_EQ(r.value().stats.indirect_calls, 0);
}

// Translates one module twice in the same process, so state left over from the first run would
// show up as a changed path or content.
TEST(Driver, SameInputSameResult) {
  wasm::WasmModule module = load_fixture("memory_import");
  auto a = transpile_with_ssa(module, {}, {});
  auto b = transpile_with_ssa(module, {}, {});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.value().files.size(), b.value().files.size());
  for (size_t i = 0; i < a.value().files.size(); ++i) {
    EXPECT_EQ(a.value().files[i].path, b.value().files[i].path);
    EXPECT_EQ(a.value().files[i].content, b.value().files[i].content);
  }
}

}  // namespace
}  // namespace corvane::driver
