// The builder on its own: creation, the operand stack, the body end and the
// assembly, regions, and the operations' tests and messages; plus the worked
// example of the data model, built from its WebAssembly text.
#include <gtest/gtest.h>

#include <functional>

#include "ssa/builder.h"
#include "ssa/translate.h"
#include "ssa_build/wat.h"

namespace corvane::ssa {
namespace {

using ssa_build_test::decode_wat;
using ssa_build_test::plan_of;

// Checks how SSA functions are put together, mainly by driving a Builder by hand: a test fills the
// operand stack, calls operations that pop operands and append to `ops`, and may open regions, set
// a terminator and call finish(). Value ids are handed out in order of creation, so the exact ids
// expected here also pin the order in which values are made. Failures are compared as whole
// messages, which fixes the rule that is reported when an input breaks two.
constexpr SType I32 = SType::I32, I64 = SType::I64, F32 = SType::F32, F64 = SType::F64,
                V128 = SType::V128, FuncRef = SType::FuncRef, ExternRef = SType::ExternRef;

std::vector<int32_t> ids(std::span<const ValueId> vs) {
  std::vector<int32_t> out;
  for (ValueId v : vs) out.push_back(v.id);
  return out;
}
std::vector<SType> types(std::span<const SType> ts) { return {ts.begin(), ts.end()}; }

// A successful result becomes "<ok>" instead of being asked for its error, so an operation that
// unexpectedly passes shows up as a text mismatch.
template <class R>
std::string message_of(const R& r) {
  return r.ok() ? std::string("<ok>") : r.error().message;
}

// Entries in `mutables` count the parameters first: with two params and one declared local, the
// declared one is index 2.
Builder simple(std::vector<SType> params = {}, std::vector<SType> results = {},
               std::vector<SType> locals = {}, std::vector<int32_t> mutables = {}) {
  return Builder::new_with_mutable_locals(std::move(params), std::move(results), std::move(locals),
                                          std::move(mutables));
}

// The value has no operation behind it, so operands can be set up while `ops` still holds just
// what the test emits.
void push(Builder& b, SType t) { b.stack.push_back(b.fresh_value(t)); }

TEST(SsaBuilder, WorkedExampleValueForValue) {
  wasm::WasmModule m = decode_wat(R"((module
    (func (param i32) (result i32) (local i32)
      local.get 0
      local.set 1
      block (result i32)
        local.get 1
      end)))");
  plan::ModulePlan plan = plan_of(m);
  plan::SsaBuildStats stats;
  auto built = ssa_build_function(m, plan, ssa_module_facts(m), plan.sigs[0], m.codes[0], stats);
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->remaining, 0);
  const Func& f = built->func;
  EXPECT_EQ(f.mutable_locals, (std::vector<int32_t>{1}));
  // Value 0 is the parameter, 1 the zero of local 1, 2 local 1 as seen inside the block, 3 the
  // block's i32 result and 4 local 1 after the block. The local.get and local.set add none.
  EXPECT_EQ(f.values, (std::vector<SType>{I32, I32, I32, I32, I32}));
  ASSERT_EQ(f.local_inits.size(), 1u);
  EXPECT_EQ(f.local_inits[0].local, 1);
  EXPECT_EQ(f.local_inits[0].value.id, 1);

  const Region& body = f.body_region();
  EXPECT_FALSE(body.label.has_value());
  EXPECT_TRUE(body.params.empty());
  EXPECT_EQ(types(f.view(body.results)), (std::vector<SType>{I32}));
  EXPECT_EQ(body.value_result_count, 1);
  ASSERT_EQ(body.ops.size(), 3u);
  const Op& zero = body.ops[0];
  EXPECT_EQ(zero.kind, OpKind::Const);
  EXPECT_EQ(zero.pos, -1);
  EXPECT_EQ(zero.lit(), Lit::i32(0));
  EXPECT_EQ(f.out(zero).id, 1);
  const Op& set = body.ops[1];
  EXPECT_EQ(set.kind, OpKind::LocalSet);
  // Position 0 went to local.get 0, which left no op: reading an immutable local just pushes its
  // bound value.
  EXPECT_EQ(set.pos, 1);
  EXPECT_EQ(set.local(), 1);
  EXPECT_EQ(ids(f.operands(set)), (std::vector<int32_t>{0}));
  const Op& block = body.ops[2];
  EXPECT_EQ(block.kind, OpKind::Block);
  EXPECT_EQ(block.pos, 2);
  // The block receives local 1 as it stands on entry. The local.set has rebound it to value 0, so
  // the zero, value 1, is not passed.
  EXPECT_EQ(ids(f.entry(block)), (std::vector<int32_t>{0}));
  // Declared results come first, then the mutable locals: 3 goes on the stack and 4 becomes the
  // current local 1.
  EXPECT_EQ(ids(f.outs(block)), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(body.term.kind, TermKind::Yield);
  EXPECT_EQ(ids(f.view(body.term.values)), (std::vector<int32_t>{3}));

  const Region& inner = f.region(block.region[0]);
  ASSERT_TRUE(inner.label.has_value());
  EXPECT_EQ(inner.label->id, 0);
  EXPECT_EQ(types(f.view(inner.params)), (std::vector<SType>{I32}));
  EXPECT_EQ(ids(f.view(inner.param_values)), (std::vector<int32_t>{2}));
  // One declared result plus one mutable local; the value counts below say how many entries belong
  // to the block type itself.
  EXPECT_EQ(types(f.view(inner.results)), (std::vector<SType>{I32, I32}));
  EXPECT_EQ(inner.value_param_count, 0);
  EXPECT_EQ(inner.value_result_count, 1);
  ASSERT_EQ(inner.ops.size(), 1u);
  EXPECT_EQ(inner.ops[0].kind, OpKind::LocalGet);
  EXPECT_EQ(inner.ops[0].pos, 3);
  EXPECT_EQ(inner.ops[0].local(), 1);
  // Reading a mutable local does record an op, but its output is the region param itself, so no
  // sixth value appears.
  EXPECT_EQ(f.out(inner.ops[0]).id, 2);
  EXPECT_EQ(inner.term.kind, TermKind::Yield);
  // Both slots are value 2: first the result that local.get pushed, then local 1, which the block
  // did not write.
  EXPECT_EQ(ids(f.view(inner.term.values)), (std::vector<int32_t>{2, 2}));
  // Every translated instruction counted once.
  EXPECT_EQ(stats.ops.at("local.get"), 2);
  EXPECT_EQ(stats.ops.at("local.set"), 1);
  EXPECT_EQ(stats.ops.at("block"), 1);
}

// Values are numbered parameters first, then the zeros of mutable declared locals. Local 1 is
// mutable too, but as a parameter it keeps value 1 and needs no zero; local 2 gets value 2 and the
// single init.
TEST(SsaBuilder, CreationBindsParamsAndMutableDeclaredLocals) {
  Builder b = simple({I32, I64}, {I32}, {F32}, {1, 2});
  EXPECT_EQ(b.value_types(), (std::vector<SType>{I32, I64, F32}));
  EXPECT_EQ(b.local_value(0)->id, 0);
  EXPECT_EQ(b.local_value(1)->id, 1);
  EXPECT_EQ(b.local_value(2)->id, 2);
  ASSERT_EQ(b.local_inits.size(), 1u);
  EXPECT_EQ(b.local_inits[0].local, 2);
  EXPECT_EQ(b.local_inits[0].value.id, 2);
}

TEST(SsaBuilder, BodyEndAndAssemblyMessages) {
  {
    Builder b = simple({}, {I32, I32});
    push(b, I32);
    EXPECT_EQ(message_of(b.fallthrough()),
              "E_SSA_BUILD_RET_ARITY: operand stack underflow: expected 2 result value(s), found 1");
  }
  {
    Builder b = simple();
    b.set_term(b.make_return({}));
    EXPECT_EQ(message_of(b.fallthrough()), "E_SSA_BUILD_AFTER_TERMINATOR: instruction after terminator");
  }
  {
    Builder b = simple();
    ASSERT_TRUE(b.start_region(FrameKind::Block, b.take_pos(), std::nullopt, {}, {}).ok());
    EXPECT_EQ(message_of(b.finish()), "E_SSA_BUILD_BAD_REGION: finish: 1 region(s) are still open");
  }
  struct Case {
    int locals;
    std::vector<int32_t> mutables;
    const char* message;
  };
  // With 4 locals the valid indices are 0..3, so 4 is the first one out of range. The repeated 3
  // is in range and fails on order, and -1 is also reported as an order error.
  const Case cases[] = {
      {4, {3, 3}, "E_SSA_BUILD_BAD_LOCAL: mutable_locals must be strictly increasing and unique (index 3)"},
      {4, {4}, "E_SSA_BUILD_BAD_LOCAL: mutable local index 4 out of range (locals = 4)"},
      {4, {9}, "E_SSA_BUILD_BAD_LOCAL: mutable local index 9 out of range (locals = 4)"},
      {4, {-1}, "E_SSA_BUILD_BAD_LOCAL: mutable_locals must be strictly increasing and unique (index -1)"},
  };
  for (const Case& c : cases) {
    Builder b = simple({}, {}, std::vector<SType>(static_cast<size_t>(c.locals), I32), c.mutables);
    b.set_term(b.make_return({}));
    EXPECT_EQ(message_of(b.finish()), c.message);
  }
  {
    Builder b = simple();
    EXPECT_EQ(message_of(b.finish()), "E_SSA_BUILD_TERM_MISSING: missing terminator");
    // A failed finish() leaves the builder usable: once the end is marked unreachable, the next
    // call succeeds and supplies the Unreachable terminator itself.
    b.unreachable = true;
    auto f = b.finish();
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->body_region().term.kind, TermKind::Unreachable);
  }
  {
    // Zero inits are sorted by local; the k-th gets position -(k+1).
    Builder b = simple({}, {}, {I32, I32, I32, F32, I32, ExternRef});
    // Local 5 is asked for before local 3, so the order below comes from sorting: local 3 is k = 0
    // and gets -1, local 5 is k = 1 and gets -2.
    ValueId a = b.materialize_zero(5, ExternRef);
    ValueId z = b.materialize_zero(3, F32);
    b.set_term(b.make_return({}));
    auto f = b.finish();
    ASSERT_TRUE(f.ok());
    const Region& body = f->body_region();
    ASSERT_EQ(body.ops.size(), 2u);
    EXPECT_EQ(body.ops[0].pos, -1);
    EXPECT_EQ(body.ops[0].lit(), Lit::f32(0));
    EXPECT_EQ(f->out(body.ops[0]), z);
    EXPECT_EQ(body.ops[1].pos, -2);
    EXPECT_EQ(body.ops[1].lit(), Lit::ref_null(ExternRef));
    EXPECT_EQ(f->out(body.ops[1]), a);
    EXPECT_EQ(f->local_inits[0].local, 3);
    EXPECT_EQ(f->local_inits[1].local, 5);
  }
  {
    Builder b = simple({}, {}, {I32, I32, I32, I32}, {1});
    // Index 7 is not in the mutable list either, but the range test comes first; index 2 exists
    // and fails on mutability alone.
    EXPECT_EQ(message_of(b.require_mutable_local(7, "local.set")),
              "E_SSA_BUILD_BAD_LOCAL: local.set index 7 out of range (locals = 4)");
    EXPECT_EQ(message_of(b.require_mutable_local(2, "local.tee")),
              "E_SSA_BUILD_BAD_LOCAL: local.tee of immutable local 2 is not allowed (mutable_locals only)");
  }
}

// Opening a region replaces the block arguments and mutable locals with fresh param values, and
// closing it replaces them again with the block's outputs, declared values first and then the
// mutable locals by index. Local 0 is immutable, so it is not passed through.
TEST(SsaBuilder, RegionsThreadMutableLocals) {
  // block (param i32) (result i32) with two mutable locals.
  Builder b = simple({I32, F64}, {}, {I64}, {1, 2});
  push(b, I32);
  ValueId arg = b.stack.back();
  ASSERT_TRUE(b.start_region(FrameKind::Block, b.take_pos(), std::nullopt, std::vector<SType>{I32},
                             std::vector<SType>{I32})
                  .ok());
  // Inside the region: the stack and the mutable locals are its params.
  const std::vector<int32_t> inside = {b.stack.at(0).id, b.local_value(1)->id, b.local_value(2)->id};
  // The argument left the outer stack and came back as one fresh param. The ids above must be
  // recorded before end_block(), which rebinds both locals.
  EXPECT_EQ(b.stack.size(), 1u);
  ASSERT_TRUE(b.end_block().ok());
  ASSERT_EQ(b.ops.size(), 1u);
  const Region& region = b.out.region(b.ops[0].region[0]);
  EXPECT_EQ(types(b.out.view(region.params)), (std::vector<SType>{I32, F64, I64}));
  EXPECT_EQ(types(b.out.view(region.results)), (std::vector<SType>{I32, F64, I64}));
  EXPECT_EQ(ids(b.out.view(region.param_values)), inside);
  EXPECT_EQ(ids(b.out.entry(b.ops[0])), (std::vector<int32_t>{arg.id, 1, 2}));
  auto outs = b.out.outs(b.ops[0]);
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(b.stack.back(), outs[0]);
  EXPECT_EQ(b.local_value(1), outs[1]);
  EXPECT_EQ(b.local_value(2), outs[2]);
}

TEST(SsaBuilder, RegionMessages) {
  {
    Builder b = simple();
    EXPECT_EQ(message_of(b.end_block()), "E_SSA_BUILD_BAD_REGION: end_block: no open region");
    // The end call has to match the kind of the open region: this one is a block, so end_loop()
    // refuses it.
    ASSERT_TRUE(b.start_region(FrameKind::Block, b.take_pos(), std::nullopt, {}, {}).ok());
    EXPECT_EQ(message_of(b.end_loop()), "E_SSA_BUILD_BAD_REGION: end_loop: open region kind mismatch");
  }
  {
    Builder b = simple();
    push(b, I32);
    ValueId c = b.stack.back();
    b.stack.pop_back();
    ASSERT_TRUE(b.start_region(FrameKind::If, b.take_pos(), c, {}, {}).ok());
    ASSERT_TRUE(b.else_().ok());
    EXPECT_EQ(message_of(b.else_()), "E_SSA_BUILD_BAD_REGION: else: duplicated else for the same if");
  }
  {
    // A block of result [i32] whose body leaves [i64, i32]: the i64 is dropped.
    Builder b = simple();
    ASSERT_TRUE(b.start_region(FrameKind::Block, b.take_pos(), std::nullopt, {}, std::vector<SType>{I32}).ok());
    push(b, I64);
    push(b, I32);
    EXPECT_TRUE(b.end_block().ok());
    Builder c = simple();
    ASSERT_TRUE(c.start_region(FrameKind::Block, c.take_pos(), std::nullopt, {}, std::vector<SType>{I32}).ok());
    // An empty stack cannot supply the one result: a surplus beneath the results is dropped, but a
    // shortage is an error.
    EXPECT_EQ(message_of(c.end_block()),
              "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow: 1 value(s) required");
  }
}

TEST(SsaBuilder, OperationTestsAndMessages) {
  const std::vector<int32_t> fifteen(15, 0);
  // Lanes 3 and 10 are both out of range, and the message must name the first, 32.
  std::vector<int32_t> bad_lanes(16, 0);
  bad_lanes[3] = 32;
  bad_lanes[10] = 40;
  struct Case {
    const char* name;
    // Operand types from bottom to top, so the last one listed is popped first.
    std::vector<SType> stack;
    std::function<BuildStatus(Builder&)> op;
    const char* message;  // nullptr: succeeds
  };
  // Some rows differ just in operand order. A shift wants its count on top, so {i32, v128} fails
  // and {v128, i32} passes; call_indirect likewise takes its table index from above the arguments.
  // With {1, 1} memory.copy names dst, so dst is tested before src. Atomic alignments are
  // exponents that must match exactly: 3 stands for the 8 bytes of a 64-bit wait.
  const std::vector<Case> cases = {
      {"bin empty", {}, [](Builder& b) { return b.bin(BinOp::I32Add); },
       "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow"},
      {"bin one operand", {I32}, [](Builder& b) { return b.bin(BinOp::I32Add); },
       "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow"},
      {"bin i64 on top", {I32, I64}, [](Builder& b) { return b.bin(BinOp::I32Add); },
       "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
      {"shuffle 15 lanes", {V128, V128}, [&](Builder& b) { return b.shuffle(fifteen); },
       "E_SSA_BUILD_TYPE_MISMATCH: i8x16.shuffle lanes length 15 != 16"},
      {"shuffle lane 32", {V128, V128}, [&](Builder& b) { return b.shuffle(bad_lanes); },
       "E_SSA_BUILD_TYPE_MISMATCH: i8x16.shuffle lane 32 out of range 0..31"},
      {"shift count below vector", {I32, V128},
       [](Builder& b) { return b.v128_shift_w(ShiftShape::I8x16, ShiftOp::Shl); },
       "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
      {"shift", {V128, I32}, [](Builder& b) { return b.v128_shift_w(ShiftShape::I64x2, ShiftOp::ShrU); },
       nullptr},
      {"bitselect mask not v128", {V128, V128, I32}, [](Builder& b) { return b.fixed(OpKind::Bitselect); },
       "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
      {"ref.null i32", {}, [](Builder& b) { return b.ref_null(I32); },
       "E_SSA_BUILD_TYPE_MISMATCH: ref.null: unsupported type i32 (funcref/externref only)"},
      {"ref.is_null empty", {}, [](Builder& b) { return b.ref_is_null(); },
       "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow"},
      {"ref.is_null f32", {F32}, [](Builder& b) { return b.ref_is_null(); },
       "E_SSA_BUILD_TYPE_MISMATCH: ref.is_null: operand type mismatch (got f32)"},
      {"ref.is_null externref", {ExternRef}, [](Builder& b) { return b.ref_is_null(); }, nullptr},
      {"ref.func -1", {}, [](Builder& b) { return b.ref_func(-1); },
       "E_SSA_BUILD_TYPE_MISMATCH: ref.func index -1 is out of range"},
      {"call order", {I64, I32},
       [](Builder& b) { return b.call(0, 0, 0, std::vector<SType>{I32, I64}, {}); },
       "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
      {"call_indirect index on top", {I64, I32},
       [](Builder& b) { return b.call_indirect(0, 0, 0, std::vector<SType>{I64}, {}); }, nullptr},
      {"call_indirect index below", {I32, I64},
       [](Builder& b) { return b.call_indirect(0, 0, 0, std::vector<SType>{I64}, {}); },
       "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
      {"memory.copy src", {I32, I32, I32}, [](Builder& b) { return b.fixed(OpKind::MemoryCopy, 0, {0, 1}); },
       "E_SSA_BUILD_TYPE_MISMATCH: memory.copy src: memory index 1 is out of range (only memory 0 is supported)"},
      {"memory.copy dst first", {I32, I32, I32}, [](Builder& b) { return b.fixed(OpKind::MemoryCopy, 0, {1, 1}); },
       "E_SSA_BUILD_TYPE_MISMATCH: memory.copy dst: memory index 1 is out of range (only memory 0 is supported)"},
      {"table.get i32", {I32}, [](Builder& b) { return b.table_get(0, I32); },
       "E_SSA_BUILD_TYPE_MISMATCH: table.get: unsupported table element type i32 (funcref/externref only)"},
      {"i32.atomic.load align 0", {I32},
       [](Builder& b) { return b.atomic_load(AtomicShape::I32, MemArg{0, 0}); },
       "E_SSA_BUILD_TYPE_MISMATCH: i32.atomic.load alignment 0 must equal natural alignment 2"},
      {"wait64 align 3", {I32, I64, I64}, [](Builder& b) { return b.atomic_wait(true, MemArg{3, 0}); },
       nullptr},
      {"f64x2.extract_lane 2", {V128}, [](Builder& b) { return b.fixed(OpKind::F64x2ExtractLane, 0, {2}); },
       "E_SSA_BUILD_TYPE_MISMATCH: f64x2.extract_lane lane 2 out of range 0..1"},
      {"load_lane 16", {I32, V128},
       [](Builder& b) { return b.load_lane(LaneMemKind::Lane8, MemArg{}, 16); },
       "E_SSA_BUILD_TYPE_MISMATCH: load_lane lane 16 out of range 0..15"},
  };
  for (const Case& c : cases) {
    Builder b = simple();
    for (SType t : c.stack) push(b, t);
    BuildStatus st = c.op(b);
    if (c.message) {
      EXPECT_EQ(message_of(st), c.message) << c.name;
    } else {
      EXPECT_TRUE(st.ok()) << c.name << ": " << message_of(st);
      EXPECT_EQ(b.ops.size(), 1u) << c.name;
    }
  }
}

// The shuffle and ref.func calls below have bad arguments as well, yet the terminator is what gets
// reported: these operations test whether the body is still open before they look at operands or
// immediates.
TEST(SsaBuilder, StateTestWinsAndEveryOperationTakesOnePosition) {
  Builder b = simple();
  ASSERT_TRUE(b.fixed(OpKind::AtomicFence).ok());
  ASSERT_TRUE(b.fixed(OpKind::DataDrop, 0, {0}).ok());
  ASSERT_TRUE(b.fixed(OpKind::ElemDrop, 0, {0}).ok());
  ASSERT_EQ(b.ops.size(), 3u);
  EXPECT_EQ(b.ops[0].pos, 0);
  EXPECT_EQ(b.ops[1].pos, 1);
  EXPECT_EQ(b.ops[2].pos, 2);
  b.set_term(b.make_return({}));
  const std::vector<int32_t> fifteen(15, 0);
  EXPECT_EQ(message_of(b.shuffle(fifteen)), "E_SSA_BUILD_AFTER_TERMINATOR: instruction after terminator");
  EXPECT_EQ(message_of(b.ref_func(-1)), "E_SSA_BUILD_AFTER_TERMINATOR: instruction after terminator");
  EXPECT_EQ(message_of(b.fixed(OpKind::AtomicFence)), "E_SSA_BUILD_AFTER_TERMINATOR: instruction after terminator");
}

TEST(SsaBuilder, CallPushesResultsInOrder) {
  Builder b = simple();
  // The three indices are different numbers, so mixing up func, sig and slot would be caught.
  ASSERT_TRUE(b.call(3, 1, 2, {}, std::vector<SType>{I32, F64}).ok());
  ASSERT_EQ(b.stack.size(), 2u);
  EXPECT_EQ(b.type_of(b.stack[0]), I32);
  EXPECT_EQ(b.type_of(b.stack[1]), F64);
  EXPECT_LT(b.stack[0].id, b.stack[1].id);
  const Op& call = b.ops[0];
  EXPECT_EQ(call.func(), 3);
  EXPECT_EQ(call.sig(), 1);
  EXPECT_EQ(call.slot(), 2);
  EXPECT_EQ(types(b.out.result_types(call)), (std::vector<SType>{I32, F64}));
}

// Runs the check functions alone, without a builder, at the edges of their ranges: a count of two
// lanes allows 0 and 1, and an i8x16 has lanes 0 to 15.
TEST(SsaBuilderChecks, Messages) {
  EXPECT_TRUE(check_lane_range("x", 2, 1).ok());
  EXPECT_EQ(message_of(check_lane_range("x", 2, -1)), "E_SSA_BUILD_TYPE_MISMATCH: x lane -1 out of range 0..1");
  EXPECT_TRUE(check_lane("extract_lane", LaneKind::I8x16U, 15).ok());
  EXPECT_EQ(message_of(check_lane("extract_lane", LaneKind::I8x16U, 16)),
            "E_SSA_BUILD_TYPE_MISMATCH: extract_lane lane 16 out of range 0..15");
  // The alignment 2 matches the natural alignment of a 4-byte access; the offset 99 has no bearing
  // on the result.
  EXPECT_TRUE(check_atomic_memarg("i32.atomic.load", 2, MemArg{2, 99}).ok());
  EXPECT_TRUE(check_table_type("table.get", ExternRef).ok());
  EXPECT_TRUE(check_table_type("table.get", FuncRef).ok());
  EXPECT_EQ(message_of(check_memory0("memory.size", -2)),
            "E_SSA_BUILD_TYPE_MISMATCH: memory.size: memory index -2 is out of range (only memory 0 is supported)");
}

}  // namespace
}  // namespace corvane::ssa
