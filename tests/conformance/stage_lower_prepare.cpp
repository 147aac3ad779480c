// Lowering preparation: every emitted function of every module the
// translator's validation accepts (planned without dead-function
// elimination, so every defined function is emitted) gets its lowering
// context, passes the lowering validation, and has its control facts, needed
// values and memory-data mode computed without an error.
#include <string>

#include "conformance/stages.h"
#include "driver/planner.h"
#include "driver/validate.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "ssa_pass/simplify.h"

namespace corvane::conformance {
namespace {

// Turns on the lowering optimisations and copies the memory facts from the plan. The same options
// serve the built and the simplified form of a function, so their counts can be compared.
moon_backend::LowerOptions options(const plan::ModulePlan& plan) {
  moon_backend::LowerOptions o;
  o.addr = o.bce = o.licm = o.expr = o.store_elim = true;
  o.shared_memory = plan.mem_shared;
  o.has_min_memory = plan.has_memory;
  o.min_pages = plan.mem_min;
  return o;
}

// Enables the rewrite rules and passes together, so the simplified form differs from the built one
// as much as this module allows.
ssa_pass::SimplifyOptions simplify_options(const plan::ModulePlan& plan) {
  ssa_pass::SimplifyOptions o;
  o.r01 = o.r02 = o.r03 = o.r04 = o.r05 = true;
  o.constprop = o.cse = o.dce = o.range = o.addr = o.bce = true;
  o.load_fwd = o.store_elim = o.licm = o.expr = true;
  o.has_min_memory = plan.has_memory;
  o.min_pages = plan.mem_min;
  return o;
}

class LowerPrepareStage final : public Stage {
 public:
  std::string name() const override { return "lower-prepare"; }

  // Modules that are not expected to be valid, do not decode, or are turned down by planning or
  // validation are left without a failure, since this stage only judges what follows acceptance.
  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect != Expect::Valid || !decoded.ok()) return;
    const wasm::WasmModule& module = decoded.value();
    plan::TranspileOptions opts;
    opts.dce = false;
    auto plan = driver::build_module_plan(module, opts);
    if (!plan || !driver::ssa_validate_module(module, *plan)) return;
    const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
    for (size_t j = 0; j < module.codes.size(); ++j) {
      // The plan's function table lists imports before defined functions, while module.codes holds
      // only the defined ones: with 2 imports, body 0 is function 2.
      const size_t n = static_cast<size_t>(plan->import_func_count) + j;
      const plan::FuncPlan& fp = plan->funcs[n];
      // A negative chunk means the function was not placed in a chunk, so it is not emitted.
      if (fp.chunk < 0) continue;
      // The builder needs somewhere to put its statistics; they are not used here.
      plan::SsaBuildStats scratch;
      auto built = ssa::ssa_build_function(module, *plan, facts, plan->sigs[static_cast<size_t>(fp.sig)],
                                           module.codes[j], scratch);
      if (!built) continue;  // the ssa-verify stage reports it
      const moon_backend::LowerOptions lower_opts = options(*plan);
      // The built form is prepared before simplification, so a failure can be pinned to one form
      // or the other.
      prepare(m, n, "", fp.ident, built->func, lower_opts, report);
      auto simplified = ssa_pass::simplify(built->func, simplify_options(*plan));
      if (!simplified) continue;  // the ssa-simplify stage reports it
      prepare(m, n, "simplified ", fp.ident, simplified->func, lower_opts, report);
    }
  }

 private:
  // Builds the context, lets prepare_lowering fill it in, then reads the results out of it for the
  // report. Counts are added only after both steps succeed. kind prefixes counters and messages
  // and carries its own trailing space: "simplified " gives "simplified functions prepared", ""
  // gives "functions prepared".
  void prepare(const SuiteModule& m, size_t n, const std::string& kind, const std::string& ident,
               const ssa::Func& func, const moon_backend::LowerOptions& opts, Report& report) {
    auto ctx = moon_backend::make_ctx(ident, func, opts);
    if (!ctx) {
      report.fail(name(), m, kind + "function #" + std::to_string(n) + ": " + ctx.error().message);
      return;
    }
    if (auto ok = moon_backend::prepare_lowering(*ctx); !ok) {
      report.fail(name(), m, kind + "function #" + std::to_string(n) + ": " + ok.error().message);
      return;
    }
    report.count(name(), kind + "functions prepared");
    report.count(name(), kind + "targeted labels", static_cast<int64_t>(ctx->targeted_labels.size()));
    // needed holds one flag per value, so the sum can be set against value_count in the report.
    int64_t needed = 0;
    for (bool b : ctx->needed) needed += b ? 1 : 0;
    report.count(name(), kind + "needed values", needed);
    report.count(name(), kind + "values", ctx->value_count);
    // The mode is part of the counter's name, so the summary shows a separate total for each mode
    // that occurs.
    report.count(name(), kind + "functions in memory-data mode " + std::to_string(ctx->mem_data_mode));
    report.count(name(), kind + "loop stores sunk", ctx->loop_store_sink_plan.count);
  }
};

}  // namespace

std::unique_ptr<Stage> make_lower_prepare_stage() { return std::make_unique<LowerPrepareStage>(); }

}  // namespace corvane::conformance
