#include "ssa_pass/simplify.h"

#include <system_error>
#include <thread>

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

// The verifier's findings on `func`, for every check made here.
std::vector<ssa::VerifyError> findings(const ssa::Func& func, ssa::VerifyScratch& scratch) {
  return ssa::verify(func, scratch);
}

support::Status<SimplifyError> check(std::string_view when, std::string_view pass, const ssa::Func& func,
                                     ssa::VerifyScratch& scratch) {
  std::vector<ssa::VerifyError> errs = findings(func, scratch);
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

// The check of a function as handed in: its first finding.
support::Status<SimplifyError> check_input(const ssa::Func& func, ssa::VerifyScratch& scratch) {
  std::vector<ssa::VerifyError> errs = findings(func, scratch);
  if (errs.empty()) return {};
  return support::Err{SimplifyError{errs.front().text(), true}};
}

// A step with a fresh rewrite context on `func`: the walk, then the
// rebuild in place when anything was rewritten.
template <class Walk>
StepResult ctx_step(ssa::Func& func, DefIndex& defs, ListsApart& lists_apart, WriteGate* gate, int32_t threads,
                    Walk&& walk) {
  RuleCtx ctx(&func, &defs, &lists_apart, gate, threads);
  walk(ctx);
  StepResult res;
  res.count = ctx.count;
  res.rejected = rejected_list(ctx.rejected);
  ctx.commit();
  return res;
}

// A task on a helper thread, joined by join() or at the end of its scope
// (declare it after everything the task reads or writes). When no thread
// can be started, the task runs at once on the calling thread.
class SideTask {
 public:
  SideTask() = default;
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() { join(); }

  template <class Task>
  void run(Task&& task) {
    join();
    try {
      thread_ = std::thread(task);
    } catch (const std::system_error&) {
      task();
    }
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The verification of a function after a step, on a helper thread beside
// the reading work that follows; every write to the function waits for it
// first (the gate), and its outcome is taken with settle(). So does the
// check of whether the function's lists lie apart, until its answer is
// taken. The verification of the function as handed in is one no write may
// pass unless it passed.
class SideCheck final : public WriteGate {
 public:
  // `pass` names a step for the whole run (a literal).
  void start(std::string_view pass, const ssa::Func& func, ssa::VerifyScratch& scratch) {
    task_.run([this, pass, &func, &scratch] { result_ = check("after", pass, func, scratch); });
  }
  void start_input_check(const ssa::Func& func, ssa::VerifyScratch& scratch) {
    task_.run([this, &func, &scratch] {
      result_ = check_input(func, scratch);
      input_passed_ = result_.ok();
    });
  }
  void start_lists_check(const ssa::Func& func) {
    lists_task_.run([this, &func] { lists_apart_ = RuleCtx::lists_apart_in(func); });
  }
  // Waits for the check of the lists; its answer.
  bool lists_apart() {
    lists_task_.join();
    return lists_apart_;
  }
  bool before_write() override {
    lists_task_.join();
    task_.join();
    return input_passed_;
  }
  // Waits for both checks; the failure of the verification, taken once.
  support::Status<SimplifyError> settle() {
    before_write();
    return std::exchange(result_, support::Status<SimplifyError>{});
  }

 private:
  support::Status<SimplifyError> result_;
  bool lists_apart_ = false;
  bool input_passed_ = true;
  // Last: joined before the results go.
  SideTask task_;
  SideTask lists_task_;
};

// Joins a task that reads the function before any write the gate after
// it lets through.
class JoinBeforeWrite final : public WriteGate {
 public:
  JoinBeforeWrite(SideTask& task, WriteGate* then) : task_(task), then_(then) {}
  bool before_write() override {
    task_.join();
    return open_for_write(then_);
  }

 private:
  SideTask& task_;
  WriteGate* then_;
};

// How simplify takes the function: verified by the caller, not (its first
// check comes after a step), or to be verified first.
enum class Input { Verified, Unverified, ToVerify };

support::Result<SimplifyResult, SimplifyError> run_simplify(ssa::Func&& func, const SimplifyOptions& opts,
                                                            Input input);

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
  return run_simplify(std::move(func), opts, input_verified ? Input::Verified : Input::Unverified);
}

support::Result<SimplifyResult, SimplifyError> simplify_unverified(ssa::Func&& func, const SimplifyOptions& opts) {
  return run_simplify(std::move(func), opts, Input::ToVerify);
}

namespace {

support::Result<SimplifyResult, SimplifyError> run_simplify(ssa::Func&& func, const SimplifyOptions& opts,
                                                            Input input) {
  // Every step works on `cur` in place, so an unchanged function is never
  // copied.
  ssa::Func cur = std::move(func);
  Counters stats;
  Counters rejected;
  // A large function on a run with threads to spare: its checks and plans
  // run beside the work that follows them.
  const bool side_by_side = opts.threads > 1 && cur.value_pool.size() >= opts.side_by_side_from;

  // The verifier is a pure function of the Func: once `cur` passed it, a
  // check of the same, unchanged `cur` passes too, so it is not repeated
  // until a step changes the function. True as well while the check of
  // `cur` runs beside.
  bool verified = input != Input::Unverified;
  // The range analysis of `cur` while no step has changed it since: the
  // analysis is a pure function of the Func, so it is made once for the
  // steps and the plan that read it.
  std::optional<RangeAnalysis> ranges_of_cur;
  // The same for the definitions the rewrite contexts look up: a step that
  // changes `cur` leaves them made for its result or not made (ready
  // false), their room kept.
  DefIndex defs_of_cur;
  // Whether the value lists of `cur` are known to share no entry: true
  // after the first rebuild in place, and kept by the later ones and dce,
  // which only drop ops.
  ListsApart lists_apart;
  auto current_ranges = [&]() -> const RangeAnalysis& {
    if (!ranges_of_cur) ranges_of_cur.emplace(analyze_ranges(cur));
    return *ranges_of_cur;
  };
  // The verifier's tables, reused by every verification of `cur`.
  ssa::VerifyScratch verify_scratch(opts.threads);
  // Reads `cur` with the scratch tables: after both, so it is joined first.
  SideCheck side_check;
  WriteGate* const gate = side_by_side ? &side_check : nullptr;
  if (input == Input::ToVerify) {
    if (side_by_side) {
      side_check.start_input_check(cur, verify_scratch);
    } else {
      CVN_TRY_VOID(check_input(cur, verify_scratch));
    }
  }
  // The first rebuild's check of the lists, made beside the first steps'
  // walks.
  const bool rebuilds = opts.r01 || opts.r02 || opts.r03 || opts.r04 || opts.r05 || opts.constprop || opts.cse ||
                        opts.load_fwd || opts.store_elim;
  if (side_by_side && rebuilds) {
    side_check.start_lists_check(cur);
    lists_apart.pending = [&side_check] { return side_check.lists_apart(); };
  }
  // The threads a step may spread its own work over.
  const int32_t step_threads = side_by_side ? opts.threads : 1;
  auto verify_cur = [&](std::string_view when, std::string_view pass) -> support::Status<SimplifyError> {
    if (verified) return {};
    CVN_TRY_VOID(check(when, pass, cur, verify_scratch));
    verified = true;
    return {};
  };
  auto finish_step = [&](std::string_view name, StepResult&& step) -> support::Status<SimplifyError> {
    const bool from_verified = verified;
    // A step that rewrote nothing left `cur` as it was.
    if (step.count > 0) {
      verified = false;
      ranges_of_cur.reset();
    }
    accumulate(stats, name, step.count);
    accumulate_rejected(rejected, step.rejected);
    if (verified) return {};
    // A check beside fails the run before any later one.
    CVN_TRY_VOID(side_check.settle());
    // Only a function the step made from a verified one is checked beside:
    // the steps that follow read a region tree that a check has passed.
    if (side_by_side && from_verified) {
      side_check.start(name, cur, verify_scratch);
      verified = true;
      return {};
    }
    return verify_cur("after", name);
  };

  const bool peephole[5] = {opts.r01, opts.r02, opts.r03, opts.r04, opts.r05};
  for (int i = 0; i < 5; ++i) {
    if (!peephole[i]) continue;
    CVN_TRY_VOID(finish_step(kReportOrder[i], scan_rule_in_place(cur, i, &defs_of_cur, &lists_apart, gate, step_threads)));
  }
  if (opts.constprop) {
    CVN_TRY_VOID(finish_step("constprop", ctx_step(cur, defs_of_cur, lists_apart, gate, step_threads, [](RuleCtx& ctx) {
      constprop_region(ctx, ctx.func.body);
    })));
  }
  if (opts.cse) {
    CVN_TRY_VOID(finish_step("cse", ctx_step(cur, defs_of_cur, lists_apart, gate, step_threads, [&](RuleCtx& ctx) {
      cse_region(ctx, ctx.func, ctx.func.body);
    })));
  }
  if (opts.dce) {
    CVN_TRY_VOID(verify_cur("before", "dce"));
    // The range analysis of the function before dce, made beside it: dce
    // takes out only ops whose results have no use, which no other fact
    // depends on, so the analysis after it is that one without them.
    const bool ranges_beside = side_by_side && !ranges_of_cur &&
                               (opts.range || opts.load_fwd || opts.store_elim || opts.addr || opts.bce);
    std::optional<RangeAnalysis> before_dce;
    DceRemoved removed;
    SideTask ranges_task;
    if (ranges_beside) ranges_task.run([&] { before_dce.emplace(analyze_ranges(cur)); });
    JoinBeforeWrite dce_gate(ranges_task, gate);
    StepResult step = run_dce_in_place(cur, ranges_beside ? &dce_gate : gate, step_threads, &defs_of_cur,
                                       ranges_beside ? &removed : nullptr);
    ranges_task.join();
    const bool changed = step.count > 0;
    CVN_TRY_VOID(finish_step("dce", std::move(step)));
    if (ranges_beside && (!changed || removed.known)) {
      ranges_of_cur.emplace(changed ? ranges_without(std::move(*before_dce), cur, removed.ops)
                                    : std::move(*before_dce));
    }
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
  // The context works on `cur` unchanged, so the analysis made on `cur`
  // is the one of the context's function.
  if (opts.load_fwd) {
    const RangeAnalysis& ranges = current_ranges();
    CVN_TRY_VOID(finish_step("load-fwd", ctx_step(cur, defs_of_cur, lists_apart, gate, step_threads, [&](RuleCtx& ctx) {
      load_fwd_region(ctx, ctx.func.body, ranges);
    })));
  }
  if (opts.store_elim) {
    CVN_TRY_VOID(verify_cur("before", "store-elim"));
    const RangeAnalysis& ranges = current_ranges();
    CVN_TRY_VOID(finish_step("store-elim", ctx_step(cur, defs_of_cur, lists_apart, gate, step_threads, [&](RuleCtx& ctx) {
      store_elim_region(ctx, ctx.func.body, ranges, mem_opts);
    })));
  }
  // The plans leave the function as it is; each is kept for the lowering,
  // and the hoisting plan serves the expression plan too.
  SimplifyResult out;
  auto make_licm_plan = [&] { out.licm_plan.emplace(plan_licm(cur, true)); };
  // The expression plan leaves hoisted ops alone.
  auto hoisted_positions = [&] {
    std::unordered_map<int32_t, bool> hoisted;
    if (out.licm_plan) hoisted = out.licm_plan->hoisted_positions();
    return hoisted;
  };
  auto make_expr_plan = [&] { out.expr_plan.emplace(plan_expr(cur, true, hoisted_positions(), ExprThreads{step_threads})); };
  // The hoisting plan beside the expression plan, which asks for the
  // hoisted positions only after summing the uses, both beside the memory
  // plan (with its range analysis): all pure functions of a checked `cur`.
  SideTask licm_beside;
  // Joins licm_beside itself, so it is joined first (and destroyed first).
  SideTask expr_beside;
  const bool memory_plan = opts.addr || opts.bce;
  const bool are_beside = side_by_side && verified && (opts.licm || opts.expr) && memory_plan;
  if (are_beside) {
    if (opts.licm) licm_beside.run(make_licm_plan);
    if (opts.expr) {
      expr_beside.run([&] {
        out.expr_plan.emplace(plan_expr_hoisted_later(cur, [&] {
          licm_beside.join();
          return hoisted_positions();
        }, ExprThreads{step_threads}));
      });
    }
  }
  if (memory_plan) {
    const MemoryPlan& plan = out.memory_plan.emplace(plan_memory(cur, mem_opts, current_ranges()));
    accumulate(stats, "addr", plan.addr_count);
    accumulate(stats, "bce", plan.bce_count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "addr/bce"));
  }
  expr_beside.join();
  licm_beside.join();
  if (opts.licm) {
    if (!are_beside) make_licm_plan();
    const LicmPlan& plan = *out.licm_plan;
    accumulate(stats, "licm", plan.count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "licm"));
  }
  if (opts.expr) {
    if (!are_beside) make_expr_plan();
    const ExprPlan& plan = *out.expr_plan;
    accumulate(stats, "expr", plan.count);
    accumulate_rejected(rejected, plan.rejected);
    CVN_TRY_VOID(verify_cur("after", "expr"));
  }
  CVN_TRY_VOID(side_check.settle());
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

}  // namespace

}  // namespace corvane::ssa_pass
