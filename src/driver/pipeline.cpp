/*
 * Carries one function from SSA to printed text, or returns an error value that names the failing
 * step. A setup fixes the option records for a whole chunk; the emit functions then build the SSA
 * form, check or simplify it, dump it, lower it and print the tree. Ownership of the SSA form
 * moves from step to step, so whatever needs to read it must do so before the next move. Counters
 * and dump text gather in the caller's statistics, and what was added before a failure stays
 * there.
 */
#include "driver/pipeline.h"

#include <string_view>
#include <utility>

#include "driver/rules.h"
#include "moon_ast/print.h"
#include "moon_backend/lower.h"
#include "ssa/dump.h"
#include "ssa/translate.h"
#include "ssa/verify.h"
#include "support/text.h"

namespace corvane::driver {

namespace {

support::Err<plan::TranspileError> fail(std::string message) {
  return support::Err<plan::TranspileError>{plan::TranspileError{std::move(message)}};
}

// Exact comparison; a rule missing from the list leaves its lowering switch false.
bool has_rule(std::span<const std::string> rules, std::string_view name) {
  for (const std::string& r : rules) {
    if (r == name) return true;
  }
  return false;
}

// The simplifier flag of a rule name; the rule check makes a stray name
// impossible.
bool& simplify_flag(ssa_pass::SimplifyOptions& o, std::string_view name) {
  // The case numbers are positions in kSimplifyRuleNames, so a change of order there must be made
  // here too: "licm" is at position 11 and selects o.licm. A stray name gives -1 and reaches the
  // default.
  switch (simplify_rule_index(name)) {
    case 0: return o.r01;
    case 1: return o.r02;
    case 2: return o.r03;
    case 3: return o.r04;
    case 4: return o.r05;
    case 5: return o.constprop;
    case 6: return o.cse;
    case 7: return o.dce;
    case 8: return o.range;
    case 9: return o.load_fwd;
    case 10: return o.store_elim;
    case 11: return o.licm;
    case 12: return o.addr;
    case 13: return o.bce;
    case 14: return o.expr;
    default: break;
  }
  support::StrBuilder line;
  line << "internal error: unvalidated SSA simplify rule: " << name;
  // Must not return, as there is no flag left to refer to.
  support::fatal(line.str());
}

void add_counts(plan::CounterMap& map, const std::vector<std::pair<std::string, int32_t>>& entries) {
  for (const auto& [key, count] : entries) {
    // Entries with a zero count are not passed on, so a rule that did nothing adds nothing to the
    // map.
    if (count >= 1) plan::counter_add(map, key, count);
  }
}

}  // namespace

ssa_pass::SimplifyOptions pipeline_simplify_options(std::span<const std::string> rules,
                                                    const plan::ModulePlan& plan) {
  ssa_pass::SimplifyOptions o;
  // Only switches flags on; a rule that is not listed keeps the default of SimplifyOptions.
  for (const std::string& r : rules) simplify_flag(o, r) = true;
  o.has_min_memory = plan.has_memory;
  o.min_pages = plan.mem_min;
  return o;
}

moon_backend::LowerOptions pipeline_lower_options(std::span<const std::string> rules,
                                                  const plan::ModulePlan& plan,
                                                  DirectCallees direct_callees, bool fast_memory) {
  moon_backend::LowerOptions o;
  // Five of the rules also steer the lowering; the other names have no switch here and act only
  // through the simplifier.
  o.addr = has_rule(rules, "addr");
  o.bce = has_rule(rules, "bce");
  o.licm = has_rule(rules, "licm");
  o.expr = has_rule(rules, "expr");
  o.direct_callees = std::move(direct_callees);
  o.store_elim = has_rule(rules, "store-elim");
  o.shared_memory = plan.mem_shared;
  o.has_min_memory = plan.has_memory;
  o.min_pages = plan.mem_min;
  o.fast_memory = fast_memory;
  return o;
}

PipelineSetup make_pipeline_setup(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                  const ssa::ModuleFacts& facts, std::vector<std::string> rules,
                                  DirectCallees direct_callees, bool fast_memory) {
  // Only a non-empty selection runs the simplifier; its flags are checked
  // (and a stray name stops the process) only then.
  ssa_pass::SimplifyOptions simplify;
  if (!rules.empty()) simplify = pipeline_simplify_options(rules, plan);
  // Built even without rules, since the callees, the memory facts and the fast-memory flag apply
  // to the lowering either way.
  moon_backend::LowerOptions lower =
      pipeline_lower_options(rules, plan, std::move(direct_callees), fast_memory);
  // The rules are moved only now, after both option builders have read them. Module, plan and
  // facts are held by reference and must outlive the setup.
  return PipelineSetup{module, plan, facts, std::move(rules), simplify, std::move(lower)};
}

std::vector<std::string> pipeline_comment_lines(const wasm::WasmModule& module, int32_t func_index) {
  std::vector<std::string> lines;
  const std::string* name = module.func_names.find(func_index);
  if (name == nullptr) return lines;
  support::StrBuilder line;
  line << "// wasm func #" << func_index << ": ";
  // A line break in the name would end the comment and put the rest of the name into the generated
  // code. Each character is replaced singly, so a CR LF pair becomes two blanks.
  for (char c : *name) line << (c == '\r' || c == '\n' ? ' ' : c);
  lines.push_back(line.take());
  return lines;
}

std::string pipeline_dump_block(const ssa::Func& func, int32_t func_index, std::string_view ident) {
  support::StrBuilder head;
  head << "// func #" << func_index << " " << ident << "\n";
  std::string out = head.take();
  ssa::dump_func_lines(func, out);
  return out;
}

std::string pipeline_print_func(const moon_ast::MFunc& func, int32_t threads) {
  support::StrBuilder sb;
  for (const std::string& c : func.comments) sb << c << "\n";
  sb << "///|\npub fn " << func.name << "(rt : @rt.Runtime";
  // The runtime parameter is always printed first, so every further one can start with a comma: a
  // parameter p of type Int gives "(rt : @rt.Runtime, p : Int)".
  for (const auto& [name, type] : func.params) {
    sb << ", " << name << " : " << moon_ast::mtype_str(type);
  }
  sb << ") -> " << moon_ast::mtype_str(func.result) << " {\n";
  moon_ast::stmts_lines(sb, func.body, 2, threads);
  sb << "}\n";
  return sb.take();
}

support::Result<std::string, plan::TranspileError> emit_ssa_function(const PipelineSetup& setup,
                                                                     int32_t def_index,
                                                                     plan::SsaBuildStats& stats) {
  const plan::ModulePlan& plan = setup.plan;
  // The plan lists imports before defined functions, while the code section holds defined ones
  // only. With 3 imports, def_index 2 means plan.funcs[5] but codes[2].
  const plan::FuncPlan& fp = plan.funcs[static_cast<size_t>(def_index + plan.import_func_count)];
  const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(fp.sig)];
  const wasm::FuncBody& body = setup.module.codes[static_cast<size_t>(def_index)];

  // Mutable locals, builder, translation, fallthrough unless the body
  // already ended, finish: the same steps as the validation's build.
  auto built = ssa::ssa_build_function(setup.module, plan, setup.facts, sig, body, stats);
  if (!built) return fail("SSA build failed: " + built.error().text());
  return emit_built_function(setup, def_index, std::move(built->func), stats);
}

support::Result<std::string, plan::TranspileError> emit_built_function(const PipelineSetup& setup,
                                                                       int32_t def_index, ssa::Func&& built,
                                                                       plan::SsaBuildStats& stats,
                                                                       SpentForms* spent) {
  const wasm::WasmModule& module = setup.module;
  const plan::ModulePlan& plan = setup.plan;
  const int32_t f = def_index + plan.import_func_count;
  const plan::FuncPlan& fp = plan.funcs[static_cast<size_t>(f)];
  std::vector<std::string> comments = pipeline_comment_lines(module, f);
  // The caller's function is given up here, even if a later step fails.
  ssa::Func func = std::move(built);

  // With rules, the simplifier verifies the function itself first (a large
  // one beside its first steps); that failure reads as this one.
  if (setup.rules.empty()) {
    if (std::vector<ssa::VerifyError> errs = ssa::verify(func, setup.simplify.threads); !errs.empty()) {
      return fail("internal error: SSA verifier failed: " + errs.front().text());
    }
  }

  // The plans the simplifier makes are the lowering's own (same function,
  // same rules), so they are handed over rather than made twice.
  moon_backend::ReadyPlans ready;
  if (!setup.rules.empty()) {
    auto simplified = ssa_pass::simplify_unverified(std::move(func), setup.simplify);
    // Tested before the general failure below, which would otherwise blame the simplifier for a
    // function that was already invalid when it came in.
    if (!simplified && simplified.error().input_failed) {
      return fail("internal error: SSA verifier failed: " + simplified.error().message);
    }
    if (!simplified) {
      return fail("internal error: SSA simplify verifier failed: " + simplified.error().text());
    }
    // Reached only on success, so a failed simplification adds no rule counts.
    add_counts(stats.applied, simplified->stats);
    add_counts(stats.rejected, simplified->rejected);
    // The simplifier verified the function it hands back, so the check
    // after it could never fail.
    func = std::move(simplified->func);
    ready.memory = std::move(simplified->memory_plan);
    ready.licm = std::move(simplified->licm_plan);
    ready.expr = std::move(simplified->expr_plan);
  }

  // Counted before the lowering, so a function that fails there is still included.
  stats.ssa_funcs = plan::add_wrapping(stats.ssa_funcs, 1);
  // The dump shows the function after simplification and has to be taken now, because the lowering
  // call below moves func away.
  if (setup.dump) {
    stats.dump += pipeline_dump_block(func, f, fp.ident);
    // The block ends without an empty line; this one separates it from the next function's block.
    stats.dump += '\n';
  }

  // A function large enough to be lowered on several threads is printed so too.
  const int32_t print_threads = func.value_pool.size() >= setup.lower.parallel_min_pool ? setup.lower.threads : 1;
  auto lowered =
      moon_backend::lower_func_with_opts(fp.ident, std::move(comments), std::move(func), setup.lower,
                                          std::move(ready));
  if (!lowered) {
    support::StrBuilder msg;
    // f counts the imports as well, so the number agrees with the dump header and the name
    // comment.
    msg << "internal error: SSA lower failed in func #" << f << ": " << lowered.error().message;
    return fail(msg.take());
  }
  const moon_backend::LowerStats& ls = lowered->stats;
  stats.direct_calls = plan::add_wrapping(stats.direct_calls, ls.direct_calls);
  stats.indirect_calls = plan::add_wrapping(stats.indirect_calls, ls.table_calls);
  // Stores sunk by the lowering are added to the same map as the simplifier's counts, under the
  // rule that enabled them.
  if (ls.store_sink_count >= 1) plan::counter_add(stats.applied, "store-elim", ls.store_sink_count);

  // The SSA form goes before the printing, as the text adds to the peak.
  if (spent != nullptr) {
    // The lowering hands the SSA form back as source, which lets the caller choose where it is
    // freed.
    spent->func = std::move(lowered->source);
  } else {
    // Assigning an empty function releases the old contents now instead of on return.
    lowered->source = ssa::Func{};
  }
  std::string text = pipeline_print_func(lowered->func, print_threads);
  // The tree can leave only after printing has read it. Every failure returns earlier, so a failed
  // run leaves spent untouched.
  if (spent != nullptr) spent->tree = std::move(lowered->func);
  return text;
}

support::Result<std::string, plan::TranspileError> emit_ssa_function(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t def_index,
    const std::vector<std::string>& rules, plan::SsaBuildStats& stats,
    const DirectCallees& direct_callees, bool fast_memory) {
  // The setup refers to these local facts, so it must not leave this call. They are computed anew
  // each time, and the rules and callees are copied; for many functions, one shared setup avoids
  // that.
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  PipelineSetup setup = make_pipeline_setup(module, plan, facts, rules, direct_callees, fast_memory);
  return emit_ssa_function(setup, def_index, stats);
}

}  // namespace corvane::driver
