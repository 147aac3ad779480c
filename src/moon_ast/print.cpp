// Printing of types, statements and expressions.
//
// Expressions print on a work stack: expanding a node turns it into its
// pieces (fixed text, numbers, sub-expressions with the precedence context
// they are printed in), which are pushed in reverse and consumed in order.
// A node's own invariants are checked when it is expanded, so the first
// broken invariant in reading order is the one reported. Statements print
// the same way, with nested bodies and closing lines on their own stack.
#include "moon_ast/print.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <vector>

#include "emit/literals.h"

namespace corvane::moon_ast {
namespace {

// Level of forms that never need parentheses as operands.
constexpr int32_t kAtom = 8;

bool is_eqz(MUnOp op) { return op == MUnOp::I32Eqz || op == MUnOp::I64Eqz; }

// The unsigned integer comparisons: lt_u, gt_u, le_u and ge_u of i32 and i64.
bool is_unsigned_cmp(MCmpOp op) {
  const int n = static_cast<int>(op);
  return n < 20 && (n % 10) % 2 == 1 && n % 10 >= 3;
}

std::string_view int_shape_name(MIntShape s) {
  switch (s) {
    case MIntShape::I8x16: return "i8x16";
    case MIntShape::I16x8: return "i16x8";
    case MIntShape::I32x4: return "i32x4";
    case MIntShape::I64x2: break;
  }
  return "i64x2";
}

std::string_view float_shape_name(MFloatShape s) { return s == MFloatShape::F32x4 ? "f32x4" : "f64x2"; }
int32_t float_shape_lanes(MFloatShape s) { return s == MFloatShape::F32x4 ? 4 : 2; }

template <class Enum, size_t N>
std::string_view table_name(const std::array<std::string_view, N>& names, Enum e) {
  const auto n = static_cast<size_t>(e);
  return names[n < N ? n : N - 1];
}

constexpr std::array<std::string_view, 36> kV128CmpNames = {
#define CVN_MOON_V128_CMP_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 4> kNarrowNames = {
#define CVN_MOON_NARROW_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 12> kExtendNames = {
#define CVN_MOON_EXTEND_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 12> kExtMulNames = {
#define CVN_MOON_EXT_MUL_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 4> kExtAddNames = {
#define CVN_MOON_EXT_ADD_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 14> kFloatUnNames = {
#define CVN_MOON_FLOAT_UN_OP(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 16> kFloatBinNames = {
#define CVN_MOON_FLOAT_BIN_OP(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 12> kFloatCmpNames = {
#define CVN_MOON_FLOAT_CMP_OP(n, name, text) text,
#include "moon_ast/enums.def"
};
constexpr std::array<std::string_view, 10> kConvertNames = {
#define CVN_MOON_CONVERT_KIND(n, name, text) text,
#include "moon_ast/enums.def"
};

// The text around the operand of each unary operator: call forms
// ("prefix" E0(x) ")"), method forms (R(x) "suffix"), widened forms
// ("prefix" R(x) "suffix") and the two eqz forms.
enum class UnForm : uint8_t { Call, Method, Widened, Eqz, SimdCall };
struct UnText {
  UnForm form;
  std::string_view prefix;
  std::string_view suffix;
};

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
    default: return {};
  }
}

// An infix operator with a blank on each side.
std::string_view padded(std::string_view op) {
  static constexpr std::string_view kPadded[] = {" + ", " * ", " - ", " != ", " / ", " % ",
                                                 " & ", " | ", " ^ ", " << ", " >> "};
  for (std::string_view p : kPadded)
    if (p.substr(1, p.size() - 2) == op) return p;
  return op;
}

void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    unsigned code = 0x100;  // no escape
    switch (c) {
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

template <class I>
void append_int(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Literals at a precedence context: negative integers are parenthesised
// wherever any precedence is demanded.
void append_lit(std::string& out, const MLit& lit, int32_t ctx) {
  switch (lit.tag) {
    case MLitTag::Int: {
      const int32_t v = lit.int_value();
      if (v < 0 && ctx >= 1) out.push_back('(');
      append_int(out, v);
      if (v < 0 && ctx >= 1) out.push_back(')');
      return;
    }
    case MLitTag::Int64: {
      const int64_t v = lit.int64_value();
      if (v < 0 && ctx >= 1) out.push_back('(');
      append_int(out, v);
      out.push_back('L');
      if (v < 0 && ctx >= 1) out.push_back(')');
      return;
    }
    case MLitTag::String: append_escaped(out, lit.text); return;
    case MLitTag::Unit: out += "()"; return;
    case MLitTag::Float:
      out += "Float::reinterpret_from_int(";
      append_int(out, lit.float_pattern());
      out.push_back(')');
      return;
    case MLitTag::Double:
      out.push_back('(');
      append_int(out, lit.double_pattern());
      out += "L).reinterpret_as_double()";
      return;
    case MLitTag::V128: {
      const auto lo = static_cast<uint64_t>(lit.lo());
      const auto hi = static_cast<uint64_t>(lit.hi);
      out += "@simd.i32x4_const(";
      out += emit::eval_const_hex32_u32(static_cast<uint32_t>(lo));
      out += ", ";
      out += emit::eval_const_hex32_u32(static_cast<uint32_t>(lo >> 32));
      out += ", ";
      out += emit::eval_const_hex32_u32(static_cast<uint32_t>(hi));
      out += ", ";
      out += emit::eval_const_hex32_u32(static_cast<uint32_t>(hi >> 32));
      out.push_back(')');
      return;
    }
  }
}

void check_global(int32_t index, const MType& ty) {
  if (index < 0) {
    support::StrBuilder sb;
    sb << "moon_ast: global index " << index << " is negative";
    support::fatal(sb.str());
  }
  switch (ty.tag) {
    case MTypeTag::Int:
    case MTypeTag::Int64:
    case MTypeTag::Float:
    case MTypeTag::Double:
    case MTypeTag::V128: return;
    default: break;
  }
  support::StrBuilder sb;
  sb << "moon_ast: global #" << index << " has unsupported type " << mtype_str(ty)
     << " (expected i32/i64/f32/f64/v128)";
  support::fatal(sb.str());
}

void append_global(std::string& out, int32_t index, const MType& ty) {
  check_global(index, ty);
  out += "rt.g_";
  append_int(out, index);
}

// The expression printer's work stack.
class ExprPrinter {
 public:
  explicit ExprPrinter(std::string& out) : out_(out) {}

  void print(const MExpr& e, int32_t ctx, bool right) {
    stack_.push_back(Item::of_expr(&e, ctx, right));
    run();
  }

  // Prints the pieces that `build` adds to the current sequence.
  template <class F>
  void print_pieces(F&& build) {
    seq_.clear();
    build(*this);
    flush();
    run();
  }

  // Pieces of the sequence being built, in reading order.
  void t(std::string_view text) { seq_.push_back(Item::of_text(text)); }
  void n(int64_t v) { seq_.push_back(Item::of_num(v)); }
  void e(const MExprPtr& x, int32_t ctx, bool right = false) { seq_.push_back(Item::of_expr(x.get(), ctx, right)); }
  void e0(const MExprPtr& x) { e(x, 0); }
  void e8(const MExprPtr& x) { e(x, kAtom); }
  // A method receiver: a literal in parentheses at context 0, else context 8.
  void r(const MExprPtr& x) {
    if (x->is<ex::Lit>()) {
      t("(");
      e(x, 0);
      t(")");
    } else {
      e8(x);
    }
  }
  void args(const MExprs& xs) {
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i) t(", ");
      e0(xs[i]);
    }
  }

  void effective_addr(const MMemArg& m, const MExprPtr& addr) {
    if (m.plain_add && m.offset == 0) {
      e0(addr);
    } else if (m.plain_add) {
      // Printed as the addition addr + offset at context 0.
      const int32_t level = bin_prec(MBinOp::Add);
      e(addr, level, false);
      t(padded(bin_str(MBinOp::Add)));
      seq_.push_back(Item::of_lit_int(m.offset, level));
    } else {
      t("@rt.mem_addr(");
      e0(addr);
      t(", ");
      n(m.offset);
      t(")");
    }
  }

  void v128_load(const MMemArg& m, const MExprPtr& addr) {
    t("@simd.v128_load(_cvn_mem_data, ");
    if (m.unchecked) {
      effective_addr(m, addr);
    } else {
      t("rt.mem.check_v128(");
      effective_addr(m, addr);
      t(")");
    }
    t(")");
  }

  void v128_store(const MMemArg& m, const MExprPtr& addr, const MExprPtr& value) {
    t("@simd.v128_store(_cvn_mem_data, ");
    if (m.unchecked) {
      effective_addr(m, addr);
    } else {
      t("rt.mem.check_v128(");
      effective_addr(m, addr);
      t(")");
    }
    t(", ");
    e0(value);
    t(")");
  }

  // The address of a vector access of `width` bytes, guarded unless unchecked.
  void checked_bytes(const MMemArg& m, const MExprPtr& addr, int32_t width) {
    if (m.unchecked) {
      effective_addr(m, addr);
    } else {
      t("rt.mem.check_bytes(");
      effective_addr(m, addr);
      t(", ");
      n(width);
      t(")");
    }
  }

  void simd_load(std::string_view name, int32_t width, const MMemArg& m, const MExprPtr& addr) {
    t("@simd.");
    t(name);
    t("(_cvn_mem_data, ");
    checked_bytes(m, addr, width);
    t(")");
  }

  void store_value(MStoreKind kind, const MExprPtr& value) {
    if (kind == MStoreKind::I64Store8 || kind == MStoreKind::I64Store16 || kind == MStoreKind::I64Store32) {
      r(value);
      t(".to_int()");
    } else {
      e0(value);
    }
  }

 private:
  // One pending piece: a fixed text, a number, an offset literal, or a
  // sub-expression with its context. Kept small: a left-deep chain leaves
  // two pieces per level on the stack.
  struct Item {
    enum Kind : uint8_t { Text, Num, LitInt, Expr };
    union {
      const char* text;
      int64_t num;
      const MExpr* node;
    };
    uint32_t len;
    int32_t ctx;
    Kind kind;
    bool right;

    static Item of_text(std::string_view s) {
      Item i{};
      i.text = s.data();
      i.len = static_cast<uint32_t>(s.size());
      i.kind = Text;
      return i;
    }
    static Item of_num(int64_t v) {
      Item i{};
      i.num = v;
      i.kind = Num;
      return i;
    }
    static Item of_lit_int(int32_t v, int32_t ctx) {
      Item i{};
      i.num = v;
      i.ctx = ctx;
      i.kind = LitInt;
      return i;
    }
    static Item of_expr(const MExpr* x, int32_t ctx, bool right) {
      Item i{};
      i.node = x;
      i.ctx = ctx;
      i.kind = Expr;
      i.right = right;
      return i;
    }
  };
  static_assert(sizeof(Item) <= 24);

  void emit(const Item& item) {
    switch (item.kind) {
      case Item::Text: out_.append(item.text, item.len); break;
      case Item::Num: append_int(out_, item.num); break;
      case Item::LitInt: append_lit(out_, MLit::int_(static_cast<int32_t>(item.num)), item.ctx); break;
      case Item::Expr: expand(*item.node, item.ctx, item.right); break;
    }
  }

  // Pieces before the first sub-expression are written at once; the rest
  // go on the stack in reverse.
  void flush() {
    size_t first = 0;
    while (first < seq_.size() && seq_[first].kind != Item::Expr) emit(seq_[first++]);
    for (size_t i = seq_.size(); i-- > first;) stack_.push_back(seq_[i]);
    seq_.clear();
  }

  void run() {
    while (!stack_.empty()) {
      const Item item = stack_.back();
      stack_.pop_back();
      emit(item);
    }
  }

  // Opens the parentheses of an operator form of `level`, when needed.
  bool open(int32_t level, int32_t ctx, bool right) {
    const bool paren = level < ctx || (right && level == ctx);
    if (paren) t("(");
    return paren;
  }
  void close(bool paren) {
    if (paren) t(")");
  }

  void expand(const MExpr& x, int32_t ctx, bool right);
  void expand_bin(const ex::Bin& b, int32_t ctx, bool right);
  void expand_un(const ex::Un& u, int32_t ctx, bool right);
  void expand_cmp(const ex::Cmp& c, int32_t ctx, bool right);
  void expand_load(const ex::Load& l);
  void expand_store(const ex::Store& s);
  template <bool IsStore>
  void expand_lane_access(const ex::LaneAccess<IsStore>& a);
  template <class Shift>
  void expand_shift(const Shift& s, MIntShape shape);

  std::string& out_;
  std::vector<Item> stack_;
  std::vector<Item> seq_;
};

void ExprPrinter::expand_bin(const ex::Bin& b, int32_t ctx, bool right) {
  const int op = static_cast<int>(b.op);
  if (op <= static_cast<int>(MBinOp::Shr)) {
    const int32_t level = bin_prec(b.op);
    const bool p = open(level, ctx, right);
    e(b.lhs, level, false);
    t(padded(bin_str(b.op)));
    e(b.rhs, level, true);
    close(p);
    return;
  }
  const bool p = open(kAtom, ctx, right);
  switch (b.op) {
    case MBinOp::I32ShrU:
      t("(");
      r(b.lhs);
      t(".reinterpret_as_uint() >> (");
      e8(b.rhs);
      t(" & 31)).reinterpret_as_int()");
      break;
    case MBinOp::I64ShrU:
      t("(");
      r(b.lhs);
      t(".reinterpret_as_uint64() >> (");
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
      e8(u.operand);
      t(text.suffix);
      break;
  }
  close(p);
}

void ExprPrinter::expand_cmp(const ex::Cmp& c, int32_t ctx, bool right) {
  const bool p = open(4, ctx, right);
  const std::string_view sym = cmp_sym(c.op);
  if (is_unsigned_cmp(c.op)) {
    const std::string_view conv =
        static_cast<int>(c.op) < 10 ? ".reinterpret_as_uint()" : ".reinterpret_as_uint64()";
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

void ExprPrinter::expand_load(const ex::Load& l) {
  if (l.kind == MLoadKind::V128Load) {
    v128_load(l.memarg, l.addr);
  } else if (static_cast<int>(l.kind) > static_cast<int>(MLoadKind::V128Load)) {
    const SimdLoadInfo info = mem_simd_load_info(l.kind);
    simd_load(info.name, info.width, l.memarg, l.addr);
  } else {
    t("rt.mem.");
    t(l.memarg.unchecked ? mem_load_method_unchecked(l.kind) : mem_load_method(l.kind));
    t("(");
    effective_addr(l.memarg, l.addr);
    t(")");
  }
}

void ExprPrinter::expand_store(const ex::Store& s) {
  if (s.kind == MStoreKind::V128Store) {
    v128_store(s.memarg, s.addr, s.value);
    return;
  }
  t("rt.mem.");
  t(s.memarg.unchecked ? mem_store_method_unchecked(s.kind) : mem_store_method(s.kind));
  t("(");
  effective_addr(s.memarg, s.addr);
  t(", ");
  store_value(s.kind, s.value);
  t(")");
}

template <bool IsStore>
void ExprPrinter::expand_lane_access(const ex::LaneAccess<IsStore>& a) {
  static constexpr std::string_view kNames[2][4] = {
      {"v128_load8_lane", "v128_load16_lane", "v128_load32_lane", "v128_load64_lane"},
      {"v128_store8_lane", "v128_store16_lane", "v128_store32_lane", "v128_store64_lane"},
  };
  const MemLaneInfo info = mem_lane_info(a.shape);
  const std::string_view name = kNames[IsStore ? 1 : 0][std::min<size_t>(static_cast<size_t>(a.shape), 3)];
  check_lane_range(a.lane, info.lanes, name);
  t("@simd.");
  t(name);
  t("(_cvn_mem_data, ");
  checked_bytes(a.memarg, a.addr, info.width);
  t(", ");
  e0(a.vector);
  t(", ");
  n(a.lane);
  t(")");
}

template <class Shift>
void ExprPrinter::expand_shift(const Shift& s, MIntShape shape) {
  t("@simd.");
  t(int_shape_name(shape));
  switch (s.kind) {
    case MShiftKind::Shl: t("_shl("); break;
    case MShiftKind::ShrS: t("_shr_s("); break;
    case MShiftKind::ShrU: t("_shr_u("); break;
  }
  e0(s.vector);
  t(", ");
  e0(s.amount);
  t(")");
}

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
      if (ctx > 0) support::fatal("moon_ast: break is only representable in statement position");
      const auto& b = *x.as<ex::Break>();
      t("break ");
      t(b.label);
      t("~");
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
    case MExprTag::ExtractLane: {
      const auto& l = *x.as<ex::ExtractLane>();
      const ExtractKindInfo info = extract_kind_info(l.kind);
      check_lane_range(l.lane, info.lanes, info.name);
      t("@simd.");
      t(info.name);
      t("(");
      e0(l.vector);
      t(", ");
      n(l.lane);
      t(")");
      t(info.wide ? ".reinterpret_as_int64()" : ".reinterpret_as_int()");
      break;
    }
    case MExprTag::ReplaceLane: {
      const auto& l = *x.as<ex::ReplaceLane>();
      const std::string_view shape = int_shape_name(l.shape);
      const MemLaneInfo info = mem_lane_info(l.shape);
      if (l.lane < 0 || l.lane >= info.lanes) {
        check_lane_range(l.lane, info.lanes, std::string(shape) + ".replace_lane");
      }
      t("@simd.");
      t(shape);
      t("_replace_lane(");
      e0(l.vector);
      t(", ");
      r(l.scalar);
      t(l.shape == MIntShape::I64x2 ? ".reinterpret_as_uint64()" : ".reinterpret_as_uint()");
      t(", ");
      n(l.lane);
      t(")");
      break;
    }
    case MExprTag::Splat: {
      const auto& s = *x.as<ex::Splat>();
      t("@simd.");
      t(int_shape_name(s.shape));
      t("_splat(");
      r(s.scalar);
      switch (s.shape) {
        case MIntShape::I8x16: t(".to_byte()"); break;
        case MIntShape::I16x8: t(".to_uint16()"); break;
        case MIntShape::I32x4: t(".reinterpret_as_uint()"); break;
        case MIntShape::I64x2: t(".reinterpret_as_uint64()"); break;
      }
      t(")");
      break;
    }
    case MExprTag::Bitmask: {
      const auto& b = *x.as<ex::Bitmask>();
      t("@simd.");
      t(int_shape_name(b.shape));
      t("_bitmask(");
      e0(b.vector);
      t(")");
      break;
    }
    case MExprTag::AllTrue: {
      const auto& a = *x.as<ex::AllTrue>();
      t("@simd.");
      t(int_shape_name(a.shape));
      t("_all_true(");
      e0(a.vector);
      t(")");
      break;
    }
    case MExprTag::AnyTrue:
      t("@simd.v128_any_true(");
      e0(x.as<ex::AnyTrue>()->vector);
      t(")");
      break;
    case MExprTag::Bitselect: {
      const auto& b = *x.as<ex::Bitselect>();
      t("@simd.v128_bitselect(");
      e0(b.a);
      t(", ");
      e0(b.b);
      t(", ");
      e0(b.mask);
      t(")");
      break;
    }
    case MExprTag::Shuffle: {
      const auto& s = *x.as<ex::Shuffle>();
      if (s.lanes.size() != 16) {
        support::StrBuilder sb;
        sb << "moon_ast: i8x16.shuffle requires exactly 16 lane indices, got " << s.lanes.size();
        support::fatal(sb.str());
      }
      for (int32_t lane : s.lanes) check_lane_range(lane, 32, "i8x16.shuffle");
      t("@simd.i8x16_shuffle(");
      e0(s.a);
      t(", ");
      e0(s.b);
      for (int32_t lane : s.lanes) {
        t(", ");
        n(lane);
      }
      t(")");
      break;
    }
    case MExprTag::I8x16Shift: expand_shift(*x.as<ex::I8x16Shift>(), MIntShape::I8x16); break;
    case MExprTag::I16x8Shift: expand_shift(*x.as<ex::I16x8Shift>(), MIntShape::I16x8); break;
    case MExprTag::I32x4Shift: expand_shift(*x.as<ex::I32x4Shift>(), MIntShape::I32x4); break;
    case MExprTag::I64x2Shift: expand_shift(*x.as<ex::I64x2Shift>(), MIntShape::I64x2); break;
    case MExprTag::V128Cmp: {
      const auto& c = *x.as<ex::V128Cmp>();
      t("@simd.");
      t(table_name(kV128CmpNames, c.kind));
      t("(");
      e0(c.a);
      t(", ");
      e0(c.b);
      t(")");
      break;
    }
    case MExprTag::Narrow: {
      const auto& c = *x.as<ex::Narrow>();
      t("@simd.");
      t(table_name(kNarrowNames, c.kind));
      t("(");
      e0(c.a);
      t(", ");
      e0(c.b);
      t(")");
      break;
    }
    case MExprTag::Extend: {
      const auto& c = *x.as<ex::Extend>();
      t("@simd.");
      t(table_name(kExtendNames, c.kind));
      t("(");
      e0(c.vector);
      t(")");
      break;
    }
    case MExprTag::ExtMul: {
      const auto& c = *x.as<ex::ExtMul>();
      t("@simd.");
      t(table_name(kExtMulNames, c.kind));
      t("(");
      e0(c.a);
      t(", ");
      e0(c.b);
      t(")");
      break;
    }
    case MExprTag::ExtAddPairwise: {
      const auto& c = *x.as<ex::ExtAddPairwise>();
      t("@simd.");
      t(table_name(kExtAddNames, c.kind));
      t("(");
      e0(c.vector);
      t(")");
      break;
    }
    case MExprTag::Dot: {
      const auto& d = *x.as<ex::Dot>();
      t("@simd.i32x4_dot_i16x8_s(");
      e0(d.a);
      t(", ");
      e0(d.b);
      t(")");
      break;
    }
    case MExprTag::FSplat: {
      const auto& s = *x.as<ex::FSplat>();
      t("@simd.");
      t(float_shape_name(s.shape));
      t("_splat(");
      e0(s.scalar);
      t(")");
      break;
    }
    case MExprTag::FExtractLane: {
      const auto& l = *x.as<ex::FExtractLane>();
      const std::string_view shape = float_shape_name(l.shape);
      const int32_t lanes = float_shape_lanes(l.shape);
      if (l.lane < 0 || l.lane >= lanes) check_lane_range(l.lane, lanes, std::string(shape) + ".extract_lane");
      t("@simd.");
      t(shape);
      t("_extract_lane(");
      e0(l.vector);
      t(", ");
      n(l.lane);
      t(")");
      break;
    }
    case MExprTag::FReplaceLane: {
      const auto& l = *x.as<ex::FReplaceLane>();
      const std::string_view shape = float_shape_name(l.shape);
      const int32_t lanes = float_shape_lanes(l.shape);
      if (l.lane < 0 || l.lane >= lanes) check_lane_range(l.lane, lanes, std::string(shape) + ".replace_lane");
      t("@simd.");
      t(shape);
      t("_replace_lane(");
      e0(l.vector);
      t(", ");
      e0(l.scalar);
      t(", ");
      n(l.lane);
      t(")");
      break;
    }
    case MExprTag::FUn: {
      const auto& c = *x.as<ex::FUn>();
      t("@simd.");
      t(table_name(kFloatUnNames, c.op));
      t("(");
      e0(c.vector);
      t(")");
      break;
    }
    case MExprTag::FBin: {
      const auto& c = *x.as<ex::FBin>();
      t("@simd.");
      t(table_name(kFloatBinNames, c.op));
      t("(");
      e0(c.a);
      t(", ");
      e0(c.b);
      t(")");
      break;
    }
    case MExprTag::FCmp: {
      const auto& c = *x.as<ex::FCmp>();
      t("@simd.");
      t(table_name(kFloatCmpNames, c.op));
      t("(");
      e0(c.a);
      t(", ");
      e0(c.b);
      t(")");
      break;
    }
    case MExprTag::V128Convert: {
      const auto& c = *x.as<ex::V128Convert>();
      t("@simd.");
      t(table_name(kConvertNames, c.kind));
      t("(");
      e0(c.vector);
      t(")");
      break;
    }
    case MExprTag::Load: expand_load(*x.as<ex::Load>()); break;
    case MExprTag::Store: expand_store(*x.as<ex::Store>()); break;
    case MExprTag::LoadLane: expand_lane_access(*x.as<ex::LoadLane>()); break;
    case MExprTag::StoreLane: expand_lane_access(*x.as<ex::StoreLane>()); break;
    case MExprTag::GlobalGet: {
      const auto& g = *x.as<ex::GlobalGet>();
      append_global(out_, g.index, g.ty);
      return;
    }
  }
  flush();
}

// Indentation text: at most 24 blanks, none for 0 or less.
void append_indent(std::string& out, int64_t indent) {
  const int64_t n = std::clamp<int64_t>(indent, 0, 24);
  out.append(static_cast<size_t>(n), ' ');
}

}  // namespace

std::string mtype_str(const MType& t) {
  // Iterative, like every walk of the printer: pending pieces are either a
  // type to print or a fixed text.
  struct Piece {
    const MType* type;
    std::string_view text;
  };
  std::string out;
  std::vector<Piece> stack{{&t, {}}};
  while (!stack.empty()) {
    const Piece p = stack.back();
    stack.pop_back();
    if (!p.type) {
      out.append(p.text);
      continue;
    }
    switch (p.type->tag) {
      case MTypeTag::Unit: out += "Unit"; break;
      case MTypeTag::Bool: out += "Bool"; break;
      case MTypeTag::Int: out += "Int"; break;
      case MTypeTag::Int64: out += "Int64"; break;
      case MTypeTag::Float: out += "Float"; break;
      case MTypeTag::Double: out += "Double"; break;
      case MTypeTag::V128: out += "V128"; break;
      case MTypeTag::FixedArrayByte: out += "FixedArray[Byte]"; break;
      case MTypeTag::Tuple: {
        out.push_back('(');
        stack.push_back({nullptr, ")"});
        const auto& items = p.type->items;
        for (size_t i = items.size(); i-- > 0;) {
          stack.push_back({&items[i], {}});
          if (i) stack.push_back({nullptr, ", "});
        }
        break;
      }
      case MTypeTag::Ref:
        out += "Ref[";
        stack.push_back({nullptr, "]"});
        if (!p.type->items.empty()) stack.push_back({&p.type->items[0], {}});
        break;
    }
  }
  return out;
}

std::string expr_str(const MExpr& e, int32_t ctx_prec, bool right_operand) {
  std::string out;
  ExprPrinter(out).print(e, ctx_prec, right_operand);
  return out;
}

void stmt_lines(support::StrBuilder& sb, const MStmt& stmt, int32_t indent) {
  // A pending entry is a statement at its indentation, or (stmt null) one
  // closing line of a compound statement.
  struct Pending {
    const MStmt* stmt;
    std::string_view line;
    int64_t indent;
  };
  std::string& out = sb.str();
  ExprPrinter printer(out);
  auto expr = [&printer](const MExprPtr& x) { printer.print(*x, 0, false); };
  std::vector<Pending> stack{{&stmt, {}, indent}};
  auto push_body = [&stack](const MStmts& body, int64_t at) {
    for (size_t i = body.size(); i-- > 0;) stack.push_back({&body[i], {}, at});
  };

  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (!p.stmt) {
      append_indent(out, p.indent);
      out.append(p.line);
      continue;
    }
    // Every depth past the cap prints alike, so the count stops growing there.
    const int64_t inner = p.indent > 24 ? p.indent : p.indent + 2;
    const MStmt& s = *p.stmt;
    switch (s.tag()) {
      case MStmtTag::Let: {
        const auto& l = *s.as<st::Let>();
        append_indent(out, p.indent);
        out += "let ";
        out += l.name;
        out += " = ";
        expr(l.value);
        out += "\n";
        break;
      }
      case MStmtTag::LetMut:
        for (const MBind& b : s.as<st::LetMut>()->binds) {
          append_indent(out, p.indent);
          out += "let mut ";
          out += b.name;
          out += " : ";
          out += mtype_str(b.ty);
          out += " = ";
          expr(b.init);
          out += "\n";
        }
        break;
      case MStmtTag::Assign: {
        const auto& a = *s.as<st::Assign>();
        append_indent(out, p.indent);
        expr(a.target);
        out += " = ";
        expr(a.value);
        out += "\n";
        break;
      }
      case MStmtTag::ExprStmt:
        append_indent(out, p.indent);
        expr(s.as<st::ExprStmt>()->expr);
        out += "\n";
        break;
      case MStmtTag::If: {
        const auto& i = *s.as<st::If>();
        append_indent(out, p.indent);
        out += "if ";
        expr(i.cond);
        out += " {\n";
        stack.push_back({nullptr, "}\n", p.indent});
        push_body(i.else_body, inner);
        stack.push_back({nullptr, "} else {\n", p.indent});
        push_body(i.then_body, inner);
        break;
      }
      case MStmtTag::While: {
        const auto& w = *s.as<st::While>();
        append_indent(out, p.indent);
        out += "while ";
        expr(w.cond);
        out += " {\n";
        stack.push_back({nullptr, "}\n", p.indent});
        push_body(w.body, inner);
        break;
      }
      case MStmtTag::Loop: {
        const auto& l = *s.as<st::Loop>();
        append_indent(out, p.indent);
        out += l.label;
        out += "~";
        out += ": while true {\n";
        stack.push_back({nullptr, "}\n", p.indent});
        push_body(l.body, inner);
        break;
      }
      case MStmtTag::Block: {
        const auto& b = *s.as<st::Block>();
        append_indent(out, p.indent);
        out += b.label;
        out += "~";
        out += ": {\n";
        stack.push_back({nullptr, "}\n", p.indent});
        push_body(b.body, inner);
        break;
      }
      case MStmtTag::Return: {
        const auto& r = *s.as<st::Return>();
        append_indent(out, p.indent);
        if (r.value) {
          out += "return ";
          expr(r.value);
          out += "\n";
        } else {
          out += "return\n";
        }
        break;
      }
      case MStmtTag::GlobalSet: {
        const auto& g = *s.as<st::GlobalSet>();
        append_indent(out, p.indent);
        append_global(out, g.index, g.ty);
        out += " = ";
        expr(g.value);
        out += "\n";
        break;
      }
    }
  }
}

std::string mem_effective_addr_str(const MMemArg& memarg, const MExprPtr& addr) {
  std::string out;
  ExprPrinter(out).print_pieces([&](ExprPrinter& p) { p.effective_addr(memarg, addr); });
  return out;
}

std::string mem_store_value_str(MStoreKind kind, const MExprPtr& value) {
  std::string out;
  ExprPrinter(out).print_pieces([&](ExprPrinter& p) { p.store_value(kind, value); });
  return out;
}

std::string mem_v128_load_str(const MMemArg& memarg, const MExprPtr& addr) {
  std::string out;
  ExprPrinter(out).print_pieces([&](ExprPrinter& p) { p.v128_load(memarg, addr); });
  return out;
}

std::string mem_v128_store_str(const MMemArg& memarg, const MExprPtr& addr, const MExprPtr& value) {
  std::string out;
  ExprPrinter(out).print_pieces([&](ExprPrinter& p) { p.v128_store(memarg, addr, value); });
  return out;
}

std::string mem_simd_load_str(std::string_view name, int32_t width, const MMemArg& memarg,
                              const MExprPtr& addr) {
  std::string out;
  ExprPrinter(out).print_pieces([&](ExprPrinter& p) { p.simd_load(name, width, memarg, addr); });
  return out;
}

std::string global_get_str(int32_t index, const MType& ty) {
  std::string out;
  append_global(out, index, ty);
  return out;
}

std::string recv_str(const MExpr& e) {
  if (e.is<ex::Lit>()) return "(" + expr_str(e, 0, false) + ")";
  return expr_str(e, kAtom, false);
}

std::string string_literal(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

}  // namespace corvane::moon_ast
