// corvane-ssa-check: decodes and plans one module, validates it as the
// translator does, builds every defined function the way the validation
// builds it, and verifies each build.
//
//   corvane-ssa-check <module.wasm>          "functions=<n> findings=<m>" and
//                                            the first findings; exit 1 when
//                                            there are findings
//   corvane-ssa-check --dump <module.wasm>   the SSA dump of every function
//   corvane-ssa-check --time <module.wasm>   also the build and verify times
//                                            on standard error
// A module the validation rejects prints "error: " and its message (exit 1).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/planner.h"
#include "driver/validate.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/dump.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "wasm/decoder.h"

namespace {

using namespace corvane;

int fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  return 1;
}

constexpr size_t kShownFindings = 20;

}  // namespace

int main(int argc, char** argv) {
  bool dump = false, timing = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump") {
      dump = true;
    } else if (a == "--time") {
      timing = true;
    } else if (path.empty()) {
      path = a;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: corvane-ssa-check [--dump] [--time] <module.wasm>\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto decoded = wasm::decode(bytes);
  if (!decoded) return fail(decoded.error().text());
  const wasm::WasmModule& module = *decoded;
  auto plan = driver::build_module_plan(module, plan::TranspileOptions{});
  if (!plan) return fail(plan.error().message);
  if (auto valid = driver::ssa_validate_module(module, *plan); !valid) return fail(valid.error().message);

  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  using Clock = std::chrono::steady_clock;
  Clock::duration build_time{}, verify_time{};
  std::string dump_text;
  std::vector<std::string> shown;
  size_t findings = 0;
  for (size_t j = 0; j < module.codes.size(); ++j) {
    const size_t n = static_cast<size_t>(plan->import_func_count) + j;
    const plan::FuncPlan& fp = plan->funcs[n];
    const wasm::FuncType& sig = plan->sigs[static_cast<size_t>(fp.sig)];
    plan::SsaBuildStats scratch;
    const auto t0 = Clock::now();
    auto built = ssa::ssa_build_function(module, *plan, facts, sig, module.codes[j], scratch);
    const auto t1 = Clock::now();
    build_time += t1 - t0;
    if (!built) return fail("SSA build failed: " + built.error().text() + " (function #" + std::to_string(n) + ")");
    const ssa::Func& func = built->func;
    const std::vector<ssa::VerifyError> errors = ssa::verify(func);
    verify_time += Clock::now() - t1;
    findings += errors.size();
    for (const ssa::VerifyError& e : errors) {
      if (shown.size() < kShownFindings) shown.push_back("func #" + std::to_string(n) + ": " + e.text());
    }
    if (dump) {
      // The pipeline's header line is "// func #<n> <ident>"; the number is
      // enough here.
      dump_text += "// func #" + std::to_string(n) + "\n";
      ssa::dump_func_lines(func, dump_text);
      dump_text += "\n";
    }
  }
  if (timing) {
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr, "build_ms=%.3f verify_ms=%.3f\n", ms(build_time), ms(verify_time));
  }
  if (dump) {
    std::fwrite(dump_text.data(), 1, dump_text.size(), stdout);
  } else {
    std::printf("functions=%zu findings=%zu\n", module.codes.size(), findings);
    for (const std::string& s : shown) std::printf("%s\n", s.c_str());
  }
  return findings == 0 ? 0 : 1;
}
