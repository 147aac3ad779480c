// The whole translation of modules with functions: the files in writing
// order, the run's counters and the dump of every emitted function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/rules.h"
#include "fixture.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;

// Runs transpile_with_ssa on whole fixture modules and checks the list of files, the counters and
// the dump together. count_of counts the places where a text occurs, moving on by one character
// after each hit; the tests use it on "// func #", which heads the dump block of each emitted
// function. That ties the number of blocks to the counters of the same run.
size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(DriverRun, FilesInWritingOrderWithTheChunks) {
  wasm::WasmModule module = load_fixture("calls");
  plan::TranspileOptions options;
  options.chunk_size = 2;
  auto r = transpile_with_ssa(module, options, plan::SsaOptions{});
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> paths;
  for (const plan::GeneratedFile& f : r->files) paths.push_back(f.path);
  // The whole list is compared, so order counts as well as presence: five files for the module and
  // its runtime, two for each of the three chunks, then four closing files.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "moon.mod", "rt/moon.pkg", "rt/memory.mbt", "rt/ops.mbt", "rt/runtime.mbt",
                       "chunk_000/moon.pkg", "chunk_000/funcs.mbt", "chunk_001/moon.pkg",
                       "chunk_001/funcs.mbt", "chunk_002/moon.pkg", "chunk_002/funcs.mbt",
                       "boot/moon.pkg", "boot/register.mbt", "boot/module.mbt", "cvn_meta.json"}));
  EXPECT_EQ(r->stats.chunks, 3);
  EXPECT_EQ(r->stats.live_funcs, 5);
  EXPECT_EQ(r->stats.ssa_funcs, 5);
  EXPECT_EQ(r->stats.direct_calls + r->stats.indirect_calls, 5);
  EXPECT_EQ(count_of(r->ssa_dump, "// func #"), 5u);
}

TEST(DriverRun, CountersAndDump) {
  wasm::WasmModule module = load_fixture("arith");
  auto plain = transpile_with_ssa(module, {}, plan::SsaOptions{});
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  const plan::TranspileStats& s = plain->stats;
  EXPECT_EQ(s.chunks, 1);
  EXPECT_EQ(s.live_funcs, 12);
  EXPECT_EQ(s.ssa_funcs, 12);
  // twice calls add and square, fact calls itself; pick uses call_indirect.
  EXPECT_EQ(s.direct_calls, 3);
  // The call_indirect in pick is in neither counter, which is why this stays at zero.
  EXPECT_EQ(s.indirect_calls, 0);
  // Without rules there is nothing to apply or reject. The op counts come from the translation
  // itself and are filled regardless.
  EXPECT_TRUE(s.simplify_counts.empty());
  EXPECT_TRUE(s.rejected_counts.empty());
  EXPECT_FALSE(s.op_counts.empty());
  // Five leading files, two for the single chunk, four closing ones.
  EXPECT_EQ(plain->files.size(), 11u);
  // One block per function, in chunk order, each followed by an empty line.
  EXPECT_EQ(count_of(plain->ssa_dump, "// func #"), 12u);
  EXPECT_EQ(plain->ssa_dump.rfind("// func #0 f_0\n", 0), 0u);
  EXPECT_EQ(plain->ssa_dump.substr(plain->ssa_dump.size() - 2), "\n\n");

  // With every rule the same functions are emitted, and rules report counts.
  plan::SsaOptions every;
  for (std::string_view name : kSimplifyRuleNames) every.simplify.emplace_back(name);
  auto all = transpile_with_ssa(module, {}, every);
  ASSERT_TRUE(all.ok()) << all.error().message;
  EXPECT_EQ(all->stats.ssa_funcs, 12);
  EXPECT_FALSE(all->stats.simplify_counts.empty());
  // A rule that changed nothing has no entry at all, rather than an entry of zero.
  for (const auto& [name, count] : all->stats.simplify_counts) EXPECT_GE(count, 1) << name;
}

TEST(DriverRun, SameInputSameBytes) {
  // This module spans several chunks and is large enough for registration, so the comparison
  // covers that text too.
  wasm::WasmModule module = load_fixture("many64");
  plan::TranspileOptions options;
  options.chunk_size = 20;
  auto a = transpile_with_ssa(module, options, {});
  auto b = transpile_with_ssa(module, options, {});
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->files.size(), b->files.size());
  for (size_t i = 0; i < a->files.size(); ++i) {
    EXPECT_EQ(a->files[i].path, b->files[i].path);
    EXPECT_EQ(a->files[i].content, b->files[i].content) << a->files[i].path;
  }
  EXPECT_EQ(a->ssa_dump, b->ssa_dump);
}

}  // namespace
}  // namespace corvane::driver
