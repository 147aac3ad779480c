/*
 * Maps an instruction to its WebAssembly text name purely by table lookup. The tag selects a
 * table; for the SIMD families a small payload number (lane kind, width, kind, op or shape) then
 * selects the entry, while the remaining tags index kFixed directly. Table order is therefore the
 * contract: an entry's position must equal the number the payload carries. Payload numbers pass
 * through pick or fshape, which force them into range. The names are string literals, so returned
 * views stay valid for the whole run and nothing is allocated.
 */
#include "wasm/mnemonic.h"

#include <algorithm>
#include <array>

namespace corvane::wasm {
namespace {

using SV = std::string_view;

// Expanding instr.def with this macro leaves one string per row, so row n supplies the text of tag
// n and the rows must follow the tag numbering. Surplus rows fail to compile, but too few would
// leave empty views at the end.
constexpr SV kFixed[kInstrTagCount] = {
#define CVN_INSTR(tag, Name, mnemonic, payload) mnemonic,
#include "wasm/instr.def"
#undef CVN_INSTR
};

// The entry for `index`, or the last entry when it is out of range.
template <size_t N>
constexpr SV pick(const std::array<SV, N>& names, int index) {
  // Clamping works at both ends: in a table of six, 9 becomes 5 and -3 becomes 0. The cast to
  // size_t comes after the clamp, since a negative number converted first would turn into a huge
  // index. The table must not be empty, or the upper bound would be -1.
  return names[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(N) - 1))];
}

// Lane kinds 0 to 3 are signed and unsigned pairs for i8x16 and i16x8; 4 and 5 are i32x4 and
// i64x2, which have no sign variants. Lane kind 3 thus gives i16x8.extract_lane_u.
constexpr std::array<SV, 6> kExtractLane = {"i8x16.extract_lane_s", "i8x16.extract_lane_u",
                                            "i16x8.extract_lane_s", "i16x8.extract_lane_u",
                                            "i32x4.extract_lane",   "i64x2.extract_lane"};
// Sign matters only when a narrow lane is widened on extraction. The duplicated names here and in
// the next three tables let the same six lane kinds index them unchanged.
constexpr std::array<SV, 6> kReplaceLane = {"i8x16.replace_lane", "i8x16.replace_lane",
                                            "i16x8.replace_lane", "i16x8.replace_lane",
                                            "i32x4.replace_lane", "i64x2.replace_lane"};
constexpr std::array<SV, 6> kSplat = {"i8x16.splat", "i8x16.splat", "i16x8.splat",
                                      "i16x8.splat", "i32x4.splat", "i64x2.splat"};
constexpr std::array<SV, 6> kBitmask = {"i8x16.bitmask", "i8x16.bitmask", "i16x8.bitmask",
                                        "i16x8.bitmask", "i32x4.bitmask", "i64x2.bitmask"};
constexpr std::array<SV, 6> kAllTrue = {"i8x16.all_true", "i8x16.all_true", "i16x8.all_true",
                                        "i16x8.all_true", "i32x4.all_true", "i64x2.all_true"};
// The index is twice the source width step plus 1 for unsigned: 3 = 2 * 1 + 1 gives
// v128.load16x4_u.
constexpr std::array<SV, 6> kLoadExtend = {"v128.load8x8_s",  "v128.load8x8_u",  "v128.load16x4_s",
                                           "v128.load16x4_u", "v128.load32x2_s", "v128.load32x2_u"};
// Width w stands for 8 << w bits in this and the next three tables, so width 2 names the 32-bit
// form.
constexpr std::array<SV, 4> kLoadSplat = {"v128.load8_splat", "v128.load16_splat",
                                          "v128.load32_splat", "v128.load64_splat"};
// The standard has zero-extending loads for 32 and 64 bits only; the first two entries hold the
// places of widths 0 and 1, so that 2 and 3 keep their meaning.
constexpr std::array<SV, 4> kLoadZero = {"v128.load8_zero", "v128.load16_zero", "v128.load32_zero",
                                         "v128.load64_zero"};
constexpr std::array<SV, 4> kLoadLane = {"v128.load8_lane", "v128.load16_lane", "v128.load32_lane",
                                         "v128.load64_lane"};
constexpr std::array<SV, 4> kStoreLane = {"v128.store8_lane", "v128.store16_lane",
                                          "v128.store32_lane", "v128.store64_lane"};
// popcnt exists for i8x16 alone, so the other three unary tables stop at neg and an op of 2 there
// clamps to neg.
constexpr std::array<SV, 3> kI8x16Un = {"i8x16.abs", "i8x16.neg", "i8x16.popcnt"};
constexpr std::array<SV, 2> kI16x8Un = {"i16x8.abs", "i16x8.neg"};
constexpr std::array<SV, 2> kI32x4Un = {"i32x4.abs", "i32x4.neg"};
constexpr std::array<SV, 2> kI64x2Un = {"i64x2.abs", "i64x2.neg"};
constexpr std::array<SV, 3> kI8x16Shift = {"i8x16.shl", "i8x16.shr_s", "i8x16.shr_u"};
constexpr std::array<SV, 3> kI16x8Shift = {"i16x8.shl", "i16x8.shr_s", "i16x8.shr_u"};
constexpr std::array<SV, 3> kI32x4Shift = {"i32x4.shl", "i32x4.shr_s", "i32x4.shr_u"};
constexpr std::array<SV, 3> kI64x2Shift = {"i64x2.shl", "i64x2.shr_s", "i64x2.shr_u"};
// Operation names without the shape, in the same order as kI8x16Bin. The two tables must be
// changed together, or one op number would get two different meanings.
constexpr std::array<SV, 11> kI8x16BinOps = {"add",   "add_sat_s", "add_sat_u", "sub",
                                             "sub_sat_s", "sub_sat_u", "min_s", "min_u",
                                             "max_s", "max_u",     "avgr_u"};
constexpr std::array<SV, 11> kI8x16Bin = {
    "i8x16.add",   "i8x16.add_sat_s", "i8x16.add_sat_u", "i8x16.sub",
    "i8x16.sub_sat_s", "i8x16.sub_sat_u", "i8x16.min_s",  "i8x16.min_u",
    "i8x16.max_s", "i8x16.max_u",     "i8x16.avgr_u"};
// Op numbers do not carry over between shapes: q15mulr_sat_s comes first and mul is added in the
// middle, so sub is op 4 here but op 3 for i8x16. The order must match kI16x8Bin.
constexpr std::array<SV, 13> kI16x8BinOps = {"q15mulr_sat_s", "add",   "add_sat_s", "add_sat_u",
                                             "sub",           "sub_sat_s", "sub_sat_u", "mul",
                                             "min_s",         "min_u", "max_s",     "max_u",
                                             "avgr_u"};
constexpr std::array<SV, 13> kI16x8Bin = {
    "i16x8.q15mulr_sat_s", "i16x8.add",   "i16x8.add_sat_s", "i16x8.add_sat_u", "i16x8.sub",
    "i16x8.sub_sat_s",     "i16x8.sub_sat_u", "i16x8.mul",   "i16x8.min_s",     "i16x8.min_u",
    "i16x8.max_s",         "i16x8.max_u", "i16x8.avgr_u"};
constexpr std::array<SV, 7> kI32x4BinOps = {"add", "sub", "mul", "min_s", "min_u", "max_s", "max_u"};
constexpr std::array<SV, 7> kI32x4Bin = {"i32x4.add",   "i32x4.sub",   "i32x4.mul",  "i32x4.min_s",
                                         "i32x4.min_u", "i32x4.max_s", "i32x4.max_u"};
constexpr std::array<SV, 3> kI64x2Bin = {"i64x2.add", "i64x2.sub", "i64x2.mul"};
// The first three shapes take ten entries each, so 17 is i16x8 (10) plus 7, le_u. From 30 on,
// i64x2 has six entries because it lacks unsigned comparisons: offset 3 is gt_s there, but lt_u in
// the other shapes.
constexpr std::array<SV, 36> kV128Cmp = {
    "i8x16.eq",   "i8x16.ne",   "i8x16.lt_s", "i8x16.lt_u", "i8x16.gt_s", "i8x16.gt_u",
    "i8x16.le_s", "i8x16.le_u", "i8x16.ge_s", "i8x16.ge_u", "i16x8.eq",   "i16x8.ne",
    "i16x8.lt_s", "i16x8.lt_u", "i16x8.gt_s", "i16x8.gt_u", "i16x8.le_s", "i16x8.le_u",
    "i16x8.ge_s", "i16x8.ge_u", "i32x4.eq",   "i32x4.ne",   "i32x4.lt_s", "i32x4.lt_u",
    "i32x4.gt_s", "i32x4.gt_u", "i32x4.le_s", "i32x4.le_u", "i32x4.ge_s", "i32x4.ge_u",
    "i64x2.eq",   "i64x2.ne",   "i64x2.lt_s", "i64x2.gt_s", "i64x2.le_s", "i64x2.ge_s"};
constexpr std::array<SV, 4> kNarrow = {"i8x16.narrow_i16x8_s", "i8x16.narrow_i16x8_u",
                                       "i16x8.narrow_i32x4_s", "i16x8.narrow_i32x4_u"};
// Four entries per result shape: add 1 for the high half and 2 for unsigned. Kind 6 = 4 + 2 is
// i32x4.extend_low_i16x8_u. kExtMul uses the same layout.
constexpr std::array<SV, 12> kExtend = {
    "i16x8.extend_low_i8x16_s",  "i16x8.extend_high_i8x16_s", "i16x8.extend_low_i8x16_u",
    "i16x8.extend_high_i8x16_u", "i32x4.extend_low_i16x8_s",  "i32x4.extend_high_i16x8_s",
    "i32x4.extend_low_i16x8_u",  "i32x4.extend_high_i16x8_u", "i64x2.extend_low_i32x4_s",
    "i64x2.extend_high_i32x4_s", "i64x2.extend_low_i32x4_u",  "i64x2.extend_high_i32x4_u"};
constexpr std::array<SV, 12> kExtMul = {
    "i16x8.extmul_low_i8x16_s",  "i16x8.extmul_high_i8x16_s", "i16x8.extmul_low_i8x16_u",
    "i16x8.extmul_high_i8x16_u", "i32x4.extmul_low_i16x8_s",  "i32x4.extmul_high_i16x8_s",
    "i32x4.extmul_low_i16x8_u",  "i32x4.extmul_high_i16x8_u", "i64x2.extmul_low_i32x4_s",
    "i64x2.extmul_high_i32x4_s", "i64x2.extmul_low_i32x4_u",  "i64x2.extmul_high_i32x4_u"};
// Pairwise addition consumes all lanes, so there is no low or high choice and the kind is just
// twice the result shape plus 1 for unsigned.
constexpr std::array<SV, 4> kExtAdd = {
    "i16x8.extadd_pairwise_i8x16_s", "i16x8.extadd_pairwise_i8x16_u",
    "i32x4.extadd_pairwise_i16x8_s", "i32x4.extadd_pairwise_i16x8_u"};
// These kinds follow no arithmetic pattern; the position alone defines each one, so inserting an
// entry renumbers those after it.
constexpr std::array<SV, 10> kConvert = {
    "f32x4.demote_f64x2_zero",      "f64x2.promote_low_f32x4",      "i32x4.trunc_sat_f32x4_s",
    "i32x4.trunc_sat_f32x4_u",      "f32x4.convert_i32x4_s",        "f32x4.convert_i32x4_u",
    "i32x4.trunc_sat_f64x2_s_zero", "i32x4.trunc_sat_f64x2_u_zero", "f64x2.convert_low_i32x4_s",
    "f64x2.convert_low_i32x4_u"};
constexpr std::array<SV, 2> kFSplat = {"f32x4.splat", "f64x2.splat"};
constexpr std::array<SV, 2> kFExtractLane = {"f32x4.extract_lane", "f64x2.extract_lane"};
constexpr std::array<SV, 2> kFReplaceLane = {"f32x4.replace_lane", "f64x2.replace_lane"};
constexpr std::array<SV, 7> kFloatUnOps = {"abs", "neg", "sqrt", "ceil", "floor", "trunc", "nearest"};
// The first index is the float shape, the second the op. Both rows keep the order of kFloatUnOps,
// as the rows of kFBin keep that of kFloatBinOps.
constexpr std::array<std::array<SV, 7>, 2> kFUn = {{
    {"f32x4.abs", "f32x4.neg", "f32x4.sqrt", "f32x4.ceil", "f32x4.floor", "f32x4.trunc",
     "f32x4.nearest"},
    {"f64x2.abs", "f64x2.neg", "f64x2.sqrt", "f64x2.ceil", "f64x2.floor", "f64x2.trunc",
     "f64x2.nearest"},
}};
constexpr std::array<SV, 8> kFloatBinOps = {"add", "sub", "mul", "div", "min", "max", "pmin", "pmax"};
constexpr std::array<std::array<SV, 8>, 2> kFBin = {{
    {"f32x4.add", "f32x4.sub", "f32x4.mul", "f32x4.div", "f32x4.min", "f32x4.max", "f32x4.pmin",
     "f32x4.pmax"},
    {"f64x2.add", "f64x2.sub", "f64x2.mul", "f64x2.div", "f64x2.min", "f64x2.max", "f64x2.pmin",
     "f64x2.pmax"},
}};
constexpr std::array<std::array<SV, 6>, 2> kFCmp = {{
    {"f32x4.eq", "f32x4.ne", "f32x4.lt", "f32x4.gt", "f32x4.le", "f32x4.ge"},
    {"f64x2.eq", "f64x2.ne", "f64x2.lt", "f64x2.gt", "f64x2.le", "f64x2.ge"},
}};

// Float shape 0 is f32x4; any other shape names f64x2, the last one.
constexpr size_t fshape(int shape) { return shape == 0 ? 0 : 1; }

}  // namespace

// These five return the bare operation, such as "add_sat_s", for callers that need it without the
// shape prefix. They take the same op numbers as the matching Bin and FUn families below.
std::string_view i8x16_bin_op_name(int op) { return pick(kI8x16BinOps, op); }
std::string_view i16x8_bin_op_name(int op) { return pick(kI16x8BinOps, op); }
std::string_view i32x4_bin_op_name(int op) { return pick(kI32x4BinOps, op); }
std::string_view float_un_op_name(int op) { return pick(kFloatUnOps, op); }
std::string_view float_bin_op_name(int op) { return pick(kFloatBinOps, op); }

// Each payload accessor is called only under the case of its own tag. A new family whose text
// depends on its payload needs a case here; otherwise it falls to the default and gets its single
// instr.def text.
std::string_view instr_mnemonic(const Instr& in) {
  switch (in.tag) {
    case Instr::ExtractLane: return pick(kExtractLane, in.lane_kind());
    case Instr::ReplaceLane: return pick(kReplaceLane, in.lane_kind());
    case Instr::Splat: return pick(kSplat, in.lane_kind());
    case Instr::Bitmask: return pick(kBitmask, in.lane_kind());
    case Instr::AllTrue: return pick(kAllTrue, in.lane_kind());
    case Instr::V128LoadExtend: return pick(kLoadExtend, in.kind());
    case Instr::V128LoadSplat: return pick(kLoadSplat, in.width());
    case Instr::V128LoadZero: return pick(kLoadZero, in.width());
    case Instr::V128LoadLane: return pick(kLoadLane, in.width());
    case Instr::V128StoreLane: return pick(kStoreLane, in.width());
    case Instr::I8x16Un: return pick(kI8x16Un, in.op());
    case Instr::I16x8Un: return pick(kI16x8Un, in.op());
    case Instr::I32x4Un: return pick(kI32x4Un, in.op());
    case Instr::I64x2Un: return pick(kI64x2Un, in.op());
    case Instr::I8x16Shift: return pick(kI8x16Shift, in.op());
    case Instr::I16x8Shift: return pick(kI16x8Shift, in.op());
    case Instr::I32x4Shift: return pick(kI32x4Shift, in.op());
    case Instr::I64x2Shift: return pick(kI64x2Shift, in.op());
    case Instr::I8x16Bin: return pick(kI8x16Bin, in.op());
    case Instr::I16x8Bin: return pick(kI16x8Bin, in.op());
    case Instr::I32x4Bin: return pick(kI32x4Bin, in.op());
    case Instr::I64x2Bin: return pick(kI64x2Bin, in.op());
    case Instr::V128Cmp: return pick(kV128Cmp, in.kind());
    case Instr::V128Narrow: return pick(kNarrow, in.kind());
    case Instr::V128Extend: return pick(kExtend, in.kind());
    case Instr::V128ExtMul: return pick(kExtMul, in.kind());
    case Instr::V128ExtAddPairwise: return pick(kExtAdd, in.kind());
    case Instr::V128Convert: return pick(kConvert, in.kind());
    // No pick is needed for these three, since fshape yields only 0 or 1.
    case Instr::FSplat: return kFSplat[fshape(in.shape())];
    case Instr::FExtractLane: return kFExtractLane[fshape(in.shape())];
    case Instr::FReplaceLane: return kFReplaceLane[fshape(in.shape())];
    // Shape and op are limited separately: shape 5 with op 9 selects the f64x2 row and then its
    // last entry, f64x2.nearest.
    case Instr::FUn: return pick(kFUn[fshape(in.shape())], in.op());
    case Instr::FBin: return pick(kFBin[fshape(in.shape())], in.op());
    case Instr::FCmp: return pick(kFCmp[fshape(in.shape())], in.op());
    // The tag is used without clamping, so it must be below kInstrTagCount.
    default: return kFixed[in.tag];
  }
}

}  // namespace corvane::wasm
