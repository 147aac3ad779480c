// SSA verification: every valid module that the translator's validation
// accepts has every defined function built the way the validation builds it,
// and each build verifies without a finding. Modules the validation rejects
// are counted by the kind of rejection. Every verified function is also
// written as its SSA dump, so the dump sees every shape the builder makes.
#include "conformance/stages.h"
#include "driver/planner.h"
#include "driver/validate.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/dump.h"
#include "ssa/translate.h"
#include "ssa/verify.h"

namespace corvane::conformance {
namespace {

// A count key for a rejection message, without function numbers.
std::string rejection_key(const std::string& message) {
  const std::string eligible = "is not eligible: ";
  if (size_t at = message.find(eligible); at != std::string::npos) {
    std::string reason = message.substr(at + eligible.size());
    reason = reason.substr(0, reason.find(':'));
    return "modules rejected: strict SSA: not eligible: " + reason;
  }
  std::string head = message.substr(0, message.find_first_of("(#0123456789"));
  while (!head.empty() && (head.back() == ' ' || head.back() == ':')) head.pop_back();
  return "modules rejected: " + head;
}

class SsaVerifyStage final : public Stage {
 public:
  std::string name() const override { return "ssa-verify"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect != Expect::Valid || !decoded.ok()) return;
    const wasm::WasmModule& module = decoded.value();
    auto plan = driver::build_module_plan(module, plan::TranspileOptions{});
    if (!plan) {
      report.count(name(), rejection_key(plan.error().message));
      return;
    }
    if (auto valid = driver::ssa_validate_module(module, *plan); !valid) {
      report.count(name(), rejection_key(valid.error().message));
      return;
    }
    report.count(name(), "modules validated");
    const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
    for (size_t j = 0; j < module.codes.size(); ++j) {
      const size_t n = static_cast<size_t>(plan->import_func_count) + j;
      const plan::FuncPlan& fp = plan->funcs[n];
      const wasm::FuncType& sig = plan->sigs[static_cast<size_t>(fp.sig)];
      plan::SsaBuildStats scratch;
      auto built = ssa::ssa_build_function(module, *plan, facts, sig, module.codes[j], scratch);
      if (!built) {
        report.fail(name(), m, "function #" + std::to_string(n) + " failed to build after validation: " +
                                   built.error().text());
        continue;
      }
      const std::vector<ssa::VerifyError> errors = ssa::verify(built->func);
      report.count(name(), "functions verified");
      if (!errors.empty()) {
        report.count(name(), "findings", static_cast<int64_t>(errors.size()));
        report.fail(name(), m, "function #" + std::to_string(n) + ": " + errors.front().text());
        continue;
      }
      std::string text;
      ssa::dump_func_lines(built->func, text);
      report.count(name(), "dump bytes", static_cast<int64_t>(text.size()));
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_ssa_verify_stage() { return std::make_unique<SsaVerifyStage>(); }

}  // namespace corvane::conformance
