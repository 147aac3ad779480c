// Test helpers: one defined function of a fixture module built into SSA the
// way the translator builds it, lowered and printed as the per-function
// pipeline prints it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "moon_ast/print.h"
#include "moon_backend/lower.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "support/text.h"
#include "wasm/decoder.h"

namespace corvane::moon_backend::testing {

struct FixtureModule {
  wasm::WasmModule module;
  plan::ModulePlan plan;
};

inline std::optional<FixtureModule> load_module(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto module = wasm::decode(bytes);
  if (!module) {
    *error = path.string() + ": " + module.error().message;
    return std::nullopt;
  }
  auto plan = driver::build_module_plan(*module, plan::TranspileOptions{});
  if (!plan) {
    *error = plan.error().message;
    return std::nullopt;
  }
  return FixtureModule{std::move(*module), std::move(*plan)};
}

// The SSA of defined function `index`.
inline std::optional<ssa::Func> build_func(const FixtureModule& m, size_t index, std::string* error) {
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(m.module);
  const plan::FuncPlan& fp = m.plan.funcs[static_cast<size_t>(m.plan.import_func_count) + index];
  plan::SsaBuildStats scratch;
  auto built = ssa::ssa_build_function(m.module, m.plan, facts, m.plan.sigs[static_cast<size_t>(fp.sig)],
                                       m.module.codes[index], scratch);
  if (!built) {
    *error = built.error().text();
    return std::nullopt;
  }
  return std::move(built->func);
}

// The printed form of one lowered function.
inline std::string print_func(const moon_ast::MFunc& f) {
  support::StrBuilder sb;
  for (const std::string& c : f.comments) sb << c << "\n";
  sb << "///|\npub fn " << f.name << "(rt : @rt.Runtime";
  for (const auto& [name, type] : f.params) sb << ", " << name << " : " << moon_ast::mtype_str(type);
  sb << ") -> " << moon_ast::mtype_str(f.result) << " {\n";
  for (const moon_ast::MStmt& s : f.body) moon_ast::stmt_lines(sb, s, 2);
  sb << "}\n";
  return sb.str();
}

// Functions of the same chunk: every defined function is called directly.
inline LowerOptions chunk_options(const FixtureModule& m) {
  LowerOptions opts;
  for (size_t i = 0; i < m.module.codes.size(); ++i)
    opts.direct_callees[static_cast<int32_t>(m.plan.import_func_count + static_cast<int32_t>(i))] = true;
  opts.has_min_memory = m.plan.has_memory;
  opts.min_pages = static_cast<int32_t>(m.plan.mem_min);
  opts.shared_memory = m.plan.mem_shared;
  return opts;
}

}  // namespace corvane::moon_backend::testing
