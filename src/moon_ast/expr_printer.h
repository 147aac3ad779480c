// The expression printer shared by the printing files: a work stack of
// pieces (fixed text, numbers, sub-expressions with the precedence context
// they print in). Expanding a node checks its own invariants and turns it
// into its pieces, which are consumed in reading order, so no nesting depth
// recurses in C++ and the first broken invariant met is the one reported.
// Internal to corvane_moon_ast.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "moon_ast/ast.h"

namespace corvane::moon_ast::detail {

// Level of the forms that never need parentheses as operands.
constexpr int32_t kAtom = 8;

// A stack whose first N entries live inline: the printers make a few per
// statement and most statements never need more, so printing them does not
// allocate. Past N it moves to the heap and stays there.
template <class T, size_t N>
class InlineStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  InlineStack() = default;
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;

  bool empty() const { return size() == 0; }
  size_t size() const { return spilled_ ? heap_.size() : n_; }
  void clear() {
    n_ = 0;
    heap_.clear();
  }
  void push_back(const T& v) {
    if (!spilled_) {
      if (n_ < N) {
        inline_[n_++] = v;
        return;
      }
      heap_.assign(inline_, inline_ + n_);
      spilled_ = true;
    }
    heap_.push_back(v);
  }
  void pop_back() {
    if (spilled_) {
      heap_.pop_back();
    } else {
      --n_;
    }
  }
  const T& back() const { return spilled_ ? heap_.back() : inline_[n_ - 1]; }
  const T& operator[](size_t i) const { return spilled_ ? heap_[i] : inline_[i]; }

 private:
  T inline_[N];
  size_t n_ = 0;
  bool spilled_ = false;
  std::vector<T> heap_;
};

template <class I>
void append_int(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A literal at a precedence context (negative integers get parentheses
// wherever any precedence is demanded).
void append_lit(std::string& out, const MLit& lit, int32_t ctx);
// A string literal, quotes included, with every control character escaped.
void append_escaped(std::string& out, std::string_view s);
// The field of a global, after its index and type checks.
void append_global(std::string& out, int32_t index, const MType& ty);
// An infix operator text with a blank on each side.
std::string_view padded(std::string_view op);
std::string_view int_shape_name(MIntShape s);

class ExprPrinter {
 public:
  explicit ExprPrinter(std::string& out) : out_(out) {}

  void print(const MExpr& e, int32_t ctx, bool right);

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

  // Memory-access pieces.
  void effective_addr(const MMemArg& m, const MExprPtr& addr);
  void v128_load(const MMemArg& m, const MExprPtr& addr);
  void v128_store(const MMemArg& m, const MExprPtr& addr, const MExprPtr& value);
  // The address of a vector access of `width` bytes, guarded unless unchecked.
  void checked_bytes(const MMemArg& m, const MExprPtr& addr, int32_t width);
  void simd_load(std::string_view name, int32_t width, const MMemArg& m, const MExprPtr& addr);
  void store_value(MStoreKind kind, const MExprPtr& value);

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

  void emit(const Item& item);
  void flush();
  void run();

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
  void expand_vector(const MExpr& x);
  template <class Shift>
  void expand_shift(const Shift& s, MIntShape shape);
  void expand_load(const ex::Load& l);
  void expand_store(const ex::Store& s);
  void expand_lane_access(MIntShape shape, const MMemArg& m, int32_t lane, const MExprPtr& addr,
                          const MExprPtr& vector, bool is_store);

  std::string& out_;
  InlineStack<Item, 64> stack_;
  InlineStack<Item, 32> seq_;
};

}  // namespace corvane::moon_ast::detail
