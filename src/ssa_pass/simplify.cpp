#include "ssa_pass/simplify.h"

#include "ssa/verify.h"
#include "ssa_pass/constprop.h"
#include "ssa_pass/cse.h"
#include "ssa_pass/dce.h"
#include "ssa_pass/memory_passes.h"
#include "ssa_pass/peephole.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/range.h"

namespace corvane::ssa_pass {

namespace {

support::Status<SimplifyError> check(std::string_view when, std::string_view pass, const ssa::Func& func,
                                     ssa::VerifyScratch& scratch) {
  std::vector<ssa::VerifyError> errs = ssa::verify(func, scratch);
  if (errs.empty()) return {};
  std::string msg = "verifier failed ";
  msg.append(when).append(" ").append(pass).append(" (").append(std::to_string(errs.size()));
  msg.append(" error(s)): ");
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) msg.append("; ");
    msg.append(errs[i].text());
  }
  return support::Err{SimplifyError{std::move(msg)}};
}

// A step with a fresh rewrite context that takes `func` over: the walk,
// then the rebuild when anything was rewritten; `func` becomes the result.
template <class Walk>
StepResult ctx_step(ssa::Func& func, DefIndex& defs, bool& lists_apart, Walk&& walk) {
  RuleCtx ctx(std::move(func), &defs, &lists_apart);
  walk(ctx);
  StepResult res;
  res.count = ctx.count;
  res.rejected = rejected_list(ctx.rejected);
  func = ctx.finish();
  return res;
}

constexpr std::string_view kReportOrder[] = {"r01", "r02", "r03",        "r04",  "r05",
                                             "constprop", "cse", "dce",  "range", "load-fwd",
                                             "store-elim", "licm", "addr", "bce",  "expr"};

}  // namespace

support::Status<SimplifyError> check_verified(std::string_view pass, const ssa::Func& func) {
  ssa::VerifyScratch scratch;
  return check("after", pass, func, scratch);
}

support::Status<SimplifyError> check_verified_before(std::string_view pass, const ssa::Func& func) {
  ssa::VerifyScratch scratch;
  return check("before", pass, func, scratch);
}

void accumulate(Counters& stats, std::string_view name, int32_t n) {
  if (n >= 1) stats[std::string(name)] += n;
}

void accumulate_rejected(Counters& rejected, const RejectedList& list) {
  for (const auto& [key, n] : list)
    if (n >= 1) rejected[key] += n;
}

support::Result<SimplifyResult, SimplifyError> simplify(const ssa::Func& func, const SimplifyOptions& opts) {
  return simplify(ssa::Func(func), opts);
}

support::Result<SimplifyResult, SimplifyError> simplify(ssa::Func&& func, const SimplifyOptions& opts,
                                                        bool input_verified) {
  // Every step works on `cur` in place, so an unchanged function is never
  // copied.
  ssa::Func cur = std::move(func);
  Counters stats;
  Counters rejected;

  // The verifier is a pure function of the Func: once `cur` passed it, a
  // check of the same, unchanged `cur` passes too, so it is not repeated
  // until a step changes the function.
  bool verified = input_verified;
  // The range analysis of `cur` while no step has changed it since: the
  // analysis is a pure function of the Func, so it is made once for the
  // steps and the plan that read it.
  std::optional<RangeAnalysis> ranges_of_cur;
  // The same for the definitions the rewrite contexts look up.
  DefIndex defs_of_cur;
  // Whether the value lists of `cur` are known to share no entry: true
  // after the first rebuild in place, and kept by the later ones and dce,
  // which only drop ops.
  bool lists_apart = false;
  auto current_ranges = [&]() -> const RangeAnalysis& {
    if (!ranges_of_cur) ranges_of_cur.emplace(analyze_ranges(cur));
    return *ranges_of_cur;
  };
  // The verifier's tables, reused by every verification of `cur`.
  ssa::VerifyScratch verify_scratch;
  auto verify_cur = [&](std::string_view when, std::string_view pass) -> support::Status<SimplifyError> {
    if (verified) return {};
    CVN_TRY_VOID(check(when, pass, cur, verify_scratch));
    verified = true;
    return {};
  };
  auto finish_step = [&](std::string_view name, StepResult&& step) -> support::Status<SimplifyError> {
    // A step that rewrote nothing left `cur` as it was.
    if (step.count > 0) {
      verified = false;
      ranges_of_cur.reset();
      defs_of_cur = DefIndex{};
    }
    accumulate(stats, name, step.count);
    accumulate_rejected(rejected, step.rejected);
    return verify_cur("after", name);
  };

  const bool peephole[5] = {opts.r01, opts.r02, opts.r03, opts.r04, opts.r05};
  for (int i = 0; i < 5; ++i) {
    if (!peephole[i]) continue;
    CVN_TRY_VOID(finish_step(kReportOrder[i], scan_rule_in_place(cur, i, &defs_of_cur, &lists_apart)));
  }
  if (opts.constprop) {
    CVN_TRY_VOID(finish_step("constprop", ctx_step(cur, defs_of_cur, lists_apart, [](RuleCtx& ctx) { constprop_region(ctx, ctx.func.body); })));
  }
  if (opts.cse) {
    CVN_TRY_VOID(finish_step("cse", ctx_step(cur, defs_of_cur, lists_apart, [&](RuleCtx& ctx) { cse_region(ctx, ctx.func, ctx.func.body); })));
  }
  if (opts.dce) {
    CVN_TRY_VOID(verify_cur("before", "dce"));
    CVN_TRY_VOID(finish_step("dce", run_dce_in_place(cur)));
  }
  if (opts.range) {
    const RangeAnalysis& ranges = current_ranges();
    accumulate(stats, "range", ranges.count);
    accumulate_rejected(rejected, ranges.rejected);
    CVN_TRY_VOID(verify_cur("after", "range"));
  }
  MemPlanOptions mem_opts;
  mem_opts.has_min_memory = opts.has_min_memory ? 1 : 0;
  mem_opts.min_pages = opts.min_pages;
  mem_opts.addr = opts.addr;
  mem_opts.bce = opts.bce;
  // The context takes `cur` over unchanged, so the analysis made on `cur`
  // is the one of the context's function.
  if (opts.load_fwd) {
    const RangeAnalysis& ranges = current_ranges();
    CVN_TRY_VOID(finish_step("load-fwd", ctx_step(cur, defs_of_cur, lists_apart, [&](RuleCtx& ctx) {
      load_fwd_region(ctx, ctx.func.body, ranges);
    })));
  }
  if (opts.store_elim) {
    CVN_TRY_VOID(verify_cur("before", "store-elim"));
    const RangeAnalysis& ranges = current_ranges();
    CVN_TRY_VOID(finish_step("store-elim", ctx_step(cur, defs_of_cur, lists_apart, [&](RuleCtx& ctx) {
      store_elim_region(ctx, ctx.func.body, ranges, mem_opts);
    })));
  }
  // The plans leave the function as it is; each is kept for the lowering,
  // and the hoisting plan serves the expression plan too.
  SimplifyResult out;
  if (opts.addr || opts.bce) {
    const MemoryPlan& plan = out.memory_plan.emplace(plan_memory(cur, mem_opts, current_ranges()));
    accumulate(stats, "addr", plan.addr_count);
    accumulate(stats, "bce", plan.bce_count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "addr/bce"));
  }
  if (opts.licm) {
    const LicmPlan& plan = out.licm_plan.emplace(plan_licm(cur, true));
    accumulate(stats, "licm", plan.count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "licm"));
  }
  if (opts.expr) {
    // The expression plan leaves hoisted ops alone.
    std::unordered_map<int32_t, bool> hoisted;
    if (out.licm_plan) hoisted = out.licm_plan->hoisted_positions();
    const ExprPlan& plan = out.expr_plan.emplace(plan_expr(cur, true, hoisted));
    accumulate(stats, "expr", plan.count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "expr"));
  }
  for (std::string_view name : kReportOrder) {
    auto it = stats.find(std::string(name));
    out.stats.emplace_back(std::string(name), it == stats.end() ? 0 : it->second);
  }
  out.rejected = rejected_list(rejected);
  // Freed before the function goes on to the lowering.
  ranges_of_cur.reset();
  out.func = std::move(cur);
  return out;
}

}  // namespace corvane::ssa_pass
