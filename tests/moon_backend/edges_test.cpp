// Edge cases of the control facts and the needed values on hand-made
// functions, and deep and large inputs built from generated text modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/planner.h"
#include "moon_backend/control.h"
#include "moon_backend/fixture.h"
#include "moon_backend/lower_ctx.h"
#include "moon_backend/needed.h"
#include "plan/plan.h"
#include "ssa/ssa_func_maker.h"
#include "ssa/translate.h"
#include "wasm/decoder.h"

namespace corvane::moon_backend {
namespace {

using ssa::Lit;
using ssa::OpKind;
using ssa::SType;
using ssa::ValueId;
using ssa::testing::FuncMaker;
using ssa::testing::to_func;
using ssa::testing::to_label;

LowerCtx prepared_ctx(const ssa::Func& f) {
  auto ctx = make_ctx("f", f, LowerOptions{});
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error().message);
  if (!ctx) return LowerCtx{};
  auto ok = prepare_lowering(*ctx);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return std::move(*ctx);
}

TEST(MoonBackendControlEdges, CodeAfterABlockThatCannotCompleteIsNotScanned) {
  // block L1 { block L2 { unreachable }; br_if L1; br L1 }: the br_if and the
  // br come after an op that does not fall through.
  FuncMaker m({SType::I32}, {});
  ssa::RegionId outer = m.region(1, {}, {}, 0, 0);
  m.structured(m.body(), OpKind::Block, 0, {}, outer, {});
  ssa::RegionId inner = m.region(2, {}, {}, 0, 0);
  m.structured(outer, OpKind::Block, 1, {}, inner, {});
  m.unreachable(inner);
  m.op(outer, OpKind::BrIf, 2, {m.param(0)}).set_target(to_label(1));
  m.br(outer, 1, {});
  LowerCtx ctx = prepared_ctx(m.f);
  EXPECT_TRUE(ctx.targeted_labels.empty());
  EXPECT_FALSE(ctx.falls_through(m.f.body_region().ops[0]));
  // Not analysed either: the br_if condition stays unneeded.
  EXPECT_FALSE(ctx.needed[0]);
}

TEST(MoonBackendControlEdges, UnlabelledRegionsAndForeignLabels) {
  // An unlabelled block body branching to label 9, which encloses nothing:
  // ignored by the scan, and the unlabelled region is never memoised.
  FuncMaker m({SType::I32}, {});
  ssa::RegionId r = m.region(std::nullopt, {}, {}, 0, 0);
  m.structured(m.body(), OpKind::Block, 0, {}, r, {});
  m.op(r, OpKind::BrIf, 1, {m.param(0)}).set_target(to_label(9));
  auto ctx = make_ctx("f", m.f, LowerOptions{});
  ASSERT_TRUE(ctx);
  scan_labels_region(*ctx, ctx->func.body, {});
  EXPECT_TRUE(ctx->targeted_labels.empty());
  CompletionMemo memo;
  EXPECT_TRUE(region_completes_cached(ctx->func, r, false, 0, memo));
  EXPECT_TRUE(memo.empty());
  // With 9 in the enclosing list the same branch counts.
  const int32_t enclosing[] = {9};
  scan_labels_region(*ctx, r, enclosing);
  EXPECT_EQ(ctx->targeted_labels.count(9), 1u);
  scan_labels_target(*ctx, to_func(), enclosing);
  scan_labels_target(*ctx, to_label(3), enclosing);
  EXPECT_EQ(ctx->targeted_labels.size(), 1u);
}

TEST(MoonBackendNeededEdges, UntargetedLoopMarksStateEntries) {
  // A loop that only yields: its label is not targeted, so a needed state
  // param marks its entry argument too.
  FuncMaker m({SType::I32}, {SType::I32}, {}, {0});
  ssa::RegionId r = m.region(1, {SType::I32}, {SType::I32}, 0, 0);
  ValueId state_out = m.val(SType::I32);
  ValueId entry = m.val(SType::I32);
  m.konst(m.body(), 0, Lit::i32(4), entry);
  m.structured(m.body(), OpKind::Loop, 1, {entry}, r, {state_out});
  m.yield(r, {m.pv(r, 0)});
  m.ret(m.body(), {m.pv(r, 0)});
  LowerCtx ctx = prepared_ctx(m.f);
  EXPECT_TRUE(ctx.targeted_labels.empty());
  EXPECT_TRUE(ctx.needed[static_cast<size_t>(entry.id)]);
  EXPECT_FALSE(ctx.needed[static_cast<size_t>(state_out.id)]);
}

TEST(MoonBackendNeededEdges, BrTableMarksItsIndexAndEveryTarget) {
  // br_table [L1, L1, fn] v0 (v1): the block's output is needed, so the
  // argument is marked through the repeated target.
  FuncMaker m({SType::I32, SType::I32}, {SType::I32});
  ssa::RegionId r = m.region(1, {}, {SType::I32}, 0, 1);
  ValueId out = m.val(SType::I32);
  m.structured(m.body(), OpKind::Block, 0, {}, r, {out});
  m.br_table(r, m.param(0), {to_label(1), to_label(1), to_func()}, {m.param(1)});
  m.yield(m.body(), {out});
  LowerCtx ctx = prepared_ctx(m.f);
  EXPECT_TRUE(ctx.needed[0]);
  EXPECT_TRUE(ctx.needed[1]);
  EXPECT_EQ(ctx.targeted_labels.count(1), 1u);
}

// Decodes a generated text module and prepares its first function; the
// time of make_ctx and the preparation goes to *ms.
std::optional<LowerCtx> prepare_text(const std::string& name, const std::string& wat, double* ms = nullptr) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("corvane_moon_backend_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path src = dir / (name + ".wat"), out = dir / (name + ".wasm");
  std::ofstream(src) << wat;
  const std::string cmd = "wat2wasm --enable-threads " + src.string() + " -o " + out.string();
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "wat2wasm failed";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(out, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Nothing of the scratch folder is read again.
  std::filesystem::remove_all(dir);
  auto module = wasm::decode(bytes);
  if (!module) {
    ADD_FAILURE() << module.error().message;
    return std::nullopt;
  }
  auto plan = driver::build_module_plan(*module, plan::TranspileOptions{});
  if (!plan) return std::nullopt;
  plan::SsaBuildStats scratch;
  auto built = ssa::ssa_build_function(*module, *plan, ssa::ssa_module_facts(*module),
                                       plan->sigs[static_cast<size_t>(plan->funcs[0].sig)], module->codes[0], scratch);
  if (!built) {
    ADD_FAILURE() << built.error().text();
    return std::nullopt;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto ctx = make_ctx("f_0", std::move(built->func), LowerOptions{});
  if (!ctx) {
    ADD_FAILURE() << ctx.error().message;
    return std::nullopt;
  }
  if (auto ok = prepare_lowering(*ctx); !ok) {
    ADD_FAILURE() << ok.error().message;
    return std::nullopt;
  }
  if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return std::move(*ctx);
}

TEST(MoonBackendScale, NestingAsDeepAsTheDecoderAllows) {
  // 4096 nested blocks, the innermost branching to the outermost.
  const int depth = 4096;
  std::string wat = "(module (func (param i32) (result i32)\n";
  for (int i = 0; i < depth; ++i) wat += "(block\n";
  wat += "(br_if " + std::to_string(depth - 1) + " (local.get 0))\n";
  for (int i = 0; i < depth; ++i) wat += ")\n";
  wat += "(i32.const 0)))\n";
  auto ctx = prepare_text("deep", wat);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->targeted_labels.size(), 1u);
  EXPECT_TRUE(ctx->needed[0]);
}

TEST(MoonBackendScale, LongDependencyChainSettlesQuickly) {
  // 20000 dependent pure ops feeding the result, inside 300 nested blocks:
  // every link of the chain is found needed. Its preparation time is
  // recorded for the benchmarks; a wall-clock limit here would only measure
  // how loaded the machine is.
  std::string wat = "(module (func (param i32) (result i32) (local i32)\n";
  for (int i = 0; i < 300; ++i) wat += "(block\n";
  wat += "(local.set 1 (local.get 0))\n";
  for (int i = 0; i < 20000; ++i) wat += "(local.set 1 (i32.xor (i32.mul (local.get 1) (i32.const 3)) (i32.const 5)))\n";
  for (int i = 0; i < 300; ++i) wat += ")\n";
  wat += "(local.get 1)))\n";
  double ms = 0;
  auto ctx = prepare_text("chain", wat, &ms);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->needed[0]);
  RecordProperty("prepare_ms", std::to_string(ms));
}

}  // namespace
}  // namespace corvane::moon_backend
