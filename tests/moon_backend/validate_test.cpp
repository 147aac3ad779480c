// Context shape checks and the lowering validation on hand-made functions
// (faults that valid WebAssembly cannot produce), plus every fixture
// function passing them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "moon_backend/fixture.h"
#include "moon_backend/control.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "moon_backend/validate.h"
#include "ssa/ssa_func_maker.h"

namespace corvane::moon_backend {
namespace {

using ssa::BinOp;
using ssa::Lit;
using ssa::OpKind;
using ssa::SType;
using ssa::ValueId;
using ssa::testing::FuncMaker;
using ssa::testing::to_func;
using ssa::testing::to_label;

// make_ctx, then the validation of the body: "" when both pass, else the
// first message.
std::string check(ssa::Func func) {
  // A function that fails the shape checks never reaches the region walk, so a case aimed at
  // validate_region has to satisfy make_ctx first.
  auto ctx = make_ctx("f", std::move(func), LowerOptions{});
  if (!ctx) return ctx.error().message;
  auto ok = validate_region(*ctx, ctx->func.body, ssa::RegionKind::Body, {}, false);
  return ok ? std::string() : ok.error().message;
}

// build is a callable rather than a finished function, so each case is constructed inside the
// loop, under its own trace. An empty message stands for a function that passes.
struct Case {
  const char* what;
  std::function<ssa::Func()> build;
  std::string message;
};

TEST(MoonBackendShape, MakeCtxMessages) {
  // FuncMaker takes the parameter types, the result types, the types of the declared locals and
  // the indices of the mutable ones. Indices count parameters first: one parameter and two
  // declared locals give the valid indices 0, 1 and 2. With one parameter and no declared local,
  // index 1 is already outside, and the message says locals = 1, while the function text in other
  // messages counts declared locals only.
  const std::vector<Case> cases = {
      {"repeated mutable local",
       [] { return FuncMaker({SType::I32}, {}, {SType::I32, SType::I32}, {2, 2}).f; },
       "mutable_locals must be strictly ascending and unique (got 2 after 2) in f"},
      {"descending mutable locals",
       [] { return FuncMaker({SType::I32}, {}, {SType::I32, SType::I32, SType::I32}, {3, 1}).f; },
       "mutable_locals must be strictly ascending and unique (got 1 after 3) in f"},
      {"mutable local at the local count",
       [] { return FuncMaker({SType::I32}, {}, {}, {1}).f; },
       "local index 1 is out of range (locals = 1) in f"},
      {"mutable declared local without init",
       [] { return FuncMaker({}, {}, {SType::I32}, {0}).f; },
       "invalid func shape: mutable local l_0 has no synthetic zero-init in local_inits (func f params=[] "
       "results=[] locals=1 mutable_locals=1)"},
      {"negative zero init",
       [] {
         FuncMaker m({}, {}, {SType::F64}, {0});
         m.init(0, SType::F64);
         // The bits are those of f64 negative zero, which compares equal to zero as a number. A
         // comparison by value would accept it, so the rule has to go by the bits.
         m.reg(m.body()).ops[0].set_lit(Lit::f64(0x8000000000000000ull));
         return m.f;
       },
       "synthetic init for local l_0 must be a zero literal in f"},
      {"init positions -1 and -3",
       [] {
         FuncMaker m({}, {}, {SType::I32, SType::I32}, {0, 1});
         m.init(0, SType::I32);
         m.init(1, SType::I32);
         // Inits are numbered downwards from -1 in list order, so the second one must be at -2.
         // Moving it to -3 leaves a gap, which is refused although the order still descends.
         m.reg(m.body()).ops[1].pos = -3;
         return m.f;
       },
       "synthetic init pos -3 != expected -2 in f"},
      {"synthetic op after an instruction",
       [] {
         FuncMaker m({}, {});
         m.konst(m.body(), 0, Lit::i32(0), m.val(SType::I32));
         m.konst(m.body(), -1, Lit::i32(0), m.val(SType::I32));
         return m.f;
       },
       "synthetic init op (pos -1) must precede all instructions in f"},
      {"param type differs from the value table",
       [] {
         FuncMaker m({SType::I32}, {});
         m.f.values[0] = SType::I64;
         return m.f;
       },
       "param 0 type i64 in the value table does not match the signature type i32 (func f params=[i32] "
       "results=[] locals=0 mutable_locals=0)"},
      {"init value is a parameter",
       [] {
         FuncMaker m({SType::I32}, {}, {SType::I32}, {1});
         m.f.local_inits.push_back({1, ValueId(0)});
         return m.f;
       },
       "local init value v_0 must not be a function argument in f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.build()), c.message);
  }
}

TEST(MoonBackendShape, NamesAndTypeTexts) {
  // The second argument is the number of parameters: ids from 0 up to but not including it are
  // named p_, the rest v_. Id 0 is therefore v_0 with no parameters and p_0 with one, and a
  // negative id keeps the v_ form although it is below the count.
  EXPECT_EQ(value_name(ValueId(0), 0), "v_0");
  EXPECT_EQ(value_name(ValueId(0), 1), "p_0");
  EXPECT_EQ(value_name(ValueId(-2), 1), "v_-2");
  EXPECT_EQ(local_name(3), "l_3");
  const SType two[] = {SType::I32, SType::ExternRef};
  EXPECT_EQ(ssa_types_str(two), "[i32, externref]");
  EXPECT_EQ(ssa_types_str({}), "[]");
  EXPECT_EQ(ssa_type_name(static_cast<SType>(9)), "externref");
  EXPECT_TRUE(lower_zero_lit_ok(Lit::ref_null(SType::FuncRef)));
  EXPECT_FALSE(lower_zero_lit_ok(Lit::f32(0x80000000u)));
  auto ctx = make_ctx("f_0", FuncMaker({}, {}).f, LowerOptions{});
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->needed.empty());
  EXPECT_TRUE(ctx->targeted_labels.empty());
  EXPECT_EQ(ctx->mem_data_mode, 0);
}

TEST(MoonBackendShape, InitsOfMutableAndOtherLocals) {
  // Parameter 0 is mutable without an init; local 1 is mutable with one;
  // local 2 has an init but is not mutable: accepted, not recorded.
  FuncMaker m({SType::I32}, {}, {SType::I64, SType::F32}, {0, 1});
  ValueId v1 = m.init(1, SType::I64);
  ValueId v2 = m.init(2, SType::F32);
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(ctx->init_local_of_value[static_cast<size_t>(v1.id)], 1);
  EXPECT_EQ(ctx->init_local_of_value[static_cast<size_t>(v2.id)], -1);
  // local_needed has one flag for each local, while mutable_local_types is packed and follows
  // mutable_locals. Locals 0 and 1 are mutable, so three flags stand beside two types. The
  // parameter counts as a local, which makes local_count 1 + 2 = 3.
  EXPECT_EQ(ctx->local_needed, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(ctx->mutable_local_types, (std::vector<SType>{SType::I32, SType::I64}));
  EXPECT_EQ(ctx->local_count, 3);
}

// A block op at pos with a fresh body region of the given label.
ssa::RegionId block(FuncMaker& m, ssa::RegionId parent, int32_t pos, int32_t label, OpKind kind = OpKind::Block) {
  // No params, no results and both value counts zero: the region has no room for state. It
  // therefore suits only functions without mutable locals, and the case on a missing state slot
  // relies on that.
  ssa::RegionId r = m.region(label, {}, {}, 0, 0);
  m.structured(parent, kind, pos, {}, r, {});
  return r;
}

TEST(MoonBackendValidate, Messages) {
  // Where a case holds two faults, the expected text fixes which check runs first, so reordering
  // checks in the validation shows up here.
  const std::vector<Case> cases = {
      {"i64.shl with an i32 count",
       [] {
         FuncMaker m({SType::I64, SType::I32}, {});
         m.bin(m.body(), 0, BinOp::I64Shl, m.param(0), m.param(1), m.val(SType::I64));
         return m.f;
       },
       "bin rhs v_1 has type i32, expected i64 (in f)"},
      {"extract_lane_u lane 16",
       [] {
         FuncMaker m({SType::V128}, {});
         ssa::Op& op = m.op(m.body(), OpKind::ExtractLane, 0, {m.param(0)}, {m.val(SType::I32)});
         op.sub = static_cast<uint8_t>(ssa::LaneKind::I8x16U);
         op.imm[0] = 16;
         return m.f;
       },
       "i8x16.extract_lane_u lane 16 is out of range 0..15 (in f)"},
      {"shuffle with 15 lanes",
       [] {
         FuncMaker m({SType::V128, SType::V128}, {});
         std::vector<int32_t> lanes(15, 0);
         ssa::IntSpan s = m.f.add_ints(lanes);
         ssa::Op& op = m.op(m.body(), OpKind::Shuffle, 0, {m.param(0), m.param(1)}, {m.val(SType::V128)});
         op.set_lanes(s);
         return m.f;
       },
       "i8x16.shuffle requires exactly 16 lanes, got 15 (in f)"},
      {"select of f32 and i32",
       [] {
         FuncMaker m({SType::I32, SType::F32, SType::I32}, {});
         m.op(m.body(), OpKind::Select, 0, {m.param(0), m.param(1), m.param(2)}, {m.val(SType::F32)});
         return m.f;
       },
       "select else value v_2 has type i32, expected f32 (in f)"},
      {"i32 literal with an i64 output",
       [] {
         FuncMaker m({}, {});
         m.konst(m.body(), 0, Lit::i32(1), m.val(SType::I64));
         return m.f;
       },
       "const output v_0 has type i64, expected i32 (in f)"},
      {"ref.is_null of an i32",
       [] {
         FuncMaker m({SType::I32}, {});
         // Output 77 does not exist in the value table either, but the input type is checked
         // before the output is looked at.
         m.op(m.body(), OpKind::RefIsNull, 0, {m.param(0)}, {ValueId(77)});
         return m.f;
       },
       "ref.is_null input has type i32, expected funcref/externref (in f)"},
      {"memory.init with data -1 and memory 1",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::Op& op = m.op(m.body(), OpKind::MemoryInit, 0, {m.param(0), m.param(0), m.param(0)});
         op.imm[0] = -1;
         op.imm[1] = 1;
         return m.f;
       },
       "memory.init data index -1 is out of range (in f)"},
      {"memory.size of memory 1",
       [] {
         FuncMaker m({}, {});
         m.op(m.body(), OpKind::MemorySize, 0, {}, {m.val(SType::I32)}).imm[0] = 1;
         return m.f;
       },
       "memory.size memory index 1 is out of range (in f)"},
      {"table.get of an i32 table",
       [] {
         FuncMaker m({SType::I32}, {});
         m.op(m.body(), OpKind::TableGet, 0, {m.param(0)}, {m.val(SType::I32)}).sub = static_cast<uint8_t>(SType::I32);
         return m.f;
       },
       "table.get table=0 type=i32 is invalid (in f)"},
      {"atomic load without natural alignment",
       [] {
         FuncMaker m({SType::I32}, {});
         // The alignment is left at zero. Alignments are exponents of two: an i32 access is 4
         // bytes, so 2 is expected, and an atomic access must have exactly that.
         m.op(m.body(), OpKind::AtomicLoad, 0, {m.param(0)}, {m.val(SType::I32)});
         return m.f;
       },
       "i32.atomic.load alignment 0 must equal natural alignment 2 (in f)"},
      {"wait64 needs alignment 3",
       [] {
         FuncMaker m({SType::I32, SType::I64}, {});
         ssa::Op& op = m.op(m.body(), OpKind::AtomicWait, 0, {m.param(0), m.param(1), m.param(1)}, {m.val(SType::I32)});
         op.sub = 1;
         // sub = 1 selects the 64-bit wait. Eight bytes give the exponent 3, so the 2 that belongs
         // to four bytes is refused.
         op.imm[0] = 2;
         return m.f;
       },
       "memory.atomic.wait64 alignment 2 must equal natural alignment 3 (in f)"},
      {"call with negative signature and slot",
       [] {
         FuncMaker m({}, {});
         ssa::Op& op = m.call(m.body(), 0, 0, {}, {}, {}, {});
         op.imm[1] = -1;
         op.imm[2] = -1;
         return m.f;
       },
       "call signature index -1 is out of range (in f)"},
      {"call with wrong argument and result counts",
       [] {
         FuncMaker m({SType::I32}, {});
         m.call(m.body(), 0, 0, {SType::I32, SType::I32}, {}, {m.param(0)}, {m.val(SType::I32)});
         return m.f;
       },
       "call: 1 argument(s), expected 2 (func f params=[i32] results=[] locals=0 mutable_locals=0)"},
      {"call argument of the wrong type",
       [] {
         FuncMaker m({SType::I32}, {});
         m.call(m.body(), 0, 0, {SType::I64}, {}, {m.param(0)}, {});
         return m.f;
       },
       "call argument 0 v_0 has type i32, expected i64 (in f)"},
      {"negative global index",
       [] {
         FuncMaker m({}, {});
         m.op(m.body(), OpKind::GlobalGet, 0, {}, {m.val(SType::I32)}).imm[0] = -1;
         return m.f;
       },
       "global.get result: global index -1 is out of range (in f)"},
      {"duplicate label",
       [] {
         FuncMaker m({}, {});
         // The two blocks are siblings, so neither can see the other's label. Labels still have to
         // be unique over the whole function, not just along one nesting path.
         block(m, m.body(), 0, 7);
         block(m, m.body(), 1, 7);
         return m.f;
       },
       "duplicate label L7 in f"},
      {"if arms share a label, a third region repeats it",
       [] {
         FuncMaker m({SType::I32}, {});
         // The two arms of one if may carry the same label, since a branch to it leaves the same
         // construct. That allowance ends with the if: the block at position 1 is a third user of
         // L7.
         ssa::RegionId t = m.region(7, {}, {}, 0, 0), e = m.region(7, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         block(m, m.body(), 1, 7);
         return m.f;
       },
       "duplicate label L7 in f"},
      {"duplicate structured position",
       [] {
         FuncMaker m({}, {});
         block(m, m.body(), 5, 1);
         // The labels differ, so only the shared position 5 can be at fault. Block and Loop draw
         // on the same set of positions because result slot names are made from them.
         block(m, m.body(), 5, 2, OpKind::Loop);
         return m.f;
       },
       "duplicate structural op pos 5 in f (result slot names would collide)"},
      {"else arm branching to the then arm's label",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId t = m.region(1, {}, {}, 0, 0), e = m.region(2, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         // The then arm is a sibling of the else arm and does not enclose it, so L1 is out of
         // reach from here.
         m.br(e, 1, {});
         return m.f;
       },
       "br: label L1 is not visible (self or outer regions only) in f"},
      {"br_table with an empty list checks its index first",
       [] {
         FuncMaker m({}, {});
         m.br_table(m.body(), ValueId(9), {}, {});
         return m.f;
       },
       "br_table index in f: value v_9 is out of range (values=0)"},
      {"br_table with an empty list",
       [] {
         FuncMaker m({SType::I32}, {});
         m.br_table(m.body(), m.param(0), {}, {});
         return m.f;
       },
       "br_table requires at least one target (in f)"},
      {"br_table targets of different types",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId r = m.region(1, {}, {SType::I32}, 0, 1);
         m.structured(m.body(), OpKind::Block, 0, {}, r, {m.val(SType::I32)});
         // The first target sets the expected types and a later one is compared with it. The
         // function expects nothing here and the block's label expects one i32, hence [i32] != [].
         m.br_table(r, m.param(0), {to_func(), to_label(1)}, {});
         return m.f;
       },
       "br_table target types [i32] != [] (in f)"},
      {"return carrying results and state",
       [] {
         FuncMaker m({SType::I32}, {SType::I32}, {}, {0});
         // Local 0 is mutable, but a return carries the declared results without the state, so one
         // value is expected and not two.
         m.ret(m.body(), {m.param(0), m.param(0)});
         return m.f;
       },
       "return: 2 argument(s), expected 1 (func f params=[i32] results=[i32] locals=0 mutable_locals=1)"},
      {"local.get of an immutable local",
       [] {
         FuncMaker m({}, {}, {SType::I32});
         m.local(m.body(), OpKind::LocalGet, 0, 0, {}, {m.val(SType::I32)});
         return m.f;
       },
       "phase 4 only lowers local.get of mutable locals: local 0 is not in mutable_locals (in f)"},
      {"local.get outside the locals",
       [] {
         FuncMaker m({}, {}, {SType::I32});
         m.local(m.body(), OpKind::LocalGet, 0, 5, {}, {m.val(SType::I32)});
         return m.f;
       },
       "local index 5 is out of range (locals = 1) in f"},
      {"region without the state slot",
       [] {
         FuncMaker m({SType::I32}, {}, {}, {0});
         // A region has to take one param for each mutable local in addition to its value params.
         // Local 0 is mutable, so one param is required, and block() makes none.
         block(m, m.body(), 0, 1);
         return m.f;
       },
       "region params arity 0 != value_param_count 0 + mutable_locals 1 (region label=L1 params=[] "
       "param_values=0 results=[] value_params=0 value_results=0) in f"},
      {"if arms with different results are compared before either is walked",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId t = m.region(1, {}, {SType::I32}, 0, 1), e = m.region(1, {}, {}, 0, 0);
         // Label 99 encloses nothing and would be reported if the then arm were walked, so the
         // expected message proves that the arms are compared first.
         m.br(t, 99, {});
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         return m.f;
       },
       "if arm results [i32] != [] in f"},
      {"block output count",
       [] {
         FuncMaker m({}, {});
         ssa::RegionId r = m.region(1, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Block, 0, {}, r, {m.val(SType::I32)});
         return m.f;
       },
       "block: 1 output(s), expected 0 (func f params=[] results=[] locals=0 mutable_locals=0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.build()), c.message);
  }
}

TEST(MoonBackendValidate, Accepted) {
  const std::vector<Case> cases = {
      {"br to a block's own label carries its results",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId r = m.region(1, {}, {SType::I32}, 0, 1);
         m.structured(m.body(), OpKind::Block, 0, {}, r, {m.val(SType::I32)});
         m.br(r, 1, {m.param(0)});
         return m.f;
       },
       ""},
      {"br to a loop's own label carries its params",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId r = m.region(1, {SType::I32}, {}, 1, 0);
         m.structured(m.body(), OpKind::Loop, 0, {m.param(0)}, r, {});
         // The loop has one param and no results. One argument is right only because a branch to a
         // loop starts it again with new params.
         m.br(r, 1, {m.param(0)});
         return m.f;
       },
       ""},
      {"if arms sharing one label",
       [] {
         FuncMaker m({SType::I32}, {});
         ssa::RegionId t = m.region(7, {}, {}, 0, 0), e = m.region(7, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         m.br(e, 7, {});
         return m.f;
       },
       ""},
      {"br_table of the function and a block with the same results",
       [] {
         FuncMaker m({SType::I32}, {SType::I32}, {}, {0});
         ssa::RegionId r = m.region(1, {SType::I32}, {SType::I32, SType::I32}, 0, 1);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0)}, r, {m.val(SType::I32), m.val(SType::I32)});
         // Both targets take two values: the function its one result plus the state of local 0,
         // the block its one value result plus the same state. Unlike a return, a br_table to the
         // function passes the state along; the yield that ends the body below passes the result
         // only.
         m.br_table(r, m.param(0), {to_func(), to_label(1)}, {m.param(0), m.param(0)});
         m.yield(m.body(), {m.param(0)});
         return m.f;
       },
       ""},
      {"any non-negative global index; atomic fence; plain load with any alignment",
       [] {
         FuncMaker m({SType::I32}, {});
         // A global index is checked for its sign, not against a count, so 12345 passes.
         m.op(m.body(), OpKind::GlobalGet, 0, {}, {m.val(SType::I32)}).imm[0] = 12345;
         m.op(m.body(), OpKind::AtomicFence, 1);
         ssa::Op& load = m.op(m.body(), OpKind::Load, 2, {m.param(0)}, {m.val(SType::I32)});
         load.imm[0] = 9;
         load.imm[1] = -4;
         return m.f;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.build()), c.message);
  }
}

// A function of 40 i32 parameters, all mutable locals, whose body is one
// block carrying every local as state: the lists are long enough for the
// validation's stretch-at-a-time checks. Values: 0..39 the parameters, 40 an
// i64, 41..80 the block's param values, 81..120 its outputs.
struct LongState {
  static constexpr int32_t kLocals = 40;
  FuncMaker m{{}, {}};
  ssa::RegionId block;

  // The calls that create values fix the ids that the tests write as plain numbers, so their order
  // must not change: 40 parameters, one i64 with id 40, the block's 40 param values, then its 40
  // outputs. That makes 121 values, and 121 is the first id outside the table.
  LongState() {
    m.f.params.assign(kLocals, SType::I32);
    for (int32_t i = 0; i < kLocals; ++i) {
      m.f.new_value(SType::I32);
      m.f.mutable_locals.push_back(i);
    }
    m.val(SType::I64);
    const std::vector<SType> state(kLocals, SType::I32);
    block = m.f.add_region();
    std::vector<ValueId> pv;
    for (int32_t i = 0; i < kLocals; ++i) pv.push_back(m.val(SType::I32));
    ssa::Region& g = m.reg(block);
    g.label = ssa::Label(1);
    g.params = m.f.add_types(state);
    g.param_values = m.f.add_values(pv);
    g.results = m.f.add_types(state);
    g.term.kind = ssa::TermKind::Yield;
    g.term.values = m.f.add_values(pv);
    std::vector<ValueId> entry, outs;
    for (int32_t i = 0; i < kLocals; ++i) {
      entry.push_back(ValueId(i));
      outs.push_back(m.val(SType::I32));
    }
    ssa::Op op = ssa::Op::make(OpKind::Block, 0);
    op.operands = m.f.add_values(entry);
    op.outs = m.f.add_values(outs);
    op.region[0] = block;
    m.reg(m.body()).ops.push_back(op);
  }
  // The block's entry list, writable.
  ValueId* entry() { return m.f.value_pool.data() + m.reg(m.body()).ops[0].operands.first; }
  // Entries from..kLocals-1 become consecutive ids, entry i naming base + i.
  void renumber(int32_t from, int32_t base) {
    // base is not the first id written but the one entry 0 would get. For renumber(16, 65), entry
    // 16 becomes 81 and entry 39 becomes 104.
    for (int32_t i = from; i < kLocals; ++i) entry()[i] = ValueId(base + i);
  }
};

TEST(MoonBackendValidate, LongStateListsNameTheirFirstFault) {
  struct LongCase {
    const char* what;
    std::function<void(LongState&)> edit;
    std::string message;
  };
  // In the renumbered cases, base 81 from entry 0 gives 81 to 120, the block's own outputs, which
  // pass because ids are checked for range and type and not for where they are defined. Base 20
  // gives 20 to 59 and meets the i64 at entry 20. Base 9 from entry 16 starts at 25 and meets it
  // at entry 31. Base 90 reaches 121, the first id outside, at entry 31.
  const std::vector<LongCase> cases = {
      {"consecutive parameters", [](LongState&) {}, ""},
      {"the last values of the table", [](LongState& s) { s.renumber(0, 81); }, ""},
      {"an i64 first", [](LongState& s) { s.entry()[0] = ValueId(40); },
       "block entry argument v_40 has type i64, expected i32 (in f)"},
      {"an i64 inside the first stretch", [](LongState& s) { s.entry()[15] = ValueId(40); },
       "block entry argument v_40 has type i64, expected i32 (in f)"},
      {"an i64 in the tail", [](LongState& s) { s.entry()[39] = ValueId(40); },
       "block entry argument v_40 has type i64, expected i32 (in f)"},
      {"consecutive ids with a wrong type among them", [](LongState& s) { s.renumber(0, 20); }, "block entry argument v_40 has type i64, expected i32 (in f)"},
      {"two stretches on different bases", [](LongState& s) { s.renumber(16, 65); }, ""},
      {"a wrong type in a second stretch", [](LongState& s) { s.renumber(16, 9); }, "block entry argument v_40 has type i64, expected i32 (in f)"},
      {"consecutive ids running past the table", [](LongState& s) { s.renumber(0, 90); }, "block entry argument in f: value v_121 is out of range (values=121)"},
      {"a negative id in a stretch", [](LongState& s) { s.entry()[17] = ValueId(-1); },
       "block entry argument in f: value v_-1 is out of range (values=121)"},
      {"an id check comes before a later type check", [](LongState& s) {
         // Entry 3 has the wrong type and entry 2 an impossible id. Entry 2 comes first in the
         // list, so its message wins, whatever the order of these two edits.
         s.entry()[3] = ValueId(40);
         s.entry()[2] = ValueId(500);
       }, "block entry argument in f: value v_500 is out of range (values=121)"},
      {"a state param type", [](LongState& s) {
         s.m.f.type_pool[s.m.reg(s.block).params.first + 21] = SType::I64;
         // The entry argument is changed along with the param type. Otherwise v_21, an i32, would
         // not match the new i64 param, and the entry list could be named instead of the region's
         // state type.
         s.entry()[21] = ValueId(40);
       }, "region state param 21 type i64 != mutable local type i32 in f"},
      {"a state result type", [](LongState& s) {
         s.m.f.type_pool[s.m.reg(s.block).results.first + 33] = SType::F32;
       }, "region state result 33 type f32 != mutable local type i32 in f"},
      {"a yielded value", [](LongState& s) {
         s.m.f.value_pool[s.m.reg(s.block).term.values.first + 30] = ValueId(40);
       }, "yield argument v_40 has type i64, expected i32 (in f)"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.what);
    LongState s;
    c.edit(s);
    EXPECT_EQ(check(s.m.f), c.message);
  }
}

TEST(MoonBackendValidate, OneOpWithTheStackOfItsRegion) {
  // A block whose body leaves for label 3 of an enclosing region.
  FuncMaker m({}, {});
  ssa::RegionId r = m.region(1, {}, {}, 0, 0);
  m.structured(m.body(), OpKind::Block, 0, {}, r, {});
  m.br(r, 3, {});
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  const ssa::Op& op = ctx->func.body_region().ops[0];
  auto alone = validate_op(*ctx, op, {});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "br: label L3 is not visible (self or outer regions only) in f");
  // Validation records labels and positions in the context, as the two counts below show. A second
  // run on the first context could take label 1 or position 0 for a duplicate, so a new one is
  // made.
  auto fresh = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(fresh);
  const LabelStack enclosing = {TargetInfo{3, 0, {}, {}}};
  EXPECT_TRUE(validate_op(*fresh, fresh->func.body_region().ops[0], enclosing));
  EXPECT_EQ(fresh->seen_labels.count(1), 1u);
  EXPECT_EQ(fresh->struct_positions.count(0), 1u);
  EXPECT_TRUE(validate_terminator(*fresh, r, enclosing));
}

TEST(MoonBackendNeeded, HandMadeEdges) {
  // A call after a block that cannot complete still gives mode 2, but is not
  // analysed: its argument stays unneeded, and so does the body's result.
  FuncMaker m({SType::I32, SType::V128}, {});
  // Nothing reads the loaded value, yet needed[0] is expected to be true below: the address of a
  // load is needed even when its output has no reader.
  ssa::Op& load = m.op(m.body(), OpKind::Load, 0, {m.param(0)}, {m.val(SType::V128)});
  load.sub = static_cast<uint8_t>(ssa::LoadKind::V128Load);
  ssa::RegionId r = m.region(1, {}, {}, 0, 0);
  m.structured(m.body(), OpKind::Block, 1, {}, r, {});
  m.unreachable(r);
  ValueId arg = m.val(SType::I32);
  m.konst(m.body(), 2, Lit::i32(0), arg);
  m.call(m.body(), 3, 0, {SType::I32}, {}, {arg}, {});
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(prepare_lowering(*ctx));
  EXPECT_EQ(ctx->mem_data_mode, 2);
  EXPECT_TRUE(ctx->needed[0]);
  EXPECT_FALSE(ctx->needed[static_cast<size_t>(arg.id)]);
}

TEST(MoonBackendNeeded, LoopStateAndEntries) {
  // A loop whose label is targeted marks an entry argument only through a
  // needed param value; state params keep their local instead.
  FuncMaker m({SType::I32}, {SType::I32}, {}, {0});
  // One value param and one state param, in that order, and the same for the results. pv(r, 0) is
  // the value and pv(r, 1) the state of local 0.
  ssa::RegionId r = m.region(1, {SType::I32, SType::I32}, {SType::I32, SType::I32}, 1, 1);
  ValueId out0 = m.val(SType::I32), out1 = m.val(SType::I32);
  m.structured(m.body(), OpKind::Loop, 0, {m.param(0), m.param(0)}, r, {out0, out1});
  // The first operand is the condition, and the other two are the arguments for the loop's params.
  // Branching to L1 here is what makes the loop's label count as targeted.
  ssa::Op& brif = m.op(r, OpKind::BrIf, 1, {m.pv(r, 0), m.pv(r, 0), m.pv(r, 1)});
  brif.set_target(to_label(1));
  m.yield(r, {m.pv(r, 0), m.pv(r, 1)});
  // Only the value output leaves the function. out1, the loop's state output, has no reader, so it
  // stays unneeded while local 0 itself is kept.
  m.yield(m.body(), {out0});
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(prepare_lowering(*ctx));
  EXPECT_EQ(ctx->targeted_labels.count(1), 1u);
  EXPECT_TRUE(ctx->needed[0]);                                 // entry argument via the needed param value
  EXPECT_TRUE(ctx->needed[static_cast<size_t>(m.pv(r, 0).id)]);  // the br_if condition
  EXPECT_FALSE(ctx->needed[static_cast<size_t>(out1.id)]);
  EXPECT_TRUE(ctx->local_needed[0]);
}

TEST(MoonBackendNeeded, InvisibleLabelDuringAnalysis) {
  FuncMaker m({SType::I32}, {});
  ssa::Op& brif = m.op(m.body(), OpKind::BrIf, 0, {m.param(0)});
  brif.set_target(to_label(4));
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  // The two steps are called by hand, without the validation, so that the analysis itself meets a
  // label with nothing around it. Going through prepare_lowering would report the label earlier,
  // with another message.
  scan_labels_region(*ctx, ctx->func.body, {});
  auto ok = analyze_needed(*ctx);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "invalid SSA: label L4 is not visible during liveness analysis in f");
}

// The validation of a large function, forced on however small the function
// is: the workers check the value lists and plain ops while the walk goes
// on, and the first fault named is the one the plain walk names.
TEST(MoonBackendValidate, WorkersNameTheSameFirstFault) {
  struct WorkerCase {
    const char* what;
    std::function<void(LongState&)> edit;
    std::string message;
  };
  // An i64 shift of the i32 parameter 0: a plain op fault.
  auto bad_shift = [](LongState& s, ssa::RegionId r) {
    // v_40 is an i64, so the right side is correct and only the left side, the i32 parameter 0, is
    // at fault. The op is appended to the region given, which lets a case put it in the body after
    // the block or inside the block.
    s.m.bin(r, 7, BinOp::I64Shl, ValueId(0), ValueId(40), s.m.val(SType::I64));
  };
  // A second block at the first one's position: a fault of the structure.
  auto same_pos = [](LongState& s) {
    // The new region also lacks the 40 state params that this function asks for. The expected
    // message is still the one about the position, which is checked first.
    ssa::RegionId r = s.m.region(2, {}, {}, 0, 0);
    s.m.structured(s.m.body(), OpKind::Block, 0, {}, r, {});
  };
  const char* shift_message = "bin lhs v_0 has type i32, expected i64 (in f)";
  const char* entry_message = "block entry argument v_40 has type i64, expected i32 (in f)";
  const char* pos_message = "duplicate structural op pos 0 in f (result slot names would collide)";
  // The expected message follows the order of the plain walk: the block's entry list, the ops of
  // its region, the yield of that region, and then the next op of the body. A worker may find a
  // later fault sooner, but that must not change which one is named.
  const std::vector<WorkerCase> cases = {
      {"no fault", [](LongState&) {}, ""},
      {"a list fault", [](LongState& s) { s.entry()[5] = ValueId(40); }, entry_message},
      {"a list fault before a structure fault",
       [&](LongState& s) {
         s.entry()[5] = ValueId(40);
         same_pos(s);
       },
       entry_message},
      {"a structure fault before a plain op fault",
       [&](LongState& s) {
         same_pos(s);
         bad_shift(s, s.m.body());
       },
       pos_message},
      {"a plain op fault before the yield's list fault",
       [&](LongState& s) {
         bad_shift(s, s.block);
         s.m.f.value_pool[s.m.reg(s.block).term.values.first + 30] = ValueId(40);
       },
       shift_message},
      {"the entry's list fault before a plain op fault inside",
       [&](LongState& s) {
         s.entry()[39] = ValueId(40);
         bad_shift(s, s.block);
       },
       entry_message},
      {"a plain op fault before a structure fault", [&](LongState& s) {
         bad_shift(s, s.block);
         // The second block comes after the first one, whose region holds the shift, so the walk
         // meets the shift first even though it is nested deeper.
         same_pos(s);
       }, shift_message},
      {"a state type fault of the region", [](LongState& s) {
         s.m.f.type_pool[s.m.reg(s.block).results.first + 33] = SType::F32;
       }, "region state result 33 type f32 != mutable local type i32 in f"},
  };
  LowerOptions workers;
  workers.threads = 4;
  workers.parallel_min_pool = 0;
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.what);
    LongState s;
    c.edit(s);
    auto ctx = make_ctx("f", s.m.f, workers);
    ASSERT_TRUE(ctx);
    auto ok = validate_body(*ctx);
    EXPECT_EQ(ok ? std::string() : ok.error().message, c.message);
    EXPECT_EQ(check(s.m.f), c.message);
    // The whole preparation, its tables zeroed beside the validation: the
    // same error, or the same needed values.
    auto a = make_ctx("f", s.m.f, workers);
    auto b = make_ctx("f", s.m.f, LowerOptions{});
    ASSERT_TRUE(a && b);
    auto pa = prepare_lowering(*a);
    auto pb = prepare_lowering(*b);
    EXPECT_EQ(pa ? std::string() : pa.error().message, pb ? std::string() : pb.error().message);
    if (pa && pb) {
      ASSERT_EQ(a->needed.size(), b->needed.size());
      for (size_t i = 0; i < a->needed.size(); ++i) EXPECT_EQ(a->needed[i], b->needed[i]) << i;
    }
    // A walk that stops at a fault may have noted only part of the runs, so the comparison is kept
    // to functions that pass.
    if (!ok) continue;
    // The same runs noted as by the plain walk.
    auto plain = make_ctx("f", s.m.f, LowerOptions{});
    ASSERT_TRUE(plain);
    ASSERT_TRUE(validate_region(*plain, plain->func.body, ssa::RegionKind::Body, {}, false));
    EXPECT_EQ(ctx->pool_runs, plain->pool_runs);
    // Two empty lists would also compare equal; the long state lists have to leave at least one
    // run behind.
    EXPECT_FALSE(ctx->pool_runs.empty());
  }
}

}  // namespace
}  // namespace corvane::moon_backend
