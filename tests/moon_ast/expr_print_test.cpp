// Expression printing of hand-built trees: precedence and parentheses,
// literal forms, operator, call and vector forms, memory accesses and
// globals. Each table row is one tree and its exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moon_ast/print.h"
#include "tree_builders.h"

namespace corvane::moon_ast {
namespace {

using namespace corvane::moon_ast::testing;

// One row of a table: ctx and right are handed to expr_str as they stand, and want must match its
// result character for character. A higher ctx asks for tighter binding, so a == b is bare at 0
// and becomes (a == b) at 8. The rows in this file pass false for right; the rule for right-hand
// operands is reached through nested trees such as a - (b - c).
struct Case {
  const char* what;
  MExprPtr expr;
  int32_t ctx;
  bool right;
  std::string want;
};

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it, and the what text
// names the row that failed. Each expr is dereferenced without a check, so a row must hold a real
// tree.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(expr_str(*c.expr, c.ctx, c.right), c.want) << c.what;
  }
}

// Parentheses come from comparing the levels pinned in OperatorTables, where | is 1 and * is 7. A
// child of lower level than its parent is wrapped, and a child of equal level is wrapped only on
// the right, so a - b - c stays bare while a - (b - c) does not. Shifts are level 5 and + is level
// 6, which is why a shift inside a sum needs parentheses: a + (b << c).
TEST(MoonAstExprPrint, PrecedenceAndParentheses) {
  const auto a = v("a"), b = v("b"), c = v("c"), d = v("d"), x = v("x");
  // This one sum sits under many parents, which shows that the parent decides about the
  // parentheses: (a + b) * c, but a + b != c.
  const auto add = bin(MBinOp::Add, a, b);
  // Several forms do not follow the plain level rule. Comparison and eqz nodes wrap a sum even
  // where its level would let it stand bare, as in (a + b) < c. A negative literal is wrapped as
  // an operand but bare at context 0. Float arithmetic brings its own parentheses, so a parent
  // adds no second pair. The unsigned shift casts to unsigned and back and masks its count with 31
  // or 63; for the 64-bit one the count is first turned into an Int, giving (3L).to_int() & 63.
  run_cases({
      {"right operand of equal level", bin(MBinOp::Sub, a, bin(MBinOp::Sub, b, c)), 0, false, "a - (b - c)"},
      {"left-associative chain", bin(MBinOp::Sub, bin(MBinOp::Sub, a, b), c), 0, false, "a - b - c"},
      {"lower level under higher", bin(MBinOp::Mul, add, c), 0, false, "(a + b) * c"},
      {"higher level under lower", bin(MBinOp::Add, a, bin(MBinOp::Mul, b, c)), 0, false, "a + b * c"},
      {"bitwise levels", bin(MBinOp::Or, bin(MBinOp::Xor, a, b), bin(MBinOp::And, c, d)), 0, false,
       "a ^ b | c & d"},
      {"and under xor", bin(MBinOp::And, bin(MBinOp::Xor, a, b), c), 0, false, "(a ^ b) & c"},
      {"shift under add", bin(MBinOp::Add, a, bin(MBinOp::Shl, b, c)), 0, false, "a + (b << c)"},
      {"shift chain", bin(MBinOp::Shr, bin(MBinOp::Shl, a, b), c), 0, false, "a << b >> c"},
      {"div and rem share a level", bin(MBinOp::Div, a, bin(MBinOp::Rem, b, c)), 0, false, "a / (b % c)"},
      {"ne of sums", bin(MBinOp::Ne, add, c), 0, false, "a + b != c"},
      {"negative literal operand", bin(MBinOp::Add, x, i32(-4)), 0, false, "x + (-4)"},
      {"negative literal alone", i32(-4), 0, false, "-4"},
      {"negative Int64 as comparison operand", cmp(MCmpOp::I64LtS, i64(-4), x), 0, false, "(-4L) < x"},
      {"negative literal as left operand", bin(MBinOp::Mul, i32(-2), x), 0, false, "(-2) * x"},
      {"signed comparison of a sum", cmp(MCmpOp::I32LtS, add, c), 0, false, "(a + b) < c"},
      {"unsigned i32 comparison", cmp(MCmpOp::I32LtU, add, c), 0, false,
       "(a + b).reinterpret_as_uint() < c.reinterpret_as_uint()"},
      {"unsigned comparison of a literal", cmp(MCmpOp::I32GeU, i32(5), x), 0, false,
       "(5).reinterpret_as_uint() >= x.reinterpret_as_uint()"},
      {"unsigned i64 comparison", cmp(MCmpOp::I64GtU, a, i64(-1)), 0, false,
       "a.reinterpret_as_uint64() > (-1L).reinterpret_as_uint64()"},
      {"unsigned i64 le", cmp(MCmpOp::I64LeU, a, b), 0, false,
       "a.reinterpret_as_uint64() <= b.reinterpret_as_uint64()"},
      {"comparison in context 8", cmp(MCmpOp::I32Eq, a, b), 8, false, "(a == b)"},
      {"comparison as right operand of ne", bin(MBinOp::Ne, a, cmp(MCmpOp::I32Eq, b, c)), 0, false,
       "a != (b == c)"},
      {"eqz of a sum", un(MUnOp::I32Eqz, add), 0, false, "(a + b) == 0"},
      {"eqz as left operand of ne", bin(MBinOp::Ne, un(MUnOp::I32Eqz, add), i32(0)), 0, false,
       "(a + b) == 0 != 0"},
      {"eqz as right operand of ne", bin(MBinOp::Ne, a, un(MUnOp::I64Eqz, b)), 0, false, "a != (b == 0L)"},
      {"float add at context 0", bin(MBinOp::F32Add, a, b), 0, false, "(a + b)"},
      {"float arithmetic nests in its own parentheses",
       bin(MBinOp::F64Mul, bin(MBinOp::F64Sub, a, b), bin(MBinOp::F64Div, c, d)), 0, false,
       "((a - b) * (c / d))"},
      {"float operand of an integer operator", bin(MBinOp::Add, bin(MBinOp::F32Mul, a, b), c), 0, false,
       "(a * b) + c"},
      {"shr_u i32", bin(MBinOp::I32ShrU, a, bin(MBinOp::Add, b, i32(1))), 0, false,
       "(a.reinterpret_as_uint() >> ((b + 1) & 31)).reinterpret_as_int()"},
      {"shr_u i32 of a literal", bin(MBinOp::I32ShrU, i32(-8), b), 0, false,
       "((-8).reinterpret_as_uint() >> (b & 31)).reinterpret_as_int()"},
      {"shr_u i64", bin(MBinOp::I64ShrU, bin(MBinOp::Xor, a, b), i64(3)), 0, false,
       "((a ^ b).reinterpret_as_uint64() >> ((3L).to_int() & 63)).reinterpret_as_int64()"},
      {"shr_u as operand", bin(MBinOp::Add, bin(MBinOp::I32ShrU, a, b), c), 0, false,
       "(a.reinterpret_as_uint() >> (b & 31)).reinterpret_as_int() + c"},
      {"receiver of a conversion", un(MUnOp::I32WrapI64, add), 0, false, "(a + b).to_int()"},
      {"receiver of a negative literal", un(MUnOp::I64ExtendI32S, i32(-5)), 0, false, "(-5).to_int64()"},
      {"receiver of a non-negative literal", un(MUnOp::I64ExtendI32S, i32(5)), 0, false, "(5).to_int64()"},
      {"if expression as call argument", call(v("f_1"), {if_expr(a, b, c)}), 0, false,
       "f_1(if a { b } else { c })"},
      {"if expression as left operand", bin(MBinOp::Add, if_expr(a, b, c), i32(1)), 0, false,
       "(if a { b } else { c }) + 1"},
      {"if expression at context 0", if_expr(cmp(MCmpOp::I32Ne, a, i32(0)), bin(MBinOp::Add, b, c), i32(-1)),
       0, false, "if a != 0 { b + c } else { -1 }"},
  });
}

// Floats and doubles are printed through their bit pattern and not as decimal text, so nothing is
// rounded and a NaN payload survives: 1.0 is Float::reinterpret_from_int(1065353216). Doubles do
// the same with an Int64 literal. Negative integers, including both minimum values, are written
// directly at context 0 and gain parentheses as soon as the context is 1.
TEST(MoonAstExprPrint, Literals) {
  run_cases({
      {"int zero", i32(0), 0, false, "0"},
      {"int min", i32(INT32_MIN), 0, false, "-2147483648"},
      {"int64", i64(5), 0, false, "5L"},
      {"negative int64", i64(-5), 0, false, "-5L"},
      {"int64 min", i64(INT64_MIN), 0, false, "-9223372036854775808L"},
      {"negative int64 in context 1", i64(-5), 1, false, "(-5L)"},
      {"unit", lit_unit(), 0, false, "()"},
      {"float 1.0", lit_float_bits(1065353216), 0, false, "Float::reinterpret_from_int(1065353216)"},
      {"float -1.0", lit_float_bits(-1082130432), 0, false, "Float::reinterpret_from_int(-1082130432)"},
      {"float NaN payload", lit_float_bits(2143289344), 8, false, "Float::reinterpret_from_int(2143289344)"},
      {"double 1.0", lit_double_bits(4607182418800017408LL), 0, false,
       "(4607182418800017408L).reinterpret_as_double()"},
      {"double -1.0 as operand", cmp(MCmpOp::F64Lt, lit_double_bits(-4616189618054758400LL), v("x")), 0, false,
       "(-4616189618054758400L).reinterpret_as_double() < x"},
      {"v128", lit_v128(0x0000000200000001LL, 0x0000000400000003LL), 0, false,
       "@simd.i32x4_const(0x00000001, 0x00000002, 0x00000003, 0x00000004)"},
      {"v128 all ones low", lit_v128(-1, 0), 8, false,
       "@simd.i32x4_const(0xffffffff, 0xffffffff, 0x00000000, 0x00000000)"},
      {"v128 mixed digits", lit_v128(0x0123456789abcdefLL, static_cast<int64_t>(0xfedcba9876543210ULL)), 0, false,
       "@simd.i32x4_const(0x89abcdef, 0x01234567, 0x76543210, 0xfedcba98)"},
      {"string with the five escapes", lit_string("a\"b\\c\nd\re\tf"), 0, false, "\"a\\\"b\\\\c\\nd\\re\\tf\""},
      {"string with other controls", lit_string(std::string("\x0c|\x1b|\x7f|", 6) + std::string(1, '\0')), 0,
       false, "\"\\u{c}|\\u{1b}|\\u{7f}|\\u{0}\""},
      {"string with C1 controls", lit_string("\xc2\x80|\xc2\x85|\xc2\x9f"), 0, false,
       "\"\\u{80}|\\u{85}|\\u{9f}\""},
      {"string with printable non-ASCII", lit_string("\xc2\xa0\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"), 0, false,
       "\"\xc2\xa0\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      {"abort", abort_(lit_string("wasm trap: unreachable")), 0, false, "abort(\"wasm trap: unreachable\")"},
  });
}

// A callee that is not a plain variable is wrapped before its argument list, while arguments and
// tuple members print at context 0 and need no parentheses of their own. Labels get a trailing ~
// in both break and continue. An empty tuple prints as (), the same text as the unit literal. A
// method call leaves the literal 5 bare, as in 5.m(), although the built-in conversions print
// (5).to_int64().
TEST(MoonAstExprPrint, CallsFieldsAndControl) {
  const auto a = v("a"), b = v("b");
  // Field access and indexing chain without parentheses, giving rt.fn_sig_2[v_7], but the whole
  // lookup is wrapped once it is called: (rt.fn_sig_2[v_7])(rt, a).
  const auto table = index(field(v("rt"), "fn_sig_2"), v("v_7"));
  run_cases({
      {"variable callee", call(v("f_3"), {v("rt"), a, b}), 0, false, "f_3(rt, a, b)"},
      {"no arguments", call(v("@rt.b2i"), {}), 0, false, "@rt.b2i()"},
      {"call through a table", call(table, {v("rt"), a}), 0, false, "(rt.fn_sig_2[v_7])(rt, a)"},
      {"call of a sum callee", call(bin(MBinOp::Add, a, b), {}), 0, false, "(a + b)()"},
      {"method call", method_call(v("rt.mem"), "size", {}), 0, false, "rt.mem.size()"},
      {"method call on an operator form", method_call(bin(MBinOp::Add, a, b), "grow", {i32(1), i32(-2)}), 0,
       false, "(a + b).grow(1, -2)"},
      {"method call on a literal", method_call(i32(5), "m", {}), 0, false, "5.m()"},
      {"method call on a negative literal", method_call(i32(-5), "m", {}), 0, false, "(-5).m()"},
      {"empty tuple", tuple({}), 0, false, "()"},
      {"pair", tuple({a, bin(MBinOp::Add, a, b)}), 0, false, "(a, a + b)"},
      {"field of an index", field(index(v("t"), i32(1)), "x"), 0, false, "t[1].x"},
      {"index of a sum", index(v("t"), bin(MBinOp::Add, a, i32(-1))), 0, false, "t[a + (-1)]"},
      {"field of a sum", field(bin(MBinOp::Add, a, b), "f"), 0, false, "(a + b).f"},
      {"break", break_("b3"), 0, false, "break b3~"},
      {"break with a value", break_("b3", bin(MBinOp::Add, a, b)), 0, false, "break b3~ a + b"},
      {"continue", continue_("l2"), 0, false, "continue l2~"},
      {"break as a call argument", call(v("f"), {break_("b1")}), 0, false, "f(break b1~)"},
      {"break in an arm", if_expr(a, break_("b1"), continue_("l1")), 0, false,
       "if a { break b1~ } else { continue l1~ }"},
  });
}

// Some single-precision operators borrow the double-precision helper: ceil, floor and trunc widen
// the operand, call the f64 function and narrow the result, and the float-to-integer truncations
// widen and then call the f64 version. Widening is exact, since a double can represent any float
// value, so the integer result is not changed by the detour.
TEST(MoonAstExprPrint, EveryUnaryOperator) {
  // Rows are in enumerator order, because the loop below turns the row index back into the
  // operator. Row 3, for example, is I32Eqz and must read x == 0. Adding an operator in the middle
  // of the enum means adding its row at the same place, or the rows after it are compared with the
  // wrong operator.
  const std::vector<std::string> want = {
      "@rt.i32_clz(x)",
      "@rt.i32_ctz(x)",
      "@rt.i32_popcnt(x)",
      "x == 0",
      "@rt.i64_clz(x)",
      "@rt.i64_ctz(x)",
      "@rt.i64_popcnt(x)",
      "x == 0L",
      "x.to_int()",
      "@rt.i32_extend8_s(x)",
      "@rt.i32_extend16_s(x)",
      "@rt.i64_extend8_s(x)",
      "@rt.i64_extend16_s(x)",
      "@rt.i64_extend32_s(x)",
      "x.to_int64()",
      "x.reinterpret_as_uint().to_uint64().reinterpret_as_int64()",
      "@rt.f32_abs(x)",
      "@rt.f32_neg(x)",
      "Float::from_double(@rt.f64_ceil(x.to_double()))",
      "Float::from_double(@rt.f64_floor(x.to_double()))",
      "Float::from_double(@rt.f64_trunc(x.to_double()))",
      "@rt.f32_nearest(x)",
      "x.sqrt()",
      "@rt.f64_abs(x)",
      "@rt.f64_neg(x)",
      "@rt.f64_ceil(x)",
      "@rt.f64_floor(x)",
      "@rt.f64_trunc(x)",
      "@rt.f64_nearest(x)",
      "x.sqrt()",
      "Float::from_int(x)",
      "@rt.f32_convert_i32_u(x)",
      "@rt.f32_convert_i64_s(x)",
      "@rt.f32_convert_i64_u(x)",
      "x.to_double()",
      "@rt.f64_convert_i32_u(x)",
      "x.to_double()",
      "@rt.f64_convert_i64_u(x)",
      "@rt.i32_trunc_f64_s(x.to_double())",
      "@rt.i32_trunc_f64_u(x.to_double())",
      "@rt.i32_trunc_f64_s(x)",
      "@rt.i32_trunc_f64_u(x)",
      "@rt.i64_trunc_f64_s(x.to_double())",
      "@rt.i64_trunc_f64_u(x.to_double())",
      "@rt.i64_trunc_f64_s(x)",
      "@rt.i64_trunc_f64_u(x)",
      "@rt.i32_trunc_sat_f64_s(x.to_double())",
      "@rt.i32_trunc_sat_f64_u(x.to_double())",
      "@rt.i32_trunc_sat_f64_s(x)",
      "@rt.i32_trunc_sat_f64_u(x)",
      "@rt.i64_trunc_sat_f64_s(x.to_double())",
      "@rt.i64_trunc_sat_f64_u(x.to_double())",
      "@rt.i64_trunc_sat_f64_s(x)",
      "@rt.i64_trunc_sat_f64_u(x)",
      "Float::from_double(x)",
      "x.to_double()",
      "x.reinterpret_as_int()",
      "x.reinterpret_as_int64()",
      "Float::reinterpret_from_int(x)",
      "x.reinterpret_as_double()",
      "@simd.v128_not(x)",
      "@simd.i8x16_abs(x)",
      "@simd.i8x16_neg(x)",
      "@simd.i8x16_popcnt(x)",
      "@simd.i16x8_abs(x)",
      "@simd.i16x8_neg(x)",
      "@simd.i32x4_abs(x)",
      "@simd.i32x4_neg(x)",
      "@simd.i64x2_abs(x)",
      "@simd.i64x2_neg(x)",
  };
  // Stops the test when the row count is off. The loop casts each index to MUnOp, and I64x2Neg,
  // the last row, is 69, so an extra row would be cast to a number past it.
  ASSERT_EQ(want.size(), 70u);
  for (size_t op = 0; op < want.size(); ++op) {
    EXPECT_EQ(e0(un(static_cast<MUnOp>(op), v("x"))), want[op]) << "unary operator " << op;
  }
  // Call forms take the operand at context 0, method and widened forms as a
  // receiver.
  const auto sum = bin(MBinOp::Add, v("a"), v("b"));
  EXPECT_EQ(e0(un(MUnOp::I32Clz, sum)), "@rt.i32_clz(a + b)");
  // The widening call is a method, so the sum becomes a receiver and is wrapped, although it
  // already sits inside the parentheses of the helper call. I32Clz above passes the same sum as a
  // plain argument and leaves it bare.
  EXPECT_EQ(e0(un(MUnOp::F32Ceil, sum)), "Float::from_double(@rt.f64_ceil((a + b).to_double()))");
  EXPECT_EQ(e0(un(MUnOp::F64ReinterpretI64, i64(-1))), "(-1L).reinterpret_as_double()");
  // A float literal prints as a function call, yet it still counts as a literal when it is a
  // receiver, so it gets a pair of parentheses before .to_double().
  EXPECT_EQ(e0(un(MUnOp::I32TruncF32S, lit_float_bits(0))),
            "@rt.i32_trunc_f64_s((Float::reinterpret_from_int(0)).to_double())");
}

TEST(MoonAstExprPrint, BinaryCallForms) {
  const auto a = v("a"), b = v("b");
  // A sample from the float, bitwise and lane operators, not the whole enum. The vector names are
  // not uniform: and and or end in an underscore, v128_and_ and v128_or_, while v128_xor and
  // v128_andnot do not. The last two rows are the contrast, float operators that print infix with
  // their own parentheses instead of as a call.
  const std::vector<std::pair<MBinOp, std::string>> rows = {
      {MBinOp::F32Min, "@rt.f32_min(a, b)"},          {MBinOp::F32Max, "@rt.f32_max(a, b)"},
      {MBinOp::F32Copysign, "@rt.f32_copysign(a, b)"}, {MBinOp::F64Min, "@rt.f64_min(a, b)"},
      {MBinOp::F64Max, "@rt.f64_max(a, b)"},          {MBinOp::F64Copysign, "@rt.f64_copysign(a, b)"},
      {MBinOp::V128Xor, "@simd.v128_xor(a, b)"},      {MBinOp::V128And, "@simd.v128_and_(a, b)"},
      {MBinOp::V128AndNot, "@simd.v128_andnot(a, b)"}, {MBinOp::V128Or, "@simd.v128_or_(a, b)"},
      {MBinOp::I8x16Swizzle, "@simd.i8x16_swizzle(a, b)"}, {MBinOp::I8x16Add, "@simd.i8x16_add(a, b)"},
      {MBinOp::I16x8Q15mulrSatS, "@simd.i16x8_q15mulr_sat_s(a, b)"},
      {MBinOp::I16x8AvgrU, "@simd.i16x8_avgr_u(a, b)"}, {MBinOp::I32x4MaxU, "@simd.i32x4_max_u(a, b)"},
      {MBinOp::I64x2Mul, "@simd.i64x2_mul(a, b)"},     {MBinOp::F64Sub, "(a - b)"},
      {MBinOp::F32Div, "(a / b)"},
  };
  for (const auto& [op, want] : rows) EXPECT_EQ(e0(bin(op, a, b)), want) << static_cast<int>(op);
  // Call forms print their operands at context 0.
  EXPECT_EQ(e0(bin(MBinOp::F64Min, bin(MBinOp::Add, a, b), i32(-1))), "@rt.f64_min(a + b, -1)");
}

TEST(MoonAstExprPrint, OperatorTables) {
  // Symbol and level for each infix operator; a higher level binds tighter. The entries also cover
  // operators whose full form adds more than the symbol: F32Add reports + at level 6 although its
  // expression wraps itself, and I32ShrU reports >> at level 5 although the printed shift sits
  // inside a cast back to Int.
  const std::vector<std::tuple<MBinOp, std::string, int32_t>> infix = {
      {MBinOp::Add, "+", 6},    {MBinOp::Mul, "*", 7},     {MBinOp::Sub, "-", 6},    {MBinOp::Ne, "!=", 4},
      {MBinOp::Div, "/", 7},    {MBinOp::Rem, "%", 7},     {MBinOp::And, "&", 3},    {MBinOp::Or, "|", 1},
      {MBinOp::Xor, "^", 2},    {MBinOp::Shl, "<<", 5},    {MBinOp::Shr, ">>", 5},   {MBinOp::I32ShrU, ">>", 5},
      {MBinOp::I64ShrU, ">>", 5}, {MBinOp::F32Add, "+", 6}, {MBinOp::F32Sub, "-", 6}, {MBinOp::F32Mul, "*", 7},
      {MBinOp::F32Div, "/", 7}, {MBinOp::F64Add, "+", 6},  {MBinOp::F64Sub, "-", 6}, {MBinOp::F64Mul, "*", 7},
      {MBinOp::F64Div, "/", 7},
  };
  for (const auto& [op, text, level] : infix) {
    EXPECT_EQ(bin_str(op), text) << static_cast<int>(op);
    EXPECT_EQ(bin_prec(op), level) << static_cast<int>(op);
  }
  // Symbols in MCmpOp order: ten for i32, ten for i64, then six each for f32 and f64. In the
  // integer groups the four orderings appear twice in a row because signed and unsigned share a
  // symbol. The difference shows only in the operands, which the unsigned forms cast first, as in
  // a.reinterpret_as_uint64() <= b.reinterpret_as_uint64().
  const char* syms[32] = {"==", "!=", "<", "<", ">", ">", "<=", "<=", ">=", ">=", "==", "!=", "<", "<", ">", ">",
                          "<=", "<=", ">=", ">=", "==", "!=", "<", ">", "<=", ">=", "==", "!=", "<", ">", "<=", ">="};
  for (int op = 0; op < 32; ++op) EXPECT_EQ(cmp_sym(static_cast<MCmpOp>(op)), syms[op]) << op;
  // These helpers return the bare function name; the @simd. prefix appears only in the printed
  // expression.
  EXPECT_EQ(simd_bin_api(MBinOp::I8x16Add), "i8x16_add");
  EXPECT_EQ(simd_bin_api(MBinOp::I64x2Mul), "i64x2_mul");
  EXPECT_EQ(simd_un_api(MUnOp::I8x16Abs), "i8x16_abs");
  EXPECT_EQ(simd_un_api(MUnOp::I64x2Neg), "i64x2_neg");
  // I64x2 is the wide case: its two lanes are read back with reinterpret_as_int64, where the
  // narrower integer shapes use reinterpret_as_int.
  EXPECT_EQ(extract_kind_info(MExtractKind::I64x2).lanes, 2);
  EXPECT_TRUE(extract_kind_info(MExtractKind::I64x2).wide);
  // Here width counts bytes and bits is text for building names. For I16x8 they supply the 2 in
  // check_bytes(v_3 + 6, 2) and the 16 in v128_load16_lane.
  EXPECT_EQ(mem_lane_info(MIntShape::I16x8).width, 2);
  EXPECT_EQ(mem_lane_info(MIntShape::I16x8).bits, "16");
}

// Vector operations print as calls into @simd, so their operands need no parentheses unless a cast
// makes one a receiver. Unsigned lane types explain the casts: an extracted integer lane is cast
// back to a signed type and a replacement value is cast to an unsigned one. A splat narrows its
// value to the lane type instead, with to_byte or to_uint16, whereas replacing an 8-bit lane still
// passes a full UInt.
TEST(MoonAstExprPrint, VectorForms) {
  const auto x = v("x"), y = v("y"), s = v("s");
  std::vector<int32_t> lanes;
  // Builds 0, 2, 4 up to 28 and then 31 instead of 30. The break in the pattern makes the last
  // index the highest one a shuffle accepts, the final byte of the second vector.
  for (int i = 0; i < 16; ++i) lanes.push_back(i == 15 ? 31 : i * 2);
  // Shift counts are passed on as given: the & 31 in the shr_u row belongs to the tree and is not
  // added by the printer, unlike the scalar unsigned shifts. The doubled parentheses in
  // f64x2_splat((s + s)) are expected too, one pair from the call and one from the float addition
  // itself.
  run_cases({
      {"extract i8 s", extract_lane(MExtractKind::I8x16S, x, 15), 0, false,
       "@simd.i8x16_extract_lane_s(x, 15).reinterpret_as_int()"},
      {"extract i8 u", extract_lane(MExtractKind::I8x16U, x, 0), 0, false,
       "@simd.i8x16_extract_lane_u(x, 0).reinterpret_as_int()"},
      {"extract i16 s", extract_lane(MExtractKind::I16x8S, x, 7), 0, false,
       "@simd.i16x8_extract_lane_s(x, 7).reinterpret_as_int()"},
      {"extract i16 u", extract_lane(MExtractKind::I16x8U, x, 1), 0, false,
       "@simd.i16x8_extract_lane_u(x, 1).reinterpret_as_int()"},
      {"extract i32", extract_lane(MExtractKind::I32x4, x, 3), 0, false,
       "@simd.i32x4_extract_lane(x, 3).reinterpret_as_int()"},
      {"extract i64", extract_lane(MExtractKind::I64x2, x, 1), 0, false,
       "@simd.i64x2_extract_lane(x, 1).reinterpret_as_int64()"},
      {"replace i8", replace_lane(MIntShape::I8x16, x, s, 15), 0, false,
       "@simd.i8x16_replace_lane(x, s.reinterpret_as_uint(), 15)"},
      {"replace i32 literal", replace_lane(MIntShape::I32x4, x, i32(-1), 3), 0, false,
       "@simd.i32x4_replace_lane(x, (-1).reinterpret_as_uint(), 3)"},
      {"replace i64 sum", replace_lane(MIntShape::I64x2, x, bin(MBinOp::Add, s, i64(1)), 1), 0, false,
       "@simd.i64x2_replace_lane(x, (s + 1L).reinterpret_as_uint64(), 1)"},
      {"splat i8", splat(MIntShape::I8x16, s), 0, false, "@simd.i8x16_splat(s.to_byte())"},
      {"splat i16", splat(MIntShape::I16x8, s), 0, false, "@simd.i16x8_splat(s.to_uint16())"},
      {"splat i32", splat(MIntShape::I32x4, i32(7)), 0, false, "@simd.i32x4_splat((7).reinterpret_as_uint())"},
      {"splat i64", splat(MIntShape::I64x2, s), 0, false, "@simd.i64x2_splat(s.reinterpret_as_uint64())"},
      {"bitmask", bitmask(MIntShape::I16x8, x), 0, false, "@simd.i16x8_bitmask(x)"},
      {"all true", all_true(MIntShape::I64x2, x), 0, false, "@simd.i64x2_all_true(x)"},
      {"any true", any_true(x), 0, false, "@simd.v128_any_true(x)"},
      {"bitselect", bitselect(x, y, s), 0, false, "@simd.v128_bitselect(x, y, s)"},
      {"shuffle", shuffle(lanes, x, y), 0, false,
       "@simd.i8x16_shuffle(x, y, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 31)"},
      {"shl i8", shift(MIntShape::I8x16, MShiftKind::Shl, x, s), 0, false, "@simd.i8x16_shl(x, s)"},
      {"shr_s i16", shift(MIntShape::I16x8, MShiftKind::ShrS, x, s), 0, false, "@simd.i16x8_shr_s(x, s)"},
      {"shr_u i32", shift(MIntShape::I32x4, MShiftKind::ShrU, x, bin(MBinOp::And, s, i32(31))), 0, false,
       "@simd.i32x4_shr_u(x, s & 31)"},
      {"shl i64", shift(MIntShape::I64x2, MShiftKind::Shl, x, s), 0, false, "@simd.i64x2_shl(x, s)"},
      {"cmp first", v128_cmp(MV128CmpKind::I8x16Eq, x, y), 0, false, "@simd.i8x16_eq(x, y)"},
      {"cmp i16 le_u", v128_cmp(MV128CmpKind::I16x8LeU, x, y), 0, false, "@simd.i16x8_le_u(x, y)"},
      {"cmp i64 lt_s", v128_cmp(MV128CmpKind::I64x2LtS, x, y), 0, false, "@simd.i64x2_lt_s(x, y)"},
      {"cmp last", v128_cmp(MV128CmpKind::I64x2GeS, x, y), 0, false, "@simd.i64x2_ge_s(x, y)"},
      {"narrow", narrow(MNarrowKind::I16x8NarrowI32x4U, x, y), 0, false, "@simd.i16x8_narrow_i32x4_u(x, y)"},
      {"extend", extend(MExtendKind::I32x4ExtendHighI16x8S, x), 0, false,
       "@simd.i32x4_extend_high_i16x8_s(x)"},
      {"extend last", extend(MExtendKind::I64x2ExtendHighI32x4U, x), 0, false,
       "@simd.i64x2_extend_high_i32x4_u(x)"},
      {"extmul", ext_mul(MExtMulKind::I16x8ExtmulLowI8x16U, x, y), 0, false,
       "@simd.i16x8_extmul_low_i8x16_u(x, y)"},
      {"extadd", ext_add_pairwise(MExtAddKind::I32x4ExtaddPairwiseI16x8S, x), 0, false,
       "@simd.i32x4_extadd_pairwise_i16x8_s(x)"},
      {"dot", dot(x, y), 0, false, "@simd.i32x4_dot_i16x8_s(x, y)"},
      {"fsplat", f_splat(MFloatShape::F64x2, bin(MBinOp::F64Add, s, s)), 0, false, "@simd.f64x2_splat((s + s))"},
      {"fextract", f_extract_lane(MFloatShape::F32x4, x, 3), 0, false, "@simd.f32x4_extract_lane(x, 3)"},
      {"freplace", f_replace_lane(MFloatShape::F64x2, x, s, 1), 0, false, "@simd.f64x2_replace_lane(x, s, 1)"},
      {"fun", f_un(MFloatUnOp::F64x2Nearest, x), 0, false, "@simd.f64x2_nearest(x)"},
      {"fun f32 sqrt", f_un(MFloatUnOp::F32x4Sqrt, x), 0, false, "@simd.f32x4_sqrt(x)"},
      {"fbin", f_bin(MFloatBinOp::F32x4Pmin, x, y), 0, false, "@simd.f32x4_pmin(x, y)"},
      {"fbin f64", f_bin(MFloatBinOp::F64x2Div, x, y), 0, false, "@simd.f64x2_div(x, y)"},
      {"fcmp", f_cmp(MFloatCmpOp::F64x2Le, x, y), 0, false, "@simd.f64x2_le(x, y)"},
      {"convert demote", v128_convert(MConvertKind::F32x4DemoteF64x2Zero, x), 0, false,
       "@simd.f32x4_demote_f64x2_zero(x)"},
      {"convert 4", v128_convert(MConvertKind::I32x4TruncSatF64x2SZero, x), 0, false,
       "@simd.i32x4_trunc_sat_f64x2_s_zero(x)"},
      {"convert 6", v128_convert(MConvertKind::F32x4ConvertI32x4S, x), 0, false,
       "@simd.f32x4_convert_i32x4_s(x)"},
      {"convert last", v128_convert(MConvertKind::F64x2ConvertLowI32x4U, x), 0, false,
       "@simd.f64x2_convert_low_i32x4_u(x)"},
      {"vector forms are never parenthesised", bin(MBinOp::Add, extract_lane(MExtractKind::I32x4, x, 0), i32(1)),
       0, false, "@simd.i32x4_extract_lane(x, 0).reinterpret_as_int() + 1"},
  });
}

// Scalar accesses are methods on rt.mem, and the unchecked ones differ only by a suffix. Vector
// accesses work on _cvn_mem_data directly, so a checked one has to wrap its address in a check
// call: check_v128 for a full vector, or check_bytes with the number of bytes touched. An
// unchecked vector access passes the bare address.
TEST(MoonAstExprPrint, MemoryAccess) {
  const auto a = v("v_3"), val = v("v_5"), vec = v("v_9");
  // The arguments of mem are the offset, whether the address may be a plain sum, and whether the
  // check is dropped. A plain address omits a zero offset and otherwise prints v_3 + 8; the other
  // kind goes through @rt.mem_addr, even for offset 0. Offsets print as signed numbers, so
  // INT32_MIN is wrapped after a + but bare as an argument. An address that is itself a sum stays
  // bare on the left, a + b + 4, while a & b binds more loosely and is wrapped.
  run_cases({
      {"load plain offset 0 checked", load(MLoadKind::I32Load, mem(0, true, false), a), 0, false,
       "rt.mem.load_i32(v_3)"},
      {"load plain unchecked", load(MLoadKind::I32Load, mem(8, true, true), a), 0, false,
       "rt.mem.load_i32_unchecked(v_3 + 8)"},
      {"load through mem_addr", load(MLoadKind::I32Load, mem(8, false, false), a), 0, false,
       "rt.mem.load_i32(@rt.mem_addr(v_3, 8))"},
      {"mem_addr even for offset 0", load(MLoadKind::I64Load32U, mem(0, false, true), a), 0, false,
       "rt.mem.load_i64_32_u_unchecked(@rt.mem_addr(v_3, 0))"},
      {"v128 load checked", load(MLoadKind::V128Load, mem(16, true, false), a), 0, false,
       "@simd.v128_load(_cvn_mem_data, rt.mem.check_v128(v_3 + 16))"},
      {"v128 load unchecked", load(MLoadKind::V128Load, mem(16, true, true), a), 0, false,
       "@simd.v128_load(_cvn_mem_data, v_3 + 16)"},
      {"splat load checked", load(MLoadKind::V128Load8Splat, mem(0, true, false), a), 0, false,
       "@simd.v128_load8_splat(_cvn_mem_data, rt.mem.check_bytes(v_3, 1))"},
      {"extending load unchecked", load(MLoadKind::V128Load16x4U, mem(4, false, true), a), 0, false,
       "@simd.v128_load16x4_u(_cvn_mem_data, @rt.mem_addr(v_3, 4))"},
      {"zero load checked", load(MLoadKind::V128Load64Zero, mem(0, true, false), a), 0, false,
       "@simd.v128_load64_zero(_cvn_mem_data, rt.mem.check_bytes(v_3, 8))"},
      {"v128 store checked", store(MStoreKind::V128Store, mem(0, true, false), a, val), 0, false,
       "@simd.v128_store(_cvn_mem_data, rt.mem.check_v128(v_3), v_5)"},
      {"v128 store unchecked", store(MStoreKind::V128Store, mem(32, false, true), a, val), 0, false,
       "@simd.v128_store(_cvn_mem_data, @rt.mem_addr(v_3, 32), v_5)"},
      {"narrow i64 store", store(MStoreKind::I64Store16, mem(2, true, false), a, val), 0, false,
       "rt.mem.store_16(v_3 + 2, v_5.to_int())"},
      {"narrow i64 store of a literal", store(MStoreKind::I64Store16, mem(0, true, false), a, i64(300)), 0, false,
       "rt.mem.store_16(v_3, (300L).to_int())"},
      {"i64 store32 of a sum", store(MStoreKind::I64Store32, mem(0, true, true), a, bin(MBinOp::Add, val, i64(1))),
       0, false, "rt.mem.store_i32_unchecked(v_3, (v_5 + 1L).to_int())"},
      {"f64 store", store(MStoreKind::F64Store, mem(8, false, false), a, lit_double_bits(0)), 0, false,
       "rt.mem.store_f64(@rt.mem_addr(v_3, 8), (0L).reinterpret_as_double())"},
      {"i32 store8 of a sum", store(MStoreKind::I32Store8, mem(0, true, false), a, bin(MBinOp::Add, val, i32(1))),
       0, false, "rt.mem.store_8(v_3, v_5 + 1)"},
      {"load lane checked", load_lane(MIntShape::I16x8, mem(6, true, false), 7, a, vec), 0, false,
       "@simd.v128_load16_lane(_cvn_mem_data, rt.mem.check_bytes(v_3 + 6, 2), v_9, 7)"},
      {"store lane unchecked", store_lane(MIntShape::I64x2, mem(0, false, true), 1, a, vec), 0, false,
       "@simd.v128_store64_lane(_cvn_mem_data, @rt.mem_addr(v_3, 0), v_9, 1)"},
      {"store lane i8", store_lane(MIntShape::I8x16, mem(0, true, false), 15, a, vec), 0, false,
       "@simd.v128_store8_lane(_cvn_mem_data, rt.mem.check_bytes(v_3, 1), v_9, 15)"},
      {"negative offset checked", load(MLoadKind::I32Load, mem(INT32_MIN, false, false), a), 0, false,
       "rt.mem.load_i32(@rt.mem_addr(v_3, -2147483648))"},
      {"negative offset plain", load(MLoadKind::I32Load, mem(INT32_MIN, true, false), a), 0, false,
       "rt.mem.load_i32(v_3 + (-2147483648))"},
      {"addition address keeps no parentheses",
       load(MLoadKind::I32Load8U, mem(4, true, false), bin(MBinOp::Add, v("a"), v("b"))), 0, false,
       "rt.mem.load_i8_u(a + b + 4)"},
      {"and address gets parentheses", load(MLoadKind::I32Load8U, mem(16, true, false), bin(MBinOp::And, v("a"), v("b"))),
       0, false, "rt.mem.load_i8_u((a & b) + 16)"},
      {"conditional address", load(MLoadKind::F32Load, mem(4, true, true), if_expr(v("c"), v("a"), v("b"))), 0,
       false, "rt.mem.load_f32_unchecked((if c { a } else { b }) + 4)"},
      {"load as an operand", bin(MBinOp::Add, load(MLoadKind::I32Load, mem(0, true, false), a), i32(1)), 0, false,
       "rt.mem.load_i32(v_3) + 1"},
      {"global read i32", global_get(0, MType::int_()), 8, false, "rt.g_0"},
      {"global read v128", global_get(12, MType::v128()), 0, false, "rt.g_12"},
  });
  // Method names for load kinds 0 to 13, in enum order. The narrow i64 loads keep their own names,
  // such as load_i64_8_s beside load_i8_s, because the result type differs even though the same
  // bytes are read.
  const char* checked[14] = {"load_i32",     "load_i64",      "load_f32",      "load_f64",      "load_i8_s",
                             "load_i8_u",    "load_i16_s",    "load_i16_u",    "load_i64_8_s",  "load_i64_8_u",
                             "load_i64_16_s", "load_i64_16_u", "load_i64_32_s", "load_i64_32_u"};
  for (int k = 0; k < 14; ++k) {
    EXPECT_EQ(mem_load_method(static_cast<MLoadKind>(k)), checked[k]);
    // The unchecked name must be the checked name plus a suffix, so one table serves both lookups.
    EXPECT_EQ(mem_load_method_unchecked(static_cast<MLoadKind>(k)), std::string(checked[k]) + "_unchecked");
  }
  // Store names repeat, unlike load names: kinds 6 to 8 are the narrow i64 stores and share
  // store_8, store_16 and store_i32 with the i32 stores. That works because the value is cut down
  // with to_int() before the call, and a store that keeps only the low bits gives the same bytes
  // either way.
  const char* stores[9] = {"store_i32", "store_i64", "store_f32", "store_f64", "store_8",
                           "store_16",  "store_8",   "store_16",  "store_i32"};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(mem_store_method(static_cast<MStoreKind>(k)), stores[k]);
    EXPECT_EQ(mem_store_method_unchecked(static_cast<MStoreKind>(k)), std::string(stores[k]) + "_unchecked");
  }
  // The number is how many bytes the access reads from memory, not the 16 bytes of the resulting
  // vector. An extending load reads 8, while a splat or zero load reads a single element, so
  // v128_load16_splat needs only 2. The same width ends up in check_bytes.
  const std::pair<const char*, int32_t> simd_loads[12] = {
      {"v128_load8x8_s", 8},   {"v128_load8x8_u", 8},    {"v128_load16x4_s", 8},   {"v128_load16x4_u", 8},
      {"v128_load32x2_s", 8},  {"v128_load32x2_u", 8},   {"v128_load8_splat", 1},  {"v128_load16_splat", 2},
      {"v128_load32_splat", 4}, {"v128_load64_splat", 8}, {"v128_load32_zero", 4}, {"v128_load64_zero", 8}};
  for (int k = 0; k < 12; ++k) {
    // These kinds start at 15 and run to 26, the value TagNumbers pins for V128Load64Zero. Kind 14
    // falls between the two load loops and is touched by neither.
    const SimdLoadInfo info = mem_simd_load_info(static_cast<MLoadKind>(15 + k));
    EXPECT_EQ(info.name, simd_loads[k].first);
    EXPECT_EQ(info.width, simd_loads[k].second);
  }
  // The helpers print what the expression forms print.
  EXPECT_EQ(mem_effective_addr_str(mem(8, true, false), a), "v_3 + 8");
  EXPECT_EQ(mem_effective_addr_str(mem(-1, false, false), a), "@rt.mem_addr(v_3, -1)");
  // Only the i64 stores narrower than the value convert it, which makes the literal a receiver
  // with parentheses. An I32Store prints its value at context 0, so -1 stays bare in the next
  // check.
  EXPECT_EQ(mem_store_value_str(MStoreKind::I64Store8, i64(-1)), "(-1L).to_int()");
  EXPECT_EQ(mem_store_value_str(MStoreKind::I32Store, i32(-1)), "-1");
  EXPECT_EQ(mem_v128_load_str(mem(0, true, true), a), "@simd.v128_load(_cvn_mem_data, v_3)");
  EXPECT_EQ(mem_v128_store_str(mem(0, true, false), a, val),
            "@simd.v128_store(_cvn_mem_data, rt.mem.check_v128(v_3), v_5)");
  EXPECT_EQ(mem_simd_load_str("v128_load32_splat", 4, mem(4, false, false), a),
            "@simd.v128_load32_splat(_cvn_mem_data, rt.mem.check_bytes(@rt.mem_addr(v_3, 4), 4))");
  EXPECT_EQ(global_get_str(7, MType::double_()), "rt.g_7");
  // As a receiver, a literal is wrapped whether or not it is negative, an operator form is wrapped
  // too, and a variable stays bare.
  EXPECT_EQ(recv_str(*i32(5)), "(5)");
  EXPECT_EQ(recv_str(*i64(-5)), "(-5L)");
  EXPECT_EQ(recv_str(*bin(MBinOp::Sub, a, val)), "(v_3 - v_5)");
  EXPECT_EQ(recv_str(*a), "v_3");
  EXPECT_EQ(string_literal("x\x01"), "\"x\\u{1}\"");
}

// Expression chains far deeper than any C++ stack could recurse print and
// are released without recursion.
TEST(MoonAstExprPrint, DeepChains) {
  // Large enough that one stack frame per level would be a real risk, both while printing and
  // while the nodes are released at the end of the test.
  constexpr int kDepth = 200000;
  MExprPtr left = v("x");
  MExprPtr right = v("x");
  // The two chains lean opposite ways, so the deep path runs once through left operands and once
  // through right ones. They also differ in text: the left chain needs no parentheses, while the
  // right chain opens a pair at nearly each level.
  for (int i = 0; i < kDepth; ++i) {
    left = bin(MBinOp::Add, left, i32(1));
    right = bin(MBinOp::Sub, i32(1), right);
  }
  const std::string l = e0(left);
  // One character for x plus four for each " + 1", which makes 800001 in total. The exact length
  // catches a lost or repeated level anywhere in the chain without building the whole expected
  // string.
  EXPECT_EQ(l.size(), 1 + 4u * kDepth);
  EXPECT_EQ(l.substr(0, 9), "x + 1 + 1");
  const std::string r = e0(right);
  // Each level adds six characters, "1 - (" and its closing parenthesis. The innermost operand is
  // a plain x without a pair, hence the minus 2. At depth 2 the text is 1 - (1 - x), and 1 + 12 -
  // 2 gives its 11 characters.
  EXPECT_EQ(r.size(), 1 + 6u * kDepth - 2);
  EXPECT_EQ(r.substr(0, 10), "1 - (1 - (");
  // A shared subtree is printed at every use and released once.
  MExprPtr shared = bin(MBinOp::Mul, v("a"), v("b"));
  EXPECT_EQ(e0(bin(MBinOp::Add, shared, shared)), "a * b + a * b");
}

// Nodes from a pool print like nodes of their own, in trees that mix both,
// and the pool may go before or after the trees that hold its nodes.
TEST(MoonAstExprPrint, PooledNodes) {
  // The two passes build the same trees and differ only in whether the test lets go of its pool
  // handle before or after releasing them.
  for (const bool pool_first : {false, true}) {
    // Declared before the nodes, so in the pass without an early reset the handle outlives x and
    // the trees, as locals are destroyed in reverse order.
    auto pool = std::make_shared<MExprPool>();
    MExprPtr x = pool->make<ex::Var>("x");
    // An owned node over pooled ones, a pooled node over owned ones, and a
    // long pooled chain.
    MExprPtr tree = bin(MBinOp::Add, x, pool->make<ex::Lit>(MLit::int_(2)));
    // The old tree becomes the left child of the new pooled node, so ownership now alternates: an
    // owned node, over a pooled one, over an owned one once outer is built.
    tree = pool->make<ex::Bin>(MBinOp::Mul, tree, bin(MBinOp::Sub, v("y"), x));
    MExprPtr chain = x;
    // Pooled parents with freshly owned literals on the right, stacked deep enough that releasing
    // the chain must not recurse either.
    for (int i = 0; i < 100000; ++i) chain = pool->make<ex::Bin>(MBinOp::Add, chain, i32(1));
    MExprPtr outer = bin(MBinOp::Sub, tree, x);
    EXPECT_EQ(e0(outer), "(x + 2) * (y - x) - x");
    EXPECT_EQ(e0(chain).size(), 1 + 4u * 100000);
    // Drops only this handle, at a time when outer, tree, chain and x still refer to pooled nodes.
    // Those nodes must stay valid until their last holder goes, so the releases below are the
    // actual test here; the printing is already done.
    if (pool_first) pool.reset();
    // The order matters for coverage: outer goes while tree still holds its left side, so a shared
    // node must survive losing one parent. The last reference to x is dropped at the end of the
    // loop body.
    outer = nullptr;
    tree = nullptr;
    chain = nullptr;
  }
}

TEST(MoonAstExprPrint, TagNumbers) {
  // A default memory argument is enough, because these trees are never printed and only their tags
  // are read. The same goes for the empty lane list given to shuffle below.
  const MMemArg m{};
  const auto x = v("x");
  // The position in this list is the expected tag, so the order is the content of the test. Shift
  // is the one builder that appears four times: it yields a separate tag for each lane shape, 22
  // for I8x16 up to 25 for I64x2, which puts v128_cmp at 26.
  const std::vector<MExprPtr> one_of_each = {
      i32(0), x, bin(MBinOp::Add, x, x), un(MUnOp::I32Clz, x), cmp(MCmpOp::I32Eq, x, x), abort_(x),
      call(x, {}), if_expr(x, x, x), method_call(x, "m", {}), tuple({}), field(x, "f"), index(x, x),
      break_("b"), continue_("l"), extract_lane(MExtractKind::I32x4, x, 0),
      replace_lane(MIntShape::I32x4, x, x, 0), splat(MIntShape::I8x16, x), bitmask(MIntShape::I8x16, x),
      all_true(MIntShape::I8x16, x), any_true(x), bitselect(x, x, x), shuffle({}, x, x),
      shift(MIntShape::I8x16, MShiftKind::Shl, x, x), shift(MIntShape::I16x8, MShiftKind::Shl, x, x),
      shift(MIntShape::I32x4, MShiftKind::Shl, x, x), shift(MIntShape::I64x2, MShiftKind::Shl, x, x),
      v128_cmp(MV128CmpKind::I8x16Eq, x, x), narrow(MNarrowKind::I8x16NarrowI16x8S, x, x),
      extend(MExtendKind::I16x8ExtendLowI8x16S, x), ext_mul(MExtMulKind::I16x8ExtmulLowI8x16S, x, x),
      ext_add_pairwise(MExtAddKind::I16x8ExtaddPairwiseI8x16S, x), dot(x, x), f_splat(MFloatShape::F32x4, x),
      f_extract_lane(MFloatShape::F32x4, x, 0), f_replace_lane(MFloatShape::F32x4, x, x, 0),
      f_un(MFloatUnOp::F32x4Abs, x), f_bin(MFloatBinOp::F32x4Add, x, x), f_cmp(MFloatCmpOp::F32x4Eq, x, x),
      v128_convert(MConvertKind::F32x4DemoteF64x2Zero, x), load(MLoadKind::I32Load, m, x),
      store(MStoreKind::I32Store, m, x, x), load_lane(MIntShape::I8x16, m, 0, x, x),
      store_lane(MIntShape::I8x16, m, 0, x, x), global_get(0, MType::int_()),
  };
  // The count is pinned as well, so a row that is dropped or added by mistake is reported as such
  // before the tags are compared one by one.
  ASSERT_EQ(one_of_each.size(), 44u);
  for (size_t t = 0; t < one_of_each.size(); ++t) EXPECT_EQ(static_cast<size_t>(one_of_each[t]->tag()), t);
  // Most of these pins are the last value of their enum, so inserting or removing an enumerator
  // earlier on shows up here. The tables above depend on them because they cast plain indexes to
  // these types: 69 for I64x2Neg fits the 70 unary rows, and 31 for F64Ge fits the 32 comparison
  // symbols.
  EXPECT_EQ(static_cast<int>(MBinOp::I64x2Mul), 65);
  // A pin in the middle of MBinOp: the thirteen integer operators take 0 to 12, and the float
  // operators begin right after them.
  EXPECT_EQ(static_cast<int>(MBinOp::F32Add), 13);
  EXPECT_EQ(static_cast<int>(MUnOp::I64x2Neg), 69);
  EXPECT_EQ(static_cast<int>(MCmpOp::F64Ge), 31);
  EXPECT_EQ(static_cast<int>(MLoadKind::V128Load64Zero), 26);
  // Follows directly on the nine scalar stores, kinds 0 to 8, whose method names are checked in
  // MemoryAccess.
  EXPECT_EQ(static_cast<int>(MStoreKind::V128Store), 9);
  EXPECT_EQ(static_cast<int>(MV128CmpKind::I64x2GeS), 35);
  EXPECT_EQ(static_cast<int>(MExtMulKind::I64x2ExtmulHighI32x4U), 11);
  EXPECT_EQ(static_cast<int>(MFloatUnOp::F64x2Nearest), 13);
  EXPECT_EQ(static_cast<int>(MFloatBinOp::F64x2Pmax), 15);
  EXPECT_EQ(static_cast<int>(MFloatCmpOp::F64x2Ge), 11);
  EXPECT_EQ(static_cast<int>(MConvertKind::F64x2ConvertLowI32x4U), 9);
}

}  // namespace
}  // namespace corvane::moon_ast
