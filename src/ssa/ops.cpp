/*
 * Turns the enum tags of the SSA form into text: wasm mnemonics and the names of runtime atomic
 * methods. Names fixed per member come from tables expanded from the .def files and are returned
 * as views of string literals, so they stay valid for the whole run. Shift and atomic mnemonics
 * are joined from parts into new strings, where the shape picks the prefix, the width and the "_u"
 * suffix. Nothing here keeps state, so calls may come in any order.
 */
#include "ssa/ops.h"

namespace corvane::ssa {

namespace {

// Entries land in row order; the tag column is ignored here. Rows must therefore run from tag 0
// upwards without gaps, or a lookup by tag returns another member's name. Surplus rows fail to
// compile, but missing ones leave empty views at the end.
constexpr std::string_view kOpKindNames[kOpKindCount] = {
#define CVN_SSA_OPKIND(tag, name) #name,
#include "ssa/op_kind.def"
#undef CVN_SSA_OPKIND
};

// Unlike op_kind.def, simd_kind.def must undefine the family macro itself: ops.h has already
// defined the same macro with another body, and no #undef follows here.
constexpr std::string_view kV128CmpNames[kV128CmpKindCount] = {
#define CVN_SSA_V128_CMP_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};
constexpr std::string_view kV128NarrowNames[kV128NarrowKindCount] = {
#define CVN_SSA_V128_NARROW_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};
constexpr std::string_view kV128ExtendNames[kV128ExtendKindCount] = {
#define CVN_SSA_V128_EXTEND_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};
constexpr std::string_view kV128ExtMulNames[kV128ExtMulKindCount] = {
#define CVN_SSA_V128_EXTMUL_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};
constexpr std::string_view kV128ExtAddNames[kV128ExtAddKindCount] = {
#define CVN_SSA_V128_EXTADD_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};
constexpr std::string_view kV128ConvertNames[kV128ConvertKindCount] = {
#define CVN_SSA_V128_CONVERT_KIND(tag, name, mn) mn,
#include "ssa/simd_kind.def"
};

// Limits the tag from above only, which is enough for an unsigned enum: 9 becomes 6, the I64U32
// row.
int tag(AtomicShape s) { return clamp_tag(static_cast<int>(s), kAtomicShapeCount); }

// "i32.atomic." or "i64.atomic." by the shape's value type.
std::string atomic_prefix(AtomicShape s) {
  return value_type(s) == SType::I32 ? "i32.atomic." : "i64.atomic.";
}

// "rmw", "rmw8", "rmw16" or "rmw32" by the access width.
std::string_view rmw_width(AtomicShape s) {
  // I32 and I64U32 both access 32 bits, yet only the latter is "rmw32", since the width is named
  // only when it is narrower than the value type.
  constexpr std::string_view t[kAtomicShapeCount] = {"rmw", "rmw", "rmw8", "rmw16", "rmw8", "rmw16", "rmw32"};
  return t[tag(s)];
}

// Depends on the enum order: the two full-width shapes come first, and whatever follows them gets
// "_u".
bool narrow(AtomicShape s) { return tag(s) >= 2; }

}  // namespace

std::string_view op_kind_name(OpKind k) { return kOpKindNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kOpKindNames)))]; }

std::string_view name(V128CmpKind k) { return kV128CmpNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128CmpNames)))]; }
std::string_view name(V128NarrowKind k) { return kV128NarrowNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128NarrowNames)))]; }
std::string_view name(V128ExtendKind k) { return kV128ExtendNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128ExtendNames)))]; }
std::string_view name(V128ExtMulKind k) { return kV128ExtMulNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128ExtMulNames)))]; }
std::string_view name(V128ExtAddKind k) { return kV128ExtAddNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128ExtAddNames)))]; }
std::string_view name(V128ConvertKind k) { return kV128ConvertNames[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(kV128ConvertNames)))]; }

std::string mnemonic(ShiftShape shape, ShiftOp op) {
  std::string s(shape_text(shape));
  s += '.';
  s += op_text(op);
  return s;
}

std::string load_mnemonic(AtomicShape s) {
  constexpr std::string_view t[kAtomicShapeCount] = {"load",    "load",     "load8_u", "load16_u",
                                                     "load8_u", "load16_u", "load32_u"};
  return atomic_prefix(s) + std::string(t[tag(s)]);
}

std::string store_mnemonic(AtomicShape s) {
  // Stores carry no "_u": they only drop high bits, so there is nothing to extend.
  constexpr std::string_view t[kAtomicShapeCount] = {"store",  "store",   "store8", "store16",
                                                     "store8", "store16", "store32"};
  return atomic_prefix(s) + std::string(t[tag(s)]);
}

// I64U32 with Xchg gives "i64.atomic." + "rmw32" + "." + "xchg" + "_u"; I64 with Add ends at
// "i64.atomic.rmw.add".
std::string rmw_mnemonic(AtomicShape s, AtomicRmwOp op) {
  std::string r = atomic_prefix(s);
  r += rmw_width(s);
  r += '.';
  r += op_text(op);
  if (narrow(s)) r += "_u";
  return r;
}

std::string cmpxchg_mnemonic(AtomicShape s) {
  std::string r = atomic_prefix(s);
  r += rmw_width(s);
  r += ".cmpxchg";
  if (narrow(s)) r += "_u";
  return r;
}

std::string load_method(AtomicShape s) {
  // Narrow loads have separate names per value type, as I32U8 and I64U8 show, whereas the narrow
  // read-modify-write methods share one.
  constexpr std::string_view t[kAtomicShapeCount] = {
      "atomic_load_i32",     "atomic_load_i64",      "atomic_load_i8_u",    "atomic_load_i16_u",
      "atomic_load_i64_8_u", "atomic_load_i64_16_u", "atomic_load_i64_32_u"};
  return std::string(t[tag(s)]);
}

std::string rmw_method(AtomicShape s, AtomicRmwOp op) {
  std::string r;
  switch (s) {
    case AtomicShape::I32: r = "atomic_rmw_"; r += op_text(op); r += "_i32"; break;
    case AtomicShape::I64: r = "atomic_rmw_"; r += op_text(op); r += "_i64"; break;
    // The value type is dropped for narrow shapes, so I32U8 and I64U8 with Or both give
    // "atomic_rmw8_or_u"; a caller needing the type must take it from the shape.
    case AtomicShape::I32U8:
    case AtomicShape::I64U8: r = "atomic_rmw8_"; r += op_text(op); r += "_u"; break;
    case AtomicShape::I32U16:
    case AtomicShape::I64U16: r = "atomic_rmw16_"; r += op_text(op); r += "_u"; break;
    case AtomicShape::I64U32: r = "atomic_rmw32_"; r += op_text(op); r += "_u"; break;
  }
  return r;
}

std::string cmpxchg_method(AtomicShape s) {
  // Entries 2 and 4, and 3 and 5, are equal for the same reason as in rmw_method.
  constexpr std::string_view t[kAtomicShapeCount] = {
      "atomic_rmw_cmpxchg_i32", "atomic_rmw_cmpxchg_i64", "atomic_rmw8_cmpxchg_u", "atomic_rmw16_cmpxchg_u",
      "atomic_rmw8_cmpxchg_u",  "atomic_rmw16_cmpxchg_u", "atomic_rmw32_cmpxchg_u"};
  return std::string(t[tag(s)]);
}

}  // namespace corvane::ssa
