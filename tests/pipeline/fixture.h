// The assembled .wat fixtures of the pipeline tests, decoded and planned.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "plan/plan.h"
#include "plan/records.h"
#include "wasm/decoder.h"
#include "wasm/module.h"

namespace corvane::driver::testing {

// Turns a fixture name into a decoded module and a module into a plan, which is how the pipeline
// tests get their input. Both helpers return a value, so they use EXPECT: a failure is recorded,
// an empty module or plan comes back, and the calling test runs on. The error is read only after a
// failed step, since a success has none.
inline wasm::WasmModule load_fixture(const std::string& name) {
  std::string path = std::string(CORVANE_FIXTURE_DIR) + "/pipeline/" + name + ".wasm";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = wasm::decode(bytes);
  EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message);
  if (!decoded.ok()) return {};
  return std::move(decoded).value();
}

inline plan::ModulePlan plan_of(const wasm::WasmModule& module, const plan::TranspileOptions& options = {}) {
  auto plan = build_module_plan(module, options);
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().message);
  if (!plan.ok()) return {};
  return std::move(plan).value();
}

}  // namespace corvane::driver::testing
