// Threads: every decoded module, valid or not, is translated with every rule
// and the SSA dump on 1, 7 and 16 threads, and the three results must agree
// byte for byte: the error message of a refused module, or every file, the
// data blob, each statistic and counter list, and the dump.
#include "conformance/stages.h"
#include "driver/driver.h"
#include "driver/rules.h"
#include "plan/records.h"

namespace corvane::conformance {
namespace {

using Translation = support::Result<plan::TranspileResult, plan::TranspileError>;

plan::SsaOptions every_rule() {
  plan::SsaOptions o;
  o.simplify.assign(driver::kSimplifyRuleNames.begin(), driver::kSimplifyRuleNames.end());
  return o;
}

// The first difference between two translations, or "".
std::string difference(const Translation& a, const Translation& b) {
  if (a.ok() != b.ok()) return "one run fails, the other does not";
  if (!a.ok()) return a.error().message == b.error().message ? "" : "error messages differ";
  const plan::TranspileResult& x = a.value();
  const plan::TranspileResult& y = b.value();
  if (x.files.size() != y.files.size()) return "file counts differ";
  for (size_t i = 0; i < x.files.size(); ++i) {
    if (x.files[i].path != y.files[i].path) return "file " + std::to_string(i) + " has another path";
    if (x.files[i].content != y.files[i].content) return x.files[i].path + " differs";
  }
  if (x.data_bin != y.data_bin) return "data.bin differs";
  if (x.ssa_dump != y.ssa_dump) return "SSA dumps differ";
  const plan::TranspileStats& s = x.stats;
  const plan::TranspileStats& t = y.stats;
  if (s.import_funcs != t.import_funcs || s.live_funcs != t.live_funcs ||
      s.dropped_funcs != t.dropped_funcs || s.overridden != t.overridden || s.chunks != t.chunks ||
      s.sigs != t.sigs || s.data_bytes != t.data_bytes || s.direct_calls != t.direct_calls ||
      s.indirect_calls != t.indirect_calls || s.ssa_funcs != t.ssa_funcs) {
    return "statistics differ";
  }
  if (s.op_counts != t.op_counts || s.simplify_counts != t.simplify_counts ||
      s.rejected_counts != t.rejected_counts) {
    return "counter lists differ";
  }
  return "";
}

class ThreadsStage final : public Stage {
 public:
  std::string name() const override { return "threads"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (!decoded.ok()) return;
    const plan::SsaOptions ssa = every_rule();
    plan::TranspileOptions options;
    // Small chunks, so that a module of a few functions spans chunks too.
    options.chunk_size = 3;
    options.threads = 1;
    const Translation one = driver::transpile_with_ssa(decoded.value(), options, ssa);
    for (int32_t threads : {7, 16}) {
      options.threads = threads;
      const std::string diff = difference(one, driver::transpile_with_ssa(decoded.value(), options, ssa));
      if (!diff.empty()) {
        report.fail(name(), m, "1 and " + std::to_string(threads) + " threads: " + diff);
        return;
      }
    }
    report.count(name(), one.ok() ? "modules translated alike on 1, 7 and 16 threads"
                                  : "modules refused alike on 1, 7 and 16 threads");
  }
};

}  // namespace

std::unique_ptr<Stage> make_threads_stage() { return std::make_unique<ThreadsStage>(); }

}  // namespace corvane::conformance
