// Golden texts of lowered fixture functions: the printed MoonBit of each
// case must match tests/moon_lower/golden/<fixture>_<func>[_<variant>].mbt.
// Set CORVANE_UPDATE_GOLDEN=1 to rewrite the files from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lower_fixture.h"

namespace corvane::moon_backend::testing {
namespace {

namespace fs = std::filesystem;

// Drives one parameterized test from a table: an entry names a fixture module, a function in it
// and the options to lower it with. The test loads the module, builds the SSA, lowers it, prints
// it and compares the text with a stored file. The golden file and the test name are both put
// together from fixture, func and variant, so entries must differ in at least one of them. The
// variant is only a label; the bool fields change the options.
struct Case {
  const char* fixture;
  size_t func;
  const char* variant;  // "" or a name for changed options
  bool fast_memory;
  bool expr;
  bool all = false;  // every plan switch on, with the module's minimum memory
};

// Binary mode keeps line endings as they are stored. A missing file reads as an empty string, so
// the comparison fails instead of the read.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LowerGolden : public ::testing::TestWithParam<Case> {};

TEST_P(LowerGolden, MatchesGolden) {
  const Case& c = GetParam();
  std::string error;
  auto m = load_module(fs::path(CORVANE_FIXTURE_DIR) / "moon_lower" / (std::string(c.fixture) + ".wasm"), &error);
  ASSERT_TRUE(m) << error;
  auto func = build_func(*m, c.func, &error);
  ASSERT_TRUE(func) << error;
  LowerOptions opts = chunk_options(*m);
  opts.fast_memory = c.fast_memory;
  opts.expr = c.expr;
  // Runs after the assignment of c.expr and overrides it: the "all" entries have expr false in the
  // table but are lowered with it on.
  if (c.all) opts.addr = opts.bce = opts.licm = opts.expr = opts.store_elim = true;
  // Imports come first in the index space: with 2 imports, defined function 3 is f_5.
  const int32_t index = m->plan.import_func_count + static_cast<int32_t>(c.func);
  auto lowered = lower_func_with_opts("f_" + std::to_string(index), {"// wasm func #" + std::to_string(index)},
                                      std::move(*func), opts);
  ASSERT_TRUE(lowered) << lowered.error().message;
  const std::string text = print_func(lowered->func);
  std::string file = std::string(c.fixture) + "_" + std::to_string(c.func);
  if (*c.variant) file += std::string("_") + c.variant;
  const fs::path golden = fs::path(CORVANE_SOURCE_DIR) / "tests" / "moon_lower" / "golden" / (file + ".mbt");
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(golden.parent_path());
    // The temporary stream closes at the end of this statement, so the comparison below reads the
    // finished file.
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(read_text(golden), text) << golden;
}

const Case kCases[] = {
    {"lower", 0, "", false, false}, {"lower", 1, "", false, false}, {"lower", 2, "", false, false},
    {"lower", 3, "", false, false}, {"lower", 3, "expr", false, true}, {"lower", 4, "", false, false},
    {"lower", 4, "fast", true, false}, {"lower", 5, "", false, false}, {"lower", 6, "", false, false},
    {"lower", 7, "", false, false}, {"run", 5, "all", false, false, true},
    {"lower", 8, "", false, false}, {"lower", 9, "", false, false}, {"lower", 10, "", false, false},
    {"simd", 0, "", false, false}, {"simd", 0, "all", false, false, true},
    {"simd", 1, "all", false, false, true}, {"misc", 0, "", false, false},
    {"misc", 1, "", false, false}, {"misc", 3, "", false, false},
    {"plans", 0, "all", false, false, true}, {"plans", 1, "all", false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, LowerGolden, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = std::string(info.param.fixture) + "_" + std::to_string(info.param.func);
  if (*info.param.variant) n += std::string("_") + info.param.variant;
  return n;
});

}  // namespace
}  // namespace corvane::moon_backend::testing
