// Loop store sinking plan: accepted loops with their sink record, and the
// first failing condition of every rejected loop.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "../ssa/ssa_func_maker.h"
#include "plan_fixture.h"
#include "ssa_pass/plan_store_sink.h"

namespace corvane::ssa_pass_plans_test {
namespace {

using Counts = std::map<std::string, int32_t>;

// Plans moving a store out of a loop and checks the resulting record or the reason for refusal.
// `plan_of` fixes the switches that let planning run and leaves the minimum memory in pages to the
// caller. Accepted loops are looked up by the loop's position, and the record tells which store
// moves, its address, and the loop result that carries the last stored value. Functions come from
// the "store_sink" fixture or, for an address computed before the loop, from
// `outside_address_loop`.
ssa_pass::LoopStoreSinkPlan plan_of(const ssa::Func& f, int32_t min_pages = 1) {
  return ssa_pass::plan_loop_store_sink(f, true, 1, min_pages, false);
}

TEST(LoopStoreSink, ConstantAddressInTheBody) {
  Fixture fixture("store_sink");
  ssa::Func f = fixture.func("const_addr");
  ssa_pass::LoopStoreSinkPlan plan = plan_of(f);
  // Pre-order puts an outer loop first, so index 0 is the outermost one when loops nest.
  ssa::Op loop = ops_of(f, ssa::OpKind::Loop)[0];
  ssa::Op store = ops_of(f, ssa::OpKind::Store)[0];
  auto sink = plan.get(loop.pos);
  ASSERT_TRUE(sink);
  EXPECT_EQ(plan.count, 1);
  EXPECT_TRUE(plan.rejected.empty());
  EXPECT_EQ(sink->store_pos, store.pos);
  EXPECT_EQ(sink->kind, 0);
  EXPECT_EQ(sink->memarg, (ssa::MemArg{2, 0}));
  // An address is recorded either as a value or as a constant: here it is the constant 64, so
  // `addr` is empty.
  EXPECT_FALSE(sink->addr);
  EXPECT_EQ(sink->addr_const, ssa::Lit::i32(64));
  // The loop yields the stored value and the local's state: the last index.
  EXPECT_EQ(sink->value, f.outs(loop)[1]);
  // A position without a planned loop gives no record.
  EXPECT_FALSE(plan.get(loop.pos + 1000));
}

// An address (param 0 AND mask) computed before the loop: built by hand,
// since a text module can only bring a bounded value into a loop body
// through a region parameter. The body adds 1 to its parameter, stores the
// sum, branches back while it is below 10 and yields it.
ssa::Func outside_address_loop(bool is64, uint32_t mask_bits, int32_t offset) {
  using namespace ssa;
  SType vt = is64 ? SType::I64 : SType::I32;
  testing::FuncMaker m({SType::I32, vt}, {vt});
  RegionId body = m.body();
  // The order of these two matters: after params 0 and 1, `mask` is value 2 and `addr` is value 3,
  // the number a test below expects.
  ValueId mask = m.val(SType::I32), addr = m.val(SType::I32);
  m.konst(body, 0, Lit::i32(static_cast<int32_t>(mask_bits)), mask);
  m.bin(body, 1, BinOp::I32And, m.param(0), mask, addr);
  RegionId lb = m.region(0, {vt}, {vt}, 1, 1);
  ValueId one = m.val(vt), t = m.val(vt), ten = m.val(vt), c = m.val(SType::I32);
  m.konst(lb, 3, is64 ? Lit::i64(1) : Lit::i32(1), one);
  m.bin(lb, 4, is64 ? BinOp::I64Add : BinOp::I32Add, m.pv(lb, 0), one, t);
  Op& st = m.op(lb, OpKind::Store, 5, {addr, t});
  st.sub = static_cast<uint8_t>(is64 ? StoreKind::I64Store : StoreKind::I32Store);
  // The alignment is a power of two: 3 for the 8-byte store, 2 for the 4-byte one.
  st.set_memarg({is64 ? 3 : 2, offset});
  m.konst(lb, 6, is64 ? Lit::i64(10) : Lit::i32(10), ten);
  Op& cmp = m.op(lb, OpKind::Cmp, 7, {t, ten}, {c});
  cmp.sub = static_cast<uint8_t>(is64 ? CmpOp::I64LtU : CmpOp::I32LtU);
  Op& brif = m.op(lb, OpKind::BrIf, 8, {c, t});
  // Label 0 is the loop itself, so this is the back edge, and `t` becomes the parameter of the
  // next round. After the last round `t` is also what the loop yields, which makes the stored
  // value available outside.
  brif.set_target(testing::to_label(0));
  m.yield(lb, {t});
  ValueId out = m.val(vt);
  // Added after its region is filled, yet at position 2: positions follow pre-order, and the
  // loop's body takes 3 to 8.
  m.structured(body, OpKind::Loop, 2, {m.param(1)}, lb, {out});
  m.ret(body, {out});
  return m.f;
}

TEST(LoopStoreSink, AddressDefinedBeforeTheLoop) {
  // The mask bounds the address to 255, so with offset 4 and 4 bytes the store ends at 263 at
  // most, well inside one page. It can't trap, so delaying it until after the loop changes nothing
  // visible.
  ssa::Func f = outside_address_loop(false, 255, 4);
  auto errors = ssa::verify(f);
  ASSERT_TRUE(errors.empty()) << errors[0].text();
  ssa_pass::LoopStoreSinkPlan plan = plan_of(f);
  auto sink = plan.get(2);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->store_pos, 5);
  EXPECT_EQ(sink->kind, 0);
  EXPECT_EQ(sink->addr, ssa::ValueId(3));
  EXPECT_FALSE(sink->addr_const);
  EXPECT_EQ(sink->memarg, (ssa::MemArg{2, 4}));
  // `ops[2]` is an index into the body's own list: constant, AND, loop. It happens to equal the
  // loop's position.
  EXPECT_EQ(sink->value, f.outs(f.body_region().ops[2])[0]);
  EXPECT_EQ(plan.count, 1);
  EXPECT_TRUE(plan.rejected.empty());
}

TEST(LoopStoreSink, SixtyFourBitStoreAtTheEndOfOnePage) {
  // 8 + 0 + 0xfff8 = 65536: the store ends exactly at the minimum memory.
  ssa::Func edge = outside_address_loop(true, 0xfff8, 0);
  ASSERT_TRUE(ssa::verify(edge).empty());
  ssa_pass::LoopStoreSinkPlan plan = plan_of(edge);
  ASSERT_TRUE(plan.get(2));
  // Kind 1 is the 64-bit store, 0 the 32-bit one.
  EXPECT_EQ(plan.get(2)->kind, 1);
  // One more in the mask lets the store end at 65537, past the page. It could trap, so it has to
  // stay in the loop.
  ssa::Func over = outside_address_loop(true, 0xfff9, 0);
  plan = plan_of(over);
  EXPECT_EQ(plan.count, 0);
  EXPECT_EQ(as_map(plan.rejected), (Counts{{"loop-store:trap-preserved", 1}}));
  EXPECT_EQ(plan_of(edge, 0).count, 0);
  // 32768 pages are 2^31 bytes, which no longer fits an int32_t; the planner treats this like
  // having no known minimum. 32767 pages still work.
  EXPECT_EQ(plan_of(edge, 32768).count, 0);
  EXPECT_EQ(plan_of(edge, 32767).count, 1);
}

TEST(LoopStoreSink, OffPlansNothing) {
  Fixture fixture("store_sink");
  ssa::Func f = fixture.func("const_addr");
  // Each call flips one argument that `plan_of` fixes, and any one of them is enough to stop
  // planning. Loops are then not examined, so no rejection is counted either.
  for (auto plan : {ssa_pass::plan_loop_store_sink(f, false, 1, 1, false),
                    ssa_pass::plan_loop_store_sink(f, true, 0, 1, false),
                    ssa_pass::plan_loop_store_sink(f, true, 1, 1, true)}) {
    EXPECT_TRUE(plan.sinks.empty());
    EXPECT_EQ(plan.count, 0);
    EXPECT_TRUE(plan.rejected.empty());
  }
}

// `count` is the number of accepted loops; a rejected loop adds to one counter, that of its first
// failed condition.
struct SinkCase {
  const char* name;
  int32_t min_pages;
  int32_t count;
  Counts rejected;
};

// Test names and failure messages show the fixture function.
inline void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class LoopStoreSinkCases : public ::testing::TestWithParam<SinkCase> {};

TEST_P(LoopStoreSinkCases, Counts) {
  static Fixture fixture("store_sink");
  const SinkCase& c = GetParam();
  ssa::Func f = fixture.func(c.name);
  ssa_pass::LoopStoreSinkPlan plan = plan_of(f, c.min_pages);
  EXPECT_EQ(plan.count, c.count) << c.name;
  // One record per accepted loop: the map and the counter must not drift apart.
  EXPECT_EQ(plan.sinks.size(), static_cast<size_t>(c.count));
  EXPECT_EQ(as_map(plan.rejected), c.rejected) << c.name;
}

// Go by the counters, not the names: `accept` is refused because its address is not invariant.
// `outer_rejected` has both an accepted and a refused loop, so loops are judged one by one.
INSTANTIATE_TEST_SUITE_P(
    Sink, LoopStoreSinkCases,
    ::testing::Values(
        SinkCase{"accept", 1, 0, {{"loop-store:addr-not-invariant", 1}}},
        SinkCase{"const_addr", 0, 0, {{"loop-store:trap-preserved", 1}}},
        SinkCase{"const_addr", 32768, 0, {{"loop-store:trap-preserved", 1}}},
        SinkCase{"top_addr", 1, 0, {{"loop-store:trap-preserved", 1}}},
        SinkCase{"two_stores", 1, 0, {{"loop-store:multiple-stores", 1}}},
        SinkCase{"load_in_body", 1, 0, {{"loop-store:other-memory", 1}}},
        SinkCase{"size_in_body", 1, 0, {{"loop-store:memory-op", 1}}},
        SinkCase{"call_in_body", 1, 0, {{"loop-store:opaque-op", 1}}},
        SinkCase{"div_in_body", 1, 0, {{"loop-store:opaque-op", 1}}},
        SinkCase{"block_in_body", 1, 0, {{"loop-store:nested-control", 1}}},
        SinkCase{"br_before", 1, 0, {{"loop-store:control-before-store", 1}}},
        SinkCase{"exit_branch", 1, 0, {{"loop-store:exit-branch", 1}}},
        SinkCase{"two_backedges", 1, 1, {}},
        SinkCase{"no_backedge", 1, 0, {{"loop-store:no-backedge", 1}}},
        SinkCase{"br_exit", 1, 0, {{"loop-store:non-yield-exit", 1}}},
        SinkCase{"not_yielded", 1, 0, {{"loop-store:value-not-yielded", 1}}},
        SinkCase{"addr_param", 1, 0, {{"loop-store:addr-not-invariant", 1}}},
        SinkCase{"outer_rejected", 1, 1, {{"loop-store:opaque-op", 1}}}),
    [](const ::testing::TestParamInfo<SinkCase>& info) {
      // `const_addr` appears twice, so the index is needed for unique names.
      return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
