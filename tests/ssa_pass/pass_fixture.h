// Test inputs for the pass tests: functions of a fixture module built by
// the real decoder and translation, plus dump and verification helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/dump.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "ssa_pass/rewrite.h"
#include "wasm/decoder.h"

namespace corvane::ssa_pass_test {

// Loads a prebuilt binary module by name, decodes and plans it, and turns one of its defined
// functions into SSA for the pass tests to rewrite. The flag ok becomes true only after reading,
// decoding and planning have all succeeded, and fixture_func checks it before it builds. Failures
// are recorded in the running test and give empty results. The remaining helpers turn functions,
// verifier findings and rejection counts into text that tests can compare.
struct FixtureModule {
  wasm::WasmModule module;
  plan::ModulePlan plan;
  bool ok = false;
};

inline FixtureModule load_fixture(const std::string& name) {
  FixtureModule fm;
  std::filesystem::path path = std::filesystem::path(CORVANE_FIXTURE_DIR) / "ssa_pass" / (name + ".wasm");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened also ends here, because its stream yields no bytes.
  if (bytes.empty()) {
    ADD_FAILURE() << "missing fixture " << path;
    return fm;
  }
  auto decoded = wasm::decode(bytes);
  if (!decoded.ok()) {
    ADD_FAILURE() << "decode failed: " << decoded.error().message;
    return fm;
  }
  fm.module = std::move(decoded).value();
  auto plan = driver::build_module_plan(fm.module, plan::TranspileOptions{});
  if (!plan.ok()) {
    ADD_FAILURE() << "plan failed: " << plan.error().message;
    return fm;
  }
  fm.plan = std::move(plan).value();
  fm.ok = true;
  return fm;
}

// Defined function j of the fixture, built and verified.
inline ssa::Func build_func(const FixtureModule& fm, size_t j) {
  plan::SsaBuildStats scratch;
  // The plan numbers imported functions first, while codes holds defined bodies only: with 2
  // imports, j = 0 reads funcs[2] and codes[0].
  const size_t fi = fm.plan.import_func_count + j;
  const wasm::FuncType& sig = fm.plan.sigs[static_cast<size_t>(fm.plan.funcs[fi].sig)];
  auto built = ssa::ssa_build_function(fm.module, fm.plan, ssa::ssa_module_facts(fm.module), sig,
                                       fm.module.codes[j], scratch);
  if (!built.ok()) {
    ADD_FAILURE() << "build failed: " << built.error().message;
    return {};
  }
  // Must run before the move below. It is not fatal, so an invalid function is still returned.
  EXPECT_TRUE(ssa::verify(built->func).empty());
  return std::move(built->func);
}

inline ssa::Func fixture_func(const std::string& name, size_t j) {
  FixtureModule fm = load_fixture(name);
  if (!fm.ok) return {};
  return build_func(fm, j);
}

inline std::string dump(const ssa::Func& f) {
  std::string out;
  ssa::dump_func_lines(f, out);
  return out;
}

// The verifier's findings as text, one per line; empty when valid.
inline std::string findings(const ssa::Func& f) {
  std::string out;
  for (const auto& e : ssa::verify(f)) out += e.text() + "\n";
  return out;
}

// Leaves a space after the last pair, which a caller must strip before an exact comparison.
inline std::string rejected_text(const ssa_pass::RejectedList& list) {
  std::string out;
  for (const auto& [k, n] : list) out += k + "=" + std::to_string(n) + " ";
  return out;
}

}  // namespace corvane::ssa_pass_test
