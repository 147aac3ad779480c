// The small enums of the structured SSA form: value types and the operators,
// access kinds, SIMD families and atomic shapes that operations carry, with
// their metadata (mnemonics, operand and result types, may_trap, alignment,
// runtime method names).
//
// The big tables come from X-macro files, one row per member, so the enum,
// its constexpr info array and the lookups share one source:
//   bin_op.def    BinOp    tag, name, mnemonic, operand/result type, may_trap
//   un_op.def     UnOp     tag, name, mnemonic, input type, result type, may_trap
//   cmp_op.def    CmpOp    tag, name, mnemonic, operand type
//   mem_kind.def  LoadKind / StoreKind   tag, name, mnemonic, value type
//   simd_kind.def V128CmpKind, V128NarrowKind, V128ExtendKind, V128ExtMulKind,
//                 V128ExtAddKind, V128ConvertKind   tag, name, mnemonic
//   op_kind.def   OpKind   tag, name
// Tag numbers are interface (consumers test ranges, e.g. the integer BinOps
// are 0-29), so every enumerator is given its tag explicitly.
#pragma once

#include <array>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::ssa {

// Lookups clamp the tag, so a stray tag in a hand-made op reads the last row
// instead of past the table.
constexpr int clamp_tag(int tag, int count) { return tag < count ? tag : count - 1; }

// Value types; same members and order as wasm::ValType.
enum class SType : uint8_t { I32 = 0, I64 = 1, F32 = 2, F64 = 3, V128 = 4, FuncRef = 5, ExternRef = 6 };
inline constexpr int kSTypeCount = 7;

// "i32", "i64", "f32", "f64", "v128", "funcref", "externref".
constexpr std::string_view stype_name(SType t) {
  constexpr std::string_view names[kSTypeCount] = {"i32",  "i64",     "f32",      "f64",
                                                   "v128", "funcref", "externref"};
  return names[clamp_tag(static_cast<int>(t), kSTypeCount)];
}

// ---------------------------------------------------------------- OpKind

enum class OpKind : uint8_t {
#define CVN_SSA_OPKIND(tag, name) name = tag,
#include "ssa/op_kind.def"
#undef CVN_SSA_OPKIND
};
inline constexpr int kOpKindCount = 72;

// The enumerator name ("Const" ... "BrIf").
std::string_view op_kind_name(OpKind k);

// ---------------------------------------------------------------- BinOp

enum class BinOp : uint8_t {
#define CVN_SSA_BINOP(tag, name, mn, ty, trap) name = tag,
#include "ssa/bin_op.def"
#undef CVN_SSA_BINOP
};
inline constexpr int kBinOpCount = 83;

struct BinOpInfo {
  std::string_view mnemonic;
  SType type;  // both operands and the result
  bool may_trap;
};
inline constexpr BinOpInfo kBinOpInfo[kBinOpCount] = {
#define CVN_SSA_BINOP(tag, name, mn, ty, trap) {mn, SType::ty, trap},
#include "ssa/bin_op.def"
#undef CVN_SSA_BINOP
};

struct TypePair {
  SType operand;  // for UnOp: the input type
  SType result;
  friend bool operator==(const TypePair&, const TypePair&) = default;
};

constexpr const BinOpInfo& info(BinOp op) { return kBinOpInfo[clamp_tag(static_cast<int>(op), kBinOpCount)]; }
constexpr std::string_view mnemonic(BinOp op) { return info(op).mnemonic; }
constexpr bool may_trap(BinOp op) { return info(op).may_trap; }
constexpr TypePair bin_types(BinOp op) {
  SType t = info(op).type;
  return {t, t};
}

// ---------------------------------------------------------------- UnOp

enum class UnOp : uint8_t {
#define CVN_SSA_UNOP(tag, name, mn, in, out, trap) name = tag,
#include "ssa/un_op.def"
#undef CVN_SSA_UNOP
};
inline constexpr int kUnOpCount = 70;

struct UnOpInfo {
  std::string_view mnemonic;
  SType input;
  SType result;
  bool may_trap;
};
inline constexpr UnOpInfo kUnOpInfo[kUnOpCount] = {
#define CVN_SSA_UNOP(tag, name, mn, in, out, trap) {mn, SType::in, SType::out, trap},
#include "ssa/un_op.def"
#undef CVN_SSA_UNOP
};

constexpr const UnOpInfo& info(UnOp op) { return kUnOpInfo[clamp_tag(static_cast<int>(op), kUnOpCount)]; }
constexpr std::string_view mnemonic(UnOp op) { return info(op).mnemonic; }
constexpr bool may_trap(UnOp op) { return info(op).may_trap; }
constexpr TypePair un_types(UnOp op) {
  const UnOpInfo& i = info(op);
  return {i.input, i.result};
}

// ---------------------------------------------------------------- CmpOp

enum class CmpOp : uint8_t {
#define CVN_SSA_CMPOP(tag, name, mn, ty) name = tag,
#include "ssa/cmp_op.def"
#undef CVN_SSA_CMPOP
};
inline constexpr int kCmpOpCount = 32;

struct CmpOpInfo {
  std::string_view mnemonic;
  SType operand;  // the result is always i32
};
inline constexpr CmpOpInfo kCmpOpInfo[kCmpOpCount] = {
#define CVN_SSA_CMPOP(tag, name, mn, ty) {mn, SType::ty},
#include "ssa/cmp_op.def"
#undef CVN_SSA_CMPOP
};

constexpr std::string_view mnemonic(CmpOp op) { return kCmpOpInfo[clamp_tag(static_cast<int>(op), kCmpOpCount)].mnemonic; }
constexpr SType operand_type(CmpOp op) { return kCmpOpInfo[clamp_tag(static_cast<int>(op), kCmpOpCount)].operand; }
constexpr bool may_trap(CmpOp) { return false; }

// ---------------------------------------------------------------- loads and stores

enum class LoadKind : uint8_t {
#define CVN_SSA_LOAD(tag, name, mn, ty) name = tag,
#include "ssa/mem_kind.def"
#undef CVN_SSA_LOAD
};
inline constexpr int kLoadKindCount = 27;

enum class StoreKind : uint8_t {
#define CVN_SSA_STORE(tag, name, mn, ty) name = tag,
#include "ssa/mem_kind.def"
#undef CVN_SSA_STORE
};
inline constexpr int kStoreKindCount = 10;

struct MemKindInfo {
  std::string_view mnemonic;
  SType type;  // loaded result / stored operand
};
inline constexpr MemKindInfo kLoadKindInfo[kLoadKindCount] = {
#define CVN_SSA_LOAD(tag, name, mn, ty) {mn, SType::ty},
#include "ssa/mem_kind.def"
#undef CVN_SSA_LOAD
};
inline constexpr MemKindInfo kStoreKindInfo[kStoreKindCount] = {
#define CVN_SSA_STORE(tag, name, mn, ty) {mn, SType::ty},
#include "ssa/mem_kind.def"
#undef CVN_SSA_STORE
};

constexpr const MemKindInfo& info(LoadKind k) { return kLoadKindInfo[clamp_tag(static_cast<int>(k), kLoadKindCount)]; }
constexpr const MemKindInfo& info(StoreKind k) { return kStoreKindInfo[clamp_tag(static_cast<int>(k), kStoreKindCount)]; }
constexpr std::string_view mnemonic(LoadKind k) { return info(k).mnemonic; }
constexpr SType result_type(LoadKind k) { return info(k).type; }
constexpr std::string_view mnemonic(StoreKind k) { return info(k).mnemonic; }
constexpr SType value_type(StoreKind k) { return info(k).type; }

// ---------------------------------------------------------------- integer-vector kinds

enum class V128CmpKind : uint8_t {
#define CVN_SSA_V128_CMP_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};
enum class V128NarrowKind : uint8_t {
#define CVN_SSA_V128_NARROW_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};
enum class V128ExtendKind : uint8_t {
#define CVN_SSA_V128_EXTEND_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};
enum class V128ExtMulKind : uint8_t {
#define CVN_SSA_V128_EXTMUL_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};
enum class V128ExtAddKind : uint8_t {
#define CVN_SSA_V128_EXTADD_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};
enum class V128ConvertKind : uint8_t {
#define CVN_SSA_V128_CONVERT_KIND(tag, name, mn) name = tag,
#include "ssa/simd_kind.def"
};

inline constexpr int kV128CmpKindCount = 36;
inline constexpr int kV128NarrowKindCount = 4;
inline constexpr int kV128ExtendKindCount = 12;
inline constexpr int kV128ExtMulKindCount = 12;
inline constexpr int kV128ExtAddKindCount = 4;
inline constexpr int kV128ConvertKindCount = 10;

// The instruction mnemonic of each member ("i8x16.lt_s", ...).
std::string_view name(V128CmpKind k);
std::string_view name(V128NarrowKind k);
std::string_view name(V128ExtendKind k);
std::string_view name(V128ExtMulKind k);
std::string_view name(V128ExtAddKind k);
std::string_view name(V128ConvertKind k);

// Vector shifts: shape and operation.
enum class ShiftShape : uint8_t { I8x16 = 0, I16x8 = 1, I32x4 = 2, I64x2 = 3 };
enum class ShiftOp : uint8_t { Shl = 0, ShrS = 1, ShrU = 2 };
inline constexpr int kShiftShapeCount = 4;
inline constexpr int kShiftOpCount = 3;
constexpr std::string_view shape_text(ShiftShape s) {
  constexpr std::string_view t[] = {"i8x16", "i16x8", "i32x4", "i64x2"};
  return t[clamp_tag(static_cast<int>(s), static_cast<int>(std::size(t)))];
}
constexpr std::string_view op_text(ShiftOp o) {
  constexpr std::string_view t[] = {"shl", "shr_s", "shr_u"};
  return t[clamp_tag(static_cast<int>(o), static_cast<int>(std::size(t)))];
}
// "i8x16.shl", "i64x2.shr_u", ...
std::string mnemonic(ShiftShape shape, ShiftOp op);

// Integer lane shapes of ExtractLane, ReplaceLane, Splat, Bitmask, AllTrue.
// The signedness matters only for ExtractLane.
enum class LaneKind : uint8_t { I8x16S = 0, I8x16U = 1, I16x8S = 2, I16x8U = 3, I32x4 = 4, I64x2 = 5 };
inline constexpr int kLaneKindCount = 6;
constexpr int lane_count(LaneKind k) {
  constexpr int n[] = {16, 16, 8, 8, 4, 2};
  return n[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(n)))];
}
// The scalar that is extracted, replaced or splatted.
constexpr SType scalar_type(LaneKind k) { return k == LaneKind::I64x2 ? SType::I64 : SType::I32; }
// "i8x16" (tags 0, 1), "i16x8" (2, 3), "i32x4", "i64x2".
constexpr std::string_view shape_text(LaneKind k) {
  constexpr std::string_view t[] = {"i8x16", "i8x16", "i16x8", "i16x8", "i32x4", "i64x2"};
  return t[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(t)))];
}

// Lane widths of LoadLane and StoreLane (8, 16, 32, 64 bits).
enum class LaneMemKind : uint8_t { Lane8 = 0, Lane16 = 1, Lane32 = 2, Lane64 = 3 };
inline constexpr int kLaneMemKindCount = 4;
constexpr int lane_count(LaneMemKind k) {
  constexpr int n[] = {16, 8, 4, 2};
  return n[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(n)))];
}
// "v128.load8_lane" ... "v128.load64_lane".
constexpr std::string_view load_mnemonic(LaneMemKind k) {
  constexpr std::string_view t[] = {"v128.load8_lane", "v128.load16_lane", "v128.load32_lane",
                                    "v128.load64_lane"};
  return t[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(t)))];
}
// "v128.store8_lane" ... "v128.store64_lane".
constexpr std::string_view store_mnemonic(LaneMemKind k) {
  constexpr std::string_view t[] = {"v128.store8_lane", "v128.store16_lane", "v128.store32_lane",
                                    "v128.store64_lane"};
  return t[clamp_tag(static_cast<int>(k), static_cast<int>(std::size(t)))];
}

// ---------------------------------------------------------------- float-vector operators

// Note the order: sqrt third (the scalar UnOps put it last).
enum class F32UnOp : uint8_t { Abs = 0, Neg = 1, Sqrt = 2, Ceil = 3, Floor = 4, Trunc = 5, Nearest = 6 };
enum class F64UnOp : uint8_t { Abs = 0, Neg = 1, Sqrt = 2, Ceil = 3, Floor = 4, Trunc = 5, Nearest = 6 };
enum class F32BinOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Min = 4, Max = 5, Pmin = 6, Pmax = 7 };
enum class F64BinOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Min = 4, Max = 5, Pmin = 6, Pmax = 7 };
enum class FloatCmpOp : uint8_t { Eq = 0, Ne = 1, Lt = 2, Gt = 3, Le = 4, Ge = 5 };
inline constexpr int kFloatUnOpCount = 7;
inline constexpr int kFloatBinOpCount = 8;
inline constexpr int kFloatCmpOpCount = 6;

constexpr std::string_view mnemonic(F32UnOp op) {
  constexpr std::string_view t[] = {"f32x4.abs",   "f32x4.neg",   "f32x4.sqrt",   "f32x4.ceil",
                                    "f32x4.floor", "f32x4.trunc", "f32x4.nearest"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}
constexpr std::string_view mnemonic(F64UnOp op) {
  constexpr std::string_view t[] = {"f64x2.abs",   "f64x2.neg",   "f64x2.sqrt",   "f64x2.ceil",
                                    "f64x2.floor", "f64x2.trunc", "f64x2.nearest"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}
constexpr std::string_view mnemonic(F32BinOp op) {
  constexpr std::string_view t[] = {"f32x4.add", "f32x4.sub", "f32x4.mul",  "f32x4.div",
                                    "f32x4.min", "f32x4.max", "f32x4.pmin", "f32x4.pmax"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}
constexpr std::string_view mnemonic(F64BinOp op) {
  constexpr std::string_view t[] = {"f64x2.add", "f64x2.sub", "f64x2.mul",  "f64x2.div",
                                    "f64x2.min", "f64x2.max", "f64x2.pmin", "f64x2.pmax"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}
constexpr std::string_view f32x4_mnemonic(FloatCmpOp op) {
  constexpr std::string_view t[] = {"f32x4.eq", "f32x4.ne", "f32x4.lt",
                                    "f32x4.gt", "f32x4.le", "f32x4.ge"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}
constexpr std::string_view f64x2_mnemonic(FloatCmpOp op) {
  constexpr std::string_view t[] = {"f64x2.eq", "f64x2.ne", "f64x2.lt",
                                    "f64x2.gt", "f64x2.le", "f64x2.ge"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}

// ---------------------------------------------------------------- atomics

// Value type and access width; the narrow shapes (2-6) zero-extend reads.
enum class AtomicShape : uint8_t { I32 = 0, I64 = 1, I32U8 = 2, I32U16 = 3, I64U8 = 4, I64U16 = 5, I64U32 = 6 };
inline constexpr int kAtomicShapeCount = 7;
enum class AtomicRmwOp : uint8_t { Add = 0, Sub = 1, And = 2, Or = 3, Xor = 4, Xchg = 5 };
inline constexpr int kAtomicRmwOpCount = 6;

struct AtomicShapeInfo {
  SType value_type;
  int bits;
  int align_exp;  // natural alignment: an atomic access is aligned to its width
};
inline constexpr AtomicShapeInfo kAtomicShapeInfo[kAtomicShapeCount] = {
    {SType::I32, 32, 2}, {SType::I64, 64, 3}, {SType::I32, 8, 0},  {SType::I32, 16, 1},
    {SType::I64, 8, 0},  {SType::I64, 16, 1}, {SType::I64, 32, 2},
};

constexpr const AtomicShapeInfo& info(AtomicShape s) {
  return kAtomicShapeInfo[clamp_tag(static_cast<int>(s), kAtomicShapeCount)];
}
constexpr SType value_type(AtomicShape s) { return info(s).value_type; }
constexpr int bits(AtomicShape s) { return info(s).bits; }
constexpr int align_exp(AtomicShape s) { return info(s).align_exp; }
constexpr std::string_view op_text(AtomicRmwOp op) {
  constexpr std::string_view t[] = {"add", "sub", "and", "or", "xor", "xchg"};
  return t[clamp_tag(static_cast<int>(op), static_cast<int>(std::size(t)))];
}

std::string load_mnemonic(AtomicShape s);              // "i64.atomic.load32_u"
std::string store_mnemonic(AtomicShape s);             // "i32.atomic.store16"
std::string rmw_mnemonic(AtomicShape s, AtomicRmwOp op);  // "i32.atomic.rmw8.sub_u"
std::string cmpxchg_mnemonic(AtomicShape s);           // "i64.atomic.rmw16.cmpxchg_u"
// Names of the generated runtime's atomic methods.
std::string load_method(AtomicShape s);                // "atomic_load_i64_8_u"
std::string rmw_method(AtomicShape s, AtomicRmwOp op);    // "atomic_rmw8_or_u"
std::string cmpxchg_method(AtomicShape s);             // "atomic_rmw16_cmpxchg_u"

}  // namespace corvane::ssa
