// The translation of whole bodies: positions, dead code, branches, locals,
// constants, the leaf classification and the mutable locals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "ssa/dump.h"
#include "ssa/leaf.h"
#include "ssa/mutable_locals.h"
#include "ssa/translate.h"
#include "ssa_build/wat.h"

namespace corvane::ssa {
namespace {

using ssa_build_test::decode_wat;
using ssa_build_test::plan_of;

// Translates whole function bodies written as WebAssembly text and checks the SSA functions that
// come out. A helper decodes the text, makes the module plan and runs the build, returning a
// function or an error message together with the instruction counts. The tests of leaf
// classification and mutable locals work on instruction lists directly, without a build. The last
// test builds one large function with two thread counts and compares the dumps.
struct Built {
  std::optional<Func> func;
  std::string error;
  plan::SsaBuildStats stats;
};

// Builds the first defined function of a module with one-function text.
Built build(const std::string& func_text, const std::string& extra = "") {
  wasm::WasmModule m = decode_wat("(module " + extra + " " + func_text + ")");
  plan::ModulePlan plan = plan_of(m);
  Built out;
  // The plan numbers imported functions first, while `codes` holds the bodies of defined ones, so
  // with one import funcs[1] would go with codes[0].
  const size_t n = static_cast<size_t>(plan.import_func_count);
  auto r = ssa_build_function(m, plan, ssa_module_facts(m), plan.sigs[static_cast<size_t>(plan.funcs[n].sig)],
                              m.codes[0], out.stats);
  if (r.ok()) {
    out.func = std::move(r->func);
  } else {
    out.error = r.error().message;
  }
  return out;
}

TEST(SsaTranslate, PositionsArePreOrder) {
  Built b = build("(func i32.const 1 block nop end drop)");
  ASSERT_TRUE(b.func) << b.error;
  const Region& body = b.func->body_region();
  ASSERT_EQ(body.ops.size(), 3u);
  EXPECT_EQ(body.ops[0].pos, 0);  // i32.const
  EXPECT_EQ(body.ops[1].pos, 1);  // block; its nop is position 2
  EXPECT_EQ(body.ops[1].kind, OpKind::Block);
  // `end` takes no position but the nop inside the block does, so the drop comes after 0, 1 and 2.
  EXPECT_EQ(body.ops[2].pos, 3);  // drop
  EXPECT_EQ(b.stats.ops.at("nop"), 1);
}

TEST(SsaTranslate, LabelsInOpeningOrder) {
  Built b = build("(func block loop end end i32.const 0 if end)");
  ASSERT_TRUE(b.func) << b.error;
  const Func& f = *b.func;
  const Region& body = f.body_region();
  const Region& blk = f.region(body.ops[0].region[0]);
  EXPECT_EQ(blk.label->id, 0);
  EXPECT_EQ(f.region(blk.ops[0].region[0]).label->id, 1);
  const Op& iff = body.ops[2];
  ASSERT_EQ(iff.kind, OpKind::If);
  EXPECT_EQ(f.region(iff.region[0]).label->id, 2);
  // An if written without else still has a second region. Both arms share one label, since a
  // branch out of either goes to the same end.
  EXPECT_EQ(f.region(iff.region[1]).label->id, 2);
}

TEST(SsaTranslate, DeadCodeIsNeitherTranslatedNorCounted) {
  // Invalid code after return, after a block that cannot complete, and
  // after a loop that branches to itself.
  const char* bodies[] = {
      "(func return i32.add br 99 local.get 7)",
      "(func block br 1 end i32.add)",
      "(func loop br 0 end i32.add)",
  };
  // The code after each exit would fail if it were translated: i32.add has no operands, and br 99
  // and local.get 7 are out of range. In the second body, br 1 goes past the block to the function
  // itself, so nothing reaches the block's end.
  for (const char* text : bodies) {
    Built b = build(text);
    ASSERT_TRUE(b.func) << text << ": " << b.error;
    EXPECT_EQ(b.stats.ops.count("i32.add"), 0u) << text;
  }
  // A branch to the block makes the code after it reachable.
  Built reach = build("(func (result i32) block (result i32) i32.const 1 br 0 end i32.const 2 i32.add)");
  ASSERT_TRUE(reach.func) << reach.error;
  EXPECT_EQ(reach.stats.ops.at("i32.add"), 1);
}

TEST(SsaTranslate, ErrorMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A depth may equal the number of enclosing blocks, which names the function body, so with none
  // open br 0 is legal and br 1 is not. br_if and br_table pop their i32 first, and the branch
  // arguments lie beneath it. In the br_table 1 0 row, depth 1 wants an i32 and depth 0 wants
  // nothing, hence the unequal types.
  const Case cases[] = {
      {"(func br 1)", "E_SSA_BUILD_BAD_BRANCH: br depth 1 out of range (enclosing blocks = 0)"},
      {"(func block block i32.const 0 br_table 0 5 end end)",
       "E_SSA_BUILD_BAD_BRANCH: br_table depth 5 out of range (enclosing blocks = 2)"},
      {"(func block br_table 0 end)", "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow"},
      {"(func (result i32) block (result i32) block i32.const 0 i32.const 0 br_table 1 0 end i32.const 0 end)",
       "E_SSA_BUILD_TYPE_MISMATCH: br_table target types must all be equal"},
      {"(func block (result i32) i64.const 1 i32.const 0 br_if 0 drop i32.const 0 end drop)",
       "E_SSA_BUILD_TYPE_MISMATCH: branch argument type mismatch: value 0 has type i64, expected i32"},
      {"(func block (result i32) i32.const 0 br_if 0 i32.const 0 end drop)",
       "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow: 1 branch argument(s) required"},
      {"(func i32.const 1 i64.const 2 i32.const 0 select drop)",
       "E_SSA_BUILD_TYPE_MISMATCH: select branches have different types: i32 and i64"},
      {"(func drop)", "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow"},
      {"(func (local i32) local.get 5 drop)",
       "E_SSA_BUILD_BAD_LOCAL: local.get index 5 out of range (locals = 1)"},
      {"(func (result i32) i32.const 0 if (result i32) i32.const 1 end)",
       "E_SSA_BUILD_STACK_UNDERFLOW: operand stack underflow: 1 value(s) required"},
      {"(func (result i32))",
       "E_SSA_BUILD_RET_ARITY: operand stack underflow: expected 1 result value(s), found 0"},
      {"(func (local f32) i32.const 0 local.set 0)", "E_SSA_BUILD_TYPE_MISMATCH: operand type mismatch"},
  };
  for (const Case& c : cases) {
    // `error` stays empty on success, so a body that wrongly builds fails this comparison too.
    Built b = build(c.text);
    EXPECT_EQ(b.error, c.message) << c.text;
  }
  wasm::WasmModule none;
  wasm::BlockType bt{wasm::BlockType::TypeIndex, wasm::ValType::I32, 7};
  auto r = ssa_blocktype_build(none, bt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid block type: block-type-index:7");
  EXPECT_EQ(r.error().code, BuildCode::E_SSA_BUILD_BAD_REGION);
}

TEST(SsaTranslate, IfWithoutElseYieldsItsParams) {
  Built ok = build("(type $t (func (param i32) (result i32))) (func (result i32) i32.const 5 i32.const 1 if (type $t) end)");
  ASSERT_TRUE(ok.func) << ok.error;
  Built two = build("(type $t (func (param i32 i32) (result i32))) (func (result i32) i32.const 5 i32.const 6 i32.const 1 if (type $t) end)");
  ASSERT_TRUE(two.func) << two.error;
  const Func& f = *two.func;
  const Op& iff = f.body_region().ops.back();
  // Region 1 is the else arm. Its params stand for 5 and 6 and one result is needed, so it yields
  // the param for 6.
  const Region& els = f.region(iff.region[1]);
  // The else arm yields its topmost param value.
  EXPECT_EQ(f.view(els.term.values)[0], f.view(els.param_values)[1]);
}

TEST(SsaTranslate, LocalsConstantsAndLanes) {
  Built b = build(R"((func (param i32) (result i32) (local i64 f32)
      local.get 1 local.get 1 drop drop
      f32.const nan:0x200001 local.tee 2 drop
      v128.const i64x2 1 2 i64x2.extract_lane 1 drop
      local.get 0))");
  ASSERT_TRUE(b.func) << b.error;
  const Func& f = *b.func;
  EXPECT_EQ(f.mutable_locals, (std::vector<int32_t>{2}));
  // Local 1 is read twice but never written: one zero init, no op.
  ASSERT_EQ(f.local_inits.size(), 2u);
  EXPECT_EQ(f.local_inits[0].local, 1);
  EXPECT_EQ(f.local_inits[1].local, 2);
  const Region& body = f.body_region();
  // Ops 0 and 1 are the two zero inits, so 2 and 3 are the drops, and both drop the same value.
  EXPECT_EQ(f.operand(body.ops[2], 0), f.operand(body.ops[3], 0));
  bool saw_nan = false, saw_extract = false;
  for (const Op& op : body.ops) {
    // The zero of local 2 is an f32 constant as well; its negative position keeps it out of this
    // check.
    if (op.kind == OpKind::Const && op.pos >= 0 && op.lit().kind == LitKind::F32) {
      // 0x7f800000 | 0x200001 = 0x7fa00001, a signalling NaN. It is compared as bits because a NaN
      // does not equal itself as a float.
      EXPECT_EQ(op.lit().f32_bits(), 0x7fa00001u);
      saw_nan = true;
    }
    if (op.kind == OpKind::ExtractLane) {
      EXPECT_EQ(f.values[static_cast<size_t>(f.out(op).id)], SType::I64);
      saw_extract = true;
    }
  }
  EXPECT_TRUE(saw_nan);
  EXPECT_TRUE(saw_extract);
  EXPECT_EQ(f.view(body.term.values)[0].id, 0);  // the parameter itself
}

TEST(SsaTranslate, DeepNestingNeedsNoNativeStack) {
  // As deep as the decoder allows, with state threaded through every level.
  constexpr int kDepth = 4000;
  std::string text = "(func (param i32) (result i32) (local i32)";
  for (int i = 0; i < kDepth; ++i) text += " block";
  text += " local.get 0 local.set 1 br 0";
  // Local 1 is written again after each block closes, so its current value has to come out of that
  // block as an output.
  for (int i = 0; i < kDepth; ++i) text += " end local.get 1 i32.const 1 i32.add local.set 1";
  text += " local.get 1)";
  Built b = build(text);
  ASSERT_TRUE(b.func) << b.error;
  EXPECT_EQ(b.stats.ops.at("block"), kDepth);
  EXPECT_EQ(b.func->regions.size(), static_cast<size_t>(kDepth) + 1);
}

TEST(SsaLeafClassification, Table) {
  wasm::WasmModule m = decode_wat(R"((module (memory 1)
    (func (param i64 f64 f32 v128) (result i32)
      i32.const 5 local.get 0 i64.eqz drop
      local.get 1 local.get 1 f64.ge drop
      local.get 3 local.get 3 v128.xor drop
      local.get 3 local.get 3 v128.and drop
      local.get 3 local.get 3 i16x8.q15mulr_sat_s drop
      local.get 3 local.get 3 i64x2.mul drop
      i32.const 0 v128.load32x2_u drop
      i32.const 0 i64.const 0 i64.atomic.rmw32.xchg_u drop
      i32.const 0 i64.const 0 i64.const 0 memory.atomic.wait64 drop
      local.get 3 v128.any_true drop)))");
  const wasm::InstrList& list = m.codes[0].body;
  struct Want {
    wasm::Instr::Tag tag;
    std::optional<SsaLeaf::Kind> kind;
    int code;
  };
  const Want wants[] = {
      {wasm::Instr::I32Const, std::nullopt, 0},
      {wasm::Instr::I64Eqz, SsaLeaf::Un, 7},
      {wasm::Instr::F64Ge, SsaLeaf::Cmp, 31},
      {wasm::Instr::V128Xor, SsaLeaf::Bin, 44},
      {wasm::Instr::V128And, SsaLeaf::Bin, 45},
      {wasm::Instr::I16x8Bin, SsaLeaf::Bin, 60},
      {wasm::Instr::I64x2Bin, SsaLeaf::Bin, 82},
      {wasm::Instr::V128LoadExtend, SsaLeaf::Load, 20},
      {wasm::Instr::I64AtomicRmw32XchgU, SsaLeaf::AtomicRmw, 5},
      {wasm::Instr::MemoryAtomicWait64, SsaLeaf::AtomicWait, 1},
      {wasm::Instr::V128AnyTrue, std::nullopt, 0},
  };
  size_t next = 0;
  for (uint32_t i = 0; i < list.nodes.size() && next < std::size(wants); ++i) {
    // Goes through the list once and looks for the next wanted tag, so the rows must follow the
    // text's order; nodes in between are passed over.
    if (list.nodes[i].tag != wants[next].tag) continue;
    std::optional<SsaLeaf> l = SsaLeaf::of(list.at(i));
    EXPECT_EQ(l.has_value(), wants[next].kind.has_value()) << next;
    if (l && wants[next].kind) {
      EXPECT_EQ(l->kind, *wants[next].kind) << next;
      EXPECT_EQ(l->code, wants[next].code) << next;
      if (l->kind == SsaLeaf::AtomicRmw) {
        EXPECT_EQ(l->code2, 6);
      }
    }
    ++next;
  }
  // If a wanted tag did not turn up, the scan would run to the end without a failure; this catches
  // it.
  EXPECT_EQ(next, std::size(wants));
}

// The writes come in the order 5, 2, 5, 0 and are returned sorted, without the repeat. The set of
// local 0 follows the return yet still counts, because the list is drawn from the instructions and
// not from reachable code.
TEST(SsaMutableLocals, SortedUniqueAndDeadWritesCount) {
  wasm::WasmModule m = decode_wat(R"((module (func (param i32) (local i32 i32 i32 i32 i32)
      i32.const 0 local.set 5 i32.const 0 local.set 2
      block loop i32.const 0 if else i32.const 0 local.tee 5 drop end end end
      return i32.const 0 local.set 0)))");
  EXPECT_EQ(ssa_mutable_locals(m.codes[0].body), (std::vector<int32_t>{0, 2, 5}));
  // Indices at the ends of 64-bit words, and indices so far apart (only an
  // invalid body has them) that they are taken another way: the same list.
  const std::vector<int32_t> writes[] = {
      {128, 63, 64, 0, 127, 64, 1},
      {INT32_MAX, -7, 3, INT32_MAX, 3, INT32_MIN},
  };
  for (const std::vector<int32_t>& w : writes) {
    wasm::InstrList list;
    for (size_t i = 0; i < w.size(); ++i) {
      wasm::Instr in;
      // Alternates the two tags, so both have to be treated as writes.
      in.tag = i % 2 == 0 ? wasm::Instr::LocalSet : wasm::Instr::LocalTee;
      in.a = w[i];
      list.nodes.push_back(in);
    }
    std::vector<int32_t> want = w;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(ssa_mutable_locals(list), want);
  }
}

// A function whose blocks carry over 16 MiB of state: its pools' room is
// faulted in on threads before the build writes them, which must leave
// the build exactly as one thread makes it.
TEST(SsaTranslate, LargeFunctionBuildsTheSameOnThreads) {
  // 1,100 blocks passing 1,000 locals make 1.1 million values for the entry lists alone, and the
  // regions' params and results come on top.
  constexpr int kLocals = 1000, kBlocks = 1100;
  std::string text = "(func (param i32) (result i32) (local";
  for (int i = 0; i < kLocals; ++i) text += " i32";
  text += ")";
  // Writing each declared local makes it mutable, so it is carried through every block, even one
  // that does not touch it.
  for (int i = 1; i <= kLocals; ++i) text += " (local.set " + std::to_string(i) + " (local.get 0))";
  for (int b = 0; b < kBlocks; ++b) {
    const std::string x = std::to_string(1 + b % kLocals);
    // The br_if gives the block two ways to its end, by branch and by falling through, and both
    // carry the mutable locals.
    text += " (block (local.set " + x + " (i32.add (local.get " + x + ") (i32.const 1))) (br_if 0 (local.get 0)))";
  }
  text += " (local.get 1))";
  wasm::WasmModule m = decode_wat("(module " + text + ")");
  plan::ModulePlan plan = plan_of(m);
  const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(plan.funcs[0].sig)];
  std::string dumps[2];
  for (int k = 0; k < 2; ++k) {
    plan::SsaBuildStats stats;
    auto r = ssa_build_function(m, plan, ssa_module_facts(m), sig, m.codes[0], stats, k == 0 ? 1 : 4);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Makes sure the function is large enough for the threaded path; without that, equal dumps
    // would prove little.
    EXPECT_GE(r->func.value_pool.size() * sizeof(ValueId), kTouchAheadFrom);
    dump_func_lines(r->func, dumps[k]);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
}

}  // namespace
}  // namespace corvane::ssa
