// Loop-invariant hoisting plan: hoisted positions per loop, counts and
// rejection reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "plan_fixture.h"
#include "ssa_pass/plan_licm.h"

namespace corvane::ssa_pass_plans_test {
namespace {

using Counts = std::map<std::string, int32_t>;

// Checks plan_licm on fixture functions, then the ValueCells container that the plans scan lists
// with. A plan names ops by position: its loops map goes from a loop's position to the positions
// hoisted out of that loop. The tests therefore collect positions by op kind here, in the order
// ops_of gives, and compare them with the plan. A table covers counts and refusal reasons, and the
// last test holds both ValueCells scans against a plain search.
std::vector<int32_t> positions(const ssa::Func& f, ssa::OpKind kind) {
  std::vector<int32_t> out;
  for (const ssa::Op& op : ops_of(f, kind)) out.push_back(op.pos);
  return out;
}

class LicmPlanTest : public ::testing::Test {
 protected:
  // gtest builds this class anew for each TEST_F, so no fixture state passes from one test to the
  // next.
  Fixture fixture{"licm"};
};

TEST_F(LicmPlanTest, InvariantAddIsHoisted) {
  ssa::Func f = fixture.func("add_inv");
  ssa_pass::LicmPlan plan = ssa_pass::plan_licm(f, true);
  int32_t loop = positions(f, ssa::OpKind::Loop)[0];
  int32_t add = positions(f, ssa::OpKind::Bin)[0];
  EXPECT_EQ(plan.loops, (std::map<int32_t, std::vector<int32_t>>{{loop, {add}}}));
  EXPECT_EQ(plan.count, 1);
  EXPECT_TRUE(plan.rejected.empty());
  // The per-loop lists flattened into one map from position to true, the form that plan_expr
  // takes.
  EXPECT_EQ(plan.hoisted_positions(), (std::unordered_map<int32_t, bool>{{add, true}}));
}

TEST_F(LicmPlanTest, ChainKeepsBodyOrder) {
  ssa::Func f = fixture.func("chain");
  ssa_pass::LicmPlan plan = ssa_pass::plan_licm(f, true);
  int32_t loop = positions(f, ssa::OpKind::Loop)[0];
  // Comparing vectors also compares order, so the right two positions listed the wrong way round
  // would fail.
  EXPECT_EQ(plan.loops.at(loop), positions(f, ssa::OpKind::Bin));
  EXPECT_EQ(plan.count, 2);
}

TEST_F(LicmPlanTest, NestedLoopsArePlannedForThemselves) {
  ssa::Func f = fixture.func("nested");
  ssa_pass::LicmPlan plan = ssa_pass::plan_licm(f, true);
  std::vector<int32_t> loops = positions(f, ssa::OpKind::Loop);
  std::vector<int32_t> bins = positions(f, ssa::OpKind::Bin);  // outer add, inner mul, inner add
  ASSERT_EQ(loops.size(), 2u);
  ASSERT_EQ(bins.size(), 3u);
  // The inner mul is listed under the inner loop alone and not again under the outer one. The
  // inner add is the single refusal, and count sums over both loops: 1 + 1 = 2.
  EXPECT_EQ(plan.loops, (std::map<int32_t, std::vector<int32_t>>{{loops[0], {bins[0]}}, {loops[1], {bins[1]}}}));
  EXPECT_EQ(plan.count, 2);
  EXPECT_EQ(as_map(plan.rejected), (Counts{{"licm:not-invariant", 1}}));
}

struct LicmCase {
  const char* name;
  int32_t count;
  Counts rejected;
};

// Test names and failure messages show the fixture function.
inline void PrintTo(const LicmCase& c, std::ostream* os) { *os << c.name; }

class LicmCountsTest : public ::testing::TestWithParam<LicmCase> {};

TEST_P(LicmCountsTest, Counts) {
  static Fixture fixture("licm");
  const LicmCase& c = GetParam();
  ssa::Func f = fixture.func(c.name);
  ssa_pass::LicmPlan plan = ssa_pass::plan_licm(f, true);
  EXPECT_EQ(plan.count, c.count);
  // A loop with nothing to hoist gets no entry, so the map is empty exactly when the count is 0.
  EXPECT_EQ(plan.loops.empty(), c.count == 0);
  EXPECT_EQ(as_map(plan.rejected), c.rejected);
  ssa_pass::LicmPlan off = ssa_pass::plan_licm(f, false);
  EXPECT_TRUE(off.loops.empty());
  EXPECT_EQ(off.count, 0);
  EXPECT_TRUE(off.rejected.empty());
  EXPECT_TRUE(off.hoisted_positions().empty());
}

// A row with count 0 and no reasons, such as in_if or nothing, requires the plan to pass over the
// function without recording a refusal. The row reasons is the opposite: nothing is hoisted and
// six different reasons appear once each.
INSTANTIATE_TEST_SUITE_P(
    Licm, LicmCountsTest,
    ::testing::Values(LicmCase{"body_param", 0, {{"licm:not-invariant", 1}}},
                      LicmCase{"body_const", 0, {{"licm:not-invariant", 1}}},
                      LicmCase{"reasons",
                               0,
                               {{"licm:call", 1},
                                {"licm:trap", 1},
                                {"licm:global", 1},
                                {"licm:memory", 1},
                                {"licm:float-nan", 1},
                                {"licm:not-invariant", 1}}},
                      LicmCase{"in_if", 0, {}},
                      LicmCase{"loop_in_block", 1, {}},
                      LicmCase{"loop_in_if", 1, {}},
                      LicmCase{"nothing", 0, {}},
                      LicmCase{"block_value", 0, {{"licm:not-invariant", 1}, {"licm:state", 1}}},
                      LicmCase{"lane_value", 0, {{"licm:not-invariant", 1}}}),
    [](const ::testing::TestParamInfo<LicmCase>& info) { return std::string(info.param.name); });

// The plans find the members among a list of consecutive ids (a region's
// params) a word of bits at a time; any other list entry by entry, or run
// by run (a block's entry). All give the members in list order, each with
// its own cell.
TEST(LicmPlan, ValueCellsScanRunsAndListsAlike) {
  // The ids sit where a scan by words can slip: 0 and 299 are the ends of the range, and 63, 64
  // and 127, 128 lie on either side of a multiple of 64.
  const std::vector<int32_t> members = {0, 5, 63, 64, 65, 127, 128, 200, 298, 299};
  ssa_pass::ValueCells<int32_t> cells(300);
  for (int32_t m : members) cells.insert(ssa::ValueId(m));
  cells.seal();
  // Each cell gets its own value's id, so the scans below can tell a cell handed out with the
  // wrong value.
  cells.for_each([](ssa::ValueId v, int32_t& c) { c = v.id; });
  auto run = [](int32_t first, int32_t n) {
    std::vector<ssa::ValueId> l;
    for (int32_t k = 0; k < n; ++k) l.push_back(ssa::ValueId(first + k));
    return l;
  };
  auto joined = [](std::initializer_list<std::vector<ssa::ValueId>> parts) {
    std::vector<ssa::ValueId> l;
    for (const auto& p : parts) l.insert(l.end(), p.begin(), p.end());
    return l;
  };
  // The runs begin or end at or next to members: 129 to 199 meets none, lying just between 128 and
  // 200, and 290 to 305 goes past the last id yet must still give 298 and 299. The list of single
  // ids must give 65, 5, 65, 64, so duplicates are met twice, list order is kept, and -1 and 300
  // are passed over.
  const std::vector<std::vector<ssa::ValueId>> lists = {
      run(0, 300), run(60, 80), run(63, 16), run(64, 64), run(129, 71), run(250, 50), run(1, 4), run(284, 16), run(290, 16),
      {ssa::ValueId(65), ssa::ValueId(-1), ssa::ValueId(5), ssa::ValueId(300), ssa::ValueId(65), ssa::ValueId(64)},
      joined({run(0, 40), {ssa::ValueId(200)}, run(41, 100), run(-20, 30), run(280, 33), run(5, 17), run(127, 2)})};
  for (const std::vector<ssa::ValueId>& list : lists) {
    std::vector<int32_t> want, got;
    for (ssa::ValueId v : list) {
      if (v.id >= 0 && std::find(members.begin(), members.end(), v.id) != members.end()) want.push_back(v.id);
    }
    cells.for_each_in(list, [&](ssa::ValueId v, int32_t& c) {
      EXPECT_EQ(c, v.id);
      got.push_back(v.id);
    });
    EXPECT_EQ(got, want) << "list from v" << list[0].id << ", " << list.size() << " entries";
    // Emptied so that the second scan is compared on its own and not appended to the first one's
    // result.
    got.clear();
    cells.for_each_entry_by_runs(list, [&](ssa::ValueId v, int32_t& c) {
      EXPECT_EQ(c, v.id);
      got.push_back(v.id);
    });
    EXPECT_EQ(got, want) << "run by run, list from v" << list[0].id << ", " << list.size() << " entries";
  }
}

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
