// The per-module checks of the test-suite conformance run.
//
// The runner converts every .wast script with wast2json, and hands each
// binary module of the commands below to every stage in order:
//   module, assert_unlinkable, assert_uninstantiable   -> Expect::Valid
//   assert_invalid                                     -> Expect::Invalid
//   assert_malformed                                   -> Expect::Malformed
// The runner decodes each module once and gives every stage the result; the
// first stage judges the decoding itself. A stage counts what it sees in the Report under
// its own keys and records every unexpected outcome as a failure; the
// summary prints all counts and the failures, and any failure fails the
// test.
//
// Adding a check (for example module validation, or SSA verification of
// every built function): write a class derived from Stage in a new
// stage_<name>.cpp of this folder, and append it in make_stages()
// (stages.cpp). Link extra libraries in this folder's CMakeLists.txt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"
#include "wasm/module.h"

namespace corvane::conformance {

enum class Expect { Valid, Invalid, Malformed };

// One binary module of a script.
struct SuiteModule {
  std::string script;    // the .wast file name, e.g. "binary.wast" or "threads/atomic.wast"
  int line = 0;          // the command's line in the script
  std::string command;   // "module", "assert_malformed", ...
  std::string text;      // the expected failure text of assert_* commands
  std::string file;      // the .wasm path
  Expect expect = Expect::Valid;
  std::vector<uint8_t> bytes;

  std::string where() const { return script + ":" + std::to_string(line); }
};

// Counts and failures, shared by all stages.
class Report {
 public:
  // Adds n (one by default) to the count `key` of `stage`.
  void count(const std::string& stage, const std::string& key, int64_t n = 1) {
    counts_[stage][key] += n;
  }
  // An unexpected outcome: counted under "FAILED" and listed in the summary.
  void fail(const std::string& stage, const SuiteModule& m, const std::string& what) {
    count(stage, "FAILED");
    failures_.push_back(stage + ": " + m.where() + " (" + m.command + " \"" + m.text + "\"): " +
                        what);
  }
  bool failed() const { return !failures_.empty(); }
  // Prints every count, stage by stage in first-use order, then the failures.
  void print_summary() const;
  void note_stage(const std::string& stage) {
    for (const auto& s : order_)
      if (s == stage) return;
    order_.push_back(stage);
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, int64_t>> counts_;
  std::vector<std::string> failures_;
};

using Decoded = support::Result<wasm::WasmModule, wasm::DecodeError>;

class Stage {
 public:
  virtual ~Stage() = default;
  virtual std::string name() const = 0;
  // `decoded` is what the decoder made of m.bytes.
  virtual void check(const SuiteModule& m, const Decoded& decoded, Report& report) = 0;
};

// The decoding stage; it must stay first.
std::unique_ptr<Stage> make_decode_stage();

// Damaged copies of each module must not crash the decoder.
std::unique_ptr<Stage> make_robustness_stage();

// Every function of every module the validation accepts verifies as SSA.
std::unique_ptr<Stage> make_ssa_verify_stage();

// Module validation of every valid and every invalid module.
std::unique_ptr<Stage> make_validate_stage();

// Every emitted function of every validated module passes the lowering
// validation and analysis.
std::unique_ptr<Stage> make_lower_prepare_stage();

// Every function of every validated module simplifies with every rule and
// still verifies.
std::unique_ptr<Stage> make_simplify_stage();

// Every function of every validated module gets its integer ranges and all
// four lowering plans without a crash, each plan agreeing with its counts.
std::unique_ptr<Stage> make_plans_stage();

// Translations on 1, 7 and 16 threads agree byte for byte.
std::unique_ptr<Stage> make_threads_stage();

// Every stage in running order.
std::vector<std::unique_ptr<Stage>> make_stages();

}  // namespace corvane::conformance
