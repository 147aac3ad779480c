// Expression printing: precedence and parentheses, literals, the scalar
// operator forms, calls, conditionals, tuples, fields, indexing, breaks and
// continues. Vector forms are in vector_print.cpp, memory and global forms
// in memory_print.cpp.
#include <iterator>

#include "support/text.h"
#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast::detail {
namespace {

// Turns an expression tree into MoonBit source text with a work stack instead of C++ recursion.
// print pushes the root, run pops pieces one at a time, and emit either writes a piece or hands a
// sub-expression to expand. expand lays out a node as pieces in seq_, and flush writes the leading
// fixed ones and stacks the others. Since the popped piece is the next one in reading order,
// literals, variables and globals can go straight to out_. Pieces hold pointers to names and
// nodes, not copies, so the tree must stay alive and unchanged until printing ends.
bool is_eqz(MUnOp op) { return op == MUnOp::I32Eqz || op == MUnOp::I64Eqz; }

// The unsigned integer comparisons: lt_u, gt_u, le_u and ge_u of i32 and i64.
bool is_unsigned_cmp(MCmpOp op) {
  // Relies on the numeric order of MCmpOp: ten i32 comparisons, then ten i64 ones, with the
  // unsigned orderings at offsets 3, 5, 7 and 9 of each ten. Value 13 gives offset 3 and passes;
  // value 11 gives offset 1, which is odd but below 3, and is refused. Reordering the enum breaks
  // this silently.
  const int n = static_cast<int>(op);
  return n < 20 && (n % 10) % 2 == 1 && n % 10 >= 3;
}

// The text around the operand of each unary operator: call forms
// ("prefix" E0(x) ")"), method forms (R(x) "suffix"), widened forms
// ("prefix" R(x) "suffix") and the two eqz forms.
enum class UnForm : uint8_t { Call, Method, Widened, Eqz, SimdCall };
// One row of the table below. The form decides which texts expand_un reads: Method and Eqz use the
// suffix alone, and SimdCall uses neither, as its name comes from simd_un_api.
struct UnText {
  UnForm form;
  std::string_view prefix;
  std::string_view suffix;
};

// Indexed by the numeric value of MUnOp, so rows must stay in enum order. A row missing at the end
// would still compile and become a Call with empty texts. Widened rows take a Float through
// Double: ceil of x prints as Float::from_double(@rt.f64_ceil(x.to_double())), so the suffix must
// close every parenthesis that the prefix opens.
constexpr UnText kUnTexts[70] = {
    {UnForm::Call, "@rt.i32_clz(", ")"},
    {UnForm::Call, "@rt.i32_ctz(", ")"},
    {UnForm::Call, "@rt.i32_popcnt(", ")"},
    {UnForm::Eqz, "", " == 0"},
    {UnForm::Call, "@rt.i64_clz(", ")"},
    {UnForm::Call, "@rt.i64_ctz(", ")"},
    {UnForm::Call, "@rt.i64_popcnt(", ")"},
    {UnForm::Eqz, "", " == 0L"},
    {UnForm::Method, "", ".to_int()"},
    {UnForm::Call, "@rt.i32_extend8_s(", ")"},
    {UnForm::Call, "@rt.i32_extend16_s(", ")"},
    {UnForm::Call, "@rt.i64_extend8_s(", ")"},
    {UnForm::Call, "@rt.i64_extend16_s(", ")"},
    {UnForm::Call, "@rt.i64_extend32_s(", ")"},
    {UnForm::Method, "", ".to_int64()"},
    {UnForm::Method, "", ".reinterpret_as_uint().to_uint64().reinterpret_as_int64()"},
    {UnForm::Call, "@rt.f32_abs(", ")"},
    {UnForm::Call, "@rt.f32_neg(", ")"},
    {UnForm::Widened, "Float::from_double(@rt.f64_ceil(", ".to_double()))"},
    {UnForm::Widened, "Float::from_double(@rt.f64_floor(", ".to_double()))"},
    {UnForm::Widened, "Float::from_double(@rt.f64_trunc(", ".to_double()))"},
    {UnForm::Call, "@rt.f32_nearest(", ")"},
    {UnForm::Method, "", ".sqrt()"},
    {UnForm::Call, "@rt.f64_abs(", ")"},
    {UnForm::Call, "@rt.f64_neg(", ")"},
    {UnForm::Call, "@rt.f64_ceil(", ")"},
    {UnForm::Call, "@rt.f64_floor(", ")"},
    {UnForm::Call, "@rt.f64_trunc(", ")"},
    {UnForm::Call, "@rt.f64_nearest(", ")"},
    {UnForm::Method, "", ".sqrt()"},
    {UnForm::Call, "Float::from_int(", ")"},
    {UnForm::Call, "@rt.f32_convert_i32_u(", ")"},
    {UnForm::Call, "@rt.f32_convert_i64_s(", ")"},
    {UnForm::Call, "@rt.f32_convert_i64_u(", ")"},
    {UnForm::Method, "", ".to_double()"},
    {UnForm::Call, "@rt.f64_convert_i32_u(", ")"},
    {UnForm::Method, "", ".to_double()"},
    {UnForm::Call, "@rt.f64_convert_i64_u(", ")"},
    {UnForm::Widened, "@rt.i32_trunc_f64_s(", ".to_double())"},
    {UnForm::Widened, "@rt.i32_trunc_f64_u(", ".to_double())"},
    {UnForm::Call, "@rt.i32_trunc_f64_s(", ")"},
    {UnForm::Call, "@rt.i32_trunc_f64_u(", ")"},
    {UnForm::Widened, "@rt.i64_trunc_f64_s(", ".to_double())"},
    {UnForm::Widened, "@rt.i64_trunc_f64_u(", ".to_double())"},
    {UnForm::Call, "@rt.i64_trunc_f64_s(", ")"},
    {UnForm::Call, "@rt.i64_trunc_f64_u(", ")"},
    {UnForm::Widened, "@rt.i32_trunc_sat_f64_s(", ".to_double())"},
    {UnForm::Widened, "@rt.i32_trunc_sat_f64_u(", ".to_double())"},
    {UnForm::Call, "@rt.i32_trunc_sat_f64_s(", ")"},
    {UnForm::Call, "@rt.i32_trunc_sat_f64_u(", ")"},
    {UnForm::Widened, "@rt.i64_trunc_sat_f64_s(", ".to_double())"},
    {UnForm::Widened, "@rt.i64_trunc_sat_f64_u(", ".to_double())"},
    {UnForm::Call, "@rt.i64_trunc_sat_f64_s(", ")"},
    {UnForm::Call, "@rt.i64_trunc_sat_f64_u(", ")"},
    {UnForm::Call, "Float::from_double(", ")"},
    {UnForm::Method, "", ".to_double()"},
    {UnForm::Method, "", ".reinterpret_as_int()"},
    {UnForm::Method, "", ".reinterpret_as_int64()"},
    {UnForm::Call, "Float::reinterpret_from_int(", ")"},
    {UnForm::Method, "", ".reinterpret_as_double()"},
    {UnForm::Call, "@simd.v128_not(", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
    {UnForm::SimdCall, "", ")"},
};

// Call texts of the binary operators printed as calls (17 to 19, 24 to 31).
std::string_view bin_call_prefix(MBinOp op) {
  switch (op) {
    case MBinOp::F32Min: return "@rt.f32_min(";
    case MBinOp::F32Max: return "@rt.f32_max(";
    case MBinOp::F32Copysign: return "@rt.f32_copysign(";
    case MBinOp::F64Min: return "@rt.f64_min(";
    case MBinOp::F64Max: return "@rt.f64_max(";
    case MBinOp::F64Copysign: return "@rt.f64_copysign(";
    case MBinOp::V128Xor: return "@simd.v128_xor(";
    case MBinOp::V128And: return "@simd.v128_and_(";
    case MBinOp::V128AndNot: return "@simd.v128_andnot(";
    case MBinOp::V128Or: return "@simd.v128_or_(";
    case MBinOp::I8x16Swizzle: return "@simd.i8x16_swizzle(";
    // An empty result is a signal, not an error: expand_bin then builds the call from "@simd." and
    // simd_bin_api.
    default: return {};
  }
}

}  // namespace

// An infix operator with a blank on each side.
std::string_view padded(std::string_view op) {
  // The views point at string literals, which matters because a text piece keeps only the pointer
  // and length until it is written.
  static constexpr std::string_view kPadded[] = {" + ", " * ", " - ", " != ", " / ", " % ",
                                                 " & ", " | ", " ^ ", " << ", " >> "};
  // Compares without the outer blanks, so " << " is matched by "<<".
  for (std::string_view p : kPadded)
    if (p.substr(1, p.size() - 2) == op) return p;
  // An operator absent from the table comes back without blanks, so a new infix operator needs an
  // entry above.
  return op;
}

// Bytes of 0x80 and up, apart from 0xC2, count as plain, so other UTF-8 sequences pass through
// unchanged and are not validated. 0xC2 leaves the fast path because it may begin a C1 control.
void append_escaped(std::string& out, std::string_view s) {
  // Bytes that print as themselves, appended a run at a time.
  auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '"' && c != '\\' && c != 0xc2; };
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    if (plain(static_cast<unsigned char>(s[i]))) {
      size_t j = i + 1;
      while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
      out.append(s.data() + i, j - i);
      // The loop's own increment then lands on j, the first byte that is not plain.
      i = j - 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    // One above the largest byte value, so it can't collide with a real code, not even 0.
    unsigned code = 0x100;  // no escape
    switch (c) {
      // These continue the for loop, not the switch, and so skip the numeric escape below.
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size()) {
      // U+0080 to U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        code = d;
        ++i;
      }
    }
    if (code == 0x100) {
      // Reached by an 0xC2 that starts no control, including one at the very end of the input.
      // Only this byte is written; the next one goes through the loop by itself.
      out.push_back(static_cast<char>(c));
      continue;
    }
    out += "\\u{";
    constexpr char kHex[] = "0123456789abcdef";
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xf]);
    out.push_back('}');
  }
  out.push_back('"');
}

// Literals at a precedence context: negative integers are parenthesised
// wherever any precedence is demanded.
void append_lit(std::string& out, const MLit& lit, int32_t ctx) {
  switch (lit.tag) {
    case MLitTag::Int: {
      const int32_t v = lit.int_value();
      // At context 0, -5 prints bare; from context 1 up it prints as (-5), so that a following
      // operator or method applies to the whole negative number.
      if (v < 0 && ctx >= 1) out.push_back('(');
      append_int(out, v);
      if (v < 0 && ctx >= 1) out.push_back(')');
      return;
    }
    case MLitTag::Int64: {
      const int64_t v = lit.int64_value();
      if (v < 0 && ctx >= 1) out.push_back('(');
      append_int(out, v);
      // The suffix belongs to the number, so it goes inside the parentheses: (-5L).
      out.push_back('L');
      if (v < 0 && ctx >= 1) out.push_back(')');
      return;
    }
    case MLitTag::String: append_escaped(out, lit.text); return;
    case MLitTag::Unit: out += "()"; return;
    // Printed through its bit pattern rather than as a decimal, so nothing is rounded and negative
    // zero and NaN payloads survive. 1.0 becomes Float::reinterpret_from_int(1065353216).
    case MLitTag::Float:
      out += "Float::reinterpret_from_int(";
      append_int(out, lit.float_pattern());
      out.push_back(')');
      return;
    case MLitTag::Double:
      // The parentheses are there at every context because the integer is a method receiver, and a
      // pattern with the sign bit set may print with a minus sign.
      out.push_back('(');
      append_int(out, lit.double_pattern());
      out += "L).reinterpret_as_double()";
      return;
    case MLitTag::V128: {
      // Four 32-bit lanes, lowest first. Unsigned copies make the right shifts fill with zeros; a
      // low half of 0x0000000200000001 yields lane 0 = 1 and lane 1 = 2.
      const auto lo = static_cast<uint64_t>(lit.lo());
      const auto hi = static_cast<uint64_t>(lit.hi);
      out += "@simd.i32x4_const(";
      out += support::hex32_literal(static_cast<uint32_t>(lo));
      out += ", ";
      out += support::hex32_literal(static_cast<uint32_t>(lo >> 32));
      out += ", ";
      out += support::hex32_literal(static_cast<uint32_t>(hi));
      out += ", ";
      out += support::hex32_literal(static_cast<uint32_t>(hi >> 32));
      out.push_back(')');
      return;
    }
  }
}

void ExprPrinter::print(const MExpr& e, int32_t ctx, bool right) {
  // A variable, the most common operand of a statement, needs no pieces.
  if (const auto* v = e.as<ex::Var>(); v && stack_.empty()) {
    out_.append(v->name);
    return;
  }
  // run drains the whole stack, not just this expression, so pieces already pending would be
  // written after it.
  stack_.push_back(Item::of_expr(&e, ctx, right));
  run();
}

void ExprPrinter::emit(const Item& item) {
  // The kind says which union member is valid, so it must be checked before text, num or node is
  // read.
  switch (item.kind) {
    case Item::Text: out_.append(item.text, item.len); break;
    case Item::Num: append_int(out_, item.num); break;
    case Item::LitInt: append_lit(out_, MLit::int_(static_cast<int32_t>(item.num)), item.ctx); break;
    case Item::Expr: expand(*item.node, item.ctx, item.right); break;
  }
}

// Pieces before the first sub-expression are written at once; the rest go
// on the stack in reverse.
void ExprPrinter::flush() {
  // Stops at the first sub-expression, because emitting one would call expand, which clears seq_
  // while it is still being read here.
  size_t first = 0;
  while (first < seq_.size() && seq_[first].kind != Item::Expr) emit(seq_[first++]);
  // Reverse order puts the earliest piece on top: for a + b the stack receives b, then the
  // operator, then a, and a is popped first. The test compares before decrementing, so the
  // unsigned index never wraps, even when nothing is left to push.
  for (size_t i = seq_.size(); i-- > first;) stack_.push_back(seq_[i]);
  seq_.clear();
}

void ExprPrinter::run() {
  while (!stack_.empty()) {
    // Copied before the pop, since emit may push new pieces into the same slot or make the heap
    // storage move.
    const Item item = stack_.back();
    stack_.pop_back();
    emit(item);
  }
}

void ExprPrinter::expand_bin(const ex::Bin& b, int32_t ctx, bool right) {
  const int op = static_cast<int>(b.op);
  // Operators numbered up to Shr are the infix ones with a level of their own; this too depends on
  // the enum order.
  if (op <= static_cast<int>(MBinOp::Shr)) {
    const int32_t level = bin_prec(b.op);
    const bool p = open(level, ctx, right);
    e(b.lhs, level, false);
    t(padded(bin_str(b.op)));
    // Marking the right operand makes an equal level count as too low, which keeps the grouping of
    // the tree: a - (b - c) keeps its parentheses, while (a - b) - c prints as a - b - c.
    e(b.rhs, level, true);
    close(p);
    return;
  }
  // The remaining forms enclose themselves, so open adds parentheses only above context 8, or at 8
  // for a right operand.
  const bool p = open(kAtom, ctx, right);
  switch (b.op) {
    case MBinOp::I32ShrU:
      t("(");
      r(b.lhs);
      t(".reinterpret_as_uint() >> (");
      // The count is masked as WebAssembly requires, so a shift by 33 acts as a shift by 1.
      // Context 8 gives an infix count such as a + b its own parentheses, so that the mask applies
      // to the sum.
      e8(b.rhs);
      t(" & 31)).reinterpret_as_int()");
      break;
    case MBinOp::I64ShrU:
      t("(");
      r(b.lhs);
      t(".reinterpret_as_uint64() >> (");
      // The 64-bit count is narrowed to Int before masking. That loses nothing, as the mask keeps
      // only the low six bits: 65 becomes 1.
      r(b.rhs);
      t(".to_int() & 63)).reinterpret_as_int64()");
      break;
    case MBinOp::F32Add:
    case MBinOp::F32Sub:
    case MBinOp::F32Mul:
    case MBinOp::F32Div:
    case MBinOp::F64Add:
    case MBinOp::F64Sub:
    case MBinOp::F64Mul:
    case MBinOp::F64Div:
      // Float arithmetic is always parenthesised, its operands at context 0.
      t("(");
      e0(b.lhs);
      t(padded(bin_str(b.op)));
      e0(b.rhs);
      t(")");
      break;
    default: {
      const std::string_view prefix = bin_call_prefix(b.op);
      if (prefix.empty()) {
        t("@simd.");
        t(simd_bin_api(b.op));
        t("(");
      } else {
        t(prefix);
      }
      e0(b.lhs);
      t(", ");
      e0(b.rhs);
      t(")");
      break;
    }
  }
  close(p);
}

void ExprPrinter::expand_un(const ex::Un& u, int32_t ctx, bool right) {
  const auto n = static_cast<size_t>(u.op);
  // Operators past the table have no printed form; the SIMD name table
  // reports them.
  const UnText& text = n < std::size(kUnTexts) ? kUnTexts[n] : kUnTexts[std::size(kUnTexts) - 1];
  // The eqz forms print as a comparison, so they share level 4 with expand_cmp. As a receiver, the
  // result becomes (x == 0).
  const bool p = open(is_eqz(u.op) ? 4 : kAtom, ctx, right);
  switch (text.form) {
    case UnForm::Call:
      t(text.prefix);
      e0(u.operand);
      t(text.suffix);
      break;
    case UnForm::SimdCall:
      t("@simd.");
      t(simd_un_api(u.op));
      t("(");
      e0(u.operand);
      t(")");
      break;
    case UnForm::Method:
      r(u.operand);
      t(text.suffix);
      break;
    case UnForm::Widened:
      t(text.prefix);
      r(u.operand);
      t(text.suffix);
      break;
    case UnForm::Eqz:
      // Context 8 encloses a looser operand, giving (a + b) == 0.
      e8(u.operand);
      t(text.suffix);
      break;
  }
  close(p);
}

void ExprPrinter::expand_cmp(const ex::Cmp& c, int32_t ctx, bool right) {
  const bool p = open(4, ctx, right);
  const std::string_view sym = cmp_sym(c.op);
  // Unsigned order is obtained by reinterpreting both sides, so an i32 of -1 compares as
  // 4294967295. Equality and the signed comparisons need no conversion and take the other branch.
  if (is_unsigned_cmp(c.op)) {
    const std::string_view conv =
        static_cast<int>(c.op) < 10 ? ".reinterpret_as_uint()" : ".reinterpret_as_uint64()";
    // r prints a literal at context 0 inside its own parentheses, so -1 becomes
    // (-1).reinterpret_as_uint() with a single pair.
    r(c.lhs);
    t(conv);
    t(" ");
    t(sym);
    t(" ");
    r(c.rhs);
    t(conv);
  } else {
    e8(c.lhs);
    t(" ");
    t(sym);
    t(" ");
    e8(c.rhs);
  }
  close(p);
}

// Appends one node's text or pieces. Children are queued, not visited, so a deep tree uses the
// work stack rather than the call stack. Cases that write directly to out_ return early with seq_
// empty; those that build pieces break and reach the flush at the end.
void ExprPrinter::expand(const MExpr& x, int32_t ctx, bool right) {
  seq_.clear();
  switch (x.tag()) {
    case MExprTag::Lit:
      append_lit(out_, x.as<ex::Lit>()->value, ctx);
      return;
    case MExprTag::Var:
      out_.append(x.as<ex::Var>()->name);
      return;
    case MExprTag::Bin: expand_bin(*x.as<ex::Bin>(), ctx, right); break;
    case MExprTag::Un: expand_un(*x.as<ex::Un>(), ctx, right); break;
    case MExprTag::Cmp: expand_cmp(*x.as<ex::Cmp>(), ctx, right); break;
    case MExprTag::Abort:
      t("abort(");
      e0(x.as<ex::Abort>()->message);
      t(")");
      break;
    case MExprTag::Call: {
      const auto& c = *x.as<ex::Call>();
      if (c.callee->is<ex::Var>()) {
        e8(c.callee);
      } else {
        // A computed callee (a function-table entry) is called in parentheses.
        t("(");
        e0(c.callee);
        t(")");
      }
      t("(");
      args(c.args);
      t(")");
      break;
    }
    case MExprTag::IfExpr: {
      const auto& i = *x.as<ex::IfExpr>();
      // A conditional ranks below every operator, so any context above 0 encloses it, whichever
      // side it is on. Call arguments and index expressions are at context 0 and show it bare.
      const bool p = ctx >= 1;
      if (p) t("(");
      t("if ");
      e0(i.cond);
      t(" { ");
      e0(i.then_value);
      t(" } else { ");
      e0(i.else_value);
      t(" }");
      close(p);
      break;
    }
    case MExprTag::MethodCall: {
      const auto& m = *x.as<ex::MethodCall>();
      e8(m.receiver);
      t(".");
      t(m.method);
      t("(");
      args(m.args);
      t(")");
      break;
    }
    case MExprTag::Tuple: {
      const auto& tu = *x.as<ex::Tuple>();
      // One item would print as (x), which is merely x in parentheses. An empty tuple passes and
      // prints as (), the same text as the unit literal.
      if (tu.items.size() == 1)
        support::fatal("moon_ast: a 1-element Tuple is not representable in MoonBit (use the element directly)");
      t("(");
      args(tu.items);
      t(")");
      break;
    }
    case MExprTag::Field: {
      const auto& f = *x.as<ex::Field>();
      e8(f.object);
      t(".");
      t(f.field);
      break;
    }
    case MExprTag::Index: {
      const auto& i = *x.as<ex::Index>();
      e8(i.object);
      t("[");
      e0(i.index);
      t("]");
      break;
    }
    case MExprTag::Break: {
      // A context above 0 means the node is an operand or a receiver, where a jump has no printed
      // form.
      if (ctx > 0) support::fatal("moon_ast: break is only representable in statement position");
      const auto& b = *x.as<ex::Break>();
      t("break ");
      t(b.label);
      t("~");
      // The value is optional: the result is either "break out~" or "break out~ x".
      if (b.value) {
        t(" ");
        e0(b.value);
      }
      break;
    }
    case MExprTag::Continue:
      if (ctx > 0) support::fatal("moon_ast: continue is only representable in statement position");
      t("continue ");
      t(x.as<ex::Continue>()->label);
      t("~");
      break;
    // The vector, load and store forms aren't given the context, so they add no parentheses on its
    // account.
    case MExprTag::ExtractLane:
    case MExprTag::ReplaceLane:
    case MExprTag::Splat:
    case MExprTag::Bitmask:
    case MExprTag::AllTrue:
    case MExprTag::AnyTrue:
    case MExprTag::Bitselect:
    case MExprTag::Shuffle:
    case MExprTag::I8x16Shift:
    case MExprTag::I16x8Shift:
    case MExprTag::I32x4Shift:
    case MExprTag::I64x2Shift:
    case MExprTag::V128Cmp:
    case MExprTag::Narrow:
    case MExprTag::Extend:
    case MExprTag::ExtMul:
    case MExprTag::ExtAddPairwise:
    case MExprTag::Dot:
    case MExprTag::FSplat:
    case MExprTag::FExtractLane:
    case MExprTag::FReplaceLane:
    case MExprTag::FUn:
    case MExprTag::FBin:
    case MExprTag::FCmp:
    case MExprTag::V128Convert: expand_vector(x); break;
    case MExprTag::Load: expand_load(*x.as<ex::Load>()); break;
    case MExprTag::Store: expand_store(*x.as<ex::Store>()); break;
    case MExprTag::LoadLane: {
      const auto& a = *x.as<ex::LoadLane>();
      // The last argument tells the shared lane routine whether this is a store; here it is a
      // load.
      expand_lane_access(a.shape, a.memarg, a.lane, a.addr, a.vector, false);
      break;
    }
    case MExprTag::StoreLane: {
      const auto& a = *x.as<ex::StoreLane>();
      expand_lane_access(a.shape, a.memarg, a.lane, a.addr, a.vector, true);
      break;
    }
    case MExprTag::GlobalGet: {
      const auto& g = *x.as<ex::GlobalGet>();
      // Written at once, like a variable, so there are no pieces to flush.
      append_global(out_, g.index, g.ty);
      return;
    }
  }
  flush();
}

}  // namespace corvane::moon_ast::detail

namespace corvane::moon_ast {

using detail::append_escaped;
using detail::ExprPrinter;
using detail::kAtom;

// Each call has its own printer and therefore starts with an empty stack, so calls can't affect
// one another.
std::string expr_str(const MExpr& e, int32_t ctx_prec, bool right_operand) {
  std::string out;
  ExprPrinter(out).print(e, ctx_prec, right_operand);
  return out;
}

std::string recv_str(const MExpr& e) {
  // The string counterpart of ExprPrinter::r, and the two must agree. Printing the literal at
  // context 0 avoids a second pair: -5 gives (-5), not ((-5)).
  if (e.is<ex::Lit>()) return "(" + expr_str(e, 0, false) + ")";
  return expr_str(e, kAtom, false);
}

// The result includes the surrounding quotes, so empty text gives a pair of quotes.
std::string string_literal(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace corvane::moon_ast
