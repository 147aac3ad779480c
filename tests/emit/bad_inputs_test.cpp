// Modules whose start function, exports or constant expressions the
// generated project cannot express are rejected by the translation, before
// any file is produced.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "wasm/decoder.h"

namespace corvane::emit {
namespace {

// A file that cannot be opened gives an empty vector instead of an error, so the caller has to
// look for that case itself.
std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURE_DIR) + "/emit/" + name + ".wasm", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fixtures must still decode: the errors expected here come from transpile_with_ssa, not from
// the decoder. Messages are compared whole, with their prefix and the quoting of names.
TEST(BadInputs, RejectedWithTheirReason) {
  struct Case {
    const char* fixture;
    const char* message;
  } cases[] = {
      {"bad-start-index", "invalid wasm: start function 3 does not exist"},
      {"bad-start-type", "invalid wasm: start function 0 must take no parameters and return no results"},
      {"bad-export-func", "invalid wasm: export \"f\\n\" refers to function 4, which does not exist"},
      {"bad-export-global", "invalid wasm: export \"g\" refers to global 2, which does not exist"},
      {"bad-global-init", "invalid wasm: initializer of global #0 is not a constant expression"},
      {"bad-global-type", "invalid wasm: initializer of global #0 does not have the global's type i64"},
      {"bad-elem-offset", "invalid wasm: offset of element segment #0 is not a constant i32 expression"},
      {"bad-elem-func", "invalid wasm: element segment #0 refers to function 7, which does not exist"},
      {"bad-data-offset", "invalid wasm: offset of data segment #0 is not a constant i32 expression"},
      // A function's fault comes before the module's.
      {"bad-start-and-body", "invalid wasm: SSA build failed: E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch (function #2)"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = read_fixture(c.fixture);
    // An absent file reads as no bytes, and stopping here names the fixture. ASSERT leaves the
    // whole test, so the cases after a failing one are not tried.
    ASSERT_FALSE(bytes.empty()) << c.fixture;
    auto module = wasm::decode(bytes);
    ASSERT_TRUE(module.ok()) << c.fixture << ": " << module.error().message;
    auto result = driver::transpile_with_ssa(*module, plan::TranspileOptions{}, plan::SsaOptions{});
    ASSERT_FALSE(result.ok()) << c.fixture;
    EXPECT_EQ(result.error().message, c.message) << c.fixture;
  }
}

// The module of the compile-and-run tests translates to the nine files in
// their order, and the same bytes twice.
TEST(BadInputs, ValidModuleGivesTheFileList) {
  std::vector<uint8_t> bytes = read_fixture("no_funcs");
  auto module = wasm::decode(bytes);
  ASSERT_TRUE(module.ok());
  auto first = driver::transpile_with_ssa(*module, plan::TranspileOptions{}, plan::SsaOptions{});
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::string paths;
  // Joining the paths with a space after each one lets a single comparison cover the names, their
  // order and their number.
  for (const plan::GeneratedFile& f : first->files) paths += f.path + " ";
  EXPECT_EQ(paths,
            "moon.mod rt/moon.pkg rt/memory.mbt rt/ops.mbt rt/runtime.mbt boot/moon.pkg boot/register.mbt "
            "boot/module.mbt cvn_meta.json ");
  EXPECT_FALSE(first->data_bin.has_value());
  // A second run over the same module must give the same text, file by file. Output that depended
  // on addresses or on the iteration order of a hashed container would differ here.
  auto second = driver::transpile_with_ssa(*module, plan::TranspileOptions{}, plan::SsaOptions{});
  ASSERT_TRUE(second.ok());
  for (size_t i = 0; i < first->files.size(); ++i) {
    EXPECT_EQ(first->files[i].content, second->files[i].content) << first->files[i].path;
  }
  plan::TranspileOptions external;
  // The blob holds 15 bytes, more than this threshold of 8, so it is handed back in data_bin. It
  // is not one of the generated files, whose number stays nine.
  external.data_threshold = 8;
  auto with_blob = driver::transpile_with_ssa(*module, external, plan::SsaOptions{});
  ASSERT_TRUE(with_blob.ok());
  ASSERT_TRUE(with_blob->data_bin.has_value());
  EXPECT_EQ(with_blob->data_bin->size(), 15u);
  EXPECT_EQ(with_blob->files.size(), 9u);
}

}  // namespace
}  // namespace corvane::emit
