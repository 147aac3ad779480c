// Every analysis walks the region tree without native recursion: a chain of
// many nested loops, each adding the two parameters before its inner loop.
#include <gtest/gtest.h>

#include "../ssa/ssa_func_maker.h"
#include "plan_fixture.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/plan_store_sink.h"
#include "ssa_pass/range.h"

namespace corvane::ssa_pass_plans_test {
namespace {

// Builds a chain of loops, each nested in the one before, and runs the planning analyses over it:
// at depth 3 to show that the shape verifies, then at depth 20000. Loop k sits at position 2k and
// its add at 2k + 1, so the expected results follow from the depth alone. The regions are created
// before the loops because a loop op names its body region. The adds read just the two function
// parameters, which are defined outside the loops, and nothing reads the sums.
ssa::Func nested_loops(int32_t depth) {
  using namespace ssa;
  testing::FuncMaker m({SType::I32, SType::I32}, {});
  std::vector<RegionId> regions;
  for (int32_t i = 0; i < depth; ++i) regions.push_back(m.region(i, {}, {}, 0, 0));
  m.structured(m.body(), OpKind::Loop, 0, {}, regions[0], {});
  for (int32_t i = 0; i < depth; ++i) {
    m.bin(regions[static_cast<size_t>(i)], 2 * i + 1, BinOp::I32Add, m.param(0), m.param(1), m.val(SType::I32));
    if (i + 1 < depth) {
      m.structured(regions[static_cast<size_t>(i)], OpKind::Loop, 2 * i + 2, {}, regions[static_cast<size_t>(i) + 1],
                   {});
    }
    m.yield(regions[static_cast<size_t>(i)], {});
  }
  m.ret(m.body(), {});
  return m.f;
}

TEST(PlansDeepNesting, ShallowChainVerifies) {
  ssa::Func f = nested_loops(3);
  auto errors = ssa::verify(f);
  EXPECT_TRUE(errors.empty()) << errors[0].text();
  ssa_pass::LicmPlan licm = ssa_pass::plan_licm(f, true);
  // Position 2 is the second loop (2 * i + 2 with i = 0) and 3 is the add in its body (2 * i + 1
  // with i = 1).
  EXPECT_EQ(licm.loops.at(2), std::vector<int32_t>{3});
}

TEST(PlansDeepNesting, TwentyThousandLoops) {
  constexpr int32_t kDepth = 20000;
  ssa::Func f = nested_loops(kDepth);
  ssa_pass::RangeAnalysis ranges = ssa_pass::analyze_ranges(f);
  EXPECT_EQ(as_map(ranges.rejected), (std::map<std::string, int32_t>{{"range:unbounded", kDepth}}));
  ssa_pass::LicmPlan licm = ssa_pass::plan_licm(f, true);
  EXPECT_EQ(licm.count, kDepth);
  EXPECT_EQ(licm.loops.size(), static_cast<size_t>(kDepth));
  ssa_pass::ExprPlan expr = ssa_pass::plan_expr(f, true, licm.hoisted_positions());
  EXPECT_EQ(expr.count, 0);
  EXPECT_TRUE(expr.rejected.empty());  // the sums never reach the later tests
  ssa_pass::MemoryPlan mem = ssa_pass::plan_memory(f, ssa_pass::MemPlanOptions{1, 1, true, true});
  EXPECT_TRUE(mem.plans.empty());
  ssa_pass::LoopStoreSinkPlan sink = ssa_pass::plan_loop_store_sink(f, true, 1, 1, false);
  // Each loop but the innermost holds another loop, which gives 19999 refusals for nested control;
  // the innermost holds just an add and is refused for having no store.
  EXPECT_EQ(as_map(sink.rejected), (std::map<std::string, int32_t>{{"loop-store:nested-control", kDepth - 1},
                                                                     {"loop-store:no-store", 1}}));
}

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
