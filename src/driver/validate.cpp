/*
 * Walks every function body of a module through a fixed series of checks and turns the first
 * failure into a single message that names the function. ssa_validate_module derives the module
 * facts once and shares them read-only with its worker threads, which run ssa_validate_function on
 * one code-section position each. That function calls ssa_validate_and_build and discards the SSA
 * form, while a caller that wants the form calls ssa_validate_and_build directly. Inside it the
 * order matters: the indices are proved before any lookup, and the eligibility check comes before
 * the build.
 */
#include "driver/validate.h"

#include <optional>
#include <string>
#include <vector>

#include "plan/stats.h"
#include "ssa/eligibility.h"
#include "ssa/prebuild.h"
#include "ssa/translate.h"
#include "support/parallel.h"
#include "support/text.h"

namespace corvane::driver {

namespace {

support::Err<plan::TranspileError> fail(std::string message) {
  return support::Err<plan::TranspileError>{plan::TranspileError{std::move(message)}};
}

support::Err<plan::TranspileError> build_failed(const ssa::BuildError& e, int64_t n) {
  support::StrBuilder s;
  s << "invalid wasm: SSA build failed: " << e.message << " (function #" << n << ")";
  return fail(s.take());
}

}  // namespace

support::Result<ssa::Func, plan::TranspileError> ssa_validate_and_build(const wasm::WasmModule& module,
                                                                        const plan::ModulePlan& plan,
                                                                        const ssa::ModuleFacts& facts,
                                                                        size_t defined,
                                                                        plan::SsaBuildStats& stats, int32_t threads) {
  // Imported functions take the lowest function indices, so with 3 imports the body at position 0
  // is function #3. The sum is made in 64 bits so that it cannot wrap before the range check
  // below.
  const int64_t n = static_cast<int64_t>(plan.import_func_count) + static_cast<int64_t>(defined);
  // Every index taken from the module or the plan is checked before use.
  if (defined >= module.codes.size() || n < 0 || static_cast<size_t>(n) >= plan.funcs.size()) {
    support::StrBuilder s;
    s << "invalid wasm: function #" << n << " has no body or no plan entry";
    return fail(s.take());
  }
  const plan::FuncPlan& fp = plan.funcs[static_cast<size_t>(n)];
  if (fp.sig < 0 || static_cast<size_t>(fp.sig) >= plan.sigs.size()) {
    support::StrBuilder s;
    s << "invalid wasm: function #" << n << " has no signature (signature id " << fp.sig << ")";
    return fail(s.take());
  }
  const wasm::FuncBody& body = module.codes[defined];
  const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(fp.sig)];
  const int32_t number = static_cast<int32_t>(n);

  CVN_TRY_VOID(ssa::ssa_validate_alignment(body.body, number));

  // A function that is not emitted may call functions without a slot.
  const bool not_emitted = fp.chunk < 0;
  if (std::optional<std::string> reason =
          ssa::ssa_eligibility_reason(module, plan, facts, sig, body, not_emitted)) {
    support::StrBuilder s;
    // rfind with position 0 matches only at the start of the text, so this is a prefix test. Such
    // a reason means the module itself is invalid; the other reasons are worded as functions this
    // SSA path does not accept.
    if (reason->rfind("global-immutable-set:", 0) == 0) {
      s << "invalid wasm: global.set to immutable global (" << *reason << ", function #" << n << ")";
    } else {
      s << "strict SSA: function #" << n << " is not eligible: " << *reason;
    }
    return fail(s.take());
  }

  auto built = ssa::ssa_build_function(module, plan, facts, sig, body, stats, threads);
  if (!built) return build_failed(built.error(), n);
  // remaining counts only the values beyond the declared results. With 1 result and a remaining of
  // 2, the message says 1 expected and 3 found.
  if (int32_t k = built->remaining; k > 0) {
    const size_t r = sig.results.size();
    support::StrBuilder s;
    s << "invalid wasm: SSA build failed: E_SSA_BUILD_TYPE_MISMATCH: type mismatch: values "
         "remaining on stack at end of function (expected "
      << r << " result(s), found " << (r + static_cast<size_t>(k)) << ") (function #" << n << ")";
    return fail(s.take());
  }

  // Parameters and declared locals share one index space, parameters first: 2 parameters and 3
  // locals give a count of 5, with indices 0 to 4.
  const int64_t local_count =
      static_cast<int64_t>(sig.params.size()) + static_cast<int64_t>(body.locals.size());
  CVN_TRY_VOID(ssa::ssa_validate_local_indices(body.body, static_cast<int32_t>(local_count), number));
  // The function is a member of the result object, so without the move it would not be treated as
  // a temporary and would be copied.
  return std::move(built->func);
}

support::Status<plan::TranspileError> ssa_validate_function(const wasm::WasmModule& module,
                                                            const plan::ModulePlan& plan,
                                                            const ssa::ModuleFacts& facts,
                                                            size_t defined) {
  // The throw-away build, with statistics of its own.
  plan::SsaBuildStats scratch;
  // The thread count stays at its default of 1 here, since ssa_validate_module already spreads the
  // functions over threads.
  CVN_TRY_VOID(ssa_validate_and_build(module, plan, facts, defined, scratch));
  return {};
}

support::Status<plan::TranspileError> ssa_validate_module(const wasm::WasmModule& module,
                                                          const plan::ModulePlan& plan,
                                                          int32_t threads) {
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  // Only failures take a slot's room.
  std::vector<std::optional<plan::TranspileError>> errors(module.codes.size());
  // Each worker writes only the slot of its own function, so the vector needs no lock; it is sized
  // beforehand and never grows while they run.
  const size_t failed = support::parallel_first_failure(
      module.codes.size(), support::thread_count(threads), [&](size_t j, int32_t) {
        auto st = ssa_validate_function(module, plan, facts, j);
        if (st) return true;
        errors[j] = std::move(st).error();
        return false;
      });
  // An index below the function count names a failed function, whose slot the worker filled before
  // it returned false. Only the message of that error is carried over.
  if (failed < errors.size()) return fail(std::move(errors[failed]->message));
  return {};
}

}  // namespace corvane::driver
