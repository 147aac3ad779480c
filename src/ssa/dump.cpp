/*
 * Turns one function's SSA into text, appending to a caller's string. dump_func_lines writes the
 * header, parameters and local inits, then hands the body's ops to DumpState, which prints an op
 * line and walks nested regions with its own stack. The text of an op comes from a per-kind format
 * row that op_line interprets, with directives filled from the op's immediates and the function's
 * pools. A compile-time check ties the rows to the op kinds, and op_line relies on it to index by
 * tag and to read directives without bounds tests. Out-of-range ids mostly print as placeholders
 * so that a damaged function can still be inspected.
 */
#include "ssa/dump.h"

#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

namespace corvane::ssa {

namespace {

void app_int(std::string& s, int64_t v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 bytes suffice and
  // the error code of to_chars need not be tested. to_chars also ignores the locale, which keeps
  // the output deterministic.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// A memory-immediate field: its 32 bits read as unsigned.
void app_u32(std::string& s, int32_t v) { app_int(s, static_cast<int64_t>(static_cast<uint32_t>(v))); }

// Has static lifetime because region_of returns it by reference and DumpState::op keeps its
// address on a stack.
const Region kMissingRegion{};

// A negative or too large id yields the empty region, so the dump prints something in its place
// instead of reading outside `regions`.
const Region& region_of(const Func& f, RegionId r) {
  return r.id >= 0 && static_cast<size_t>(r.id) < f.regions.size() ? f.region(r) : kMissingRegion;
}

}  // namespace

std::string dump_value(ValueId v) {
  std::string s = "v";
  app_int(s, v.id);
  return s;
}

std::string dump_values(std::span<const ValueId> vs) {
  std::string s;
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i) s += ", ";
    s += 'v';
    app_int(s, vs[i].id);
  }
  return s;
}

std::string_view dump_type(SType t) { return stype_name(t); }

std::string dump_types(std::span<const SType> ts) {
  std::string s;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += stype_name(ts[i]);
  }
  return s;
}

// The types decide how many entries are printed. Types {i32, i64} with the single value v3 give
// "i32 : v3, i64", and values beyond the last type are left out.
std::string dump_typed_values(std::span<const SType> ts, std::span<const ValueId> vs) {
  std::string s;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += stype_name(ts[i]);
    if (i < vs.size()) {
      s += " : v";
      app_int(s, vs[i].id);
    }
  }
  return s;
}

std::string dump_target(BranchTarget t) {
  if (t.is_func()) return "fn";
  std::string s = "L";
  app_int(s, t.label.id);
  return s;
}

std::string dump_lanes(std::span<const int32_t> lanes) {
  std::string s;
  for (size_t i = 0; i < lanes.size(); ++i) {
    if (i) s += ", ";
    app_int(s, lanes[i]);
  }
  return s;
}

// Text already at or above `width` is returned whole, never cut.
std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string hex_u64(uint64_t v) {
  // A 64-bit value has at most 16 hex digits, so the buffer suffices. to_chars writes no leading
  // zeros, hence the padding: 255 becomes "ff" and then "00000000000000ff".
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return pad_left(std::string(buf, r.ptr), 16);
}

// Floats are written as their bits, not as decimals, so negative zero and different NaN payloads
// stay distinct: 1.0 as F32 prints 0x3f800000. The L suffix tells an I64 5 ("5L") from an I32 5
// ("5").
std::string dump_lit(const Lit& lit) {
  std::string s;
  switch (lit.kind) {
    case LitKind::I32: app_int(s, lit.i32_value()); break;
    case LitKind::I64:
      app_int(s, lit.i64_value());
      s += 'L';
      break;
    case LitKind::F32: {
      char buf[9];
      auto r = std::to_chars(buf, buf + sizeof buf, lit.f32_bits(), 16);
      s = "0x" + pad_left(std::string(buf, r.ptr), 8);
      break;
    }
    case LitKind::F64: s = "0x" + hex_u64(lit.f64_bits()); break;
    // The high half comes first, so the 32 digits read as one 128-bit number.
    case LitKind::V128: s = "0x" + hex_u64(lit.hi) + hex_u64(lit.lo); break;
    case LitKind::RefNull:
      s = lit.ref == SType::FuncRef ? "null.func" : lit.ref == SType::ExternRef ? "null.extern" : "null";
      break;
  }
  return s;
}

std::string_view dump_bin(BinOp op) { return mnemonic(op); }
std::string_view dump_un(UnOp op) { return mnemonic(op); }
std::string_view dump_cmp(CmpOp op) { return mnemonic(op); }

void DumpState::indent(int depth) {
  for (int i = 0; i < depth; ++i) out += "  ";
}

// Writes the op's own line, then its nested regions without recursion, so deep nesting does not
// consume the call stack. Called at depth 1, it puts regions at depth 2 and their ops at depth 3;
// a region nested in those starts at depth 4.
void DumpState::op(const Op& o, int depth) {
  op_line(o, depth);
  if (!o.is_structured()) return;
  // Nested regions with an explicit stack: each entry is a region being
  // written, with the index of its next op.
  struct Item {
    const Region* r;
    int depth;
    size_t next;
    bool started;
  };
  std::vector<Item> stack;
  auto push_regions = [&](const Op& s, int d) {
    // The stack is last-in first-out, so the second region of an If is pushed first and the first
    // region gets printed first.
    if (s.kind == OpKind::If) stack.push_back({&region_of(func, s.region[1]), d, 0, false});
    stack.push_back({&region_of(func, s.region[0]), d, 0, false});
  };
  push_regions(o, depth + 1);
  while (!stack.empty()) {
    // Entries are reached by index because push_regions may reallocate the vector and would leave
    // a reference to an entry dangling. `r` and `c` below refer to the function's own data and
    // stay valid.
    const size_t top = stack.size() - 1;
    if (!stack[top].started) {
      region_line(*stack[top].r, stack[top].depth);
      stack[top].started = true;
    }
    const Region& r = *stack[top].r;
    const int d = stack[top].depth + 1;
    if (stack[top].next < r.ops.size()) {
      // The index advances before any child regions are pushed. When those are finished and
      // popped, the loop resumes this region at the op after `c`.
      const Op& c = r.ops[stack[top].next++];
      op_line(c, d);
      if (c.is_structured()) push_regions(c, d + 1);
      continue;
    }
    // All ops of the region are written, so its terminator closes it, at the same depth as the
    // ops.
    term(r.term, d);
    stack.pop_back();
  }
}

// Prints a region on its own, with op handling whatever is nested in its ops. op writes the same
// layout from its stack, so a change to one must be made in the other.
void DumpState::region(const Region& r, int depth) {
  region_line(r, depth);
  for (const Op& o : r.ops) op(o, depth + 1);
  term(r.term, depth + 1);
}

void DumpState::region_line(const Region& r, int depth) {
  indent(depth);
  out += "region label=";
  if (r.label) {
    out += 'L';
    app_int(out, r.label->id);
  } else {
    out += "none";
  }
  out += " params=[";
  out += dump_typed_values(func.view(r.params), func.view(r.param_values));
  out += "] results=[";
  std::span<const ValueId> yielded;
  // Result values are known just when the region ends in a Yield with as many values as there are
  // results. After a branch, return or unreachable, the results print as types alone.
  if (r.term.kind == TermKind::Yield && r.term.values.count == r.results.count) yielded = func.view(r.term.values);
  out += dump_typed_values(func.view(r.results), yielded);
  out += "]";
  // The two counts are printed when the function has mutable locals; otherwise the line ends after
  // the results.
  if (!func.mutable_locals.empty()) {
    out += " vp=";
    app_int(out, r.value_param_count);
    out += " vr=";
    app_int(out, r.value_result_count);
  }
  out += '\n';
}

void DumpState::term(const Terminator& t, int depth) {
  indent(depth);
  auto values = func.view(t.values);
  // Adds the separating blank along with the values, so a return without values prints "return"
  // with no trailing space and one with a value prints "return v3".
  auto tail = [&] {
    if (!values.empty()) {
      out += ' ';
      out += dump_values(values);
    }
  };
  switch (t.kind) {
    case TermKind::Yield:
      out += "yield";
      tail();
      break;
    case TermKind::Br:
      out += "br L";
      app_int(out, t.label.id);
      tail();
      break;
    case TermKind::BrTable: {
      out += "br_table [";
      auto targets = func.view(t.targets);
      for (size_t i = 0; i < targets.size(); ++i) {
        if (i) out += ", ";
        out += dump_target(targets[i]);
      }
      // The index follows the target list, and the carried values come after it without a comma
      // between: "br_table [L1, fn] v5 v6, v7", where v5 is the index.
      out += "] ";
      out += dump_value(t.index);
      tail();
      break;
    }
    case TermKind::Return:
      out += "return";
      tail();
      break;
    case TermKind::Unreachable: out += "unreachable"; break;
  }
  out += '\n';
}

namespace {

// Each op kind's line is a format from ssa/dump_format.def whose "%x"
// directives stand for the op's parts:
//   values      %0 %1 %2 operand i, %r the result, %= "vR = ", %: " : " and the result's type
//   position    %P "op pos=N"
//   names       %m the row's mnemonic, %s the lane shape, %c the literal, %M " offset=U align=U"
//   immediates  %L lane, %l local, %g global, %k memory, %d data segment, %D/%S destination/source
//               memory, %t table, %T/%U destination/source table, %E element segment, %f function,
//               %i type index
//   types       %y the op's type, %e the element type
//   lists       %n entry values, %o outs, %a branch args, %b branch target, %x shuffle lanes,
//               %p param types, %R result types (bare when one, else in parentheses), %O "outs = "
//               unless there are none
constexpr std::string_view kDirectives = "012r=:PmscMyenoabxpRO";

// The immediates, written as numbers.
using ImmediateFn = int32_t (Op::*)() const;
// Pairs a letter with the Op accessor that reads it, so a new numeric immediate needs a table row
// and no new case in op_line.
struct Immediate {
  char directive;
  ImmediateFn read;
};
// The letters must not overlap with kDirectives: op_line looks here first, so a shared letter
// would print as a number and its case would never run.
constexpr Immediate kImmediates[] = {
    {'L', &Op::lane},         {'l', &Op::local},     {'g', &Op::global},      {'k', &Op::mem},
    {'d', &Op::data},         {'D', &Op::dst_mem},   {'S', &Op::src_mem},     {'t', &Op::table},
    {'T', &Op::dst_table},    {'U', &Op::src_table}, {'E', &Op::elem_segment}, {'f', &Op::func},
    {'i', &Op::type_index},
};

// Returns null for letters that are not numeric immediates, which sends op_line on to its switch.
ImmediateFn immediate_of(char directive) {
  for (const Immediate& imm : kImmediates) {
    if (imm.directive == directive) return imm.read;
  }
  return nullptr;
}

constexpr bool is_immediate(char directive) {
  for (const Immediate& imm : kImmediates) {
    if (imm.directive == directive) return true;
  }
  return false;
}

struct OpFormat {
  OpKind kind;
  std::string_view format;
};

// The .def file is expanded twice: here for the formats, and in append_mnemonic for the mnemonics.
// Each expansion ignores the argument it does not need, so both stay in step with one list.
constexpr OpFormat kOpFormats[] = {
#define CVN_SSA_DUMP(kind, format, mnemonic) {OpKind::kind, format},
#include "ssa/dump_format.def"
#undef CVN_SSA_DUMP
};

// One row per kind, in tag order, so the row is found by the tag; every
// directive is known.
constexpr bool formats_well_formed() {
  if (std::size(kOpFormats) != static_cast<size_t>(kOpKindCount)) return false;
  for (size_t i = 0; i < std::size(kOpFormats); ++i) {
    const OpFormat& row = kOpFormats[i];
    if (static_cast<size_t>(row.kind) != i) return false;
    for (size_t j = 0; j < row.format.size(); ++j) {
      if (row.format[j] != '%') continue;
      // Rejects a lone '%' at the end of a format; this is what lets op_line read the next
      // character unchecked. "%%" is rejected too, as '%' is in neither directive list, so a
      // format cannot contain a literal percent sign.
      if (++j == row.format.size()) return false;
      if (kDirectives.find(row.format[j]) == std::string_view::npos && !is_immediate(row.format[j])) return false;
    }
  }
  return true;
}
// A kind that is missing, out of order or given an unknown directive stops the build here instead
// of producing wrong dumps.
static_assert(formats_well_formed());

// Follows the same six-entry order as kLaneShape: the 8-bit and 16-bit shapes appear twice, signed
// then unsigned, while the wider ones need no sign.
constexpr std::string_view kExtractLaneNames[] = {"i8x16.extract_lane_s", "i8x16.extract_lane_u",
                                                  "i16x8.extract_lane_s", "i16x8.extract_lane_u",
                                                  "i32x4.extract_lane",   "i64x2.extract_lane"};

// Integers and null references share the plain "const"; the literal's text tells them apart.
std::string_view const_mnemonic(LitKind k) {
  return k == LitKind::F32 ? "f32.const" : k == LitKind::F64 ? "f64.const" : k == LitKind::V128 ? "v128.const" : "const";
}

// The %m text of an op.
void append_mnemonic(const Op& o, std::string& s) {
  // Has no default case: a value outside the known kinds appends nothing.
  switch (o.kind) {
#define CVN_SSA_DUMP(kind, format, mnemonic) \
  case OpKind::kind: s += mnemonic; break;
#include "ssa/dump_format.def"
#undef CVN_SSA_DUMP
  }
}

constexpr std::string_view kLaneShape[] = {"i8x16", "i8x16", "i16x8", "i16x8", "i32x4", "i64x2"};

}  // namespace

void DumpState::op_line(const Op& o, int depth) {
  if (o.kind == OpKind::Const && o.pos < 0) return;  // shown by the "init" lines
  auto V = [&](ValueId v) {
    out += 'v';
    app_int(out, v.id);
  };
  // A missing operand gives id -1 and prints as "v-1", so a format that asks for more operands
  // than the op has does not read a neighbour's entries in the value pool.
  auto opnd = [&](uint32_t i) { return i < o.operands.count ? func.value_pool[o.operands.first + i] : ValueId(-1); };
  // The result is the first output. Ops with several outputs need %o or %O to show them all.
  const ValueId res = o.outs.count > 0 ? func.value_pool[o.outs.first] : ValueId(-1);
  auto N = [&](int64_t n) { app_int(out, n); };

  indent(depth);
  const auto tag = static_cast<size_t>(o.kind);
  if (tag >= std::size(kOpFormats)) {  // not a kind: an empty line, as for any unknown op
    out += '\n';
    return;
  }
  const OpFormat& row = kOpFormats[tag];
  const std::string_view fmt = row.format;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    // Steps over the '%' to the directive letter; the loop's own increment then moves past it.
    const char d = fmt[++i];
    if (const ImmediateFn read = immediate_of(d)) {
      N((o.*read)());
      continue;
    }
    switch (d) {
      case '0': V(opnd(0)); break;
      case '1': V(opnd(1)); break;
      case '2': V(opnd(2)); break;
      case 'r': V(res); break;
      case '=':
        V(res);
        out += " = ";
        break;
      case ':':
        out += " : ";
        // The type is looked up from the value's definition, with "?" for an id outside the value
        // table, including the -1 used when there is no output.
        out += res.id >= 0 && static_cast<size_t>(res.id) < func.values.size()
                   ? stype_name(func.values[static_cast<size_t>(res.id)])
                   : std::string_view("?");
        break;
      case 'P':
        out += "op pos=";
        N(o.pos);
        break;
      case 'm': append_mnemonic(o, out); break;
      // The limit 6 is the length of kLaneShape and has to change with it.
      case 's': out += kLaneShape[clamp_tag(o.sub, 6)]; break;
      case 'c': out += dump_lit(o.lit()); break;
      case 'M':
        out += " offset=";
        app_u32(out, o.memarg().offset);
        out += " align=";
        app_u32(out, o.memarg().align);
        break;
      case 'y': out += stype_name(o.ty()); break;
      case 'e': out += stype_name(o.elem()); break;
      case 'n': out += dump_values(func.entry(o)); break;
      case 'o': out += dump_values(func.outs(o)); break;
      case 'a': out += dump_values(func.args(o)); break;
      case 'b': out += dump_target(o.target()); break;
      case 'x': out += dump_lanes(func.lanes(o)); break;
      case 'p': out += dump_types(func.param_types(o)); break;
      case 'R': {
        const auto rt = func.result_types(o);
        // One result prints bare, as "i32"; none prints "()" and two print as "(i32, f64)".
        if (rt.size() == 1) {
          out += stype_name(rt[0]);
        } else {
          out += '(';
          out += dump_types(rt);
          out += ')';
        }
        break;
      }
      case 'O':
        // Skips the whole prefix for ops without outputs, so a call with no results does not begin
        // with a stray " = ".
        if (!o.outs.empty()) {
          out += dump_values(func.outs(o));
          out += " = ";
        }
        break;
      default: break;  // the table's check admits no other directive
    }
  }
  out += '\n';
}

void dump_func_lines(const Func& func, std::string& out) {
  out += "func params=[";
  out += dump_types(func.params);
  out += "] results=[";
  out += dump_types(func.results);
  out += "] locals=[";
  out += dump_types(func.locals);
  out += "]\n";
  // Parameters are printed with their index as the value id, which relies on the function
  // numbering its parameter values from 0 in order.
  for (size_t i = 0; i < func.params.size(); ++i) {
    out += "  v";
    app_int(out, static_cast<int64_t>(i));
    out += ": param : ";
    out += stype_name(func.params[i]);
    out += '\n';
  }
  // These values come from Const ops with a negative position, which op_line leaves out, so this
  // is where they appear in the dump.
  for (const LocalInit& li : func.local_inits) {
    out += "  init l";
    app_int(out, li.local);
    out += " -> ";
    out += dump_value(li.value);
    out += " : ";
    out += li.value.id >= 0 && static_cast<size_t>(li.value.id) < func.values.size()
               ? stype_name(func.values[static_cast<size_t>(li.value.id)])
               : std::string_view("?");
    out += '\n';
  }
  DumpState st{func, out};
  // The body gets no region line, since the header already gives its parameters and results. Its
  // ops and terminator start at depth 1, and a body id out of range prints as the empty region.
  const Region& body = region_of(func, func.body);
  for (const Op& o : body.ops) st.op(o, 1);
  st.term(body.term, 1);
}

}  // namespace corvane::ssa
