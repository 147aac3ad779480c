// Memory access plan: per-access entries, counts and rejection counters for
// the minimum-memory and offset edge cases.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "plan_fixture.h"
#include "ssa_pass/plan_memory.h"

namespace corvane::ssa_pass_plans_test {
namespace {

using ssa_pass::MemOpPlan;
using ssa_pass::MemPlanOptions;

// Runs the memory planner on functions of the "memory" fixture and compares the whole outcome: the
// entry stored for one access, the two totals and the rejection counters. A case pairs a function
// with planner options; `Entry` builds the SSA, plans it, finds the access position with
// `first_access` and looks that position up in the plan. The later tests cover functions with
// several accesses, switched-off checks and lookups in an empty plan.
struct MemCase {
  const char* name;
  MemPlanOptions opts;
  MemOpPlan entry;  // of the function's first memory access
  std::map<std::string, int32_t> rejected;
};

// Test names and failure messages show the fixture function.
inline void PrintTo(const MemCase& c, std::ostream* os) { *os << c.name; }

class MemoryPlanTest : public ::testing::TestWithParam<MemCase> {};

// Searches kind by kind, not by position: a load is returned even when a store comes earlier. The
// cases therefore need functions with a single access. Atomic ops are not looked for, and -1 means
// nothing was found.
int32_t first_access(const ssa::Func& f) {
  for (ssa::OpKind k : {ssa::OpKind::Load, ssa::OpKind::Store, ssa::OpKind::LoadLane, ssa::OpKind::StoreLane}) {
    auto ops = ops_of(f, k);
    if (!ops.empty()) return ops[0].pos;
  }
  return -1;
}

TEST_P(MemoryPlanTest, Entry) {
  // Static, so the module is decoded once and shared by all cases; `func` builds fresh SSA per
  // call.
  static Fixture fixture("memory");
  const MemCase& c = GetParam();
  ssa::Func f = fixture.func(c.name);
  ssa_pass::MemoryPlan plan = ssa_pass::plan_memory(f, c.opts);
  int32_t pos = first_access(f);
  // Without this stop, a function that failed to build would give -1, and `get(-1)` could still
  // match an expected {false, false}.
  ASSERT_GE(pos, 0);
  EXPECT_EQ(plan.get(pos), c.entry) << c.name;
  // An access with neither flag has no key in `plans`; `get` answers {false, false} for it.
  EXPECT_EQ(plan.plans.count(pos), (c.entry.addr || c.entry.bce) ? 1u : 0u);
  EXPECT_EQ(plan.addr_count, c.entry.addr ? 1 : 0);
  EXPECT_EQ(plan.bce_count, c.entry.bce ? 1 : 0);
  EXPECT_EQ(as_map(plan.rejected), c.rejected) << c.name;
}

// The second number is the minimum memory in pages, then come the switches for `addr` and `bce`.
// The table shows 32767 pages accepted and 32768 refused for `bce`: 32768 * 65536 is 2^31, one
// more than an int32_t holds.
constexpr MemPlanOptions kOnePage{1, 1, true, true};
constexpr MemPlanOptions kTenPages{1, 10, true, true};
constexpr MemPlanOptions kNoMin{0, 0, true, true};

INSTANTIATE_TEST_SUITE_P(
    Memory, MemoryPlanTest,
    ::testing::Values(
        MemCase{"const0", kOnePage, {true, true}, {}},
        MemCase{"edge", kOnePage, {true, true}, {}},
        MemCase{"edge_plus1", kOnePage, {true, false}, {{"bce:not-provable", 1}}},
        MemCase{"top_off8", kOnePage, {false, false}, {{"addr:unproven", 1}, {"bce:not-provable", 1}}},
        MemCase{"top_off0", kTenPages, {true, false}, {{"bce:not-provable", 1}}},
        MemCase{"top_off0", kNoMin, {false, false}, {{"addr:unproven", 1}, {"bce:no-min-memory", 1}}},
        MemCase{"edge", kNoMin, {true, false}, {{"bce:no-min-memory", 1}}},
        MemCase{"const0", MemPlanOptions{1, 0, true, true}, {true, false}, {{"bce:no-min-memory", 1}}},
        MemCase{"const0", MemPlanOptions{1, 32768, true, true}, {true, false}, {{"bce:no-min-memory", 1}}},
        MemCase{"const0", MemPlanOptions{1, 32767, false, true}, {false, true}, {}},
        MemCase{"top_off0", MemPlanOptions{1, 1, true, false}, {true, false}, {}},
        MemCase{"v128_edge", kOnePage, {true, true}, {}},
        MemCase{"v128_edge_plus1", kOnePage, {true, false}, {{"bce:not-provable", 1}}},
        MemCase{"load64_zero", kOnePage, {true, true}, {}},
        MemCase{"lane64", kOnePage, {true, true}, {}},
        MemCase{"big_offset", kNoMin, {false, false}, {{"addr:unproven", 1}, {"bce:no-min-memory", 1}}},
        MemCase{"neg_offset", kNoMin, {false, false}, {{"addr:unproven", 1}, {"bce:no-min-memory", 1}}},
        MemCase{"max_offset", kNoMin, {true, false}, {{"bce:no-min-memory", 1}}}),
    [](const ::testing::TestParamInfo<MemCase>& info) {
      // Functions recur with other options, so the index keeps the test names unique: const0_0,
      // const0_7.
      return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

TEST(MemoryPlan, BothOptionsOffPlansNothing) {
  Fixture fixture("memory");
  ssa::Func f = fixture.func("const0");
  ssa_pass::MemoryPlan plan = ssa_pass::plan_memory(f, MemPlanOptions{1, 1, false, false});
  EXPECT_TRUE(plan.plans.empty());
  EXPECT_EQ(plan.addr_count, 0);
  EXPECT_EQ(plan.bce_count, 0);
  // A switched-off check counts no rejection either.
  EXPECT_TRUE(plan.rejected.empty());
}

TEST(MemoryPlan, NestedAccessesAndAtomics) {
  Fixture fixture("memory");
  ssa::Func nested = fixture.func("nested");
  ssa_pass::MemoryPlan plan = ssa_pass::plan_memory(nested, kOnePage);
  EXPECT_EQ(plan.addr_count, 2);
  EXPECT_EQ(plan.bce_count, 2);
  // Entries are per access, not per flag: two accesses with both flags give two entries, not four.
  EXPECT_EQ(plan.plans.size(), 2u);

  ssa::Func atomic = fixture.func("atomic");
  plan = ssa_pass::plan_memory(atomic, kOnePage);
  EXPECT_TRUE(plan.plans.empty());
  EXPECT_EQ(as_map(plan.rejected), (std::map<std::string, int32_t>{{"addr:atomic", 2}, {"bce:atomic", 2}}));
  plan = ssa_pass::plan_memory(atomic, MemPlanOptions{1, 1, false, true});
  // With `addr` off, its two atomic rejections vanish while those of `bce` stay.
  EXPECT_EQ(as_map(plan.rejected), (std::map<std::string, int32_t>{{"bce:atomic", 2}}));
}

TEST(MemoryPlan, GetOfOtherPositions) {
  ssa_pass::MemoryPlan plan;
  EXPECT_EQ(plan.get(7), (MemOpPlan{false, false}));
  EXPECT_EQ(ssa_pass::store_access_size(ssa::StoreKind::V128Store), 16u);
  // The kind is given by number, so renumbering `LoadKind` changes what this checks.
  EXPECT_EQ(ssa_pass::load_access_size(static_cast<ssa::LoadKind>(26)), 8u);
  EXPECT_EQ(ssa_pass::lane_access_size(ssa::LaneMemKind::Lane64), 8u);
  EXPECT_EQ(ssa_pass::lane_access_size(ssa::LaneMemKind::Lane16), 2u);
}

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
