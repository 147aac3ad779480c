// corvane-stage-bench: the time of each stage of one translation, on one
// thread, with the default options (every rule) or the rules given.
//
//   corvane-stage-bench <module.wasm> <scratch dir> [rule,rule,... | none]
//
// Prints one "stage seconds" line per stage (with the peak resident size so
// far): decode, plan, validation (every function's checks with its SSA
// build: the run builds each function once, and the pipeline goes on from
// that build), verify (the verification of the built form), simplify (the
// rules and the verification after them), lower, print, join (the chunk
// files), emit (the module's runtime, boot and metadata files), and write
// (the project under the scratch dir), then the whole translation on one
// thread and on every hardware thread.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chunk_pkg.h"
#include "driver/driver.h"
#include "driver/pipeline.h"
#include "driver/planner.h"
#include "driver/rules.h"
#include "driver/validate.h"
#include "emit/emit.h"
#include "moon_backend/lower.h"
#include "plan/plan.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "ssa_pass/simplify.h"
#include "support/parallel.h"
#include "wasm/decoder.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peak resident size of the process so far, in MiB.
long peak_mib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void report(const char* stage, double s) { std::printf("%-10s %8.3f s  peak %5ld MiB\n", stage, s, peak_mib()); }

int fail(const std::string& what) {
  std::fprintf(stderr, "corvane-stage-bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corvane-stage-bench <module.wasm> <scratch dir> [rules]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return fail(std::string("cannot read ") + argv[1]);
  const std::filesystem::path scratch = argv[2];
  plan::TranspileOptions options;
  plan::SsaOptions ssa_options;
  ssa_options.dump = false;
  // As the command line selects them: every rule unless told otherwise.
  const std::string spec = argc > 3 ? argv[3] : "all";
  if (spec == "all") {
    ssa_options.simplify.assign(driver::kSimplifyRuleNames.begin(), driver::kSimplifyRuleNames.end());
  } else if (spec != "none") {
    std::stringstream list(spec);
    for (std::string rule; std::getline(list, rule, ',');) ssa_options.simplify.push_back(rule);
  }

  Clock::time_point t = Clock::now();
  auto decoded = wasm::decode(std::span<const uint8_t>(bytes));
  if (!decoded.ok()) return fail("decode: " + decoded.error().text());
  const wasm::WasmModule& module = decoded.value();
  report("decode", seconds_since(t));

  auto rules = driver::ssa_simplify_rules(ssa_options);
  if (!rules.ok()) return fail(rules.error().message);
  t = Clock::now();
  auto plan = driver::build_module_plan(module, options);
  if (!plan.ok()) return fail(plan.error().message);
  report("plan", seconds_since(t));

  // The run's steps one after another, on one thread: every defined
  // function's checks with its one SSA build (the validation), and for the
  // live ones the pipeline from there, as the run hands the build over.
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  const auto callees = driver::chunk_direct_callees(*plan);
  double validation = 0, verify = 0, simplify = 0, lower = 0, print = 0;
  // The function whose pipeline takes longest bounds the parallel run.
  double slowest = 0;
  int32_t slowest_func = -1;
  double slowest_parts[5] = {0, 0, 0, 0, 0};
  double parts[5];
  plan::SsaBuildStats stats;
  std::vector<std::string> texts;
  texts.reserve(plan->live_defined.size());
  const size_t chunk = static_cast<size_t>(plan->chunk_size);
  std::vector<driver::PipelineSetup> setups;
  for (const std::vector<int32_t>& members : callees) {
    driver::DirectCallees direct;
    for (int32_t n : members) direct[n] = true;
    setups.push_back(driver::make_pipeline_setup(module, *plan, facts, *rules, std::move(direct), false));
  }
  std::vector<int32_t> live_index(module.codes.size(), -1);
  for (size_t i = 0; i < plan->live_defined.size(); ++i) {
    live_index[static_cast<size_t>(plan->live_defined[i])] = static_cast<int32_t>(i);
  }
  for (size_t d = 0; d < module.codes.size(); ++d) {
    const Clock::time_point start = Clock::now();
    t = start;
    auto built = driver::ssa_validate_and_build(module, *plan, facts, d, stats);
    if (!built) return fail(built.error().message);
    validation += parts[0] = seconds_since(t);
    if (live_index[d] < 0) continue;
    const int32_t f = plan->import_func_count + static_cast<int32_t>(d);
    const plan::FuncPlan& fp = plan->funcs[static_cast<size_t>(f)];
    const driver::PipelineSetup& setup = setups[static_cast<size_t>(live_index[d]) / chunk];
    ssa::Func func = std::move(built).value();
    t = Clock::now();
    if (!ssa::verify(func).empty()) return fail("verify");
    verify += parts[1] = seconds_since(t);
    t = Clock::now();
    moon_backend::ReadyPlans ready;
    if (!setup.rules.empty()) {
      auto simplified = ssa_pass::simplify(std::move(func), setup.simplify, /*input_verified=*/true);
      if (!simplified) return fail("simplify");
      func = std::move(simplified->func);
      ready.memory = std::move(simplified->memory_plan);
      ready.licm = std::move(simplified->licm_plan);
      ready.expr = std::move(simplified->expr_plan);
    }
    simplify += parts[2] = seconds_since(t);
    t = Clock::now();
    auto lowered = moon_backend::lower_func_with_opts(fp.ident, driver::pipeline_comment_lines(module, f),
                                                      std::move(func), setup.lower, std::move(ready));
    if (!lowered) return fail("lower: " + lowered.error().message);
    lower += parts[3] = seconds_since(t);
    t = Clock::now();
    texts.push_back(driver::pipeline_print_func(lowered->func));
    print += parts[4] = seconds_since(t);
    if (seconds_since(start) > slowest) {
      slowest = seconds_since(start);
      slowest_func = f;
      std::copy(parts, parts + 5, slowest_parts);
    }
  }
  report("validation", validation);
  report("verify", verify);
  report("simplify", simplify);
  report("lower", lower);
  report("print", print);
  std::printf("%-10s %8.3f s  (function #%d: validation %.3f, verify %.3f, simplify %.3f, lower %.3f, print %.3f)\n",
              "slowest", slowest, slowest_func, slowest_parts[0], slowest_parts[1], slowest_parts[2], slowest_parts[3],
              slowest_parts[4]);

  t = Clock::now();
  std::vector<std::string> chunks;
  for (int32_t c = 0; c < plan->chunk_count; ++c) {
    std::string functions;
    for (size_t i = static_cast<size_t>(c) * chunk; i < texts.size() && i < (static_cast<size_t>(c) + 1) * chunk; ++i) {
      functions += texts[i];
    }
    chunks.push_back(driver::chunk_funcs_text(*plan, c, std::move(functions)));
  }
  report("join", seconds_since(t));

  // The module-level files: runtime, boot package and metadata.
  t = Clock::now();
  if (!emit::check_emit_inputs(module, *plan).ok()) return fail("emit inputs");
  chunks.push_back(emit::emit_rt_runtime(module, *plan));
  emit::BootFiles boot = emit::emit_boot_files(module, *plan);
  chunks.push_back(std::move(boot.register_mbt));
  chunks.push_back(std::move(boot.module_mbt));
  chunks.push_back(emit::emit_cvn_meta_json(module, *plan));
  report("emit", seconds_since(t));

  t = Clock::now();
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  for (size_t c = 0; c < chunks.size(); ++c) {
    std::ofstream out(scratch / ("chunk_" + std::to_string(c) + ".mbt"), std::ios::binary);
    out.write(chunks[c].data(), static_cast<std::streamsize>(chunks[c].size()));
  }
  report("write", seconds_since(t));
  chunks.clear();
  texts.clear();

  for (int32_t threads : {1, support::hardware_threads()}) {
    options.threads = threads;
    t = Clock::now();
    auto whole = driver::transpile_with_ssa(module, options, ssa_options);
    if (!whole.ok()) return fail(whole.error().message);
    std::printf("%-10s %8.3f s  peak %5ld MiB  (threads=%d)\n", "translate", seconds_since(t), peak_mib(), threads);
  }
  return 0;
}
