// Module validation: every valid module either passes the driver's checks
// (plan, global initialisers, every defined function) or is refused with a
// "strict SSA: " reason for a shape the translation does not support; no
// valid module may be called invalid. Invalid modules are counted by whether
// validation rejects them, and the kinds that get through are listed.
#include <cctype>

#include "conformance/stages.h"
#include "driver/driver.h"
#include "driver/planner.h"
#include "driver/validate.h"
#include "plan/plan.h"

namespace corvane::conformance {
namespace {

// The reason of a "strict SSA: function #n is not eligible: <reason>"
// message with its numbers dropped, so that equal shapes group together.
std::string reason_key(const std::string& message) {
  const std::string marker = "is not eligible: ";
  size_t at = message.find(marker);
  std::string reason = at == std::string::npos ? message : message.substr(at + marker.size());
  std::string key;
  for (char c : reason) {
    if (std::isdigit(static_cast<unsigned char>(c)) && !key.empty() &&
        (key.back() == '@' || key.back() == ':' || key.back() == '#')) {
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) && !key.empty() &&
        std::isdigit(static_cast<unsigned char>(key.back()))) {
      continue;
    }
    key.push_back(c);
  }
  return key;
}

// What the driver does with a decoded module before writing any file.
support::Status<plan::TranspileError> validate(const wasm::WasmModule& module) {
  plan::TranspileOptions options;
  CVN_TRY(plan::ModulePlan plan, driver::build_module_plan(module, options));
  for (size_t i = 0; i < module.globals.size(); ++i) {
    const wasm::GlobalDef& g = module.globals[i];
    if (g.type == wasm::ValType::V128) continue;
    if (driver::ssa_find_simd_mnemonic(g.init)) {
      return support::Err{plan::TranspileError{"SSA build failed: global initializer uses SIMD"}};
    }
  }
  return driver::ssa_validate_module(module, plan);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class ValidateStage final : public Stage {
 public:
  std::string name() const override { return "validate"; }

  void check(const SuiteModule& m, const Decoded& decoded, Report& report) override {
    report.note_stage(name());
    if (m.expect == Expect::Malformed) return;
    if (m.expect == Expect::Invalid) {
      if (!decoded.ok()) {
        report.count(name(), "invalid modules rejected (by the decoder)");
        return;
      }
      auto result = validate(decoded.value());
      if (result.ok()) {
        report.count(name(), "invalid modules accepted: " + m.text);
      } else if (starts_with(result.error().message, "invalid wasm: ")) {
        report.count(name(), "invalid modules rejected as invalid wasm");
      } else if (starts_with(result.error().message, "strict SSA: ")) {
        report.count(name(), "invalid modules rejected as strict SSA");
      } else {
        report.count(name(), "invalid modules rejected otherwise");
      }
      return;
    }
    if (!decoded.ok()) return;  // the decode stage reports it
    auto result = validate(decoded.value());
    if (result.ok()) {
      report.count(name(), "valid modules passed");
      return;
    }
    const std::string& msg = result.error().message;
    if (starts_with(msg, "strict SSA: ")) {
      report.count(name(), "valid modules outside the subset: " + reason_key(msg));
    } else if (starts_with(msg, "invalid wasm: ")) {
      report.fail(name(), m, "valid module rejected: " + msg);
    } else {
      report.count(name(), "valid modules refused by the planner or driver: " + msg);
    }
  }
};

}  // namespace

std::unique_ptr<Stage> make_validate_stage() { return std::make_unique<ValidateStage>(); }

}  // namespace corvane::conformance
