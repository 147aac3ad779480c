// Printing of the vector forms: lane extraction and replacement, splats,
// shuffles, shifts, comparisons, conversions and the float-vector
// operations, as calls of MoonBit's SIMD package.
#include <array>

#include "moon_ast/expr_printer.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast::detail {
namespace {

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

}  // namespace

std::string_view int_shape_name(MIntShape s) {
  switch (s) {
    case MIntShape::I8x16: return "i8x16";
    case MIntShape::I16x8: return "i16x8";
    case MIntShape::I32x4: return "i32x4";
    case MIntShape::I64x2: break;
  }
  return "i64x2";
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

void ExprPrinter::expand_vector(const MExpr& x) {
  switch (x.tag()) {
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
    default: break;
  }
}

}  // namespace corvane::moon_ast::detail
