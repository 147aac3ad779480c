// Range analysis and lowering plans: for every defined function of every
// module the translator's validation accepts, the integer range analysis,
// the memory access plan (with the module's minimum memory), the hoisting
// plan, the expression plan fed by it, and the loop store sinking plan are
// computed on the built SSA, and their tables agree with their counts.
#include <string>

#include "conformance/stages.h"
#include "driver/planner.h"
#include "driver/validate.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/translate.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/plan_store_sink.h"
#include "ssa_pass/range.h"

namespace corvane::conformance {
namespace {

class PlansStage final : public Stage {
 public:
  std::string name() const override { return "plans"; }

  // The checks are about consistency, not about how good a plan is. Modules rejected by decoding,
  // planning or validation are passed over without a failure.
  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect != Expect::Valid || !decoded.ok()) return;
    const wasm::WasmModule& module = decoded.value();
    plan::TranspileOptions opts;
    opts.dce = false;
    auto plan = driver::build_module_plan(module, opts);
    if (!plan || !driver::ssa_validate_module(module, *plan)) return;
    const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
    // The memory flag and minimum size given here are passed to the store sinking plan below as
    // well, so both plans assume the same memory.
    ssa_pass::MemPlanOptions mem{plan->has_memory ? 1 : 0, plan->mem_min, true, true};
    for (size_t j = 0; j < module.codes.size(); ++j) {
      // Imports come first in the plan's table: with 3 imports, body 0 is function 3.
      const size_t n = static_cast<size_t>(plan->import_func_count) + j;
      plan::SsaBuildStats scratch;
      auto built = ssa::ssa_build_function(module, *plan, facts,
                                           plan->sigs[static_cast<size_t>(plan->funcs[n].sig)], module.codes[j],
                                           scratch);
      if (!built) continue;  // the ssa-verify stage reports it
      const ssa::Func& f = built->func;
      // Records a failure and carries on, so one function can report several mismatches and still
      // adds to the counts at the end.
      auto fail = [&](const std::string& what) {
        report.fail(name(), m, "function #" + std::to_string(n) + ": " + what);
      };

      ssa_pass::RangeAnalysis ranges = ssa_pass::analyze_ranges(f);
      for (const auto& [id, fact] : ranges.facts) {
        // Width 0 marks an i32 fact, whose bounds are kept in 64-bit fields. The upper bound has
        // to fit in 32 bits and the range must not be empty: umin 5 with umax 3 fails. With both
        // conditions met, umin fits as well.
        if (fact.width == 0 && (fact.umax > 0xffffffffULL || fact.umin > fact.umax)) fail("bad i32 fact");
      }
      ssa_pass::MemoryPlan memory = ssa_pass::plan_memory(f, mem);
      // Hoisting has to be planned before expressions, because plan_expr takes the hoisted
      // positions as input.
      ssa_pass::LicmPlan licm = ssa_pass::plan_licm(f, true);
      ssa_pass::ExprPlan expr = ssa_pass::plan_expr(f, true, licm.hoisted_positions());
      ssa_pass::LoopStoreSinkPlan sink =
          ssa_pass::plan_loop_store_sink(f, true, plan->has_memory ? 1 : 0, plan->mem_min, plan->mem_shared);

      // The table groups positions by loop, so the total is summed over the loops: two loops with
      // 2 and 3 positions must give a count of 5.
      int64_t hoisted = 0;
      for (const auto& [loop, positions] : licm.loops) hoisted += static_cast<int64_t>(positions.size());
      if (hoisted != licm.count) fail("hoisting plan count differs from its table");
      if (static_cast<int64_t>(expr.inline_values.size()) != expr.count) fail("expression plan count differs");
      if (static_cast<int64_t>(sink.sinks.size()) != sink.count) fail("store sinking plan count differs");
      // An entry carries separate addr and bce flags and may have both set, so each is tallied on
      // its own instead of comparing the table's size.
      int64_t addr = 0, bce = 0;
      for (const auto& [pos, entry] : memory.plans) {
        addr += entry.addr ? 1 : 0;
        bce += entry.bce ? 1 : 0;
      }
      if (addr != memory.addr_count || bce != memory.bce_count) fail("memory plan counts differ");

      // These totals come from the plans' own counts, which the checks above compare with the
      // tables, except for the range facts, where only the bounds are checked.
      report.count(name(), "functions planned");
      report.count(name(), "range facts counted", ranges.count);
      report.count(name(), "addr planned", memory.addr_count);
      report.count(name(), "bce planned", memory.bce_count);
      report.count(name(), "ops hoisted", licm.count);
      report.count(name(), "values inlined", expr.count);
      report.count(name(), "stores sunk", sink.count);
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_plans_stage() { return std::make_unique<PlansStage>(); }

}  // namespace corvane::conformance
