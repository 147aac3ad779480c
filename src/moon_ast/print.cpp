// Printing of types and statements. Statements print on an explicit stack
// of pending statements and closing lines, so nested bodies of any depth
// print without deep C++ recursion; their expressions go through the
// expression printer at context 0.
#include <algorithm>
#include <vector>

#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast {
namespace {

using detail::append_global;
using detail::ExprPrinter;

// Indentation text: at most 24 blanks, none for 0 or less.
void append_indent(std::string& out, int64_t indent) {
  static constexpr char kBlanks[] = "                        ";
  static_assert(sizeof kBlanks == 25);
  const int64_t n = std::clamp<int64_t>(indent, 0, 24);
  out.append(kBlanks, static_cast<size_t>(n));
}

// The text of a type without items, or empty.
std::string_view simple_type_text(const MType& t) {
  switch (t.tag) {
    case MTypeTag::Unit: return "Unit";
    case MTypeTag::Bool: return "Bool";
    case MTypeTag::Int: return "Int";
    case MTypeTag::Int64: return "Int64";
    case MTypeTag::Float: return "Float";
    case MTypeTag::Double: return "Double";
    case MTypeTag::V128: return "V128";
    case MTypeTag::FixedArrayByte: return "FixedArray[Byte]";
    case MTypeTag::Tuple:
    case MTypeTag::Ref: break;
  }
  return {};
}

// mtype_str appended, without a string of its own for a type without items.
void append_type(std::string& out, const MType& t) {
  if (const std::string_view s = simple_type_text(t); !s.empty()) {
    out.append(s);
  } else {
    out += mtype_str(t);
  }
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
      case MTypeTag::Unit:
      case MTypeTag::Bool:
      case MTypeTag::Int:
      case MTypeTag::Int64:
      case MTypeTag::Float:
      case MTypeTag::Double:
      case MTypeTag::V128:
      case MTypeTag::FixedArrayByte: out.append(simple_type_text(*p.type)); break;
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
  detail::InlineStack<Pending, 32> stack;
  stack.push_back({&stmt, {}, indent});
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
          append_type(out, b.ty);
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

}  // namespace corvane::moon_ast
