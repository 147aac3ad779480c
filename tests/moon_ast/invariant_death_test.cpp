// Broken trees and out-of-range table lookups stop the process with exactly
// one "moon_ast: " line on standard error.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "moon_ast/print.h"
#include "tree_builders.h"

namespace corvane::moon_ast {
namespace {

using namespace corvane::moon_ast::testing;

// Runs a table of deliberately broken inputs and checks that each one kills the process with one
// exact message. A row pairs a label and an expected message with a callable, which builds a bad
// tree and prints it or calls a lookup or check function directly. The test body fills the table
// first, then the loop at the end runs each callable inside a death test, so the abort happens in
// a child process and the next row can still run. Nothing broken is built while the table is being
// filled, because the tree builders are called inside the callables.
struct DeathCase {
  // Shown only when a row fails. All rows share one EXPECT_DEATH line, so this text is what tells
  // them apart; keep it distinct.
  const char* what;
  // Every lambda has its own type, and some capture locals while others capture nothing;
  // std::function lets them sit in one vector.
  std::function<void()> run;
  // The full expected text without its final newline, which the loop adds. Being a std::string
  // lets the loop append to it with +.
  std::string message;
};

// The result is cast to void because only the abort during printing matters; if printing returns
// normally, the row fails.
void print_expr(const MExprPtr& e) { (void)e0(e); }
void print_stmt(const MStmt& s) { (void)lines(s, 2); }

// Builds n lane indices that are all 0 except the last, so a row can break one rule at a time. For
// example, lanes(16, 32) has the right count and one bad index, while lanes(15, 0) has only valid
// indices and a wrong count.
std::vector<int32_t> lanes(size_t n, int32_t last) {
  std::vector<int32_t> out(n, 0);
  // Calling back() on an empty vector is undefined, so n == 0 skips this and returns an empty
  // list.
  if (n) out.back() = last;
  return out;
}

TEST(MoonAstInvariantDeathTest, EveryMessage) {
  // In this style the child starts the test binary again and reruns this test up to the chosen
  // death test, instead of continuing from a bare fork. The table must therefore come out the
  // same, in the same order, on every run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A well-formed operand, so that the abort comes from the other part of the tree. The lambdas
  // capture it and m by reference, so both must be declared before the table and outlive the loop.
  const auto x = v("x");
  // Value-initialized and used by the lane load and lane store rows, where the lane index is the
  // part under test: lane 8 against 0..7 and lane 2 against 0..1.
  const MMemArg m{};
  // Expected texts are written out in full, so rewording a message in the printer means editing
  // its rows here. Range rows sit just outside a limit, such as lane 32 or -1 for 0..31. The
  // "reading order" row breaks both operands of an addition and expects only the left one's
  // message, which pins left-to-right checking. In the last row, check_lane_range(5, 4, "op")
  // takes a lane count of 4 and reports the range as 0..3.
  const std::vector<DeathCase> cases = {
      {"one-item tuple", [&] { print_expr(tuple({x})); },
       "moon_ast: a 1-element Tuple is not representable in MoonBit (use the element directly)"},
      {"one-item tuple as an argument", [&] { print_expr(call(v("f"), {tuple({x})})); },
       "moon_ast: a 1-element Tuple is not representable in MoonBit (use the element directly)"},
      {"break as an operand", [&] { print_expr(bin(MBinOp::Add, break_("b1"), x)); },
       "moon_ast: break is only representable in statement position"},
      {"break as a receiver", [&] { print_expr(method_call(break_("b1", x), "m", {})); },
       "moon_ast: break is only representable in statement position"},
      {"break as a field object", [&] { print_expr(field(break_("b1"), "f")); },
       "moon_ast: break is only representable in statement position"},
      {"break as a comparison operand", [&] { print_expr(cmp(MCmpOp::I32Eq, x, break_("b1"))); },
       "moon_ast: break is only representable in statement position"},
      {"continue as an index object", [&] { print_expr(index(continue_("l1"), x)); },
       "moon_ast: continue is only representable in statement position"},
      {"continue as a conversion operand", [&] { print_expr(un(MUnOp::I32WrapI64, continue_("l1"))); },
       "moon_ast: continue is only representable in statement position"},
      {"continue in a plain address addition",
       [&] { print_expr(load(MLoadKind::I32Load, mem(4, true, false), continue_("l1"))); },
       "moon_ast: continue is only representable in statement position"},
      {"shuffle of 15 lanes", [&] { print_expr(shuffle(lanes(15, 0), x, x)); },
       "moon_ast: i8x16.shuffle requires exactly 16 lane indices, got 15"},
      {"shuffle of 17 lanes", [&] { print_expr(shuffle(lanes(17, 0), x, x)); },
       "moon_ast: i8x16.shuffle requires exactly 16 lane indices, got 17"},
      {"shuffle lane 32", [&] { print_expr(shuffle(lanes(16, 32), x, x)); },
       "moon_ast: i8x16.shuffle lane 32 is out of range 0..31"},
      {"shuffle lane -1", [&] { print_expr(shuffle(lanes(16, -1), x, x)); },
       "moon_ast: i8x16.shuffle lane -1 is out of range 0..31"},
      {"extract i64 lane 2", [&] { print_expr(extract_lane(MExtractKind::I64x2, x, 2)); },
       "moon_ast: i64x2_extract_lane lane 2 is out of range 0..1"},
      {"extract i8 lane 16", [&] { print_expr(extract_lane(MExtractKind::I8x16U, x, 16)); },
       "moon_ast: i8x16_extract_lane_u lane 16 is out of range 0..15"},
      {"replace i32 lane 4", [&] { print_expr(replace_lane(MIntShape::I32x4, x, x, 4)); },
       "moon_ast: i32x4.replace_lane lane 4 is out of range 0..3"},
      {"replace i16 lane -1", [&] { print_expr(replace_lane(MIntShape::I16x8, x, x, -1)); },
       "moon_ast: i16x8.replace_lane lane -1 is out of range 0..7"},
      {"float extract lane 2", [&] { print_expr(f_extract_lane(MFloatShape::F64x2, x, 2)); },
       "moon_ast: f64x2.extract_lane lane 2 is out of range 0..1"},
      {"float replace lane 4", [&] { print_expr(f_replace_lane(MFloatShape::F32x4, x, x, 4)); },
       "moon_ast: f32x4.replace_lane lane 4 is out of range 0..3"},
      {"load lane 8 of i16", [&] { print_expr(load_lane(MIntShape::I16x8, m, 8, x, x)); },
       "moon_ast: v128_load16_lane lane 8 is out of range 0..7"},
      {"store lane 2 of i64", [&] { print_expr(store_lane(MIntShape::I64x2, m, 2, x, x)); },
       "moon_ast: v128_store64_lane lane 2 is out of range 0..1"},
      {"negative global read", [&] { print_expr(global_get(-1, MType::int_())); },
       "moon_ast: global index -1 is negative"},
      {"global read of Unit", [&] { print_expr(global_get(0, MType::unit())); },
       "moon_ast: global #0 has unsupported type Unit (expected i32/i64/f32/f64/v128)"},
      {"negative global write", [&] { print_stmt(global_set(-7, MType::int64(), x)); },
       "moon_ast: global index -7 is negative"},
      {"global write of Bool", [&] { print_stmt(global_set(3, MType::bool_(), x)); },
       "moon_ast: global #3 has unsupported type Bool (expected i32/i64/f32/f64/v128)"},
      {"global write of a byte array", [&] { print_stmt(global_set(2, MType::fixed_array_byte(), x)); },
       "moon_ast: global #2 has unsupported type FixedArray[Byte] (expected i32/i64/f32/f64/v128)"},
      {"global read of a tuple", [&] { print_expr(global_get(1, MType::tuple({MType::int_(), MType::int_()}))); },
       "moon_ast: global #1 has unsupported type (Int, Int) (expected i32/i64/f32/f64/v128)"},
      {"broken expression inside a nested body",
       [&] { print_stmt(block("b1", [&] { MStmts s; s.push_back(expr_stmt(tuple({x}))); return s; }())); },
       "moon_ast: a 1-element Tuple is not representable in MoonBit (use the element directly)"},
      {"first broken invariant in reading order",
       [&] { print_expr(bin(MBinOp::Add, global_get(-2, MType::int_()), tuple({x}))); },
       "moon_ast: global index -2 is negative"},
      {"no infix level", [] { (void)bin_prec(MBinOp::F32Min); },
       "moon_ast: this binary op has no infix form (use the call form)"},
      {"no infix text", [] { (void)bin_str(MBinOp::V128Xor); },
       "moon_ast: this binary op has no infix form (use the call form)"},
      {"no infix text for f64.copysign", [] { (void)bin_str(MBinOp::F64Copysign); },
       "moon_ast: this binary op has no infix form (use the call form)"},
      {"not a vector binary op", [] { (void)simd_bin_api(MBinOp::I8x16Swizzle); },
       "moon_ast: not a v128 integer binary op"},
      {"not a vector unary op", [] { (void)simd_un_api(MUnOp::V128Not); },
       "moon_ast: not a v128 integer unary op"},
      {"checked method of v128.load", [] { (void)mem_load_method(MLoadKind::V128Load); },
       "moon_ast: v128.load must be rendered as @simd.v128_load, not a rt.mem method"},
      {"checked method of a vector load", [] { (void)mem_load_method(MLoadKind::V128Load8x8S); },
       "moon_ast: simd load must be rendered as @simd.v128_load*, not a rt.mem method"},
      {"unchecked method of v128.load", [] { (void)mem_load_method_unchecked(MLoadKind::V128Load); },
       "moon_ast: SIMD load has no scalar unchecked method (expects @simd path)"},
      {"unchecked method of a vector load", [] { (void)mem_load_method_unchecked(MLoadKind::V128Load64Zero); },
       "moon_ast: SIMD load has no scalar unchecked method (expects @simd path)"},
      {"vector-load table of a scalar kind", [] { (void)mem_simd_load_info(MLoadKind::I64Load32U); },
       "moon_ast: not a SIMD S3b load kind"},
      {"vector-load table of v128.load", [] { (void)mem_simd_load_info(MLoadKind::V128Load); },
       "moon_ast: not a SIMD S3b load kind"},
      {"checked method of v128.store", [] { (void)mem_store_method(MStoreKind::V128Store); },
       "moon_ast: v128.store must be rendered as @simd.v128_store, not a rt.mem method"},
      {"unchecked method of v128.store", [] { (void)mem_store_method_unchecked(MStoreKind::V128Store); },
       "moon_ast: v128.store has no scalar unchecked method (expects @simd path)"},
      {"lane check", [] { check_lane_range(5, 4, "op"); }, "moon_ast: op lane 5 is out of range 0..3"},
  };
  for (const DeathCase& c : cases) {
    // Eq compares the child's whole standard error, whereas a plain string would be treated as a
    // regular expression to find somewhere in it. A second message, extra logging or a missing
    // newline therefore fails the row. The child must also end with a signal or a nonzero exit
    // code. EXPECT rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_DEATH(c.run(), ::testing::Eq(c.message + "\n")) << c.what;
  }
}

}  // namespace
}  // namespace corvane::moon_ast
