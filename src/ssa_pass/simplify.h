// The simplify driver: runs the selected rules once each, in a fixed order
// (r01..r05, constprop, cse, dce, range, load-fwd, store-elim, the memory
// plan, licm, expr), verifies the function after every selected step (and
// before dce and store-elim as well), and reports per-rule counts and the
// merged rejection counters. Only the rewriting rules change the function;
// range and the plans only count what they find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ssa/ssa.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/rewrite.h"
#include "support/result.h"

namespace corvane::ssa_pass {

struct SimplifyOptions {
  bool r01 = false;
  bool r02 = false;
  bool r03 = false;
  bool r04 = false;
  bool r05 = false;
  bool constprop = false;
  bool cse = false;
  bool dce = false;
  bool range = false;
  bool addr = false;
  bool bce = false;
  bool load_fwd = false;
  bool store_elim = false;
  bool licm = false;
  bool expr = false;
  bool has_min_memory = false;  // the module has a memory
  int32_t min_pages = 0;        // its initial size in 64 KiB pages
  // The threads the run may use. Above 1, the verifications of a large
  // function run beside the reading work that follows them (the next
  // steps' walks, the analyses and plans), and the plans beside each other;
  // the results are those of the sequential order.
  int32_t threads = 1;
  // Large: a value pool of at least this many entries at the start (the
  // state values every region threads make up most of it).
  size_t side_by_side_from = size_t{1} << 20;
};

struct SimplifyResult {
  ssa::Func func;
  // The 15 rule names in report order (r01..r05, constprop, cse, dce, range,
  // load-fwd, store-elim, licm, addr, bce, expr) with their applications.
  std::vector<std::pair<std::string, int32_t>> stats;
  RejectedList rejected;  // counts above zero, sorted by rejected_list
  // The plans of the selected plan rules, made on `func` as returned (the
  // lowering of the same selection can take them as they are).
  std::optional<MemoryPlan> memory_plan;  // addr or bce
  std::optional<LicmPlan> licm_plan;      // licm
  std::optional<ExprPlan> expr_plan;      // expr
};

struct SimplifyError {
  std::string message;
  // The function as handed to simplify_unverified failed the verifier: the
  // message is the first finding's text.
  bool input_failed = false;
  std::string text() const { return "SimplifyError: " + message; }
};

support::Result<SimplifyResult, SimplifyError> simplify(const ssa::Func& func, const SimplifyOptions& opts);
// The same on a function the caller hands over (no copy is made). With
// `input_verified` the caller has verified `func` already, so it is not
// verified again until a step changes it.
support::Result<SimplifyResult, SimplifyError> simplify(ssa::Func&& func, const SimplifyOptions& opts,
                                                        bool input_verified = false);

// The same on a function no one has verified yet: it is verified first, and
// when it fails, with input_failed set, whatever the steps would report. A
// large function with threads to spare is verified beside the first steps,
// which only read it until it has passed.
support::Result<SimplifyResult, SimplifyError> simplify_unverified(ssa::Func&& func, const SimplifyOptions& opts);

// Verifies func; findings fail with "verifier failed after <pass> (<n>
// error(s)): " and every finding's text joined by "; ".
support::Status<SimplifyError> check_verified(std::string_view pass, const ssa::Func& func);
// The same with "verifier failed before ".
support::Status<SimplifyError> check_verified_before(std::string_view pass, const ssa::Func& func);

// Adds n (when at least 1) to the entry of name.
void accumulate(Counters& stats, std::string_view name, int32_t n);
// Adds every pair with a count of at least 1.
void accumulate_rejected(Counters& rejected, const RejectedList& list);

}  // namespace corvane::ssa_pass
