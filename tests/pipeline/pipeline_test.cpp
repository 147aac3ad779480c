// The per-function pipeline on fixture functions: comment lines, the dump
// block's header lines, function heads, counters, option records and
// failure messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/pipeline.h"
#include "fixture.h"
#include "plan/stats.h"
#include "ssa/dump.h"
#include "ssa/translate.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;
using testing::plan_of;

// Runs single functions of small fixtures through emit_ssa_function and checks the text, the dump
// block and the counters it leaves. Tests call emit, which folds the result into a text and an
// error, exactly one of which is meaningful. Statistics are passed by reference and add up over
// calls, so tests use a fresh object unless they check the accumulation. Functions are chosen by
// their position among the defined ones, while names such as f_3 count the imports first.
struct Emitted {
  std::string text;
  std::string error;
};

// def_index starts at 0 for the first defined function. The defaults stand for the plainest run:
// no rules, no direct callees, so calls to functions go through the tables, and no fast memory.
Emitted emit(const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t def_index,
             plan::SsaBuildStats& stats, const std::vector<std::string>& rules = {},
             const DirectCallees& callees = {}, bool fast_memory = false) {
  auto r = emit_ssa_function(module, plan, def_index, rules, stats, callees, fast_memory);
  if (!r) return {"", r.error().message};
  return {r.value(), ""};
}

// The SSA of a defined function as the pipeline builds it (before any rule).
ssa::Func built(const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t def_index) {
  // The plan lists imports before defined functions, but module.codes holds only defined bodies.
  // In the header fixture with its two imports, def_index 1 is entry 3 of funcs and entry 1 of
  // codes.
  const plan::FuncPlan& fp = plan.funcs[static_cast<size_t>(plan.import_func_count + def_index)];
  // This second build counts into its own statistics, so the ones a test is checking stay as emit
  // left them.
  plan::SsaBuildStats scratch;
  auto b = ssa::ssa_build_function(module, plan, ssa::ssa_module_facts(module),
                                   plan.sigs[static_cast<size_t>(fp.sig)],
                                   module.codes[static_cast<size_t>(def_index)], scratch);
  EXPECT_TRUE(b.ok());
  return std::move(b->func);
}

TEST(Pipeline, EmptyFunctionWithoutName) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  Emitted e = emit(module, plan, 0, stats);
  ASSERT_EQ(e.error, "");
  // No name: the text begins with "///|"; no parameters, no results.
  EXPECT_EQ(e.text.rfind("///|\npub fn f_2(rt : @rt.Runtime) -> Unit {\n", 0), 0u) << e.text;
  EXPECT_EQ(e.text.substr(e.text.size() - 2), "}\n");
  // The smallest complete block: the header, the signature line, the terminator and the empty line
  // that separates it from the next block. Even an empty body ends in a yield.
  EXPECT_EQ(stats.dump, "// func #2 f_2\nfunc params=[] results=[] locals=[]\n  yield\n\n");
  EXPECT_EQ(stats.ssa_funcs, 1);
}

TEST(Pipeline, HeaderLinesCountImportsFirst) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  Emitted e = emit(module, plan, 1, stats);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.text.rfind("// wasm func #3: sum\n///|\npub fn f_3(rt : @rt.Runtime, p_0 : Int, p_1 : Int64) "
                         "-> Double {\n",
                         0),
            0u)
      << e.text;

  // The header, the parameter lines and one init line per local initial value.
  const ssa::Func func = built(module, plan, 1);
  ASSERT_FALSE(func.local_inits.empty());
  std::string head =
      "// func #3 f_3\nfunc params=[i32, i64] results=[f64] locals=[f32, i32]\n"
      "  v0: param : i32\n  v1: param : i64\n";
  // The values are taken from a separate build instead of being written out, so the test fixes the
  // form of the init lines but not which value numbers the builder assigns.
  for (const ssa::LocalInit& li : func.local_inits) {
    head += "  init l" + std::to_string(li.local) + " -> " + ssa::dump_value(li.value) + " : " +
            std::string(ssa::dump_type(func.values[static_cast<size_t>(li.value.id)])) + "\n";
  }
  EXPECT_EQ(stats.dump.rfind(head, 0), 0u) << stats.dump;
  EXPECT_EQ(stats.dump.substr(stats.dump.size() - 2), "\n\n");
  // Nothing of the block's op lines differs from the dump's own.
  std::string lines;
  ssa::dump_func_lines(func, lines);
  EXPECT_EQ(stats.dump, "// func #3 f_3\n" + lines + "\n");
}

TEST(Pipeline, NamesStayOnOneLine) {
  wasm::WasmModule module = load_fixture("header");
  // Names are keyed by the module-wide index, so 5 is defined function 3 after two imports. Each
  // line break must become a space, or the rest of the name would leave the comment and land in
  // the generated code.
  module.func_names.set(5, "two\nlines\rhere");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  Emitted e = emit(module, plan, 3, stats);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.text.rfind("// wasm func #5: two lines here\n///|\npub fn f_5(", 0), 0u) << e.text;
  EXPECT_EQ(stats.dump.rfind("// func #5 f_5\n", 0), 0u);
}

TEST(Pipeline, FallthroughOnlyWhenTheBodyDidNotEnd) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats early_stats;
  ASSERT_EQ(emit(module, plan, 2, early_stats).error, "");
  // The body ends in return: its terminator is the return, no yield.
  EXPECT_NE(early_stats.dump.find("\n  return v0\n\n"), std::string::npos) << early_stats.dump;
  EXPECT_EQ(early_stats.dump.find("yield"), std::string::npos);
  plan::SsaBuildStats five_stats;
  ASSERT_EQ(emit(module, plan, 3, five_stats).error, "");
  // This body runs to its end without a return, so it closes with a yield that carries its result.
  EXPECT_NE(five_stats.dump.find("\n  yield v"), std::string::npos) << five_stats.dump;
}

TEST(Pipeline, DumpBlocksInEmissionOrder) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  ASSERT_EQ(emit(module, plan, 3, stats).error, "");
  // The end of the first block is where the second must begin. Function 5 was emitted before
  // function 2 and stays in front, so blocks follow the calls and not the indexes.
  const size_t first = stats.dump.size();
  ASSERT_EQ(emit(module, plan, 0, stats).error, "");
  EXPECT_EQ(stats.dump.rfind("// func #5 f_5\n", 0), 0u);
  EXPECT_EQ(stats.dump.substr(first - 2, 2), "\n\n");
  EXPECT_EQ(stats.dump.substr(first), "// func #2 f_2\nfunc params=[] results=[] locals=[]\n  yield\n\n");
  EXPECT_EQ(stats.ssa_funcs, 2);
}

TEST(Pipeline, NoRulesLeavesRuleCountsAlone) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  ASSERT_EQ(emit(module, plan, 3, stats).error, "");
  EXPECT_TRUE(stats.applied.empty());
  EXPECT_TRUE(stats.rejected.empty());
  // The translation counts mnemonics into the run's statistics.
  EXPECT_EQ(stats.ops.at("i32.add"), 2);
  EXPECT_EQ(stats.ops.at("i32.mul"), 1);
}

TEST(Pipeline, SimplifyCountsOnlyWhatApplied) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  // $five computes local0 + local0 twice.
  Emitted e = emit(module, plan, 3, stats, {"cse", "dce"});
  ASSERT_EQ(e.error, "");
  EXPECT_GE(stats.applied.at("cse"), 1);
  for (const auto& [name, count] : stats.applied) EXPECT_GE(count, 1) << name;
  for (const auto& [key, count] : stats.rejected) EXPECT_GE(count, 1) << key;
  // The dump shows the simplified function: one addition left.
  EXPECT_EQ(stats.dump.find("i32.add"), stats.dump.rfind("i32.add")) << stats.dump;
}

TEST(Pipeline, CallsCountAsDirectOrThroughTheTables) {
  wasm::WasmModule module = load_fixture("header");
  plan::ModulePlan plan = plan_of(module);
  // $calls calls $five, $early and both imports.
  plan::SsaBuildStats table_only;
  Emitted e = emit(module, plan, 4, table_only);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(table_only.direct_calls, 0);
  EXPECT_EQ(table_only.indirect_calls, 4);
  EXPECT_NE(e.text.find("rt.fn_sig_"), std::string::npos) << e.text;

  plan::SsaBuildStats direct;
  // The keys are module-wide indexes: 5 is $five and 4 is $early. Of the four calls these two
  // become direct, and the two imports remain in the tables.
  e = emit(module, plan, 4, direct, {}, DirectCallees{{5, true}, {4, true}});
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(direct.direct_calls, 2);
  EXPECT_EQ(direct.indirect_calls, 2);
  EXPECT_NE(e.text.find("f_5(rt, "), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("f_4(rt, "), std::string::npos) << e.text;
}

TEST(Pipeline, CallIndirectCountsInNeither) {
  wasm::WasmModule module = load_fixture("arith");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  // $pick is defined function 7 and only calls through the table.
  ASSERT_EQ(emit(module, plan, 7, stats).error, "");
  EXPECT_EQ(stats.direct_calls, 0);
  EXPECT_EQ(stats.indirect_calls, 0);
}

TEST(Pipeline, OptionRecordsFollowTheRules) {
  plan::ModulePlan plan;
  plan.has_memory = true;
  plan.mem_min = 3;
  plan.mem_shared = true;
  const std::vector<std::string> licm = {"licm"};
  // Three sources meet in the record: the rule names set the switches, the plan gives the memory
  // facts, and the last two arguments pass through as the direct callees and the fast memory flag.
  moon_backend::LowerOptions lo = pipeline_lower_options(licm, plan, DirectCallees{{7, true}}, true);
  EXPECT_TRUE(lo.licm);
  EXPECT_FALSE(lo.addr || lo.bce || lo.expr || lo.store_elim);
  EXPECT_TRUE(lo.shared_memory && lo.has_min_memory && lo.fast_memory);
  // The page count is the plan's mem_min.
  EXPECT_EQ(lo.min_pages, 3);
  EXPECT_EQ(lo.direct_callees.size(), 1u);
  ssa_pass::SimplifyOptions so = pipeline_simplify_options(licm, plan);
  EXPECT_TRUE(so.licm);
  EXPECT_FALSE(so.r01 || so.cse || so.dce || so.range || so.addr || so.bce || so.expr ||
               so.load_fwd || so.store_elim);
  EXPECT_TRUE(so.has_min_memory);
  EXPECT_EQ(so.min_pages, 3);

  // The memory facts reach the lowering without any rule.
  lo = pipeline_lower_options({}, plan, {}, false);
  EXPECT_FALSE(lo.addr || lo.bce || lo.licm || lo.expr || lo.store_elim || lo.fast_memory);
  EXPECT_TRUE(lo.has_min_memory);

  // Every rule name, each matching one switch; hyphens turn into underscores, as in "load-fwd" and
  // load_fwd. All fifteen reach the simplifier, while the lowering record is checked for the five
  // it shares.
  const std::vector<std::string> all = {"r01", "r02", "r03", "r04", "r05", "constprop", "cse", "dce",
                                        "range", "load-fwd", "store-elim", "licm", "addr", "bce", "expr"};
  so = pipeline_simplify_options(all, plan);
  EXPECT_TRUE(so.r01 && so.r02 && so.r03 && so.r04 && so.r05 && so.constprop && so.cse && so.dce &&
              so.range && so.load_fwd && so.store_elim && so.licm && so.addr && so.bce && so.expr);
  lo = pipeline_lower_options(all, plan, {}, false);
  EXPECT_TRUE(lo.addr && lo.bce && lo.licm && lo.expr && lo.store_elim);
}

TEST(PipelineDeathTest, UnvalidatedRuleStopsTheProcess) {
  // This style starts the test program anew for the child process instead of going on from a plain
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The valid name in front shows that the list is walked and that the message names the offending
  // rule. Callers must check rule names before they get here, because there is no error to return.
  const std::vector<std::string> rules = {"cse", "bogus"};
  EXPECT_DEATH(pipeline_simplify_options(rules, plan::ModulePlan{}),
               "internal error: unvalidated SSA simplify rule: bogus");
}

TEST(Pipeline, LoweringFailureMessage) {
  wasm::WasmModule module = load_fixture("dead_call");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  Emitted e = emit(module, plan, 0, stats);
  EXPECT_EQ(e.error.rfind("internal error: SSA lower failed in func #0: ", 0), 0u) << e.error;
  // What the failing call added before the lowering stays.
  EXPECT_EQ(stats.ssa_funcs, 1);
  EXPECT_EQ(stats.dump.rfind("// func #0 f_0\n", 0), 0u) << stats.dump;
}

TEST(Pipeline, BuildFailureMessage) {
  wasm::WasmModule module = load_fixture("bad_build");
  plan::ModulePlan plan = plan_of(module);
  plan::SsaBuildStats stats;
  Emitted e = emit(module, plan, 0, stats);
  EXPECT_EQ(e.error.rfind("SSA build failed: E_SSA_BUILD_TYPE_MISMATCH: ", 0), 0u) << e.error;
  // In contrast to a lowering failure, a failed build leaves neither a count nor a dump block,
  // because both are added after the build has succeeded.
  EXPECT_EQ(stats.ssa_funcs, 0);
  EXPECT_EQ(stats.dump, "");
}

}  // namespace
}  // namespace corvane::driver
