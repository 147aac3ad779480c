// Simplification: every function of every module the validation accepts is
// built, verified and simplified with every rule, and the result verifies
// without a finding (simplify itself verifies after every step and names the
// step that broke the function). Counts the applications of every rule.
#include "conformance/stages.h"
#include "driver/planner.h"
#include "driver/validate.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "ssa_pass/simplify.h"

namespace corvane::conformance {
namespace {

class SimplifyStage final : public Stage {
 public:
  std::string name() const override { return "ssa-simplify"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect != Expect::Valid || !decoded.ok()) return;
    const wasm::WasmModule& module = decoded.value();
    auto plan = driver::build_module_plan(module, plan::TranspileOptions{});
    if (!plan) return;
    if (auto valid = driver::ssa_validate_module(module, *plan); !valid) return;
    ssa_pass::SimplifyOptions opts;
    opts.r01 = opts.r02 = opts.r03 = opts.r04 = opts.r05 = true;
    opts.constprop = opts.cse = opts.dce = opts.range = opts.addr = opts.bce = true;
    opts.load_fwd = opts.store_elim = opts.licm = opts.expr = true;
    opts.has_min_memory = plan->has_memory;
    opts.min_pages = static_cast<int32_t>(plan->mem_min);
    const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
    for (size_t j = 0; j < module.codes.size(); ++j) {
      const size_t n = static_cast<size_t>(plan->import_func_count) + j;
      const wasm::FuncType& sig = plan->sigs[static_cast<size_t>(plan->funcs[n].sig)];
      plan::SsaBuildStats scratch;
      auto built = ssa::ssa_build_function(module, *plan, facts, sig, module.codes[j], scratch);
      if (!built || !ssa::verify(built->func).empty()) continue;  // the ssa-verify stage reports these
      auto simplified = ssa_pass::simplify(built->func, opts);
      if (!simplified) {
        report.fail(name(), m, "function #" + std::to_string(n) + ": " + simplified.error().text());
        continue;
      }
      report.count(name(), "functions simplified");
      const std::vector<ssa::VerifyError> errors = ssa::verify(simplified->func);
      if (!errors.empty()) {
        report.fail(name(), m, "function #" + std::to_string(n) + " after simplify: " + errors.front().text());
        continue;
      }
      for (const auto& [rule, count] : simplified->stats)
        if (count > 0) report.count(name(), "applied " + rule, count);
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_simplify_stage() { return std::make_unique<SimplifyStage>(); }

}  // namespace corvane::conformance
