// Printing of types and statements. Statements print on an explicit stack
// of pending statements and closing lines, so nested bodies of any depth
// print without deep C++ recursion; their expressions go through the
// expression printer at context 0.
#include <algorithm>
#include <vector>

#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"
#include "support/parallel.h"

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

namespace {

// The nested bodies of a compound statement sit two blanks deeper; every
// depth past the cap prints alike, so the count stops growing there.
int64_t inner_indent(int64_t indent) { return indent > 24 ? indent : indent + 2; }

// One line of a `let mut`.
void append_bind(std::string& out, ExprPrinter& printer, const MBind& b, int64_t indent) {
  append_indent(out, indent);
  out += "let mut ";
  out += b.name;
  out += " : ";
  append_type(out, b.ty);
  out += " = ";
  printer.print(*b.init, 0, false);
  out += "\n";
}

// The lines of one statement; with head_only, of a compound statement only
// its first line (its bodies and closing lines are printed apart).
void print_stmt(std::string& out, const MStmt& stmt, int64_t indent, bool head_only) {
  // A pending entry is a statement at its indentation, or (stmt null) one
  // closing line of a compound statement.
  struct Pending {
    const MStmt* stmt;
    std::string_view line;
    int64_t indent;
  };
  ExprPrinter printer(out);
  auto expr = [&printer](const MExprPtr& x) { printer.print(*x, 0, false); };
  detail::InlineStack<Pending, 32> stack;
  stack.push_back({&stmt, {}, indent});
  auto push_body = [&stack, head_only](const MStmts& body, int64_t at) {
    if (head_only) return;
    for (size_t i = body.size(); i-- > 0;) stack.push_back({&body[i], {}, at});
  };
  // The closing lines go with the bodies.
  auto push_line = [&stack, head_only](std::string_view line, int64_t at) {
    if (!head_only) stack.push_back({nullptr, line, at});
  };

  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    if (!p.stmt) {
      append_indent(out, p.indent);
      out.append(p.line);
      continue;
    }
    const int64_t inner = inner_indent(p.indent);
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
        for (const MBind& b : s.as<st::LetMut>()->binds) append_bind(out, printer, b, p.indent);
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
        push_line("}\n", p.indent);
        push_body(i.else_body, inner);
        push_line("} else {\n", p.indent);
        push_body(i.then_body, inner);
        break;
      }
      case MStmtTag::While: {
        const auto& w = *s.as<st::While>();
        append_indent(out, p.indent);
        out += "while ";
        expr(w.cond);
        out += " {\n";
        push_line("}\n", p.indent);
        push_body(w.body, inner);
        break;
      }
      case MStmtTag::Loop: {
        const auto& l = *s.as<st::Loop>();
        append_indent(out, p.indent);
        out += l.label;
        out += "~";
        out += ": while true {\n";
        push_line("}\n", p.indent);
        push_body(l.body, inner);
        break;
      }
      case MStmtTag::Block: {
        const auto& b = *s.as<st::Block>();
        append_indent(out, p.indent);
        out += b.label;
        out += "~";
        out += ": {\n";
        push_line("}\n", p.indent);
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

}  // namespace

void stmt_lines(support::StrBuilder& sb, const MStmt& stmt, int32_t indent) { print_stmt(sb.str(), stmt, indent, false); }

void stmts_lines(support::StrBuilder& sb, const MStmts& body, int32_t indent, int32_t threads) {
  if (threads <= 1 || body.empty()) {
    for (const MStmt& s : body) stmt_lines(sb, s, indent);
    return;
  }
  // The statements in pre-order (a compound statement, then its then or
  // only body, then its else body), with the number of statements each
  // spans, itself included (the statements of one subtree are consecutive),
  // and the lines they print but the closing ones: one per statement, one
  // per bind of a `let mut`.
  std::vector<uint32_t> span;
  std::vector<uint64_t> lines;
  uint64_t line_count = 0;
  auto own_lines = [](const MStmt& s) -> uint64_t {
    const auto* m = s.as<st::LetMut>();
    return m != nullptr ? std::max<uint64_t>(1, m->binds.size()) : 1;
  };
  {
    struct Visit {
      const MStmt* stmt;
      uint32_t id;  // set on the visit that closes the subtree
      bool close;
      uint64_t lines_before;
    };
    std::vector<Visit> stack;
    auto push_body = [&stack](const MStmts& b) {
      for (size_t i = b.size(); i-- > 0;) stack.push_back({&b[i], 0, false, 0});
    };
    push_body(body);
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      if (v.close) {
        span[v.id] = static_cast<uint32_t>(span.size()) - v.id;
        lines[v.id] = line_count - v.lines_before;
        continue;
      }
      const MStmt& s = *v.stmt;
      const auto id = static_cast<uint32_t>(span.size());
      span.push_back(1);
      lines.push_back(0);
      stack.push_back({v.stmt, id, true, line_count});
      line_count += own_lines(s);
      if (const auto* i = s.as<st::If>()) {
        push_body(i->else_body);
        push_body(i->then_body);
      } else if (const auto* w = s.as<st::While>()) {
        push_body(w->body);
      } else if (const auto* l = s.as<st::Loop>()) {
        push_body(l->body);
      } else if (const auto* b = s.as<st::Block>()) {
        push_body(b->body);
      }
    }
  }

  // The text in parts, in order: runs of sibling statements printed whole;
  // for a compound statement larger than a part should be, its first line,
  // its bodies cut the same way and its closing lines; for such a `let mut`,
  // stretches of its binds.
  struct Part {
    const MStmt* first = nullptr;  // a run of count siblings, or with count 0 a first line
    uint32_t count = 0;
    std::string_view line;  // a closing line when first is null
    int64_t indent = 0;
    uint64_t weight = 0;    // lines printed
    const MBind* binds = nullptr;  // binds of a `let mut` (first null), count of them
  };
  const uint64_t total = line_count;
  const size_t groups = static_cast<size_t>(threads) * 4;
  const uint64_t part_max = std::max<uint64_t>(1, total / (groups * 4));
  std::vector<Part> parts;
  {
    // A pending entry is the rest of a list from its statement `from` (whose
    // pre-order number is id) at its indentation, or (list null) a closing line.
    struct Pending {
      const MStmts* list;
      size_t from;
      uint32_t id;
      std::string_view line;
      int64_t indent;
    };
    std::vector<Pending> stack{{&body, 0, 0, {}, indent}};
    while (!stack.empty()) {
      const Pending p = stack.back();
      stack.pop_back();
      if (p.list == nullptr) {
        parts.push_back({nullptr, 0, p.line, p.indent, 0, nullptr});
        continue;
      }
      const MStmts& list = *p.list;
      uint32_t id = p.id;
      Part run{nullptr, 0, {}, p.indent, 0, nullptr};
      auto close_run = [&] {
        if (run.count > 0) parts.push_back(run);
        run = Part{nullptr, 0, {}, p.indent, 0, nullptr};
      };
      for (size_t k = p.from; k < list.size(); ++k) {
        const MStmt& s = list[k];
        const uint32_t n = span[id];
        const uint64_t weight = lines[id];
        const bool compound = s.is<st::If>() || s.is<st::While>() || s.is<st::Loop>() || s.is<st::Block>();
        const auto* let_mut = s.as<st::LetMut>();
        if (weight <= part_max || (!compound && let_mut == nullptr)) {
          if (run.count == 0) run.first = &s;
          ++run.count;
          run.weight += weight;
          if (run.weight >= part_max) close_run();
          id += n;
          continue;
        }
        close_run();
        if (let_mut != nullptr) {
          const std::vector<MBind>& binds = let_mut->binds;
          for (size_t b = 0; b < binds.size(); b += part_max) {
            const auto c = static_cast<uint32_t>(std::min<uint64_t>(part_max, binds.size() - b));
            parts.push_back({nullptr, c, {}, p.indent, c, binds.data() + b});
          }
          id += n;
          continue;
        }
        parts.push_back({&s, 0, {}, p.indent, 1, nullptr});
        const int64_t inner = inner_indent(p.indent);
        stack.push_back({&list, k + 1, id + n, {}, p.indent});
        stack.push_back({nullptr, 0, 0, "}\n", p.indent});
        if (const auto* i = s.as<st::If>()) {
          uint32_t then_span = 0;
          for (size_t t = 0, at = id + 1; t < i->then_body.size(); ++t) {
            then_span += span[at];
            at += span[at];
          }
          stack.push_back({&i->else_body, 0, id + 1 + then_span, {}, inner});
          stack.push_back({nullptr, 0, 0, "} else {\n", p.indent});
          stack.push_back({&i->then_body, 0, id + 1, {}, inner});
        } else if (const auto* w = s.as<st::While>()) {
          stack.push_back({&w->body, 0, id + 1, {}, inner});
        } else if (const auto* l = s.as<st::Loop>()) {
          stack.push_back({&l->body, 0, id + 1, {}, inner});
        } else if (const auto* b = s.as<st::Block>()) {
          stack.push_back({&b->body, 0, id + 1, {}, inner});
        }
        break;
      }
      close_run();
    }
  }

  // Consecutive parts in groups of about equal weight, each printed on its
  // own, then joined in order.
  std::vector<size_t> starts{0};
  {
    const uint64_t group_weight = std::max<uint64_t>(1, total / groups);
    uint64_t weight = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      weight += parts[k].weight;
      if (weight >= group_weight && k + 1 < parts.size()) {
        starts.push_back(k + 1);
        weight = 0;
      }
    }
  }
  starts.push_back(parts.size());
  std::vector<std::string> texts(starts.size() - 1);
  support::parallel_first_failure(texts.size(), threads, [&](size_t g, int32_t) {
    std::string& out = texts[g];
    for (size_t k = starts[g]; k < starts[g + 1]; ++k) {
      const Part& part = parts[k];
      if (part.binds != nullptr) {
        ExprPrinter printer(out);
        for (uint32_t i = 0; i < part.count; ++i) append_bind(out, printer, part.binds[i], part.indent);
      } else if (part.first == nullptr) {
        append_indent(out, part.indent);
        out.append(part.line);
      } else if (part.count == 0) {
        print_stmt(out, *part.first, part.indent, true);
      } else {
        for (uint32_t i = 0; i < part.count; ++i) print_stmt(out, part.first[i], part.indent, false);
      }
    }
    return true;
  });
  size_t size = sb.size();
  for (const std::string& t : texts) size += t.size();
  sb.str().reserve(size);
  for (const std::string& t : texts) sb << t;
}

}  // namespace corvane::moon_ast
