// The simplify driver: order, counts, merged rejections, verification.
#include <gtest/gtest.h>

#include <algorithm>

#include "ssa/ssa_func_maker.h"
#include "ssa_pass/pass_fixture.h"
#include "ssa_pass/simplify.h"

namespace corvane::ssa_pass {
namespace {

using ssa_pass_test::dump;
using ssa_pass_test::findings;
using ssa_pass_test::fixture_func;
using ssa_pass_test::rejected_text;

std::string stats_text(const SimplifyResult& r) {
  std::string out;
  for (const auto& [name, n] : r.stats) out += name + "=" + std::to_string(n) + " ";
  return out;
}

TEST(SsaPassSimplify, AllOffReturnsTheInputWithFifteenZeros) {
  ssa::Func f = fixture_func("dce", 3);
  auto r = simplify(f, SimplifyOptions{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump(r->func), dump(f));
  EXPECT_EQ(stats_text(*r),
            "r01=0 r02=0 r03=0 r04=0 r05=0 constprop=0 cse=0 dce=0 range=0 load-fwd=0 store-elim=0 "
            "licm=0 addr=0 bce=0 expr=0 ");
  EXPECT_TRUE(r->rejected.empty());
}

TEST(SsaPassSimplify, ConstpropThenDceFoldsAndSweeps) {
  // 6 * 7 + p, dropped: constprop folds the product, dce removes everything.
  ssa::Func f = fixture_func("dce", 3);
  SimplifyOptions o;
  o.constprop = true;
  o.dce = true;
  auto r = simplify(f, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(dump(r->func), "func params=[i32] results=[] locals=[]\n  v0: param : i32\n  yield\n");
  EXPECT_EQ(r->stats[5], (std::pair<std::string, int32_t>{"constprop", 1}));
  EXPECT_EQ(r->stats[7].second, 5);
  EXPECT_EQ(rejected_text(r->rejected), "constprop:operand-not-constant=1 ");
  EXPECT_EQ(findings(r->func), "");
}

TEST(SsaPassSimplify, RulesRunInOrderAndRejectionsMerge) {
  // r03 turns eqz(lt_u) into ge_u; cse, dce and every peephole rule run too.
  ssa::Func f = fixture_func("peephole", 4);
  SimplifyOptions o;
  o.r01 = o.r02 = o.r03 = o.r04 = o.r05 = o.constprop = o.cse = o.dce = true;
  auto r = simplify(f, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->stats[2].second, 2);
  EXPECT_EQ(rejected_text(r->rejected),
            "cse:float-nan=1 constprop:unsupported-op=1 r03:nested-eqz-without-const=1 "
            "r03:xor-without-const-operand=1 constprop:operand-not-constant=7 ");
  EXPECT_EQ(findings(r->func), "");
}

TEST(SsaPassSimplify, StoreElimProvesBoundsOnlyWithAKnownMinimumMemory) {
  // memory fixture 6: two of its stores are overwritten in bounds.
  ssa::Func f = fixture_func("memory", 6);
  struct Mem {
    bool has;
    int32_t pages;
    int32_t removed;
  };
  for (Mem m : {Mem{true, 1, 2}, Mem{false, 1, 0}, Mem{true, 0, 0}, Mem{true, 32768, 0}, Mem{true, 32767, 2}}) {
    SimplifyOptions o;
    o.store_elim = true;
    o.has_min_memory = m.has;
    o.min_pages = m.pages;
    auto r = simplify(f, o);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->stats[10], (std::pair<std::string, int32_t>{"store-elim", m.removed})) << m.has << " " << m.pages;
    if (m.removed == 0) {
      EXPECT_EQ(rejected_text(r->rejected), "store-elim:trap-preserved=8 ");
      EXPECT_EQ(dump(r->func), dump(f));
    }
  }
}

TEST(SsaPassSimplify, AnalysesAndPlansOnlyCount) {
  ssa::Func f = fixture_func("memory", 2);
  SimplifyOptions o;
  o.range = true;
  o.addr = true;
  auto r = simplify(f, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(dump(r->func), dump(f));
  EXPECT_EQ(r->stats[8].first, "range");
  EXPECT_EQ(r->stats[12].first, "addr");
  EXPECT_EQ(r->stats[13].first, "bce");
  EXPECT_EQ(r->stats[13].second, 0);
  // Load forwarding after the range step: the constant addresses meet.
  o.load_fwd = true;
  auto lf = simplify(f, o);
  ASSERT_TRUE(lf.ok());
  EXPECT_EQ(lf->stats[9], (std::pair<std::string, int32_t>{"load-fwd", 1}));
  EXPECT_EQ(findings(lf->func), "");
}

TEST(SsaPassSimplify, HoistingAndExpressionPlansCountOnLoops) {
  // A loop body with an invariant product: licm and expr only count.
  ssa::Func f = fixture_func("plans", 0);
  SimplifyOptions o;
  o.licm = true;
  o.expr = true;
  auto r = simplify(f, o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(dump(r->func), dump(f));
  EXPECT_EQ(r->stats[11].first, "licm");
  EXPECT_GE(r->stats[11].second, 1);
  EXPECT_EQ(r->stats[14].first, "expr");
  EXPECT_GE(r->stats[14].second, 1);
  // Without licm the expression plan sees no hoisted ops.
  SimplifyOptions e;
  e.expr = true;
  auto re = simplify(f, e);
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re->stats[11].second, 0);
  EXPECT_GE(re->stats[14].second, r->stats[14].second);
}

TEST(SsaPassSimplify, VerifierFindingsNameTheStep) {
  // A return of an undefined value: the very first check fails.
  ssa::testing::FuncMaker m({}, {ssa::SType::I32});
  ssa::Region& b = m.reg(m.body());
  b.term.kind = ssa::TermKind::Return;
  b.term.values = m.f.add_values({ssa::ValueId(7)});
  const auto errs = ssa::verify(m.f);
  ASSERT_FALSE(errs.empty());
  std::string joined;
  for (size_t i = 0; i < errs.size(); ++i) joined += (i ? "; " : "") + errs[i].text();
  const std::string n = std::to_string(errs.size());

  auto a = check_verified("cse", m.f);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "verifier failed after cse (" + n + " error(s)): " + joined);
  EXPECT_EQ(a.error().text(), "SimplifyError: " + a.error().message);

  SimplifyOptions o;
  o.dce = true;
  auto r = simplify(m.f, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "verifier failed before dce (" + n + " error(s)): " + joined);
  SimplifyOptions c;
  c.cse = true;
  auto rc = simplify(m.f, c);
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().message.rfind("verifier failed after cse (", 0), 0u);
}

// Every rule on, with a known memory; `beside` forces the checks and plans
// of even a small function to run on helper threads.
SimplifyOptions every_rule(bool beside) {
  SimplifyOptions o;
  o.r01 = o.r02 = o.r03 = o.r04 = o.r05 = o.constprop = o.cse = o.dce = o.range = true;
  o.addr = o.bce = o.load_fwd = o.store_elim = o.licm = o.expr = true;
  o.has_min_memory = true;
  o.min_pages = 1;
  if (beside) {
    o.threads = 2;
    o.side_by_side_from = 0;
  }
  return o;
}

constexpr std::pair<const char*, size_t> kBesideFixtures[] = {
    {"peephole", 4}, {"constprop", 0}, {"cse", 0}, {"cse", 6}, {"dce", 3},    {"dce", 5},
    {"dce", 7},      {"dce", 8},       {"dce", 9}, {"memory", 2}, {"memory", 6}, {"plans", 0}};

// Every rule on a verified function, beside and in sequence: the same
// function, counts and plans.
void expect_beside_as_in_sequence(const ssa::Func& f, const std::string& what) {
  auto seq = simplify(ssa::Func(f), every_rule(false), true);
  auto side = simplify(ssa::Func(f), every_rule(true), true);
  ASSERT_TRUE(seq.ok()) << seq.error().text();
  ASSERT_TRUE(side.ok()) << side.error().text();
  EXPECT_EQ(dump(side->func), dump(seq->func)) << what;
  // Entry for entry, the ones no list reads any more among them.
  EXPECT_TRUE(side->func.value_pool == seq->func.value_pool) << what;
  EXPECT_EQ(stats_text(*side), stats_text(*seq)) << what;
  EXPECT_EQ(rejected_text(side->rejected), rejected_text(seq->rejected)) << what;
  ASSERT_TRUE(side->memory_plan && side->licm_plan && side->expr_plan);
  EXPECT_EQ(side->memory_plan->plans, seq->memory_plan->plans) << what;
  EXPECT_EQ(side->memory_plan->rejected, seq->memory_plan->rejected) << what;
  EXPECT_EQ(side->licm_plan->loops, seq->licm_plan->loops) << what;
  EXPECT_EQ(side->expr_plan->inline_values, seq->expr_plan->inline_values) << what;
  // Verified first, beside the first steps: the same again.
  auto checked = simplify_unverified(ssa::Func(f), every_rule(true));
  ASSERT_TRUE(checked.ok()) << checked.error().text();
  EXPECT_EQ(dump(checked->func), dump(seq->func)) << what;
  EXPECT_EQ(stats_text(*checked), stats_text(*seq)) << what;
  EXPECT_EQ(rejected_text(checked->rejected), rejected_text(seq->rejected)) << what;
}

TEST(SsaPassSimplify, ChecksAndPlansBesideGiveTheSequentialResult) {
  for (const auto& [name, j] : kBesideFixtures) expect_beside_as_in_sequence(fixture_func(name, j), name + (" " + std::to_string(j)));
}

TEST(SsaPassSimplify, ListsSharingEntriesGiveTheSequentialResultBeside) {
  // The two equal additions read one operand list, so the rebuild after
  // cse cannot write in place, whether the lists were checked beside or not.
  ssa::Func f = fixture_func("cse", 0);
  std::vector<ssa::Op*> adds;
  for (ssa::Op& op : f.region(f.body).ops)
    if (op.kind == ssa::OpKind::Bin && op.bin_op() == ssa::BinOp::I32Add) adds.push_back(&op);
  ASSERT_EQ(adds.size(), 3u);
  ASSERT_TRUE(std::ranges::equal(f.operands(*adds[0]), f.operands(*adds[1])));
  adds[1]->operands = adds[0]->operands;
  EXPECT_EQ(findings(f), "");
  EXPECT_FALSE(RuleCtx::lists_apart_in(f));
  EXPECT_TRUE(RuleCtx::lists_apart_in(fixture_func("cse", 0)));
  expect_beside_as_in_sequence(f, "shared operands");
  auto side = simplify(ssa::Func(f), every_rule(true), true);
  ASSERT_TRUE(side.ok());
  EXPECT_GE(side->stats[6].second, 1);
  EXPECT_EQ(findings(side->func), "");
}

// The function, returning an undefined value besides what it returns.
ssa::Func returning_undefined(ssa::Func f) {
  ssa::Region& body = f.region(f.body);
  std::vector<ssa::ValueId> vals(f.view(body.term.values).begin(), f.view(body.term.values).end());
  vals.push_back(ssa::ValueId(1 << 20));
  body.term.values = f.add_values(std::span<const ssa::ValueId>(vals));
  return f;
}

TEST(SsaPassSimplify, ChecksBesideFailWithTheFirstFailingCheck) {
  // Each function returns an undefined value besides what it did: handed
  // in as verified, the check after its first changing step fails while
  // the later steps have run ahead (one that no step changes is never
  // checked); handed in unverified, the first check fails before anything
  // runs beside.
  int failed_beside = 0;
  for (const auto& [name, j] : kBesideFixtures) {
    const ssa::Func bad = returning_undefined(fixture_func(name, j));
    for (bool input_verified : {true, false}) {
      auto seq = simplify(ssa::Func(bad), every_rule(false), input_verified);
      auto side = simplify(ssa::Func(bad), every_rule(true), input_verified);
      ASSERT_EQ(side.ok(), seq.ok()) << name << " " << j;
      if (seq.ok()) {
        EXPECT_TRUE(input_verified) << name << " " << j;
        continue;
      }
      EXPECT_EQ(side.error().message, seq.error().message) << name << " " << j;
      EXPECT_EQ(seq.error().message.rfind("verifier failed ", 0), 0u) << seq.error().message;
      if (input_verified) ++failed_beside;
    }
  }
  EXPECT_GE(failed_beside, 5);
}

TEST(SsaPassSimplify, AFunctionVerifiedFirstFailsWithItsFirstFindingBeforeAnyStep) {
  // The undefined value again, now in a function no one verified: whether
  // checked first or beside the steps (which would fail a check of their
  // own later), the outcome is the function's own first finding.
  for (const auto& [name, j] : kBesideFixtures) {
    const ssa::Func bad = returning_undefined(fixture_func(name, j));
    const std::string first = findings(bad).substr(0, findings(bad).find('\n'));
    ASSERT_FALSE(first.empty());
    for (bool beside : {false, true}) {
      auto r = simplify_unverified(ssa::Func(bad), every_rule(beside));
      ASSERT_FALSE(r.ok()) << name << " " << j;
      EXPECT_TRUE(r.error().input_failed) << name << " " << j;
      EXPECT_EQ(r.error().message, first) << name << " " << j;
    }
  }
}

}  // namespace
}  // namespace corvane::ssa_pass
