// Robustness: damaged copies of every module (each prefix, and each byte
// changed) must decode or fail with a DecodeError, never crash, hang or trip
// the sanitizers. Nothing here can fail a check; a fault ends the process.
#include "conformance/stages.h"
#include "wasm/decoder.h"

namespace corvane::conformance {
namespace {

// Larger modules are skipped: the work is quadratic in the module size.
constexpr size_t kMaxBytes = 1024;

class RobustnessStage final : public Stage {
 public:
  std::string name() const override { return "robustness"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    (void)decoded;
    report.note_stage(name());
    if (m.bytes.size() > kMaxBytes) {
      report.count(name(), "modules too large to damage");
      return;
    }
    std::vector<uint8_t> copy = m.bytes;
    for (size_t len = 0; len < m.bytes.size(); ++len) {
      (void)wasm::decode(std::span<const uint8_t>(m.bytes.data(), len));
    }
    report.count(name(), "damaged copies decoded: prefixes", static_cast<int64_t>(m.bytes.size()));
    int64_t changed = 0;
    for (size_t i = 8; i < copy.size(); ++i) {
      const uint8_t saved = copy[i];
      for (uint8_t v : {static_cast<uint8_t>(saved ^ 0x80), uint8_t{0xFF}}) {
        copy[i] = v;
        (void)wasm::decode(copy);
        ++changed;
      }
      copy[i] = saved;
    }
    report.count(name(), "damaged copies decoded: byte changes", changed);
  }
};

}  // namespace

std::unique_ptr<Stage> make_robustness_stage() { return std::make_unique<RobustnessStage>(); }

}  // namespace corvane::conformance
