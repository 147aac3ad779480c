// The lowering context holds the plans of the function it lowers, built
// with the lowering options.
#include <gtest/gtest.h>

#include <algorithm>

#include "moon_backend/fixture.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"

namespace corvane::moon_backend {
namespace {

using testing::fixture_func;

// Two routes to the same plans must agree: make_ctx plans from its options, and the passes are
// then run directly on func. make_ctx gets the function as an lvalue so that func stays usable for
// the second route.
TEST(MoonBackendPlans, ContextBuildsThePlansWithItsOptions) {
  auto func = fixture_func("plans", 0);
  ASSERT_TRUE(func);
  LowerOptions opts;
  opts.addr = opts.bce = opts.licm = opts.expr = true;
  opts.has_min_memory = true;
  opts.min_pages = 1;
  auto ctx = make_ctx("f_0", *func, opts);
  ASSERT_TRUE(ctx);

  // The constant-address load (position 1) lies inside the minimum memory.
  EXPECT_TRUE(ctx->memory_plan.get(1).bce);
  // These values must match the options given to make_ctx above; otherwise the two counts would
  // describe different settings.
  ssa_pass::MemPlanOptions mem{1, 1, true, true};
  ssa_pass::MemoryPlan direct = ssa_pass::plan_memory(*func, mem);
  EXPECT_EQ(ctx->memory_plan.addr_count, direct.addr_count);
  EXPECT_EQ(ctx->memory_plan.bce_count, direct.bce_count);

  ssa_pass::LicmPlan licm = ssa_pass::plan_licm(*func, true);
  EXPECT_EQ(ctx->licm_plan.loops, licm.loops);
  EXPECT_EQ(ctx->licm_plan.count, licm.count);
  // Expression planning takes the hoisted positions as input, so the loop plan has to be computed
  // first. Without them a value that the loop plan moves could be chosen for inlining.
  ssa_pass::ExprPlan expr = ssa_pass::plan_expr(*func, true, licm.hoisted_positions());
  EXPECT_EQ(ctx->expr_plan.inline_values, expr.inline_values);
  // A hoisted value is never written inline.
  for (const auto& [loop, positions] : ctx->licm_plan.loops) {
    (void)loop;
    for (const ssa::Region& g : ctx->func.regions) {
      for (const ssa::Op& op : g.ops) {
        // The loop plan names ops by position only, so the regions are searched for them. An op
        // without outputs is skipped because out(op) needs one to return.
        if (std::find(positions.begin(), positions.end(), op.pos) == positions.end() || op.outs.empty()) continue;
        EXPECT_FALSE(ctx->expr_plan.is_inline(ctx->func.out(op))) << "pos " << op.pos;
      }
    }
  }
}

TEST(MoonBackendPlans, SwitchedOffPlansAreEmpty) {
  auto func = fixture_func("plans", 0);
  ASSERT_TRUE(func);
  auto ctx = make_ctx("f_0", *func, LowerOptions{});
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->memory_plan.addr_count, 0);
  EXPECT_EQ(ctx->memory_plan.bce_count, 0);
  // Asking for a position that was not planned still gives an answer, with bce false.
  EXPECT_FALSE(ctx->memory_plan.get(1).bce);
  EXPECT_EQ(ctx->licm_plan.count, 0);
  EXPECT_EQ(ctx->expr_plan.count, 0);
}

TEST(MoonBackendPlans, SunkStoreKeepsItsValueNeeded) {
  auto func = fixture_func("plans", 1);
  ASSERT_TRUE(func);
  const ssa::Op* loop = nullptr;
  for (const ssa::Op& op : func->body_region().ops) {
    if (op.kind == ssa::OpKind::Loop) loop = &op;
  }
  ASSERT_NE(loop, nullptr);
  const int32_t loop_pos = loop->pos;
  for (bool sink : {true, false}) {
    SCOPED_TRACE(sink);
    LowerOptions opts;
    opts.store_elim = sink;
    opts.has_min_memory = true;
    opts.min_pages = 1;
    auto ctx = make_ctx("f_1", *func, opts);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(prepare_lowering(*ctx));
    auto planned = ctx->loop_store_sink_plan.get(loop_pos);
    ASSERT_EQ(planned.has_value(), sink);
    EXPECT_EQ(ctx->loop_store_sink_plan.count, sink ? 1 : 0);
    EXPECT_EQ(ctx->sunk_store_positions.size(), sink ? 1u : 0u);
    // planned is empty with the sink off, so nothing below may dereference it.
    if (!sink) continue;
    EXPECT_EQ(ctx->sunk_store_positions.count(planned->store_pos), 1u);
    // The dropped loop output is needed only because the store after the
    // loop writes it.
    EXPECT_TRUE(ctx->needed[static_cast<size_t>(planned->value.id)]);
  }
  // Without the sink the loop's value output is not needed.
  auto ctx = make_ctx("f_1", *func, LowerOptions{});
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(prepare_lowering(*ctx));
  // loop still points into func, while its output span is resolved against the context's own pool.
  // The two fit because the context was made from func.
  EXPECT_FALSE(ctx->needed[static_cast<size_t>(ctx->func.outs(*loop)[0].id)]);
}

}  // namespace
}  // namespace corvane::moon_backend
