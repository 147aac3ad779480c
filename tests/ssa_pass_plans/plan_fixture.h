// Test helpers: decode a fixture module, build and verify one of its
// functions by export name, and find ops and values in the built SSA.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "plan/plan.h"
#include "plan/records.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "ssa_pass/plan_support.h"
#include "wasm/decoder.h"

namespace corvane::ssa_pass_plans_test {

// Turns a fixture file into SSA for the planner tests. The constructor reads and decodes the
// module and builds its module plan; `func` then needs both to build and verify one exported
// function. Failures are reported to the running test without stopping it, and an empty function
// is returned when there is nothing to build, which `ops_of` and `result_value` accept.
class Fixture {
 public:
  explicit Fixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_FIXTURE_DIR) + "/ssa_pass_plans/" + name + ".wasm", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = wasm::decode(bytes);
    if (!decoded.ok()) {
      ADD_FAILURE() << name << ": " << decoded.error().message;
      return;
    }
    module_ = std::move(decoded).value();
    auto plan = driver::build_module_plan(module_, plan::TranspileOptions{});
    if (!plan.ok()) {
      ADD_FAILURE() << name << ": " << plan.error().message;
      return;
    }
    plan_ = std::move(plan).value();
  }

  // The verified SSA of the exported function `name`.
  ssa::Func func(const std::string& name) {
    for (const wasm::Export& e : module_.exports) {
      // Kind 0 is a function export; a global or memory of the same name is passed over.
      if (e.kind != 0 || e.name != name) continue;
      // Export indexes count imported functions first, while `codes` holds defined bodies: with 2
      // imports, index 3 is `codes[1]`. The name must therefore belong to a defined function.
      size_t defined = static_cast<size_t>(e.index - plan_.import_func_count);
      plan::SsaBuildStats stats;
      auto built = ssa::ssa_build_function(module_, plan_, ssa::ssa_module_facts(module_),
                                           plan_.sigs[static_cast<size_t>(plan_.funcs[static_cast<size_t>(e.index)].sig)],
                                           module_.codes[defined], stats);
      if (!built.ok()) {
        ADD_FAILURE() << name << ": " << built.error().message;
        return {};
      }
      auto errors = ssa::verify(built->func);
      // A verifier error fails the test, but the function is still returned.
      EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors[0].message);
      return std::move(built->func);
    }
    ADD_FAILURE() << "no exported function " << name;
    return {};
  }

 private:
  wasm::WasmModule module_;
  plan::ModulePlan plan_;
};

// The ops of a kind, in pre-order.
inline std::vector<ssa::Op> ops_of(const ssa::Func& f, ssa::OpKind kind) {
  std::vector<ssa::Op> out;
  // A function that failed to build has no regions, so `body_region` must not be reached.
  if (f.regions.empty()) return out;
  ssa_pass::plan_walk_ops(f, f.body_region(), [&](const ssa::Op& op) {
    if (op.kind == kind) out.push_back(op);
  });
  return out;
}

// The first value the body's terminator passes on (the function's result).
inline ssa::ValueId result_value(const ssa::Func& f) {
  if (f.regions.empty() || f.body_region().term.values.empty()) return ssa::ValueId();
  return f.view(f.body_region().term.values)[0];
}

// Sorts the counters by name, so tests don't depend on the order in which the planner recorded
// them. A name listed twice would collapse into one entry.
inline std::map<std::string, int32_t> as_map(const std::vector<std::pair<std::string, int32_t>>& list) {
  return {list.begin(), list.end()};
}

}  // namespace corvane::ssa_pass_plans_test
