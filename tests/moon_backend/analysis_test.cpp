// Control facts, needed values and the memory-data mode of functions built
// from the fixtures through the real decoder and SSA translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "moon_backend/control.h"
#include "moon_backend/fixture.h"
#include "moon_backend/needed.h"

namespace corvane::moon_backend {
namespace {

using testing::fixture_func;
using testing::prepared;

// Runs the analyses on small fixture functions and compares the facts they leave in LowerCtx with
// tables. prepared returns a context with the targeted labels, needed values and memory mode
// already filled in; fixture_func gives just the function. The first two helpers turn flag
// containers into ascending lists that can be compared whole. The control tests also put questions
// to the cached functions, whose CompletionMemo the caller supplies. The last test drives
// ValueFlags by itself.
std::vector<int32_t> sorted_labels(const LowerCtx& ctx) {
  std::vector<int32_t> out;
  for (const auto& [label, flag] : ctx.targeted_labels) {
    if (flag) out.push_back(label);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int32_t> needed_ids(const LowerCtx& ctx) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < ctx.needed.size(); ++i) {
    if (ctx.needed[i]) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

// The first structured op of the body.
const ssa::Op& first_structured(const LowerCtx& ctx) {
  for (const ssa::Op& op : ctx.func.body_region().ops) {
    if (op.is_structured()) return op;
  }
  // ADD_FAILURE records the failure but doesn't stop the test, so a reference still has to be
  // returned; the body must have at least one op.
  ADD_FAILURE() << "no structured op";
  return ctx.func.body_region().ops.front();
}

struct ControlCase {
  size_t func;
  const char* what;
  std::vector<int32_t> targeted;
  bool falls_through;  // of the body's first structured op
};

TEST(MoonBackendControl, TargetedLabelsAndFallThrough) {
  // A branch to a block's label lands after the block, but one to a loop's label goes back to its
  // start. That is why rows 0 and 1 both target label 0 and yet differ in falling through.
  const std::vector<ControlCase> cases = {
      {0, "block ending in br to itself", {0}, true},
      {1, "loop branching to itself", {0}, false},
      {2, "loop that only yields", {}, true},
      {3, "if: then traps, else yields", {}, true},
      {4, "if: both arms return", {}, false},
      {5, "inner block always leaves for the outer label", {0}, true},
      {6, "br_table whose default is the block", {0}, true},
      {7, "br_if in a loop to the enclosing block", {0, 1}, true},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = prepared("control", c.func);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(sorted_labels(*ctx), c.targeted);
    const ssa::Op& op = first_structured(*ctx);
    EXPECT_EQ(ctx->falls_through(op), c.falls_through);
    // The memoised per-question form agrees with the facts of the scan.
    CompletionMemo memo;
    // The memo is new for each function: its keys come from label numbers, which repeat from one
    // function to the next.
    EXPECT_EQ(op_falls_through_cached(ctx->func, op, memo), c.falls_through);
  }
}

TEST(MoonBackendControl, NestedBlockThatCannotCompleteStillLetsTheOuterOneComplete) {
  auto ctx = prepared("control", 5);
  ASSERT_TRUE(ctx);
  const ssa::Op& outer = first_structured(*ctx);
  const ssa::Region& body = ctx->func.region(outer.region[0]);
  const ssa::Op& inner = body.ops.front();
  CompletionMemo memo;
  // The inner block leaves by a branch to label 0, so it can't complete itself, yet that branch is
  // what completes the outer one.
  EXPECT_FALSE(op_falls_through_cached(ctx->func, inner, memo));
  EXPECT_TRUE(op_targets_label_cached(ctx->func, inner, 0, memo));
  EXPECT_FALSE(op_targets_label_cached(ctx->func, inner, 1, memo));
  EXPECT_TRUE(region_completes_cached(ctx->func, outer.region[0], false, 0, memo));
  // Labelled answers are memoised under label * 2 + arm.
  EXPECT_EQ(memo.count(0), 1u);
  EXPECT_EQ(memo.count(2), 1u);
}

TEST(MoonBackendControl, IfArmsShareTheirLabelUnderDifferentKeys) {
  auto func = fixture_func("control", 3);
  ASSERT_TRUE(func);
  const ssa::Op* op = nullptr;
  for (const ssa::Op& o : func->body_region().ops) {
    if (o.kind == ssa::OpKind::If) op = &o;
  }
  ASSERT_NE(op, nullptr);
  CompletionMemo memo;
  // Both arms belong to label 0, so the keys are 0 * 2 + 0 = 0 and 0 * 2 + 1 = 1. With one key for
  // both, the else arm would be given the then arm's false.
  EXPECT_FALSE(region_completes_cached(*func, op->region[0], false, 0, memo));
  EXPECT_TRUE(region_completes_cached(*func, op->region[1], false, 1, memo));
  EXPECT_EQ(memo.at(0), false);
  EXPECT_EQ(memo.at(1), true);
}

struct NeededCase {
  size_t func;
  const char* what;
  std::vector<int32_t> needed;
};

TEST(MoonBackendNeeded, Table) {
  // A division can trap, so its operands are needed even when the quotient is dropped, whereas a
  // dropped add asks for nothing.
  const std::vector<NeededCase> cases = {
      {1, "dropped pure add marks nothing", {}},
      {2, "dropped division may trap", {0, 1}},
      {3, "load address, store address and value", {0, 1, 3}},
      {4, "call arguments", {0}},
      {5, "chain of pure ops to the result", {0, 1, 2, 3, 4}},
      {6, "only the used block output's branch argument", {1, 3}},
  };
  for (const NeededCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = prepared("needed", c.func);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(needed_ids(*ctx), c.needed);
  }
}

TEST(MoonBackendNeeded, MemDataMode) {
  const std::vector<std::pair<size_t, int32_t>> cases = {{1, 1}, {2, 2}, {3, 0}, {4, 1}};
  for (auto [func, mode] : cases) {
    SCOPED_TRACE(func);
    auto ctx = prepared("memdata", func);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->mem_data_mode, mode);
  }
}

// The set flags of a range come back in order whatever words the range
// starts, ends and spans, and a scan stops where its callback says.
TEST(MoonBackendNeeded, FlagScansAcrossWords) {
  ValueFlags flags;
  flags.reset(300);
  for (size_t i : {0, 5, 63, 64, 65, 127, 128, 200, 299}) EXPECT_TRUE(flags.set(i));
  EXPECT_FALSE(flags.set(64));
  struct Case {
    size_t first, count;
    std::vector<size_t> found;  // offsets from first
  };
  // Scanning 70 flags from 60 finds 63, 64, 65, 127 and 128 as offsets 3, 4, 5, 67 and 68, and
  // ends before 200.
  const std::vector<Case> cases = {
      {0, 300, {0, 5, 63, 64, 65, 127, 128, 200, 299}},
      {5, 1, {0}},
      {6, 57, {}},
      {63, 2, {0, 1}},
      {60, 70, {3, 4, 5, 67, 68}},
      {128, 0, {}},
      {129, 171, {71, 170}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<size_t> found;
    EXPECT_TRUE(flags.each_set(c.first, c.count, [&](size_t k) {
      found.push_back(k);
      return true;
    }));
    EXPECT_EQ(found, c.found);
  }
  size_t calls = 0;
  // The callback returns true for two flags and false for the third, so the scan ends there and
  // reports false, with six of the nine flags unvisited.
  EXPECT_FALSE(flags.each_set(0, 300, [&](size_t k) { return ++calls < 3 && k < 300; }));
  EXPECT_EQ(calls, 3u);
}

}  // namespace
}  // namespace corvane::moon_backend
