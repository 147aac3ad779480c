// Printing of memory accesses (effective addresses, checked and unchecked
// scalar methods, vector loads and stores with their bounds guards, lane
// accesses) and of globals.
#include <algorithm>

#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast::detail {
namespace {

// Builds the MoonBit text of loads, stores, lane accesses and globals. Each memory form gets its
// address from effective_addr. For a vector access not marked unchecked, that address is wrapped
// in a guard call, while a scalar access picks a checked or unchecked method name from the tables.
// The expand_ methods choose the form from the access kind or lane shape, and the free functions
// at the end print one such piece into a fresh string. A global must pass a check of its index and
// type before its name is written.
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

}  // namespace

// The type only feeds the check and does not show in the text: index 3 with an Int64 type gives
// `rt.g_3`. global_get_str and the global assignments in print_stmt both come here, so reads and
// writes name a global alike.
void append_global(std::string& out, int32_t index, const MType& ty) {
  check_global(index, ty);
  out += "rt.g_";
  append_int(out, index);
}

void ExprPrinter::effective_addr(const MMemArg& m, const MExprPtr& addr) {
  // With offset 16 the result is `addr + 16` under plain_add and `@rt.mem_addr(addr, 16)` without
  // it. A zero offset is dropped only under plain_add; the call form still passes its 0.
  if (m.plain_add && m.offset == 0) {
    e0(addr);
  } else if (m.plain_add) {
    // Printed as the addition addr + offset at context 0.
    const int32_t level = bin_prec(MBinOp::Add);
    // The address gets the level of `+`, 6, as its context. Without it an address such as `a & b`,
    // level 3, would regroup as `a & (b + 16)`.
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

void ExprPrinter::v128_load(const MMemArg& m, const MExprPtr& addr) {
  t("@simd.v128_load(_cvn_mem_data, ");
  if (m.unchecked) {
    effective_addr(m, addr);
  } else {
    // Unlike check_bytes, this guard is given no width, since the access is always a whole vector.
    t("rt.mem.check_v128(");
    effective_addr(m, addr);
    t(")");
  }
  t(")");
}

void ExprPrinter::v128_store(const MMemArg& m, const MExprPtr& addr, const MExprPtr& value) {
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
void ExprPrinter::checked_bytes(const MMemArg& m, const MExprPtr& addr, int32_t width) {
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

// The name and width must describe the same function: the width reaches only the guard, so a
// mismatch would change the guard and leave the load as it was.
void ExprPrinter::simd_load(std::string_view name, int32_t width, const MMemArg& m, const MExprPtr& addr) {
  t("@simd.");
  t(name);
  t("(_cvn_mem_data, ");
  checked_bytes(m, addr, width);
  t(")");
}

void ExprPrinter::store_value(MStoreKind kind, const MExprPtr& value) {
  // The narrow Int64 stores share method names with the Int stores in the tables, so their value
  // is first converted: `x` prints as `x.to_int()`.
  if (kind == MStoreKind::I64Store8 || kind == MStoreKind::I64Store16 || kind == MStoreKind::I64Store32) {
    r(value);
    t(".to_int()");
  } else {
    e0(value);
  }
}

void ExprPrinter::expand_load(const ex::Load& l) {
  // The branches rely on the enum order: scalar kinds come before V128Load and the other vector
  // loads after it. A scalar kind added behind V128Load would be sent to the SIMD table.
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
  // The whole-vector store must leave here, because both store method tables stop the process for
  // a kind they do not hold.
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

void ExprPrinter::expand_lane_access(MIntShape shape, const MMemArg& m, int32_t lane, const MExprPtr& addr,
                                     const MExprPtr& vector, bool is_store) {
  static constexpr std::string_view kNames[2][4] = {
      {"v128_load8_lane", "v128_load16_lane", "v128_load32_lane", "v128_load64_lane"},
      {"v128_store8_lane", "v128_store16_lane", "v128_store32_lane", "v128_store64_lane"},
  };
  const MemLaneInfo info = mem_lane_info(shape);
  // The shape is capped at 3, the same way mem_lane_info caps it, so the name and the width and
  // lane count come from the same row.
  const std::string_view name = kNames[is_store ? 1 : 0][std::min<size_t>(static_cast<size_t>(shape), 3)];
  check_lane_range(lane, info.lanes, name);
  t("@simd.");
  t(name);
  t("(_cvn_mem_data, ");
  // For shape 2 and lane 3, a checked store prints `@simd.v128_store32_lane(_cvn_mem_data,
  // rt.mem.check_bytes(addr, 4), vec, 3)`.
  checked_bytes(m, addr, info.width);
  t(", ");
  e0(vector);
  t(", ");
  n(lane);
  t(")");
}

}  // namespace corvane::moon_ast::detail

namespace corvane::moon_ast {

using detail::append_global;
using detail::ExprPrinter;

// This and the wrappers below run the same ExprPrinter methods that the expand_ methods use, so a
// piece printed alone follows the same rules as one inside a larger expression.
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

}  // namespace corvane::moon_ast
