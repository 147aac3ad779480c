// Statement and type printing of hand-built trees: every statement form,
// nested bodies, the indentation cap and deep nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "moon_ast/print.h"
#include "tree_builders.h"

namespace corvane::moon_ast {
namespace {

using namespace corvane::moon_ast::testing;

// Compares the text printed for types and statements with literal strings. Two tables pair a
// hand-built tree with its full expected text; type rows go through mtype_str, statement rows
// through lines, which prints into a fresh builder at a given indentation. Later tests cover
// extreme indents, appending to a builder already in use, and a nest 100000 levels deep that is
// also printed on threads through stmts_lines. The helper here moves one statement into a body, so
// wrapping a deep tree costs no copy.
MStmts one(MStmt s) {
  MStmts body;
  body.push_back(std::move(s));
  return body;
}

TEST(MoonAstTypePrint, EveryVariant) {
  const std::vector<std::pair<MType, std::string>> rows = {
      {MType::unit(), "Unit"},
      {MType::bool_(), "Bool"},
      {MType::int_(), "Int"},
      {MType::int64(), "Int64"},
      {MType::float_(), "Float"},
      {MType::double_(), "Double"},
      {MType::v128(), "V128"},
      {MType::fixed_array_byte(), "FixedArray[Byte]"},
      {MType::tuple({}), "()"},
      {MType::tuple({MType::int_()}), "(Int)"},
      {MType::tuple({MType::int_(), MType::int64(), MType::v128()}), "(Int, Int64, V128)"},
      {MType::ref(MType::int_()), "Ref[Int]"},
      {MType::ref(MType::tuple({MType::double_(), MType::ref(MType::float_())})), "Ref[(Double, Ref[Float])]"},
  };
  for (const auto& [type, want] : rows) EXPECT_EQ(mtype_str(type), want);
}

// want holds the exact text, leading blanks and final newline included, since whole strings are
// compared. what names the row in a failure message.
struct StmtCase {
  const char* what;
  MStmt stmt;
  int32_t indent;
  std::string want;
};

TEST(MoonAstStmtPrint, Forms) {
  const auto a = v("a"), b = v("b");
  std::vector<StmtCase> cases;
  // A negative literal on the right of an operator is put in parentheses, so -1 prints as (-1).
  cases.push_back({"let", let_("v_1", bin(MBinOp::Add, a, i32(-1))), 2, "  let v_1 = a + (-1)\n"});
  // The name goes into the text as given, which is how a whole tuple pattern can stand in its
  // place.
  cases.push_back({"let of a tuple pattern", let_("(v_1, _)", call(v("f_3"), {v("rt")})), 0,
                   "let (v_1, _) = f_3(rt)\n"});
  cases.push_back({"let mut of three", let_mut({{"l_1", MType::int_(), i32(0)},
                                                {"rs_4_0", MType::int64(), i64(0)},
                                                {"_cvn_mem_data", MType::fixed_array_byte(), v("rt.mem.data")}}),
                   4,
                   "    let mut l_1 : Int = 0\n"
                   "    let mut rs_4_0 : Int64 = 0L\n"
                   "    let mut _cvn_mem_data : FixedArray[Byte] = rt.mem.data\n"});
  // An empty declaration list yields no text at all, not even a blank line.
  cases.push_back({"let mut of none", let_mut({}), 2, ""});
  cases.push_back({"assign", assign(v("l_1"), bin(MBinOp::Mul, a, b)), 2, "  l_1 = a * b\n"});
  cases.push_back({"expression statement", expr_stmt(call(v("f_1"), {v("rt")})), 2, "  f_1(rt)\n"});
  cases.push_back({"break with a value", expr_stmt(break_("b3", bin(MBinOp::Sub, a, b))), 6,
                   "      break b3~ a - b\n"});
  // The else arm is printed even when it is empty, so an if takes at least three lines;
  // DeepNesting counts on that.
  cases.push_back({"if with two empty arms", if_(cmp(MCmpOp::I32LtS, a, b), {}, {}), 2,
                   "  if a < b {\n"
                   "  } else {\n"
                   "  }\n"});
  cases.push_back({"if with both arms",
                   if_(bin(MBinOp::Ne, a, i32(0)), one(assign(v("l_1"), a)), one(assign(v("l_1"), b))), 2,
                   "  if a != 0 {\n"
                   "    l_1 = a\n"
                   "  } else {\n"
                   "    l_1 = b\n"
                   "  }\n"});
  // An unsigned comparison reinterprets both operands, while the signed one in the rows above
  // prints them bare.
  cases.push_back({"while", while_(cmp(MCmpOp::I32GtU, a, b), one(assign(a, bin(MBinOp::Sub, a, i32(1))))), 0,
                   "while a.reinterpret_as_uint() > b.reinterpret_as_uint() {\n"
                   "  a = a - 1\n"
                   "}\n"});
  cases.push_back({"loop", loop("l2", one(expr_stmt(continue_("l2")))), 2,
                   "  l2~: while true {\n"
                   "    continue l2~\n"
                   "  }\n"});
  cases.push_back({"block with an if", block("b3", one(if_(v("c"), one(expr_stmt(break_("b3"))), {}))), 2,
                   "  b3~: {\n"
                   "    if c {\n"
                   "      break b3~\n"
                   "    } else {\n"
                   "    }\n"
                   "  }\n"});
  cases.push_back({"empty block", block("b0", {}), 2, "  b0~: {\n  }\n"});
  cases.push_back({"return", return_(), 2, "  return\n"});
  cases.push_back({"return a value", return_(tuple({a, b})), 2, "  return (a, b)\n"});
  cases.push_back({"global set", global_set(3, MType::int64(), v("v")), 2, "  rt.g_3 = v\n"});
  cases.push_back({"global set of a read", global_set(0, MType::float_(), global_get(1, MType::float_())), 0,
                   "rt.g_0 = rt.g_1\n"});
  cases.push_back({"store statement",
                   expr_stmt(store(MStoreKind::I32Store, mem(4, false, false), a, b)), 2,
                   "  rt.mem.store_i32(@rt.mem_addr(a, 4), b)\n"});
  for (const StmtCase& c : cases) EXPECT_EQ(lines(c.stmt, c.indent), c.want) << c.what;
}

TEST(MoonAstStmtPrint, IndentationCap) {
  // A three-deep nest: the body of each level sits two blanks deeper, but
  // never more than 24 blanks, and never fewer than none.
  auto nest = [] {
    return block("b1", one(loop("l2", one(expr_stmt(v("x"))))));
  };
  const std::string sp24(24, ' ');
  // INT32_MAX leaves no room to add two, so this case fails if the nested indent overflows instead
  // of staying at the cap.
  for (int32_t indent : {24, 26, 40, INT32_MAX}) {
    EXPECT_EQ(lines(nest(), indent), sp24 + "b1~: {\n" + sp24 + "l2~: while true {\n" + sp24 + "x\n" + sp24 +
                                         "}\n" + sp24 + "}\n")
        << indent;
  }
  // The block stands at 22 and the loop at 24; x would be due at 26 but is held at 24.
  EXPECT_EQ(lines(nest(), 22), std::string(22, ' ') + "b1~: {\n" + sp24 + "l2~: while true {\n" + sp24 + "x\n" +
                                   sp24 + "}\n" + std::string(22, ' ') + "}\n");
  // The nested indent grows from the value received, so a negative start
  // stays flush left for as many levels as it takes to reach 0.
  EXPECT_EQ(lines(nest(), -2), "b1~: {\nl2~: while true {\n  x\n}\n}\n");
  // From -3 the levels stand at -3, -1 and 1, so x is the first line to get a blank.
  EXPECT_EQ(lines(nest(), -3), "b1~: {\nl2~: while true {\n x\n}\n}\n");
  EXPECT_EQ(lines(nest(), INT32_MIN), "b1~: {\nl2~: while true {\nx\n}\n}\n");
  EXPECT_EQ(lines(let_("x", i32(1)), 0), "let x = 1\n");
}

TEST(MoonAstStmtPrint, AppendsToTheBuilder) {
  support::StrBuilder sb;
  sb << "head\n";
  stmt_lines(sb, return_(i32(1)), 2);
  stmt_lines(sb, return_(), 2);
  EXPECT_EQ(sb.str(), "head\n  return 1\n  return\n");
}

// Bodies nested far deeper than a C++ stack could recurse print and are
// released without recursion.
TEST(MoonAstStmtPrint, DeepNesting) {
  constexpr int kDepth = 100000;
  MStmt s = expr_stmt(v("x"));
  for (int i = 0; i < kDepth; ++i) {
    // Odd i wraps the tree in a block, even i in the else arm of an if. Moving s hands the tree
    // built so far to its new parent, which the assignment then puts back in s; a copy at each
    // level would make the loop quadratic.
    s = (i % 2) ? block("b" + std::to_string(i), one(std::move(s)))
                : if_(v("c"), {}, one(std::move(s)));
  }
  const std::string text = lines(s, 0);
  size_t line_count = 0;
  for (char c : text) line_count += c == '\n';
  // x gives 1 line, each of the 50000 blocks 2 and each of the 50000 ifs 3: 1 + 100000 + 150000 =
  // 250001.
  EXPECT_EQ(line_count, 1 + kDepth / 2 * 2 + kDepth / 2 * 3u);
  EXPECT_EQ(text.substr(0, 6), "b99999");
  EXPECT_NE(text.find(std::string(24, ' ') + "x\n"), std::string::npos);
  // Copies are independent trees.
  MStmt copy = s;
  EXPECT_EQ(lines(copy, 0), text);
  // Printed in parts on threads, every level cut apart, beside a flat run.
  MStmts body = one(let_("a", i32(1)));
  body.push_back(std::move(copy));
  body.push_back(return_());
  for (int32_t threads : {1, 3}) {
    support::StrBuilder sb;
    // The text must not depend on the thread count; the short statements on both sides of the deep
    // one show that the parts are joined in order.
    stmts_lines(sb, body, 0, threads);
    EXPECT_EQ(sb.str(), "let a = 1\n" + text + "return\n") << threads;
  }
}

}  // namespace
}  // namespace corvane::moon_ast
