// The SSA text dump, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "ssa/dump.h"
#include "ssa/verify.h"
#include "ssa_func_maker.h"

namespace corvane::ssa {
namespace {

using testing::FuncMaker;
using testing::to_func;
using testing::to_label;
constexpr SType I32 = SType::I32, I64 = SType::I64, F32 = SType::F32, V128 = SType::V128;

// dump_func_lines appends to the string it is given, so each call starts from an empty one.
std::string lines(const Func& f) {
  std::string out;
  dump_func_lines(f, out);
  return out;
}

TEST(SsaDump, EmptyFunction) {
  FuncMaker m({}, {});
  m.ret(m.body(), {});
  EXPECT_EQ(lines(m.f), "func params=[] results=[] locals=[]\n  return\n");
}

// The expected text depends on the order in which values are made: v0 and v1 are the parameters,
// v2 the local's initial value, v3 to v11 are made up front, and each region with a parameter
// takes the next number. Making a value earlier renumbers the ones after it.
TEST(SsaDump, MixedFunction) {
  FuncMaker m({I32, I64}, {I32}, {F32}, {2});
  // Local indices count the parameters first, so after two parameters the declared f32 is local 2.
  m.init(2, F32);                                       // v2
  ValueId v3 = m.val(I32), v4 = m.val(I64), v5 = m.val(F32), v6 = m.val(V128), v7 = m.val(SType::FuncRef);
  ValueId v8 = m.val(I32), v9 = m.val(I64), v10 = m.val(I32), v11 = m.val(I64);
  RegionId body = m.body();
  m.konst(body, 0, Lit::i32(-5), v3);
  m.konst(body, 1, Lit::i64(-1), v4);
  m.konst(body, 2, Lit::f32(0x3f800000u), v5);
  // The low half is passed first but printed last, so the 1 ends up at the right end of the hex
  // digits.
  m.konst(body, 3, Lit::v128(1, 0x0f), v6);
  m.konst(body, 4, Lit::ref_null(SType::FuncRef), v7);
  m.bin(body, 5, BinOp::I32Add, m.param(0), v3, v8);
  m.local(body, OpKind::LocalSet, 6, 2, {v5}, {});
  Op& ld = m.op(body, OpKind::Load, 7, {m.param(0)}, {v9});
  ld.sub = static_cast<uint8_t>(LoadKind::I64Load32U);
  // The offset is held in a signed 32-bit field but printed as unsigned: INT32_MIN has the bits
  // 0x80000000 and appears as 2147483648.
  ld.set_memarg({2, INT32_MIN});
  // The operands are the address and then the value, while the dump prints the value first.
  Op& st = m.op(body, OpKind::Store, 8, {m.param(0), v8});
  st.sub = static_cast<uint8_t>(StoreKind::I32Store);
  st.set_memarg({2, 4});
  // A call line shows the callee and its signature but not the arguments, so v0 doesn't appear in
  // it.
  m.call(body, 9, 3, {I32}, {I32, I64}, {m.param(0)}, {v10, v11});
  m.call(body, 10, 4, {}, {}, {}, {});

  // Two results with vr=1: the i32 is a value result and the f32 after it is the state of local 2.
  // With vp=0 the one parameter is state as well.
  RegionId blk = m.region(0, {F32}, {I32, F32}, 0, 1);  // param v12
  ValueId v13 = m.val(I32), v14 = m.val(F32);
  m.structured(body, OpKind::Block, 11, {v5}, blk, {v13, v14});
  m.local(blk, OpKind::LocalGet, 12, 2, {}, {m.pv(blk, 0)});
  // The first operand is the condition. The rest are the arguments for the target, here matching
  // the two results of L0.
  Op& brif = m.op(blk, OpKind::BrIf, 13, {m.param(0), v8, m.pv(blk, 0)});
  brif.set_target(to_label(0));
  m.yield(blk, {v8, m.pv(blk, 0)});

  // Both arms carry label 1, since a branch out of either one leaves the same if.
  RegionId then_arm = m.region(1, {F32}, {F32}, 0, 0);  // v15
  RegionId else_arm = m.region(1, {F32}, {F32}, 0, 0);  // v16
  ValueId v17 = m.val(F32);
  // v13 is the condition and only v14 enters the arms, which is why each arm has a single
  // parameter.
  m.structured(body, OpKind::If, 14, {v13, v14}, then_arm, {v17}, else_arm);
  m.yield(then_arm, {m.pv(then_arm, 0)});
  // This arm ends without a yield, so its results list shows the type f32 with no value beside it.
  // to_func() is printed as fn.
  m.br_table(else_arm, m.param(0), {to_label(1), to_func()}, {m.pv(else_arm, 0)});
  m.ret(body, {v8});

  EXPECT_EQ(lines(m.f),
            "func params=[i32, i64] results=[i32] locals=[f32]\n"
            "  v0: param : i32\n"
            "  v1: param : i64\n"
            "  init l2 -> v2 : f32\n"
            "  v3 = const -5 : i32\n"
            "  v4 = const -1L : i64\n"
            "  v5 = f32.const 0x3f800000 : f32\n"
            "  v6 = v128.const 0x000000000000000f0000000000000001 : v128\n"
            "  v7 = const null.func : funcref\n"
            "  v8 = i32.add v0, v3 : i32\n"
            "  op pos=6 local.set l2 v5\n"
            "  v9 = i64.load32_u offset=2147483648 align=2 addr=v0 : i64\n"
            "  store i32.store value=v8 addr=v0 offset=4 align=2\n"
            "  v10, v11 = call 3 : (i32) -> (i32, i64)\n"
            "  call 4 : () -> ()\n"
            "  op pos=11 block entry=[v5] out=[v13, v14]\n"
            "    region label=L0 params=[f32 : v12] results=[i32 : v8, f32 : v12] vp=0 vr=1\n"
            "      op pos=12 local.get l2 -> v12 : f32\n"
            "      op pos=13 br_if cond=v0 target=L0 args=[v8, v12]\n"
            "      yield v8, v12\n"
            "  op pos=14 if cond=v13 entry=[v14] out=[v17]\n"
            "    region label=L1 params=[f32 : v15] results=[f32 : v15] vp=0 vr=0\n"
            "      yield v15\n"
            "    region label=L1 params=[f32 : v16] results=[f32] vp=0 vr=0\n"
            "      br_table [L1, fn] v0 v16\n"
            "  return v8\n");
}

TEST(SsaDump, VectorAndAtomicLines) {
  FuncMaker m({V128, I32, I64}, {});
  RegionId b = m.body();
  ValueId s = m.val(V128), x = m.val(I32), w = m.val(I32), r = m.val(I64), g = m.val(F32);
  // The shift amount is stored before the vector, but the dump prints the vector first: v0, v1.
  Op& sh = m.op(b, OpKind::V128Shift, 0, {m.param(1), m.param(0)}, {s});
  sh.sub = static_cast<uint8_t>(ShiftShape::I64x2);
  sh.sub2 = static_cast<uint8_t>(ShiftOp::ShrU);
  Op& ex = m.op(b, OpKind::ExtractLane, 1, {s}, {x});
  ex.sub = static_cast<uint8_t>(LaneKind::I8x16U);
  ex.imm[0] = 15;
  Op& aw = m.op(b, OpKind::AtomicWait, 2, {m.param(1), m.param(2), m.param(2)}, {w});
  // For a wait, sub picks the width: 1 gives memory.atomic.wait64, whose expected value is an i64
  // like the timeout.
  aw.sub = 1;
  aw.set_memarg({3, 8});
  Op& rmw = m.op(b, OpKind::AtomicRmw, 3, {m.param(1), m.param(2)}, {r});
  // sub holds the operation and sub2 the shape. The printed name joins both: Xchg with I64U32
  // gives i64.atomic.rmw32.xchg_u.
  rmw.sub = static_cast<uint8_t>(AtomicRmwOp::Xchg);
  rmw.sub2 = static_cast<uint8_t>(AtomicShape::I64U32);
  rmw.set_memarg({2, 0});
  Op& fx = m.op(b, OpKind::F32x4ExtractLane, 4, {s}, {g});
  fx.imm[0] = 3;
  // The result v8 is made inside this call, after v3 to v7. The type at the end of its line is the
  // externref taken from sub, not the i32 type of v8.
  Op& tg = m.op(b, OpKind::TableGrow, 5, {m.param(1), m.param(1)}, {m.val(I32)});
  tg.imm[0] = 1;
  tg.sub = static_cast<uint8_t>(SType::ExternRef);
  m.op(b, OpKind::AtomicFence, 6);
  Op& mf = m.op(b, OpKind::MemoryFill, 7, {m.param(1), m.param(1), m.param(1)});
  (void)mf;
  m.unreachable(b);
  EXPECT_EQ(lines(m.f),
            "func params=[v128, i32, i64] results=[] locals=[]\n"
            "  v0: param : v128\n"
            "  v1: param : i32\n"
            "  v2: param : i64\n"
            "  v3 = i64x2.shr_u v0, v1 : v128\n"
            "  v4 = i8x16.extract_lane_u 15 v3 : i32\n"
            "  v5 = memory.atomic.wait64 offset=8 align=3 addr=v1, expected=v2, timeout=v2 : i32\n"
            "  v6 = i64.atomic.rmw32.xchg_u offset=0 align=2 addr=v1, v2 : i64\n"
            "  v7 = f32x4.extract_lane 3 v3 : f32\n"
            "  v8 = table.grow 1 init=v1 delta=v1 : externref\n"
            "  atomic.fence\n"
            "  memory.fill mem=0 dst=v1 val=v1 len=v1\n"
            "  unreachable\n");
}

TEST(SsaDump, NestingAndNoStateCounts) {
  FuncMaker m({}, {});
  RegionId lp = m.region(0, {}, {}, 0, 0);
  m.structured(m.body(), OpKind::Loop, 0, {}, lp, {});
  RegionId blk = m.region(1, {}, {}, 0, 0);
  m.structured(lp, OpKind::Block, 1, {}, blk, {});
  m.br(blk, 0, {});
  m.unreachable(lp);
  std::string out;
  // Starting from the loop's region at depth 0 leaves out the loop op and the function body, which
  // has no terminator here. With empty lists and zero counts, the vp and vr parts are not printed.
  DumpState st{m.f, out};
  st.region(m.f.region(lp), 0);
  EXPECT_EQ(out,
            "region label=L0 params=[] results=[]\n"
            "  op pos=1 block entry=[] out=[]\n"
            "    region label=L1 params=[] results=[]\n"
            "      br L0\n"
            "  unreachable\n");
}

TEST(SsaDump, Texts) {
  EXPECT_EQ(dump_lit(Lit::f32(0)), "0x00000000");
  EXPECT_EQ(dump_lit(Lit::f64(0x3ff0000000000000ull)), "0x3ff0000000000000");
  EXPECT_EQ(dump_lit(Lit::ref_null(SType::ExternRef)), "null.extern");
  EXPECT_EQ(hex_u64(0), "0000000000000000");
  // Text longer than the width is kept whole, not cut.
  EXPECT_EQ(pad_left("12345", 3), "12345");
  EXPECT_EQ(dump_bin(static_cast<BinOp>(82)), "i64x2.mul");
  // A code beyond the named ones falls back to the same text as code 82.
  EXPECT_EQ(dump_bin(static_cast<BinOp>(200)), "i64x2.mul");
  EXPECT_EQ(dump_un(static_cast<UnOp>(69)), "i64x2.neg");
  EXPECT_EQ(dump_cmp(static_cast<CmpOp>(31)), "f64.ge");
  EXPECT_EQ(dump_types(std::vector<SType>{I32, SType::ExternRef}), "i32, externref");
  EXPECT_EQ(dump_value(ValueId(12)), "v12");
  // With fewer values than types, the remaining types are printed alone.
  EXPECT_EQ(dump_typed_values(std::vector<SType>{I32, I64}, std::vector<ValueId>{ValueId(1)}), "i32 : v1, i64");
}

}  // namespace
}  // namespace corvane::ssa
