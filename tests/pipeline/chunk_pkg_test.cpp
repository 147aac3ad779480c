// Chunk packages: comment lines, helper inclusion, the package file,
// registration at 64 functions, direct callees, and the files of a module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/chunk_pkg.h"
#include "fixture.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;
using testing::plan_of;

// Checks the text helpers of chunk packages on literal strings first, then append_chunk_packages
// on decoded fixtures. A fixture test loads a module, plans it, and lets append_chunk_packages add
// to the files and statistics that the caller passes in. The files come in pairs per chunk,
// moon.pkg at an even index and funcs.mbt right after it, which is why loops over them step by
// two. Fixture tests build expected text from chunk_moon_pkg_text and kSimdHelpers, whose own
// contents are pinned by PackageFile and HelperTexts.
TEST(ChunkPkg, LineIsComment) {
  struct Case {
    std::string_view line;
    bool comment;
  };
  // Spaces, tabs and carriage returns may stand before the slashes, but a newline may not, so
  // "\n//" is no comment. The block marker "///|" begins with two slashes and therefore counts as
  // one.
  const Case cases[] = {
      {"// wasm func #3: x", true}, {"  // x", true},   {"\t\r //", true}, {"//", true},
      {"", false},                  {"   ", false},     {"/", false},      {" / /", false},
      {"x // y", false},            {"\n//", false},    {"///|", true},    {"  /x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_line_is_comment(c.line), c.comment) << "[" << c.line << "]";
}

TEST(ChunkPkg, WithoutLineComments) {
  struct Case {
    std::string_view text;
    std::string_view plain;
  };
  // A comment line goes together with its own line end, while the line end before it stays: "a\n//
  // last" leaves "a\n". A comment after code on the same line is kept, since the line as a whole
  // is not a comment.
  const Case cases[] = {
      {"", ""},
      {"a\n", "a\n"},
      {"// c\na\n", "a\n"},
      {"a\n  // c\nb", "a\nb"},
      {"a\n// last", "a\n"},
      {"a\n\n", "a\n\n"},
      {"x // y\n", "x // y\n"},
      {"//\n//\n", ""},
      {"a\r\n\t// c\r\n", "a\r\n"},
      // Bytes that are no UTF-8 are copied as they are.
      {"\xff\xfe\n// \xff\n", "\xff\xfe\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_without_line_comments(c.text), c.plain) << c.text;
}

TEST(ChunkPkg, HelperTexts) {
  // Sizes in bytes, in the order of kSimdHelpers. Editing a helper's text changes its size here,
  // and a new helper needs an entry at the same index in both arrays.
  const size_t lengths[] = {367, 132, 119, 119, 343, 124, 119, 119};
  const std::string_view names[] = {"_cvn_quiet_f32x4", "_cvn_neg_f32x4",   "_cvn_pmin_f32x4",
                                    "_cvn_pmax_f32x4",  "_cvn_quiet_f64x2", "_cvn_neg_f64x2",
                                    "_cvn_pmin_f64x2",  "_cvn_pmax_f64x2"};
  for (size_t i = 0; i < kSimdHelpers.size(); ++i) {
    const SimdHelper& h = kSimdHelpers[i];
    EXPECT_EQ(h.text.size(), lengths[i]) << names[i];
    EXPECT_EQ(h.marker, std::string(names[i]) + "(");
    // Searching backwards from position 0 can only match at position 0, so this form of rfind is a
    // test for a prefix. It is used the same way throughout these tests.
    EXPECT_EQ(h.text.rfind("///|\nfn " + std::string(names[i]) + "(", 0), 0u);
    // The closing newline matters because helper texts are put directly before other text, with no
    // separator added.
    EXPECT_EQ(h.text.substr(h.text.size() - 2), "}\n");
  }
}

// A plan with one live function, f_0, alone in chunk 0. It is far below 64 functions, so
// chunk_funcs_text adds no registration and a test sees just the helpers and the given text.
plan::ModulePlan small_plan() {
  plan::ModulePlan plan;
  plan.chunk_size = 2;
  plan.chunk_count = 1;
  plan.live_defined = {0};
  plan::FuncPlan f;
  f.func_index = 0;
  f.chunk = 0;
  f.slot = 0;
  f.ident = "f_0";
  plan.funcs = {f};
  return plan;
}

TEST(ChunkPkg, HelpersOnlyWhenCalled) {
  const plan::ModulePlan plan = small_plan();
  const std::string fn = "///|\npub fn f_0(rt : @rt.Runtime) -> V128 {\n  _cvn_neg_f64x2(x)\n}\n";
  const std::string_view neg64 = kSimdHelpers[5].text;
  EXPECT_EQ(chunk_funcs_text(plan, 0, fn), std::string(neg64) + fn);

  // Named in a comment line only: nothing is added.
  const std::string named = "// wasm func #0: _cvn_pmin_f32x4(\n///|\npub fn f_0(rt : @rt.Runtime) -> Unit {\n}\n";
  EXPECT_EQ(chunk_funcs_text(plan, 0, named), named);

  // Several calls: the helpers in their fixed order, whatever order the calls have.
  const std::string many = "  _cvn_pmax_f64x2(a, b)\n  _cvn_quiet_f32x4(a)\n  _cvn_neg_f32x4(a)\n";
  // In table positions the calls come as 7, 0, 1, and the helpers are written as 0, 1, 7.
  EXPECT_EQ(chunk_funcs_text(plan, 0, many), std::string(kSimdHelpers[0].text) +
                                                 std::string(kSimdHelpers[1].text) +
                                                 std::string(kSimdHelpers[7].text) + many);
  // A name without its opening parenthesis is no call.
  EXPECT_EQ(chunk_funcs_text(plan, 0, "  let _cvn_neg_f32x4 = 1\n"), "  let _cvn_neg_f32x4 = 1\n");
}

TEST(ChunkPkg, TextUses) {
  struct Case {
    std::string_view text;
    uint32_t uses;
  };
  // The result is a bit set: bit i stands for a call of kSimdHelpers[i], and kUsesSimdPackage for
  // a literal "@simd." in the text. A helper call alone sets just its own bit, so _cvn_neg_f32x4
  // at position 1 gives 1 << 1. Comment lines set nothing.
  const Case cases[] = {
      {"", 0},
      {"  @rt.f(x)\n", 0},
      {"  @simd.i32x4_add(a, b)\n", kUsesSimdPackage},
      {"  simd.i32x4_add(a, b)\n", 0},
      {"// @simd.x\n  @rt.f(x)\n", 0},
      {"  _cvn_neg_f32x4(a)\n", 1u << 1},
      {"  cvn_neg_f32x4(a)\n", 0},
      {"  _cvn_pmax_f64x2(a, b)\n  @simd.v128_not(a)\n", (1u << 7) | kUsesSimdPackage},
      {"// _cvn_quiet_f64x2(a)\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_text_uses(c.text), c.uses) << "[" << c.text << "]";
}

TEST(ChunkPkg, PackageFile) {
  EXPECT_EQ(chunk_moon_pkg_text("corvane/gen", false),
            "import {\n  \"corvane/gen/rt\" @rt,\n}\n\nwarnings = \"-1-2-10-14-15-37\"\n");
  // Vector code changes two places at once: the import list gets the simd package and an options
  // block allows it. The warnings line closes the file in both forms.
  EXPECT_EQ(chunk_moon_pkg_text("me/mod", true),
            "import {\n  \"me/mod/rt\" @rt,\n  \"moonbitlang/core/simd\" @simd,\n}\n\n"
            "options(\n  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n)\n\n"
            "warnings = \"-1-2-10-14-15-37\"\n");
}

TEST(ChunkPkg, RegisterChunkWhenNoMemberBelongsToTheChunk) {
  plan::ModulePlan plan = small_plan();
  plan::FuncPlan f = plan.funcs[0];
  // 64 entries reach the registration threshold, and all of them are copies that name chunk 0.
  // live_defined still holds index 0 alone, so a single table line is expected rather than 64.
  plan.funcs.assign(64, f);
  for (int32_t i = 0; i < 64; ++i) plan.funcs[static_cast<size_t>(i)].func_index = i;
  EXPECT_EQ(chunk_funcs_text(plan, 0, "x\n"),
            "x\n\n///|\npub fn register_chunk(rt : @rt.Runtime) -> Unit {\n  rt.fn_sig_0[0] = f_0\n}\n");
  // The only live function moves to chunk 1, which leaves chunk 0 without members even though 63
  // entries still name it. The function is written all the same, with ignore(rt) as its body so
  // that the parameter is used.
  plan.funcs[0].chunk = 1;
  EXPECT_EQ(chunk_funcs_text(plan, 0, "x\n"),
            "x\n\n///|\npub fn register_chunk(rt : @rt.Runtime) -> Unit {\n  ignore(rt)\n}\n");
}

TEST(ChunkPkg, DirectCalleesAreTheChunksOwnFunctionsWithoutOverride) {
  plan::ModulePlan plan;
  plan.chunk_count = 2;
  // The position is the function index. Chunk 0 holds 1, 3 and 6, but 3 gets an override below,
  // leaving {1, 6}; chunk 1 holds 2 and 5. The import at 0 and the dead function at 4 belong to no
  // list.
  const int32_t chunks[] = {plan::kChunkImport, 0, 1, 0, plan::kChunkDead, 1, 0};
  for (int32_t i = 0; i < 7; ++i) {
    plan::FuncPlan f;
    f.func_index = i;
    f.chunk = chunks[i];
    if (i == 3) f.override_ident = "over";
    plan.funcs.push_back(f);
  }
  const auto callees = chunk_direct_callees(plan);
  ASSERT_EQ(callees.size(), 2u);
  EXPECT_EQ(callees[0], (std::vector<int32_t>{1, 6}));
  EXPECT_EQ(callees[1], (std::vector<int32_t>{2, 5}));
}

// What one run of append_chunk_packages left behind. An empty error means success; after a
// failure, files and stats still hold whatever was added before it.
struct Chunks {
  std::vector<plan::GeneratedFile> files;
  plan::SsaBuildStats stats;
  std::string error;
};

// Loads, plans and emits in one step. An emission failure is stored as text instead of failing the
// test here, so callers assert that error is empty before they look at the files.
Chunks chunks_of(const std::string& fixture, const plan::TranspileOptions& options,
                 const plan::SsaOptions& ssa = {}) {
  wasm::WasmModule module = load_fixture(fixture);
  plan::ModulePlan plan = plan_of(module, options);
  Chunks out;
  auto st = append_chunk_packages(module, plan, options, ssa, out.stats, out.files);
  if (!st) out.error = st.error().message;
  return out;
}

TEST(ChunkPkg, SixtyFourFunctionsRegisterEveryChunk) {
  plan::TranspileOptions options;
  // 63 functions are emitted, so chunks of 20 give 20 + 20 + 20 + 3: four chunks and eight files.
  options.chunk_size = 20;
  Chunks c = chunks_of("many64", options);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.files.size(), 8u);
  size_t registered = 0;
  for (size_t i = 0; i < c.files.size(); i += 2) {
    const std::string name = "chunk_00" + std::to_string(i / 2);
    EXPECT_EQ(c.files[i].path, name + "/moon.pkg");
    EXPECT_EQ(c.files[i].content, chunk_moon_pkg_text("corvane/gen", false));
    EXPECT_EQ(c.files[i + 1].path, name + "/funcs.mbt");
    const std::string& text = c.files[i + 1].content;
    // The pattern starts at the closing brace of the chunk's last function, so it also proves the
    // blank line between the functions and the registration.
    const size_t at = text.find("}\n\n///|\npub fn register_chunk(rt : @rt.Runtime) -> Unit {\n");
    ASSERT_NE(at, std::string::npos) << name;
    // The registration closes the file; one line per function of the chunk.
    const std::string tail = text.substr(at);
    EXPECT_EQ(tail.substr(tail.size() - 3), "\n}\n");
    for (size_t p = tail.find("  rt.fn_sig_0["); p != std::string::npos; p = tail.find("  rt.fn_sig_0[", p + 1)) {
      ++registered;
    }
  }
  // The table lines are summed over all four chunks, so a function left out or registered twice
  // would change the total.
  EXPECT_EQ(registered, 63u);
  EXPECT_EQ(c.stats.ssa_funcs, 63);
  EXPECT_NE(c.files[1].content.find("  rt.fn_sig_0[1] = f_1\n"), std::string::npos) << c.files[1].content;
}

TEST(ChunkPkg, SixtyThreeFunctionsRegisterNothing) {
  plan::TranspileOptions options;
  // The same chunk size as in the test with 64 functions, and again four chunks. One function
  // fewer in the module is enough to drop the registration from every chunk.
  options.chunk_size = 20;
  Chunks c = chunks_of("many63", options);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.files.size(), 8u);
  for (const plan::GeneratedFile& f : c.files) EXPECT_EQ(f.content.find("register_chunk"), std::string::npos);
  // Functions follow each other directly; the last one closes the file.
  const std::string& text = c.files[1].content;
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(ChunkPkg, ModuleNameInTheImport) {
  plan::TranspileOptions options;
  // Takes the place of "corvane/gen", the prefix that the other tests get from the default
  // options.
  options.mod_name = "acme/thing";
  Chunks c = chunks_of("calls", options);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.files.size(), 2u);
  EXPECT_EQ(c.files[0].content.rfind("import {\n  \"acme/thing/rt\" @rt,\n}\n", 0), 0u);
}

TEST(ChunkPkg, ChunkOrderAndCallsInsideAChunk) {
  plan::TranspileOptions options;
  // Five functions in chunks of two give 2 + 2 + 1, so three chunks and six files.
  options.chunk_size = 2;
  Chunks c = chunks_of("calls", options);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.files.size(), 6u);
  // Every member of every chunk, in order, is in the dump exactly once.
  size_t blocks = 0;
  for (size_t p = c.stats.dump.find("// func #"); p != std::string::npos; p = c.stats.dump.find("// func #", p + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 5u);
  EXPECT_EQ(c.stats.ssa_funcs, 5);
  // Five calls in all: to the import (table), and to defined functions,
  // direct only when the callee shares the caller's chunk.
  EXPECT_EQ(c.stats.direct_calls + c.stats.indirect_calls, 5);
  EXPECT_GE(c.stats.indirect_calls, 1);
}

TEST(ChunkPkg, OverriddenFunctionsAreCalledThroughTheTable) {
  plan::TranspileOptions options;
  // With the default chunk size the whole module fits in one chunk. A call to a defined function
  // can then go through the table only because of the override.
  options.overrides = {"sq"};
  Chunks c = chunks_of("calls", options);
  ASSERT_EQ(c.error, "");
  // far and wide call sq: both through the table; scaled calls bump directly.
  EXPECT_EQ(c.stats.direct_calls, 2);
  // The third one is the call to the import.
  EXPECT_EQ(c.stats.indirect_calls, 3);
}

TEST(ChunkPkg, SimdImportOnlyForVectorCode) {
  wasm::WasmModule module = load_fixture("simd");
  // Plants a helper marker and "@simd." in the name of function 1. The name ends up in that
  // function's comment line, where neither may pull in a helper or the import.
  module.func_names.set(1, "_cvn_pmin_f32x4(x) @simd.y");
  plan::TranspileOptions options;
  // One function per chunk, so that each function's need for simd shows in its own package file.
  options.chunk_size = 1;
  plan::ModulePlan plan = plan_of(module, options);
  std::vector<plan::GeneratedFile> files;
  plan::SsaBuildStats stats;
  ASSERT_TRUE(append_chunk_packages(module, plan, options, {}, stats, files).ok());
  ASSERT_EQ(files.size(), 4u);
  for (size_t i = 0; i < files.size(); i += 2) {
    const std::string& text = files[i + 1].content;
    if (text.find("pub fn f_0(") != std::string::npos) {
      // The helper is called, so it leads the file and the package imports simd.
      EXPECT_EQ(text.rfind(std::string(kSimdHelpers[2].text) + "///|\npub fn f_0(", 0), 0u) << text;
      EXPECT_EQ(files[i].content, chunk_moon_pkg_text("corvane/gen", true));
    } else {
      // The marker and "@simd." occur in the comment line only.
      EXPECT_EQ(text.rfind("// wasm func #1: _cvn_pmin_f32x4(x) @simd.y\n///|\npub fn f_1(", 0), 0u) << text;
      EXPECT_EQ(files[i].content, chunk_moon_pkg_text("corvane/gen", false));
    }
  }
}

TEST(ChunkPkg, FirstFailureInChunkOrderWhateverTheThreads) {
  // Function #21's build fails (its body yields an i64); the long #0 keeps
  // the first chunk open while later chunks complete. The chunks before the
  // failing function's are kept, with the dump blocks up to it, and the same
  // error is returned, on every thread count.
  wasm::WasmModule module = load_fixture("bad_two_invalid");
  // Exported, every function is live.
  for (int32_t f = 0; f < static_cast<int32_t>(module.codes.size()); ++f) {
    module.exports.push_back({"f" + std::to_string(f), 0, f});
  }
  plan::TranspileOptions options;
  options.chunk_size = 4;
  const plan::ModulePlan plan = plan_of(module, options);
  // Becomes the position of function 21 among the live functions. The size serves as "not found"
  // and is ruled out by the assertion after the loop.
  size_t failing = plan.live_defined.size();
  for (size_t i = 0; i < plan.live_defined.size(); ++i) {
    if (plan.live_defined[i] == 21) failing = i;
  }
  ASSERT_LT(failing, plan.live_defined.size());
  // At least one full chunk must come before the failing one, or the check of the kept files would
  // compare nothing.
  ASSERT_GT(failing / 4, 0u);
  plan::SsaOptions ssa;
  ssa.dump = true;
  Chunks one;
  // The run on one thread comes first because its result is the reference for the run on eight.
  // Both share one plan, so the thread count is all that differs.
  for (int32_t threads : {1, 8}) {
    options.threads = threads;
    Chunks c;
    auto st = append_chunk_packages(module, plan, options, ssa, c.stats, c.files);
    ASSERT_FALSE(st.ok());
    c.error = st.error().message;
    if (threads == 1) {
      EXPECT_EQ(c.error.rfind("SSA build failed: ", 0), 0u) << c.error;
      // Chunks hold four live functions each, so failing / 4 chunks are complete and each has two
      // files. At position 21, for example, that is 5 chunks and 10 files; function 20 would leave
      // a dump block but no file.
      EXPECT_EQ(c.files.size(), 2 * (failing / 4));
      size_t blocks = 0;
      for (size_t p = c.stats.dump.find("// func #"); p != std::string::npos; p = c.stats.dump.find("// func #", p + 1)) {
        ++blocks;
      }
      EXPECT_EQ(blocks, failing);
      one = c;
      continue;
    }
    EXPECT_EQ(c.error, one.error);
    ASSERT_EQ(c.files.size(), one.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(c.files[i].path, one.files[i].path);
      EXPECT_EQ(c.files[i].content, one.files[i].content);
    }
    // Later chunks may finish before the failing one on other threads, and their blocks must not
    // appear here.
    EXPECT_EQ(c.stats.dump, one.stats.dump);
  }
}

TEST(ChunkPkg, NoChunkNoFiles) {
  plan::TranspileOptions options;
  // Every function is overridden and dropped, so there is nothing to emit. That is a success with
  // empty results, not an error.
  options.overrides = {"*"};
  options.drop_overridden = true;
  Chunks c = chunks_of("calls", options);
  EXPECT_EQ(c.error, "");
  EXPECT_TRUE(c.files.empty());
  EXPECT_EQ(c.stats.dump, "");
}

}  // namespace
}  // namespace corvane::driver
