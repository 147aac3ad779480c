// Expression inlining plan: inlined values, costs and depths through the
// limits, use weights, and rejection reasons.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <unordered_map>

#include "plan_fixture.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"

namespace corvane::ssa_pass_plans_test {
namespace {

using Counts = std::map<std::string, int32_t>;
// Runs plan_expr on fixture functions and checks which values it would inline and how often it
// gives each reason for refusing one. A table drives the parameterized test over counts and
// reasons, and the single tests then check which values were taken, which a count can't tell. This
// empty map from op position to hoisted flag means that nothing is hoisted; the last two tests
// pass a filled one instead, first written by hand and then taken from plan_licm.
const std::unordered_map<int32_t, bool> kNoHoist;

struct ExprCase {
  const char* name;
  int32_t count;
  // The complete set of reasons: the maps are compared whole, so a reason left out here must be
  // absent from the plan too.
  Counts rejected;
};

// Test names and failure messages show the fixture function.
inline void PrintTo(const ExprCase& c, std::ostream* os) { *os << c.name; }

class ExprPlanTest : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExprPlanTest, Counts) {
  // Static, so one fixture serves all the rows, although gtest makes a new test object for each of
  // them.
  static Fixture fixture("expr");
  const ExprCase& c = GetParam();
  ssa::Func f = fixture.func(c.name);
  ssa_pass::ExprPlan plan = ssa_pass::plan_expr(f, true, kNoHoist);
  EXPECT_EQ(plan.count, c.count) << c.name;
  EXPECT_EQ(plan.inline_values.size(), static_cast<size_t>(c.count));
  EXPECT_EQ(as_map(plan.rejected), c.rejected) << c.name;
  // The entries read on three threads, however few: the same plan.
  ssa_pass::ExprPlan spread = ssa_pass::plan_expr(f, true, kNoHoist, ssa_pass::ExprThreads{3, 1});
  EXPECT_EQ(spread.inline_values, plan.inline_values) << c.name;
  EXPECT_EQ(spread.count, plan.count) << c.name;
  // Compared as stored and not through as_map, so splitting the work over threads may not change
  // the plan's own form of the rejections either.
  EXPECT_EQ(spread.rejected, plan.rejected) << c.name;
  ssa_pass::ExprPlan off = ssa_pass::plan_expr(f, false, kNoHoist);
  EXPECT_TRUE(off.inline_values.empty());
  EXPECT_EQ(off.count, 0);
  EXPECT_TRUE(off.rejected.empty());
}

// The row names become part of the gtest names, so they must be unique and hold just letters,
// digits and underscores. As an example of the counts, budget has 43 adds and one unary op: 42
// adds and the unary op are inlined, which makes 43, and the last add is the one refusal.
INSTANTIATE_TEST_SUITE_P(
    Expr, ExprPlanTest,
    ::testing::Values(ExprCase{"single", 1, {}},
                      ExprCase{"chain", 3, {{"expr:depth", 1}}},
                      ExprCase{"twice", 1, {{"expr:multi-use", 1}}},
                      ExprCase{"block_entry", 0, {{"expr:cross-region", 1}}},
                      ExprCase{"if_entry", 0, {{"expr:multi-use", 1}}},
                      ExprCase{"dropped", 0, {}},
                      ExprCase{"br_table1", 1, {}},
                      ExprCase{"br_table2", 2, {}},
                      ExprCase{"br_table3", 1, {{"expr:multi-use", 1}}},
                      ExprCase{"tee", 0, {{"expr:state", 1}, {"expr:multi-use", 1}}},
                      ExprCase{"fselect", 0, {{"expr:float-select", 1}}},
                      ExprCase{"iselect", 1, {}},
                      ExprCase{"reasons",
                               3,
                               {{"expr:call", 1},
                                {"expr:depth", 1},
                                {"expr:table", 1},
                                {"expr:global", 1},
                                {"expr:memory", 1}}},
                      ExprCase{"budget", 43, {{"expr:budget", 1}}},
                      ExprCase{"state_br", 1, {{"expr:multi-use", 1}}},
                      ExprCase{"state_overwritten", 2, {}},
                      ExprCase{"state_br_table", 1, {{"expr:multi-use", 1}}}),
    [](const ::testing::TestParamInfo<ExprCase>& info) { return std::string(info.param.name); });

TEST(ExprPlan, ChainCostsAndDepths) {
  Fixture fixture("expr");
  ssa::Func f = fixture.func("chain");
  ssa_pass::ExprPlan plan = ssa_pass::plan_expr(f, true, kNoHoist);
  std::vector<ssa::Op> adds = ops_of(f, ssa::OpKind::Bin);
  ASSERT_EQ(adds.size(), 4u);
  // The table's row for chain fixes the number of inlined adds at 3; this fixes which ones. The
  // fourth is the one refused for depth.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(plan.is_inline(f.out(adds[i]))) << i;
  EXPECT_FALSE(plan.is_inline(f.out(adds[3])));
}

TEST(ExprPlan, BudgetLeavesRoomForACheaperValue) {
  Fixture fixture("expr");
  ssa::Func f = fixture.func("budget");
  ssa_pass::ExprPlan plan = ssa_pass::plan_expr(f, true, kNoHoist);
  std::vector<ssa::Op> adds = ops_of(f, ssa::OpKind::Bin);
  std::vector<ssa::Op> uns = ops_of(f, ssa::OpKind::Un);
  ASSERT_EQ(adds.size(), 43u);
  ASSERT_EQ(uns.size(), 1u);
  // 42 adds at cost 3 use 126. One more add would make 129 and is refused, while the unary op
  // makes 128 and is taken, so the limit is 128 inclusive and a refused value uses up none of it.
  EXPECT_TRUE(plan.is_inline(f.out(adds[41])));
  EXPECT_FALSE(plan.is_inline(f.out(adds[42])));  // 126 used, cost 3 is over
  EXPECT_TRUE(plan.is_inline(f.out(uns[0])));     // cost 2 still fits
}

TEST(ExprPlan, HoistedOpsStayBound) {
  Fixture fixture("expr");
  ssa::Func f = fixture.func("single");
  int32_t add = ops_of(f, ssa::OpKind::Bin)[0].pos;
  // Hoisted ops are looked up by position, not by value id. With the empty map this same function
  // gives one inlined value (the row single), so the flag alone turns it into a refusal.
  ssa_pass::ExprPlan plan = ssa_pass::plan_expr(f, true, {{add, true}});
  EXPECT_EQ(plan.count, 0);
  EXPECT_EQ(as_map(plan.rejected), (Counts{{"expr:licm-hoisted", 1}}));
}

TEST(ExprPlan, LoopInvariantsFromTheHoistingPlan) {
  Fixture fixture("licm");
  ssa::Func f = fixture.func("add_inv");
  ssa_pass::LicmPlan licm = ssa_pass::plan_licm(f, true);
  ssa_pass::ExprPlan plan = ssa_pass::plan_expr(f, true, licm.hoisted_positions());
  EXPECT_EQ(as_map(plan.rejected), (Counts{{"expr:licm-hoisted", 1}}));
}

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
