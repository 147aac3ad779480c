// Lowering preparation: every emitted function of every module the
// translator's validation accepts (planned without dead-function
// elimination, so every defined function is emitted) gets its lowering
// context, passes the lowering validation, and has its control facts, needed
// values and memory-data mode computed without an error.
#include <string>

#include "conformance/stages.h"
#include "driver/plan.h"
#include "driver/stats.h"
#include "driver/validate.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "ssa/translate.h"

namespace corvane::conformance {
namespace {

class LowerPrepareStage final : public Stage {
 public:
  std::string name() const override { return "lower-prepare"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect != Expect::Valid || !decoded.ok()) return;
    const wasm::WasmModule& module = decoded.value();
    driver::TranspileOptions opts;
    opts.dce = false;
    auto plan = driver::build_module_plan(module, opts);
    if (!plan || !driver::ssa_validate_module(module, *plan)) return;
    const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
    for (size_t j = 0; j < module.codes.size(); ++j) {
      const size_t n = static_cast<size_t>(plan->import_func_count) + j;
      const driver::FuncPlan& fp = plan->funcs[n];
      if (fp.chunk < 0) continue;
      driver::SsaBuildStats scratch;
      auto built = ssa::ssa_build_function(module, *plan, facts, plan->sigs[static_cast<size_t>(fp.sig)],
                                           module.codes[j], scratch);
      if (!built) continue;  // the ssa-verify stage reports it
      auto ctx = moon_backend::make_ctx(fp.ident, std::move(built->func), moon_backend::LowerOptions{});
      if (!ctx) {
        report.fail(name(), m, "function #" + std::to_string(n) + ": " + ctx.error().message);
        continue;
      }
      if (auto ok = moon_backend::prepare_lowering(*ctx); !ok) {
        report.fail(name(), m, "function #" + std::to_string(n) + ": " + ok.error().message);
        continue;
      }
      report.count(name(), "functions prepared");
      report.count(name(), "targeted labels", static_cast<int64_t>(ctx->targeted_labels.size()));
      int64_t needed = 0;
      for (bool b : ctx->needed) needed += b ? 1 : 0;
      report.count(name(), "needed values", needed);
      report.count(name(), "values", ctx->value_count);
      report.count(name(), "functions in memory-data mode " + std::to_string(ctx->mem_data_mode));
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_lower_prepare_stage() { return std::make_unique<LowerPrepareStage>(); }

}  // namespace corvane::conformance
