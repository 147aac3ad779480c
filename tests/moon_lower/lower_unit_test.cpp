// Lowering failures on hand-made functions (faults valid WebAssembly cannot
// produce), the rejection order and the rewrite's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lower_fixture.h"
#include "moon_backend/lower.h"
#include "ssa/ssa_func_maker.h"

namespace corvane::moon_backend {
namespace {

namespace ma = moon_ast;
using ssa::BinOp;
using ssa::Lit;
using ssa::SType;
using ssa::testing::FuncMaker;

// Checks the lowering from three sides: errors on hand-built SSA, the rewrites on hand-built
// expression trees, and the counters on a real fixture function. The error tests either lower a
// whole function through this helper, which returns "lowered" on success so that one string
// comparison covers both outcomes, or call a single emit step on a context from make_ctx. The
// rewrite tests compare nodes for identity or compare printed text.
std::string lower_message(ssa::Func func) {
  auto r = lower_func_with_opts("f_0", {}, std::move(func), LowerOptions{});
  return r ? std::string("lowered") : r.error().message;
}

// Prints at indent 0, so expected texts start in the first column.
std::string stmts_text(const ma::MStmts& stmts) {
  support::StrBuilder sb;
  for (const ma::MStmt& s : stmts) ma::stmt_lines(sb, s, 0);
  return sb.str();
}

TEST(MoonLowerErrors, ValueUsedBeforeItsDefinition) {
  FuncMaker m({SType::I32}, {SType::I32});
  const auto sum = m.val(SType::I32);
  const auto later = m.val(SType::I32);
  // The addition reads later, which the next statement defines. The parameter is v_0, sum v_1 and
  // later v_2, so the message has to name the operand and its place, not the result.
  m.bin(m.body(), 0, BinOp::I32Add, later, m.param(0), sum);
  m.konst(m.body(), 1, Lit::i32(5), later);
  m.ret(m.body(), {sum});
  EXPECT_EQ(lower_message(m.f), "invalid SSA: value v_2 is used before its definition (bin lhs) in f_0");
}

TEST(MoonLowerErrors, ValueDefinedTwice) {
  FuncMaker m({}, {SType::I32});
  const auto v = m.val(SType::I32);
  m.konst(m.body(), 0, Lit::i32(1), v);
  m.konst(m.body(), 1, Lit::i32(2), v);
  m.ret(m.body(), {v});
  EXPECT_EQ(lower_message(m.f), "invalid SSA: value v_0 is defined more than once in f_0");
}

TEST(MoonLowerErrors, BindingAParameterNamesItAsValue) {
  FuncMaker m({SType::I32}, {});
  m.ret(m.body(), {});
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  // No full lowering runs here, so the parameter is marked as defined by hand; that mark is what
  // makes the emit_let below a second definition.
  ctx->defined[0] = true;
  ma::MStmts out;
  auto r = emit_let(*ctx, out, ssa::ValueId(0), ma::lit_int(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid SSA: value v_0 is defined more than once in f");
  // A refused binding must not leave a half-written statement behind.
  EXPECT_TRUE(out.empty());
}

TEST(MoonLowerErrors, BrTableWithoutTargets) {
  FuncMaker m({SType::I32}, {});
  m.ret(m.body(), {});
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  // With the selector marked as defined, the empty target list is the only thing left to complain
  // about.
  ctx->defined[0] = true;
  ma::MStmts out;
  auto r = emit_br_table(*ctx, {}, ssa::ValueId(0), {}, {}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "br_table requires at least one target (in f)");
  auto b = emit_branch(*ctx, {}, ssa::BranchTarget::to_label(ssa::Label(4)), {}, out);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid SSA: label L4 is not visible during lowering in f");
}

TEST(MoonLowerRejections, ShorterReasonsFirst) {
  // The lengths are 13, 11 and 10, so the expected order is the reverse of this one. Plain
  // alphabetical order would put "addr:atomic" first.
  std::vector<std::pair<std::string, int32_t>> r = {{"addr:unproven", 1}, {"addr:atomic", 2}, {"bce:atomic", 3}};
  std::sort(r.begin(), r.end(), lower_merge_rejected);
  EXPECT_EQ(r[0].first, "bce:atomic");
  EXPECT_EQ(r[1].first, "addr:atomic");
  EXPECT_EQ(r[2].first, "addr:unproven");
}

TEST(MoonLowerRewrite, OnlyTheOutermostB2iTestIsUnwrapped) {
  auto b2i = [](ma::MExprPtr e) { return ma::call(ma::var("@rt.b2i"), {std::move(e)}); };
  const auto x = ma::cmp(ma::MCmpOp::I32LtS, ma::var("a"), ma::var("b"));
  const auto unwrapped = unwrap_b2i_cond(ma::bin(ma::MBinOp::Ne, b2i(x), ma::lit_int(0)));
  // The result is the comparison node itself, not a copy of it.
  EXPECT_EQ(unwrapped, x);
  // Each tree differs from the matched shape in one place: the literal is 1, the zero is an Int64,
  // or the callee is not @rt.b2i. All must come back as the same node.
  for (const auto& kept : {ma::bin(ma::MBinOp::Ne, b2i(x), ma::lit_int(1)),
                           ma::bin(ma::MBinOp::Ne, b2i(x), ma::lit_int64(0)),
                           ma::bin(ma::MBinOp::Ne, ma::call(ma::var("@rt.other"), {x}), ma::lit_int(0))})
    EXPECT_EQ(unwrap_b2i_cond(kept), kept);
}

TEST(MoonLowerRewrite, IfExpressionsDeepInsideAreUnwrappedAndTheRestIsShared) {
  auto b2i = [](ma::MExprPtr e) { return ma::call(ma::var("@rt.b2i"), {std::move(e)}); };
  const auto x = ma::cmp(ma::MCmpOp::I32LtS, ma::var("a"), ma::var("b"));
  const auto sel = ma::if_expr(ma::bin(ma::MBinOp::Ne, b2i(x), ma::lit_int(0)), ma::var("a"), ma::var("b"));
  const auto plain = ma::bin(ma::MBinOp::Add, ma::var("c"), ma::lit_int(1));
  // The if expression sits below a call, a unary operator and a tuple, so the rewrite has to
  // descend through all three. The node plain is used twice, once beside the if expression and
  // once as an argument of its own.
  const auto in = ma::call(ma::var("f"), {plain, ma::un(ma::MUnOp::I32Clz, ma::tuple({plain, sel}))});
  const auto out = rewrite_b2i_expr(in);
  EXPECT_EQ(ma::expr_str(out, 0, false), "f(c + 1, @rt.i32_clz((c + 1, if a < b { a } else { b })))");
  // The argument without an if expression is the same node, and a tree
  // without any comes back as it is.
  EXPECT_EQ(out->as<ma::ex::Call>()->args[0], plain);
  EXPECT_EQ(rewrite_b2i_expr(plain), plain);
}

TEST(MoonLowerRewrite, UnknownMinimumMemoryKeepsTheNegativeLimitGuard) {
  RewriteCtx rctx;
  rctx.has_spans = true;
  ma::MStmts in;
  in.push_back(ma::let_("v_1", ma::load(ma::MLoadKind::V128Load, ma::MMemArg{0, 16, false, false},
                                          ma::bin(ma::MBinOp::Add, ma::var("p_0"), ma::lit_int(4)))));
  // The limit is 32 because the offset of 16 and the 16 bytes of a v128 are both taken off the
  // memory length. With a length of 65536 the limit is 65504, and a load there ends exactly at the
  // last byte. With a length of 20 it would be -12, which as an unsigned number is huge and would
  // let nearly every address pass; the test for a negative limit stops that first.
  EXPECT_EQ(stmts_text(rewrite_stmts(rctx, in)),
            "let _cvn_a_0 = p_0 + 4\n"
            "let _cvn_lim_0 = _cvn_mem_len - 32\n"
            "if _cvn_lim_0 < 0 {\n  abort(\"wasm trap: out of bounds memory access\")\n} else {\n}\n"
            "if _cvn_a_0.reinterpret_as_uint() > _cvn_lim_0.reinterpret_as_uint() {\n"
            "  abort(\"wasm trap: out of bounds memory access\")\n} else {\n}\n"
            "let v_1 = @simd.v128_load(_cvn_mem_data, _cvn_a_0 + 16)\n");
  // A known minimum of one page covers the span, and the offset beyond the
  // limit keeps the runtime check.
  RewriteCtx known = rctx;
  // Restarts the numbering of the generated names, whatever the first rewrite left in the copied
  // context.
  known.counter = 0;
  known.min_mem_bytes = 65536;
  // This access ends at offset 0x7FFEFFF1 + 16 = 0x7FFF0001, one byte past 32767 pages of 65536
  // bytes. The first load ends its span at 32, well within the known page, so its limit cannot be
  // negative.
  in.push_back(ma::let_("v_2", ma::load(ma::MLoadKind::V128Load, ma::MMemArg{0, 0x7FFEFFF1, false, false},
                                          ma::var("p_0"))));
  const std::string text = stmts_text(rewrite_stmts(known, in));
  EXPECT_EQ(text.find("< 0"), std::string::npos) << text;
  EXPECT_NE(text.find("check_v128"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::moon_backend

namespace corvane::moon_backend {
namespace {

// Counters: calls by kind, and the plans' counts and merged rejections.
TEST(MoonLowerStats, CallsAndPlanCounters) {
  std::string error;
  auto m = testing::load_module(std::filesystem::path(CORVANE_FIXTURE_DIR) / "moon_lower" / "lower.wasm", &error);
  ASSERT_TRUE(m) << error;
  auto func = testing::build_func(*m, 4, &error);
  ASSERT_TRUE(func) << error;
  LowerOptions opts = testing::chunk_options(*m);
  opts.addr = opts.bce = opts.licm = opts.expr = opts.store_elim = true;
  auto r = lower_func_with_opts("f_5", {}, std::move(*func), opts);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->stats.direct_calls, 1);  // $add in the same chunk
  EXPECT_EQ(r->stats.table_calls, 1);   // the import; call_indirect counts as neither
  // A sorting comparator is false for equal entries, so this checks the order of neighbours and
  // also that no entry is repeated. A list of fewer than two entries passes without a check.
  for (size_t i = 1; i < r->stats.rejected.size(); ++i)
    EXPECT_TRUE(lower_merge_rejected(r->stats.rejected[i - 1], r->stats.rejected[i]));
  for (const auto& [reason, count] : r->stats.rejected) EXPECT_GT(count, 0) << reason;
  // Only the sum is tested, so it is enough that either of the two plans counts an access.
  EXPECT_GE(r->stats.mem_addr_count + r->stats.mem_bce_count, 1);
}

}  // namespace
}  // namespace corvane::moon_backend
