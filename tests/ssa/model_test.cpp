// The data model: literals, zero literals, pools, op payload accessors, the
// worked example of a function with one mutable local, and build errors.
#include <gtest/gtest.h>

#include "ssa/ssa.h"

namespace corvane::ssa {
namespace {

TEST(SsaModel, ZeroLiterals) {
  EXPECT_EQ(zero_lit(SType::I32), Lit::i32(0));
  EXPECT_EQ(zero_lit(SType::I64), Lit::i64(0));
  EXPECT_EQ(zero_lit(SType::F32), Lit::f32(0));
  EXPECT_EQ(zero_lit(SType::F64), Lit::f64(0));
  EXPECT_EQ(zero_lit(SType::V128), Lit::v128(0, 0));
  EXPECT_EQ(zero_lit(SType::FuncRef), Lit::ref_null(SType::FuncRef));
  EXPECT_EQ(zero_lit(SType::ExternRef).type(), SType::ExternRef);
  EXPECT_NE(zero_lit(SType::F32), Lit::f32(0x80000000u));  // -0.0 is not the zero
  // Walks the enum by number, so it relies on the SType values running from 0 to kSTypeCount - 1
  // without gaps.
  for (int t = 0; t < kSTypeCount; ++t) EXPECT_EQ(zero_lit(static_cast<SType>(t)).type(), static_cast<SType>(t));
}

TEST(SsaModel, LiteralsSurviveOps) {
  // Values that a conversion through numbers could change: 0x7fc00001 is a NaN with a payload bit,
  // and the f64 is -0.0. Equality has to go by bits, since a NaN never equals itself as a float.
  const Lit lits[] = {Lit::i32(-7), Lit::i64(INT64_MIN), Lit::f32(0x7fc00001u), Lit::f64(0x8000000000000000ull),
                      Lit::v128(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), Lit::ref_null(SType::ExternRef)};
  for (const Lit& l : lits) {
    Op op = Op::make(OpKind::Const, 3);
    op.set_lit(l);
    EXPECT_EQ(op.lit(), l);
  }
  EXPECT_EQ(Lit::i32(-7).i32_value(), -7);
  EXPECT_EQ(Lit::i64(INT64_MIN).i64_value(), INT64_MIN);
}

// Ops of different kinds share the same few fields, such as sub, sub2 and imm, and the accessors
// read them by the op's kind. Each block fills the raw fields and reads them back through the
// accessors.
TEST(SsaModel, PayloadAccessors) {
  Func f;
  ValueId a = f.new_value(SType::I32), v = f.new_value(SType::V128), o = f.new_value(SType::V128);
  Op ll = Op::make(OpKind::LoadLane, 5);
  ll.sub = static_cast<uint8_t>(LaneMemKind::Lane32);
  ll.set_memarg({2, -16});
  // The lane has its own imm slot, so it can be read back next to the alignment and offset set
  // above.
  ll.imm[2] = 3;
  ll.operands = f.add_values({a, v});
  ll.outs = f.add_values({o});
  EXPECT_EQ(ll.memarg(), (MemArg{2, -16}));
  EXPECT_EQ(ll.lane(), 3);
  EXPECT_EQ(ll.lane_mem_kind(), LaneMemKind::Lane32);
  EXPECT_EQ(f.operand(ll, 1), v);
  EXPECT_EQ(f.out(ll), o);

  Op rmw = Op::make(OpKind::AtomicRmw, 6);
  rmw.sub = static_cast<uint8_t>(AtomicRmwOp::Xor);
  rmw.sub2 = static_cast<uint8_t>(AtomicShape::I64U16);
  EXPECT_EQ(rmw.rmw_op(), AtomicRmwOp::Xor);
  EXPECT_EQ(rmw.atomic_shape(), AtomicShape::I64U16);

  Op ci = Op::make(OpKind::CallIndirect, 7);
  ci.imm[0] = 1;  // table
  ci.imm[1] = 4;  // type index
  ci.imm[2] = 2;  // sig
  // Three operands for a signature of two parameters: the first one selects the table element, and
  // args() leaves it out. That is why args(ci)[1] is v.
  ci.operands = f.add_values({a, a, v});
  ci.set_param_types(f.add_types({SType::I32, SType::V128}));
  // The result types go in aux2, which result_types() reads, apart from the parameter types.
  ci.aux2 = f.add_types({SType::F64});
  EXPECT_EQ(ci.table(), 1);
  EXPECT_EQ(ci.type_index(), 4);
  EXPECT_EQ(ci.sig(), 2);
  ASSERT_EQ(f.args(ci).size(), 2u);
  EXPECT_EQ(f.args(ci)[1], v);
  EXPECT_EQ(f.param_types(ci).size(), 2u);
  EXPECT_EQ(f.result_types(ci)[0], SType::F64);

  Op br = Op::make(OpKind::BrIf, 8);
  br.set_target(BranchTarget::to_label(Label(3)));
  EXPECT_EQ(br.target(), BranchTarget::to_label(Label(3)));
  // Setting a target again replaces the old one, label included.
  br.set_target(BranchTarget::to_func());
  EXPECT_TRUE(br.target().is_func());

  Op shuf = Op::make(OpKind::Shuffle, 9);
  // Lane numbers 0 to 15 pick bytes from the first vector and 16 to 31 from the second. The list
  // lives in the function's int pool and the op only refers to it.
  const int32_t lanes[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 31};
  shuf.set_lanes(f.add_ints(lanes));
  ASSERT_EQ(f.lanes(shuf).size(), 16u);
  EXPECT_EQ(f.lanes(shuf)[15], 31);
}

// (param i32) (result i32), one declared i32 local:
//   local.get 0; local.set 1; block (result i32) local.get 1 end
TEST(SsaModel, WorkedExample) {
  // Values are numbered as they are made: p0 is 0, init 1, state 2, out0 3 and out1 4. The checks
  // at the end use these numbers.
  Func f;
  f.params = {SType::I32};
  f.results = {SType::I32};
  f.locals = {SType::I32};
  f.mutable_locals = {1};
  ValueId p0 = f.new_value(SType::I32);
  ValueId init = f.new_value(SType::I32);
  // Pairs local 1 with the value that holds its zero at entry. The Const op in the body defines
  // that value.
  f.local_inits = {{1, init}};
  f.body = f.add_region();

  RegionId blk = f.add_region();
  {
    Region& r = f.region(blk);
    r.label = Label(0);
    r.params = f.add_types({SType::I32});
    ValueId state = f.new_value(SType::I32);
    r.param_values = f.add_values({state});
    r.results = f.add_types({SType::I32, SType::I32});
    // The only parameter is the state of local 1, so no value parameters are counted. Of the two
    // results, the first is the block's own i32 and the second the local's state on exit.
    r.value_param_count = 0;
    r.value_result_count = 1;
    Op get = Op::make(OpKind::LocalGet, 3);
    get.imm[0] = 1;
    // Reading the local makes no new value: the op's out is the state that came in, so the yield
    // below passes value 2 in both places.
    get.outs = f.add_values({state});
    r.ops.push_back(get);
    r.term.kind = TermKind::Yield;
    r.term.values = f.add_values({state, state});
  }
  ValueId out0 = f.new_value(SType::I32), out1 = f.new_value(SType::I32);
  Region& body = f.body_region();
  // Position -1, because zeroing a local has no instruction in the source. The other ops have
  // their instruction's index: set 1, block 2, inner get 3. The first local.get leaves no op, as
  // p0 is used directly.
  Op zero = Op::make(OpKind::Const, -1);
  zero.set_lit(zero_lit(SType::I32));
  zero.outs = f.add_values({init});
  body.ops.push_back(zero);
  Op set = Op::make(OpKind::LocalSet, 1);
  set.imm[0] = 1;
  set.operands = f.add_values({p0});
  body.ops.push_back(set);
  Op block = Op::make(OpKind::Block, 2);
  // The block enters with p0 because local.set has just made it the state of local 1. The initial
  // zero is no longer current.
  block.operands = f.add_values({p0});
  block.outs = f.add_values({out0, out1});
  block.region[0] = blk;
  body.ops.push_back(block);
  body.term.kind = TermKind::Yield;
  // Only out0 is a function result. out1 is the local's state after the block and isn't returned.
  body.term.values = f.add_values({out0});

  EXPECT_EQ(f.values.size(), 5u);
  EXPECT_TRUE(f.is_mutable_local(1));
  EXPECT_FALSE(f.is_mutable_local(0));
  EXPECT_EQ(f.local_type(1), SType::I32);
  // Index 2, after the Const and the LocalSet.
  const Op& b = f.body_region().ops[2];
  EXPECT_TRUE(b.is_structured());
  EXPECT_EQ(f.entry(b).size(), 1u);
  EXPECT_EQ(f.outs(b)[1].id, 4);
  const Region& inner = f.region(b.region[0]);
  EXPECT_EQ(inner.label, Label(0));
  EXPECT_EQ(f.view(inner.term.values)[1].id, 2);
  // The body has no label, so a branch out of the function uses BranchTarget::to_func() instead of
  // a Label.
  EXPECT_FALSE(f.body_region().label.has_value());
}

TEST(SsaModel, TypeListsEqual) {
  using V = std::vector<SType>;
  EXPECT_TRUE(type_lists_equal(V{}, V{}));
  // Lists of different lengths are unequal even if one is the start of the other.
  EXPECT_FALSE(type_lists_equal(V{SType::I32}, V{SType::I32, SType::I32}));
  EXPECT_FALSE(type_lists_equal(V{SType::I32, SType::F64}, V{SType::I32, SType::F32}));
  EXPECT_TRUE(type_lists_equal(V{SType::V128, SType::FuncRef}, V{SType::V128, SType::FuncRef}));
}

TEST(SsaModel, BuildErrors) {
  BuildError e = build_err(BuildCode::E_SSA_BUILD_BAD_LOCAL, "x");
  EXPECT_EQ(e.code, BuildCode::E_SSA_BUILD_BAD_LOCAL);
  // The message already begins with the code's name and a colon, and text() returns it unchanged.
  EXPECT_EQ(e.message, "E_SSA_BUILD_BAD_LOCAL: x");
  EXPECT_EQ(e.text(), e.message);
  EXPECT_EQ(build_err(BuildCode::E_SSA_BUILD_AFTER_TERMINATOR, "instruction after terminator").text(),
            "E_SSA_BUILD_AFTER_TERMINATOR: instruction after terminator");
  // Listed in the order of the enum, because the loop uses the code's number as the index. A new
  // code needs its name here at the same place.
  const char* names[] = {"E_SSA_BUILD_STACK_UNDERFLOW", "E_SSA_BUILD_TYPE_MISMATCH",    "E_SSA_BUILD_BAD_BRANCH",
                         "E_SSA_BUILD_BAD_LOCAL",       "E_SSA_BUILD_RET_ARITY",        "E_SSA_BUILD_AFTER_TERMINATOR",
                         "E_SSA_BUILD_TERM_MISSING",    "E_SSA_BUILD_BAD_REGION"};
  for (int t = 0; t < kBuildCodeCount; ++t) EXPECT_EQ(build_code_name(static_cast<BuildCode>(t)), names[t]);
}

}  // namespace
}  // namespace corvane::ssa
