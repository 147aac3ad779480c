// Test helpers: the SSA of one defined function of a fixture module, built
// the way the translator builds it, and its prepared lowering context.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "wasm/decoder.h"

namespace corvane::moon_backend::testing {

// Defined function `index` of tests/fixtures/moon_backend/<name>.wat.
inline std::optional<ssa::Func> fixture_func(const std::string& name, size_t index) {
  std::filesystem::path path = std::filesystem::path(CORVANE_FIXTURE_DIR) / "moon_backend" / (name + ".wasm");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto module = wasm::decode(bytes);
  if (!module) {
    ADD_FAILURE() << path << ": " << module.error().message;
    return std::nullopt;
  }
  auto plan = driver::build_module_plan(*module, plan::TranspileOptions{});
  if (!plan) {
    ADD_FAILURE() << plan.error().message;
    return std::nullopt;
  }
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(*module);
  const plan::FuncPlan& fp = plan->funcs[static_cast<size_t>(plan->import_func_count) + index];
  plan::SsaBuildStats scratch;
  auto built = ssa::ssa_build_function(*module, *plan, facts, plan->sigs[static_cast<size_t>(fp.sig)],
                                       module->codes[index], scratch);
  if (!built) {
    ADD_FAILURE() << built.error().text();
    return std::nullopt;
  }
  return std::move(built->func);
}

// The context of that function after validation, label scan, needed values
// and the memory-data mode.
inline std::optional<LowerCtx> prepared(const std::string& name, size_t index) {
  auto func = fixture_func(name, index);
  if (!func) return std::nullopt;
  auto ctx = make_ctx("f_" + std::to_string(index), std::move(*func), LowerOptions{});
  if (!ctx) {
    ADD_FAILURE() << ctx.error().message;
    return std::nullopt;
  }
  if (auto ok = prepare_lowering(*ctx); !ok) {
    ADD_FAILURE() << ok.error().message;
    return std::nullopt;
  }
  return std::move(*ctx);
}

}  // namespace corvane::moon_backend::testing
