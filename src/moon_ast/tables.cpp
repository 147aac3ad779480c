// The fixed tables of the printer: infix operators and their levels,
// comparison symbols, SIMD function names, memory methods and lane facts.
// Each table function guards its own range, since the lowering may call it
// directly with any operator.
#include <array>

#include "moon_ast/print.h"

namespace corvane::moon_ast {
namespace {

// Maps the operator, kind and shape enums to the text and facts the printer needs. Each lookup
// turns an enum value into an array index, after subtracting a first value where the table covers
// only a later stretch of the enum. The arrays therefore depend on enum order, and a reordered
// enum needs its table reordered too. Most lookups stop the process on a value outside their
// table, while the comparison, extract and lane lookups fall back to a fixed last answer.
constexpr std::string_view kNoInfix = "moon_ast: this binary op has no infix form (use the call form)";

// A higher level binds tighter: `*` at 7 holds its operands before `+` at 6, and `|` at 1 is the
// loosest.
struct Infix {
  std::string_view text;
  int32_t level;  // 0: no infix form
};

// The position is the MBinOp value. Symbols recur because several operators print alike: `+`
// stands at 0, 13 and 20. Positions 17 to 19 have level 0, which makes infix refuse them.
constexpr std::array<Infix, 24> kInfix = {{
    {"+", 6}, {"*", 7}, {"-", 6}, {"!=", 4}, {"/", 7}, {"%", 7}, {"&", 3}, {"|", 1},
    {"^", 2}, {"<<", 5}, {">>", 5}, {">>", 5}, {">>", 5}, {"+", 6}, {"-", 6}, {"*", 7},
    {"/", 7}, {"", 0}, {"", 0}, {"", 0}, {"+", 6}, {"-", 6}, {"*", 7}, {"/", 7},
}};

const Infix& infix(MBinOp op) {
  const auto n = static_cast<size_t>(op);
  // The size test must come first, since it protects the read of the level. A negative value turns
  // into a huge size_t and is caught by it as well.
  if (n >= kInfix.size() || kInfix[n].level == 0) support::fatal(kNoInfix);
  return kInfix[n];
}

constexpr std::array<std::string_view, 34> kSimdBin = {
    "i8x16_add",     "i8x16_add_sat_s", "i8x16_add_sat_u", "i8x16_sub",       "i8x16_sub_sat_s",
    "i8x16_sub_sat_u", "i8x16_min_s",   "i8x16_min_u",     "i8x16_max_s",     "i8x16_max_u",
    "i8x16_avgr_u",  "i16x8_q15mulr_sat_s", "i16x8_add",   "i16x8_add_sat_s", "i16x8_add_sat_u",
    "i16x8_sub",     "i16x8_sub_sat_s", "i16x8_sub_sat_u", "i16x8_mul",       "i16x8_min_s",
    "i16x8_min_u",   "i16x8_max_s",     "i16x8_max_u",     "i16x8_avgr_u",    "i32x4_add",
    "i32x4_sub",     "i32x4_mul",       "i32x4_min_s",     "i32x4_min_u",     "i32x4_max_s",
    "i32x4_max_u",   "i64x2_add",       "i64x2_sub",       "i64x2_mul",
};
constexpr int kSimdBinFirst = 32;
// Ties the end of the table to the enum: 32 + 34 entries puts I64x2Mul at 65. It catches a missing
// or extra name, but not two names swapped.
static_assert(kSimdBinFirst + kSimdBin.size() == static_cast<size_t>(MBinOp::I64x2Mul) + 1);

constexpr std::array<std::string_view, 9> kSimdUn = {
    "i8x16_abs", "i8x16_neg", "i8x16_popcnt", "i16x8_abs", "i16x8_neg",
    "i32x4_abs", "i32x4_neg", "i64x2_abs",    "i64x2_neg",
};
constexpr int kSimdUnFirst = 61;
// The same end check for unary operators: 61 + 9 entries puts I64x2Neg at 69.
static_assert(kSimdUnFirst + kSimdUn.size() == static_cast<size_t>(MUnOp::I64x2Neg) + 1);

// eq, ne, lt, gt, le, ge for the i32 and i64 layouts (signed and unsigned
// pairs share a symbol), then the six float comparisons twice.
constexpr std::array<std::string_view, 31> kCmpSym = {
    "==", "!=", "<", "<", ">", ">", "<=", "<=", ">=", ">=",
    "==", "!=", "<", "<", ">", ">", "<=", "<=", ">=", ">=",
    "==", "!=", "<", ">", "<=", ">=",
    "==", "!=", "<", ">", "<=",
};

constexpr std::array<std::string_view, 14> kLoadMethod = {
    "load_i32",      "load_i64",      "load_f32",      "load_f64",      "load_i8_s",
    "load_i8_u",     "load_i16_s",    "load_i16_u",    "load_i64_8_s",  "load_i64_8_u",
    "load_i64_16_s", "load_i64_16_u", "load_i64_32_s", "load_i64_32_u",
};
// Must keep the order of kLoadMethod, as both are indexed by the same MLoadKind and expand_load
// picks between them by the unchecked flag alone.
constexpr std::array<std::string_view, 14> kLoadMethodUnchecked = {
    "load_i32_unchecked",      "load_i64_unchecked",      "load_f32_unchecked",
    "load_f64_unchecked",      "load_i8_s_unchecked",     "load_i8_u_unchecked",
    "load_i16_s_unchecked",    "load_i16_u_unchecked",    "load_i64_8_s_unchecked",
    "load_i64_8_u_unchecked",  "load_i64_16_s_unchecked", "load_i64_16_u_unchecked",
    "load_i64_32_s_unchecked", "load_i64_32_u_unchecked",
};

// Positions 6 to 8 repeat the names at 4, 5 and 0. The method name alone does not tell such kinds
// apart; store_value handles the difference in the value's type.
constexpr std::array<std::string_view, 9> kStoreMethod = {
    "store_i32", "store_i64", "store_f32", "store_f64", "store_8",
    "store_16",  "store_8",   "store_16",  "store_i32",
};
constexpr std::array<std::string_view, 9> kStoreMethodUnchecked = {
    "store_i32_unchecked", "store_i64_unchecked", "store_f32_unchecked",
    "store_f64_unchecked", "store_8_unchecked",   "store_16_unchecked",
    "store_8_unchecked",   "store_16_unchecked",  "store_i32_unchecked",
};

// The number is the bytes read from memory, not the size of the resulting vector: a splat of one
// byte has width 1 and is guarded for 1 byte.
constexpr std::array<SimdLoadInfo, 12> kSimdLoad = {{
    {"v128_load8x8_s", 8},    {"v128_load8x8_u", 8},    {"v128_load16x4_s", 8},
    {"v128_load16x4_u", 8},   {"v128_load32x2_s", 8},   {"v128_load32x2_u", 8},
    {"v128_load8_splat", 1},  {"v128_load16_splat", 2}, {"v128_load32_splat", 4},
    {"v128_load64_splat", 8}, {"v128_load32_zero", 4},  {"v128_load64_zero", 8},
}};
constexpr int kSimdLoadFirst = 15;

constexpr std::array<ExtractKindInfo, 6> kExtract = {{
    {"i8x16_extract_lane_s", 16, false},
    {"i8x16_extract_lane_u", 16, false},
    {"i16x8_extract_lane_s", 8, false},
    {"i16x8_extract_lane_u", 8, false},
    {"i32x4_extract_lane", 4, false},
    {"i64x2_extract_lane", 2, true},
}};

// Width times lanes is 16 in each row, the bytes of a v128.
constexpr std::array<MemLaneInfo, 4> kMemLane = {{
    {1, 16, "8"},
    {2, 8, "16"},
    {4, 4, "32"},
    {8, 2, "64"},
}};

}  // namespace

int32_t bin_prec(MBinOp op) { return infix(op).level; }
std::string_view bin_str(MBinOp op) { return infix(op).text; }

std::string_view simd_bin_api(MBinOp op) {
  // Signed arithmetic lets an operator below 32 show up as a negative n, which the next line
  // rejects. Operator 34 gives n = 2, `i8x16_add_sat_u`.
  const int n = static_cast<int>(op) - kSimdBinFirst;
  if (n < 0 || n >= static_cast<int>(kSimdBin.size())) support::fatal("moon_ast: not a v128 integer binary op");
  return kSimdBin[static_cast<size_t>(n)];
}

std::string_view simd_un_api(MUnOp op) {
  const int n = static_cast<int>(op) - kSimdUnFirst;
  if (n < 0 || n >= static_cast<int>(kSimdUn.size())) support::fatal("moon_ast: not a v128 integer unary op");
  return kSimdUn[static_cast<size_t>(n)];
}

std::string_view cmp_sym(MCmpOp op) {
  const auto n = static_cast<size_t>(op);
  // The table has 31 symbols, so value 31, the last of the second float group, gets its `>=` from
  // this fallback. Larger values get it too, without stopping.
  return n < kCmpSym.size() ? kCmpSym[n] : ">=";
}

std::string_view mem_load_method(MLoadKind kind) {
  // Tested ahead of the range check so that the whole-vector load gets its own message instead of
  // the one for the other SIMD loads.
  if (kind == MLoadKind::V128Load)
    support::fatal("moon_ast: v128.load must be rendered as @simd.v128_load, not a rt.mem method");
  const auto n = static_cast<size_t>(kind);
  if (n >= kLoadMethod.size())
    support::fatal("moon_ast: simd load must be rendered as @simd.v128_load*, not a rt.mem method");
  return kLoadMethod[n];
}

std::string_view mem_load_method_unchecked(MLoadKind kind) {
  const auto n = static_cast<size_t>(kind);
  if (n >= kLoadMethodUnchecked.size())
    support::fatal("moon_ast: SIMD load has no scalar unchecked method (expects @simd path)");
  return kLoadMethodUnchecked[n];
}

std::string_view mem_store_method(MStoreKind kind) {
  const auto n = static_cast<size_t>(kind);
  if (n >= kStoreMethod.size())
    support::fatal("moon_ast: v128.store must be rendered as @simd.v128_store, not a rt.mem method");
  return kStoreMethod[n];
}

std::string_view mem_store_method_unchecked(MStoreKind kind) {
  const auto n = static_cast<size_t>(kind);
  if (n >= kStoreMethodUnchecked.size())
    support::fatal("moon_ast: v128.store has no scalar unchecked method (expects @simd path)");
  return kStoreMethodUnchecked[n];
}

SimdLoadInfo mem_simd_load_info(MLoadKind kind) {
  // Kind 21 gives n = 6, `v128_load8_splat` with width 1. V128Load is not in this table;
  // expand_load handles it before calling here.
  const int n = static_cast<int>(kind) - kSimdLoadFirst;
  if (n < 0 || n >= static_cast<int>(kSimdLoad.size())) support::fatal("moon_ast: not a SIMD S3b load kind");
  return kSimdLoad[static_cast<size_t>(n)];
}

ExtractKindInfo extract_kind_info(MExtractKind kind) {
  const auto n = static_cast<size_t>(kind);
  // A value past the table takes the last row, `i64x2_extract_lane` with two lanes and a wide
  // result.
  return kExtract[n < kExtract.size() ? n : kExtract.size() - 1];
}

MemLaneInfo mem_lane_info(MIntShape shape) {
  // Shapes past 3 take the 64-bit row. expand_lane_access caps its name index likewise, and the
  // two limits must change together.
  const auto n = static_cast<size_t>(shape);
  return kMemLane[n < kMemLane.size() ? n : kMemLane.size() - 1];
}

void check_lane_range(int32_t lane, int32_t count, std::string_view what) {
  if (lane >= 0 && lane < count) return;
  support::StrBuilder sb;
  // The count is widened before the subtraction so that even the smallest int32_t cannot overflow.
  // With count 4, lane 4 is refused and the range reads `0..3`; with count 0 no lane passes.
  sb << "moon_ast: " << what << " lane " << lane << " is out of range 0.." << (static_cast<int64_t>(count) - 1);
  support::fatal(sb.str());
}

}  // namespace corvane::moon_ast
