// The rewrite context: resolving, the rebuild, rejection lists, def/use.
#include <gtest/gtest.h>

#include <algorithm>

#include "ssa_pass/dce.h"
#include "ssa_pass/fold.h"
#include "ssa_pass/pass_fixture.h"
#include "ssa_pass/peephole.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {
namespace {

using ssa::ValueId;
using ssa_pass_test::dump;
using ssa_pass_test::findings;
using ssa_pass_test::fixture_func;

TEST(SsaPassRewrite, RejectedListSortsShortKeysFirstAndDropsZeros) {
  Counters c{{"load-fwd:no-prior", 1}, {"dce:kept-trap", 2}, {"cse:trap-op", 3},
             {"dce:kept-call", 4}, {"r01:type-mismatch", 0}};
  RejectedList l = rejected_list(c);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].first, "cse:trap-op");
  EXPECT_EQ(l[1].first, "dce:kept-call");
  EXPECT_EQ(l[2].first, "dce:kept-trap");
  EXPECT_EQ(l[3].first, "load-fwd:no-prior");
}

TEST(SsaPassRewrite, ResolveFollowsChainsAndStopsOnCycles) {
  ssa::Func f = fixture_func("peephole", 7);
  RuleCtx ctx(f);
  ctx.substitute(ValueId(1), ValueId(2));
  ctx.substitute(ValueId(2), ValueId(0));
  EXPECT_EQ(ctx.resolve(ValueId(1)).id, 0);
  RuleCtx cyc(f);
  cyc.subst[5] = ValueId(6);
  cyc.subst[6] = ValueId(5);
  const int32_t r = cyc.resolve(ValueId(5)).id;
  EXPECT_TRUE(r == 5 || r == 6);
}

TEST(SsaPassRewrite, RebuildWithoutDecisionsIsTheSameFunction) {
  for (size_t j = 0; j < 8; ++j) {
    ssa::Func f = fixture_func("peephole", j);
    RuleCtx ctx(f);
    ssa::Func g = ctx.rebuild_func();
    EXPECT_EQ(dump(g), dump(f));
    EXPECT_EQ(findings(g), "");
    EXPECT_TRUE(ctx.seeds.empty());
  }
  ssa::Func nested = fixture_func("dce", 7);
  RuleCtx ctx(nested);
  EXPECT_EQ(dump(ctx.rebuild_func()), dump(nested));
}

TEST(SsaPassRewrite, RulesComeOutTheSameOnARebuiltLayout) {
  // A rebuilt function keeps its lists where they were, with the entries of
  // dropped ops left behind unused.
  ssa_pass_test::FixtureModule fm = ssa_pass_test::load_fixture("peephole");
  ASSERT_TRUE(fm.ok);
  for (size_t j = 0; j < fm.module.codes.size(); ++j) {
    const ssa::Func f = ssa_pass_test::build_func(fm, j);
    RuleCtx relaid(f);
    const ssa::Func g = relaid.rebuild_func();
    for (int rule = 0; rule < 5; ++rule) {
      const StepResult a = scan_rule(f, rule);
      const StepResult b = scan_rule(g, rule);
      EXPECT_EQ(dump(b.func), dump(a.func)) << "function " << j << ", rule " << rule;
      EXPECT_EQ(b.count, a.count);
      EXPECT_EQ(findings(b.func), "");
    }
  }
}

TEST(SsaPassRewrite, ListsSharingEntriesRebuildLikeSeparateOnes) {
  // dce fixture 4: `v1, v2 = call 0` at 2, then `drop v2` at 3. With the
  // drop reading the call's second out entry itself, a substitution of v2
  // reaches the drop and not the call's outs, as with separate lists.
  const ssa::Func f = fixture_func("dce", 4);
  ssa::Func shared = f;
  ssa::Region& body = shared.body_region();
  ASSERT_GE(body.ops.size(), 4u);
  const ssa::Op& call = body.ops[2];
  ssa::Op& drop = body.ops[3];
  ASSERT_EQ(call.outs.count, 2u);
  ASSERT_EQ(shared.operand(drop, 0), shared.view(call.outs)[1]);
  drop.operands = {call.outs.first + 1, 1};
  auto rebuilt = [](const ssa::Func& g) {
    RuleCtx ctx(g);
    ctx.substitute(ValueId(2), ValueId(0));
    ctx.count = 1;
    return ctx.rebuild_func();
  };
  const ssa::Func separate = rebuilt(f), joint = rebuilt(shared);
  EXPECT_NE(dump(separate), dump(f));
  EXPECT_EQ(dump(joint), dump(separate));
}

TEST(SsaPassRewrite, RemovedPositionsDropOpsAndSeedTheirInputs) {
  // dce fixture 3: v4 = i32.add v3, v0 at position 4 feeds a drop at 5.
  ssa::Func f = fixture_func("dce", 3);
  RuleCtx ctx(f);
  ctx.removed[5] = true;
  ctx.removed[4] = false;  // a false entry keeps the op
  ssa::Func g = ctx.rebuild_func();
  EXPECT_EQ(dump(g).find("drop"), std::string::npos);
  EXPECT_NE(dump(g).find("i32.add"), std::string::npos);
  ASSERT_EQ(ctx.seeds.size(), 1u);
  EXPECT_EQ(ctx.seeds[0].id, 4);
}

TEST(SsaPassRewrite, DceTakesOutEveryOpDefiningADeadValue) {
  // dce fixture 3 with its multiplication twice: both define one dead value
  // and go, while its constants keep the uses of the other.
  ssa::Func f = fixture_func("dce", 3);
  std::vector<ssa::Op>& ops = f.region(f.body).ops;
  auto mul = std::find_if(ops.begin(), ops.end(), [](const ssa::Op& op) { return op.kind == ssa::OpKind::Bin; });
  ASSERT_NE(mul, ops.end());
  ops.insert(mul, *mul);
  StepResult r = run_dce(f);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(dump(r.func).find("i32.mul"), std::string::npos);
  EXPECT_EQ(dump(r.func).find("i32.add"), std::string::npos);
  EXPECT_NE(dump(r.func).find("const 7"), std::string::npos);
}

TEST(SsaPassRewrite, OpInputsOrderAndOutputs) {
  ssa::Func f = fixture_func("dce", 4);
  const ssa::Region& body = f.body_region();
  // call $one has one result and is a definition; call $two has two.
  EXPECT_TRUE(op_output(f, body.ops[0]).has_value());
  EXPECT_FALSE(op_output(f, body.ops[2]).has_value());
  std::unordered_map<int32_t, ssa::Op> defs;
  collect_defs(f, f.body, defs);
  EXPECT_EQ(defs.size(), 1u);
}

TEST(SsaPassRewrite, RebuildKeepsPayloadOrders) {
  // cse fixture 5: the second and fourth i32.const 3 (v3, v6, v7) become v1.
  ssa::Func f = fixture_func("cse", 5);
  RuleCtx ctx(f);
  ctx.substitute(ValueId(3), ValueId(1));
  ctx.substitute(ValueId(6), ValueId(1));
  ctx.substitute(ValueId(7), ValueId(4));
  ctx.count = 3;
  ssa::Func g = ctx.rebuild_func();
  EXPECT_EQ(findings(g), "");
  const ssa::Region& body = g.body_region();
  auto ids = [&](const ssa::Op& op) {
    std::vector<int32_t> out;
    for (ValueId v : g.operands(op)) out.push_back(v.id);
    return out;
  };
  // Shift amount first, index before the args, cond before the entry.
  EXPECT_EQ(ids(body.ops[1]), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(body.ops[3].kind, ssa::OpKind::CallIndirect);
  EXPECT_EQ(ids(body.ops[3]), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(body.ops[4].kind, ssa::OpKind::If);
  EXPECT_EQ(ids(body.ops[4]), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(op_inputs(g, body.ops[1]), (std::vector<ValueId>{ValueId(0), ValueId(1)}));
  EXPECT_EQ(op_inputs(g, body.ops[3]), (std::vector<ValueId>{ValueId(1), ValueId(4)}));
}

TEST(SsaPassRewrite, UseCountsStayExactPastAByte) {
  UseCounts uses(4);
  for (int i = 0; i < 300; ++i) bump_use(uses, ValueId(2));
  EXPECT_EQ(uses.get(2), 300);
  for (int i = 0; i < 299; ++i) uses.set(2, uses.get(2) - 1);
  EXPECT_EQ(uses.get(2), 1);
  bump_use(uses, ValueId(9));  // grows
  EXPECT_EQ(uses.get(9), 1);
  EXPECT_EQ(uses.get(3), 0);
  EXPECT_EQ(uses.get(-1), 0);
}

// ids first, first + 1, ... (mod 2^32), n of them.
std::vector<ValueId> id_stretch(int64_t first, int32_t n) {
  std::vector<ValueId> out;
  for (int32_t k = 0; k < n; ++k) out.push_back(ValueId(static_cast<int32_t>(static_cast<uint32_t>(first + k))));
  return out;
}

TEST(SsaPassRewrite, ScansOfStretchesMeetWhatAnEntryByEntryScanMeets) {
  // Members at the ends of pages, in the words where stretches begin and
  // end, and past the bits' reach.
  IdMap<int> map;
  for (int32_t id : {3, 460, 511, 512, 530, 1000, 4095, 4096, 70000, -7}) map[id] = 1;
  std::vector<ValueId> pieces;
  for (const auto& p : {id_stretch(500, 20), id_stretch(4090, 10), id_stretch(3, 2), id_stretch(-7, 1)})
    pieces.insert(pieces.end(), p.begin(), p.end());
  const std::vector<std::vector<ValueId>> lists = {
      id_stretch(0, 5000),           // over several pages
      id_stretch(69990, 40),         // out of the bits' reach
      id_stretch(-20, 40),           // negative ids, then on from 0
      id_stretch(INT32_MAX - 2, 6),  // on into the negative ids
      pieces,
      {ValueId(3), ValueId(-7), ValueId(70000), ValueId(4)},
  };
  const IdMap<int> none;
  for (const IdMap<int>* m : {static_cast<const IdMap<int>*>(&map), &none}) {
    for (const std::vector<ValueId>& l : lists) {
      std::vector<size_t> got, want;
      m->for_each_marked(l.data(), l.size(),
                         [&](const ValueId& v) { got.push_back(static_cast<size_t>(&v - l.data())); });
      for (size_t k = 0; k < l.size(); ++k)
        if (m->may_contain(l[k].id)) want.push_back(k);
      EXPECT_EQ(got, want);
    }
  }
  // A member taken out when met (as the sweep does at a cap) is not met
  // again further on; the bits go from an offset.
  IdSet set;
  for (int32_t id : {105, 106, 107, 600}) set.set(id - 100, 1);
  std::vector<ValueId> twice = id_stretch(104, 5);
  for (const auto& p : {id_stretch(104, 5), id_stretch(600, 1), id_stretch(599, 3)})
    twice.insert(twice.end(), p.begin(), p.end());
  std::vector<int32_t> met;
  for_each_member(
      twice.data(), twice.size(), [&](size_t w) { return set.word(w); }, set.word_reach(), 100,
      [](int32_t) { return false; },
      [&](const ValueId& v) {
        met.push_back(v.id);
        set.set(v.id - 100, 0);
      });
  EXPECT_EQ(met, (std::vector<int32_t>{105, 106, 107, 600}));
  EXPECT_EQ(set.get(5) + set.get(500), 0);
}

TEST(SsaPassRewrite, ConstantEvaluators) {
  using ssa::BinOp;
  using ssa::Lit;
  EXPECT_EQ(fold_bin_const(BinOp::I32Add, Lit::i32(2147483647), Lit::i32(1)).lit, Lit::i32(-2147483648));
  EXPECT_EQ(fold_bin_const(BinOp::I32DivS, Lit::i32(-2147483648), Lit::i32(-1)).kind, FoldResult::Trap);
  EXPECT_EQ(fold_bin_const(BinOp::I64RemS, Lit::i64(INT64_MIN), Lit::i64(-1)).lit, Lit::i64(0));
  EXPECT_EQ(fold_bin_const(BinOp::I64ShrU, Lit::i64(77), Lit::i64(64)).lit, Lit::i64(77));
  EXPECT_EQ(fold_bin_const(BinOp::I32Rotr, Lit::i32(1), Lit::i32(1)).lit, Lit::i32(-2147483648));
  EXPECT_EQ(fold_bin_const(BinOp::I32Add, Lit::i32(1), Lit::i64(1)).kind, FoldResult::Unsupported);
  EXPECT_EQ(fold_bin_const(BinOp::F32Add, Lit::f32(0), Lit::f32(0)).kind, FoldResult::Unsupported);
  EXPECT_EQ(fold_un_const(ssa::UnOp::I64Eqz, Lit::i64(0)).lit, Lit::i32(1));
  EXPECT_EQ(fold_un_const(ssa::UnOp::I32Extend8S, Lit::i32(0x80)).lit, Lit::i32(-128));
  EXPECT_EQ(fold_cmp_const(ssa::CmpOp::I64LtU, Lit::i64(-1), Lit::i64(1)).lit, Lit::i32(0));
  EXPECT_EQ(fold_cmp_const(ssa::CmpOp::I64LtS, Lit::i64(-1), Lit::i64(1)).lit, Lit::i32(1));
  EXPECT_EQ(fold_cmp_const(ssa::CmpOp::F32Eq, Lit::f32(0), Lit::f32(0)).kind, FoldResult::Unsupported);
}

}  // namespace
}  // namespace corvane::ssa_pass
