// Printing of the vector forms: lane extraction and replacement, splats,
// shuffles, shifts, comparisons, conversions and the float-vector
// operations, as calls of MoonBit's SIMD package.
#include <cstddef>
#include <iterator>
#include <vector>

#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast::detail {
namespace {

// Any value other than F32x4 reads as f64x2 here, and float_shape_lanes makes the same two-way
// choice, so name and lane count always agree.
std::string_view float_shape_name(MFloatShape s) { return s == MFloatShape::F32x4 ? "f32x4" : "f64x2"; }
int32_t float_shape_lanes(MFloatShape s) { return s == MFloatShape::F32x4 ? 4 : 2; }

// The SIMD function names of the vector families named by their kind alone,
// in one table; a family's rows are contiguous and in enum order.
enum class Family : uint8_t { V128Cmp, Narrow, Extend, ExtMul, ExtAdd, FloatUn, FloatBin, FloatCmp, Convert };

struct SimdName {
  Family family;
  std::string_view text;
};

// Each macro turns its family's entries into rows and drops the number and identifier. Row order
// is therefore the order of enums.def, and simd_name relies on it, using the enum value as an
// offset into the family's rows.
constexpr SimdName kSimdNames[] = {
#define CVN_MOON_V128_CMP_KIND(n, name, text) {Family::V128Cmp, text},
#define CVN_MOON_NARROW_KIND(n, name, text) {Family::Narrow, text},
#define CVN_MOON_EXTEND_KIND(n, name, text) {Family::Extend, text},
#define CVN_MOON_EXT_MUL_KIND(n, name, text) {Family::ExtMul, text},
#define CVN_MOON_EXT_ADD_KIND(n, name, text) {Family::ExtAdd, text},
#define CVN_MOON_FLOAT_UN_OP(n, name, text) {Family::FloatUn, text},
#define CVN_MOON_FLOAT_BIN_OP(n, name, text) {Family::FloatBin, text},
#define CVN_MOON_FLOAT_CMP_OP(n, name, text) {Family::FloatCmp, text},
#define CVN_MOON_CONVERT_KIND(n, name, text) {Family::Convert, text},
#include "moon_ast/enums.def"
};

// The rows of one family are first up to, but not including, first + count. A count of 0 means the
// family has no rows or they are not contiguous.
struct FamilyRows {
  size_t first = 0;
  size_t count = 0;
};

// Scans the whole table and checks that each match directly follows the previous one. With matches
// at 5, 6 and 7 the result is first 5, count 3; a further match at 9 differs from 5 + 3, so the
// result becomes empty.
constexpr FamilyRows rows_of(Family f) {
  FamilyRows r;
  for (size_t i = 0; i < std::size(kSimdNames); ++i) {
    if (kSimdNames[i].family != f) continue;
    if (r.count == 0) r.first = i;
    if (i != r.first + r.count) return {};  // not contiguous: no rows
    ++r.count;
  }
  return r;
}

// A member's name; a value past the family's end reads as its last member.
template <Family F, class Enum>
std::string_view simd_name(Enum e) {
  constexpr FamilyRows r = rows_of(F);
  // Turns a missing or split family into a compile error, and keeps r.count - 1 below from
  // wrapping around.
  static_assert(r.count > 0);
  // A negative enum value becomes a huge size_t here, so the single upper-bound test below covers
  // it too.
  const auto n = static_cast<size_t>(e);
  return kSimdNames[r.first + (n < r.count ? n : r.count - 1)].text;
}

// The message names "<shape><op>"; it is built only for a lane out of range.
void check_float_lane(MFloatShape s, int32_t lane, std::string_view op) {
  const int32_t lanes = float_shape_lanes(s);
  // The limit depends on the shape: lane 2 passes for f32x4 but is reported for f64x2.
  if (lane < 0 || lane >= lanes) check_lane_range(lane, lanes, std::string(float_shape_name(s)).append(op));
}

// A scalar argument as a method receiver with the conversion it is given.
struct Converted {
  // Held by reference, so the expression must outlive this object; the uses below last only for
  // one simd_call.
  const MExprPtr& x;
  // Appended verbatim, so the text carries its own dot and parentheses, as in ".to_byte()".
  std::string_view method;
};

// One argument of a SIMD call: a sub-expression at context 0, a converted
// scalar, a lane, or a list of lanes.
void simd_arg(ExprPrinter& p, const MExprPtr& x) { p.e0(x); }
void simd_arg(ExprPrinter& p, const Converted& c) {
  p.r(c.x);
  p.t(c.method);
}
void simd_arg(ExprPrinter& p, int32_t lane) { p.n(lane); }
// The lanes become separate arguments of the surrounding call, without brackets. An empty list
// would print nothing, yet simd_call would still write the separator before it.
void simd_arg(ExprPrinter& p, const std::vector<int32_t>& lanes) {
  for (size_t i = 0; i < lanes.size(); ++i) {
    if (i) p.t(", ");
    p.n(lanes[i]);
  }
}

// These overloads let shape_call serve integer and float nodes alike, choosing by the type of the
// node's shape member.
std::string_view shape_name(MIntShape s) { return int_shape_name(s); }
std::string_view shape_name(MFloatShape s) { return float_shape_name(s); }

// "@simd.<name><suffix>(<args>)"; the texts are static, as every piece's.
template <class... Args>
void simd_call(ExprPrinter& p, std::string_view name, std::string_view suffix, const Args&... args) {
  p.t("@simd.");
  p.t(name);
  if (!suffix.empty()) p.t(suffix);
  p.t("(");
  // The comma fold below runs left to right, so arguments print in the order passed and only the
  // first goes without a separator: a, b and mask give "(a, b, mask)".
  bool first = true;
  ((first ? void() : p.t(", "), first = false, simd_arg(p, args)), ...);
  p.t(")");
}

// The vector forms named by their kind alone: "@simd.<name>(a, b)" or
// "@simd.<name>(vector)".
template <Family F, class Node>
void kind_call(ExprPrinter& p, const Node& c) {
  std::string_view name;
  // Decided at compile time from the members the node type has; the branch not taken is never
  // instantiated, so a node needs only one of op and kind.
  if constexpr (requires { c.op; }) {
    name = simd_name<F>(c.op);
  } else {
    name = simd_name<F>(c.kind);
  }
  if constexpr (requires { c.vector; }) {
    simd_call(p, name, "", c.vector);
  } else {
    simd_call(p, name, "", c.a, c.b);
  }
}

// The forms named by their shape and one operand: "@simd.<shape><suffix>(x)".
template <class Node>
void shape_call(ExprPrinter& p, const Node& c, std::string_view suffix) {
  if constexpr (requires { c.vector; }) {
    simd_call(p, shape_name(c.shape), suffix, c.vector);
  } else {
    simd_call(p, shape_name(c.shape), suffix, c.scalar);
  }
}

}  // namespace

std::string_view int_shape_name(MIntShape s) {
  switch (s) {
    case MIntShape::I8x16: return "i8x16";
    case MIntShape::I16x8: return "i16x8";
    case MIntShape::I32x4: return "i32x4";
    // Leaves the switch for the final return, which therefore also names any value outside the
    // enum.
    case MIntShape::I64x2: break;
  }
  return "i64x2";
}

template <class Shift>
void ExprPrinter::expand_shift(const Shift& s, MIntShape shape) {
  std::string_view op = "_shl";
  switch (s.kind) {
    case MShiftKind::Shl: break;
    case MShiftKind::ShrS: op = "_shr_s"; break;
    case MShiftKind::ShrU: op = "_shr_u"; break;
  }
  simd_call(*this, int_shape_name(shape), op, s.vector, s.amount);
}

// Dispatches on the tag, and each case must cast to the node type of that tag. Lane checks come
// before any text of the call is printed.
void ExprPrinter::expand_vector(const MExpr& x) {
  switch (x.tag()) {
    case MExprTag::ExtractLane: {
      const auto& l = *x.as<ex::ExtractLane>();
      const ExtractKindInfo info = extract_kind_info(l.kind);
      check_lane_range(l.lane, info.lanes, info.name);
      simd_call(*this, info.name, "", l.vector, l.lane);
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
      // Narrow shapes share the 32-bit conversion here, whereas Splat below converts to a byte or
      // a 16-bit value for i8x16 and i16x8.
      const Converted scalar{l.scalar, l.shape == MIntShape::I64x2 ? ".reinterpret_as_uint64()" : ".reinterpret_as_uint()"};
      simd_call(*this, shape, "_replace_lane", l.vector, scalar, l.lane);
      break;
    }
    case MExprTag::Splat: {
      const auto& s = *x.as<ex::Splat>();
      // The starting value is the one for I64x2, whose case only breaks.
      std::string_view method = ".reinterpret_as_uint64()";
      switch (s.shape) {
        case MIntShape::I8x16: method = ".to_byte()"; break;
        case MIntShape::I16x8: method = ".to_uint16()"; break;
        case MIntShape::I32x4: method = ".reinterpret_as_uint()"; break;
        case MIntShape::I64x2: break;
      }
      simd_call(*this, int_shape_name(s.shape), "_splat", Converted{s.scalar, method});
      break;
    }
    case MExprTag::Bitmask: shape_call(*this, *x.as<ex::Bitmask>(), "_bitmask"); break;
    case MExprTag::AllTrue: shape_call(*this, *x.as<ex::AllTrue>(), "_all_true"); break;
    case MExprTag::FSplat: shape_call(*this, *x.as<ex::FSplat>(), "_splat"); break;
    case MExprTag::AnyTrue: simd_call(*this, "v128_any_true", "", x.as<ex::AnyTrue>()->vector); break;
    case MExprTag::Bitselect: {
      const auto& b = *x.as<ex::Bitselect>();
      simd_call(*this, "v128_bitselect", "", b.a, b.b, b.mask);
      break;
    }
    case MExprTag::Shuffle: {
      const auto& s = *x.as<ex::Shuffle>();
      if (s.lanes.size() != 16) {
        support::StrBuilder sb;
        sb << "moon_ast: i8x16.shuffle requires exactly 16 lane indices, got " << s.lanes.size();
        support::fatal(sb.str());
      }
      // Indices run over both operands together: 0 to 15 select bytes of a and 16 to 31 bytes of
      // b, so 17 means byte 1 of b.
      for (int32_t lane : s.lanes) check_lane_range(lane, 32, "i8x16.shuffle");
      // The list expands in place, giving a call of 18 arguments: two vectors and 16 lanes.
      simd_call(*this, "i8x16_shuffle", "", s.a, s.b, s.lanes);
      break;
    }
    // The shift nodes carry no shape that expand_shift reads, so each case supplies the one its
    // node type stands for.
    case MExprTag::I8x16Shift: expand_shift(*x.as<ex::I8x16Shift>(), MIntShape::I8x16); break;
    case MExprTag::I16x8Shift: expand_shift(*x.as<ex::I16x8Shift>(), MIntShape::I16x8); break;
    case MExprTag::I32x4Shift: expand_shift(*x.as<ex::I32x4Shift>(), MIntShape::I32x4); break;
    case MExprTag::I64x2Shift: expand_shift(*x.as<ex::I64x2Shift>(), MIntShape::I64x2); break;
    // The family argument must match the node type. A wrong pairing could still compile, since the
    // enum is only cast to an index, and would print another family's name.
    case MExprTag::V128Cmp: kind_call<Family::V128Cmp>(*this, *x.as<ex::V128Cmp>()); break;
    case MExprTag::Narrow: kind_call<Family::Narrow>(*this, *x.as<ex::Narrow>()); break;
    case MExprTag::Extend: kind_call<Family::Extend>(*this, *x.as<ex::Extend>()); break;
    case MExprTag::ExtMul: kind_call<Family::ExtMul>(*this, *x.as<ex::ExtMul>()); break;
    case MExprTag::ExtAddPairwise: kind_call<Family::ExtAdd>(*this, *x.as<ex::ExtAddPairwise>()); break;
    case MExprTag::FUn: kind_call<Family::FloatUn>(*this, *x.as<ex::FUn>()); break;
    case MExprTag::FBin: kind_call<Family::FloatBin>(*this, *x.as<ex::FBin>()); break;
    case MExprTag::FCmp: kind_call<Family::FloatCmp>(*this, *x.as<ex::FCmp>()); break;
    case MExprTag::V128Convert: kind_call<Family::Convert>(*this, *x.as<ex::V128Convert>()); break;
    case MExprTag::Dot: {
      const auto& d = *x.as<ex::Dot>();
      simd_call(*this, "i32x4_dot_i16x8_s", "", d.a, d.b);
      break;
    }
    case MExprTag::FExtractLane: {
      const auto& l = *x.as<ex::FExtractLane>();
      check_float_lane(l.shape, l.lane, ".extract_lane");
      simd_call(*this, float_shape_name(l.shape), "_extract_lane", l.vector, l.lane);
      break;
    }
    case MExprTag::FReplaceLane: {
      const auto& l = *x.as<ex::FReplaceLane>();
      check_float_lane(l.shape, l.lane, ".replace_lane");
      // The scalar is passed without the reinterpreting call that the integer ReplaceLane adds.
      simd_call(*this, float_shape_name(l.shape), "_replace_lane", l.vector, l.scalar, l.lane);
      break;
    }
    // Any other tag prints nothing.
    default: break;
  }
}

}  // namespace corvane::moon_ast::detail
