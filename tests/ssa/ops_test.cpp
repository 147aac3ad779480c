// Every row of the operator tables: tag, mnemonic, types and may_trap, checked
// against independently written expectations, plus the composed names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssa/ops.h"

namespace corvane::ssa {
namespace {

// Each test turns a running number t into an enumerator with a cast and compares the lookups from
// ssa/ops.h with a list spelled out here, so the position in a list is the tag being checked.
// Table sizes are compared with the enum counts before most of the loops, which keeps the indexing
// inside the list and catches an added or removed operator. Loose checks on named enumerators tie
// names to numbers, which the casts alone cannot do. Inserting a row in the middle of an enum
// therefore shifts the expectations after it, and the type and trap ranges must move with it.
constexpr SType I32 = SType::I32, I64 = SType::I64, F32 = SType::F32, F64 = SType::F64, V128 = SType::V128;

// The prefix is the outer loop, so all operators of one type come before those of the next. With
// {"i32", "i64"} and 15 operators, "i32.add" is entry 0 and "i64.add" is entry 15. The tests use
// these positions as tags, so swapping the loops would break them.
std::vector<std::string> cross(const std::vector<std::string>& prefixes, const std::vector<std::string>& ops) {
  std::vector<std::string> out;
  for (const auto& p : prefixes)
    for (const auto& o : ops) out.push_back(p + "." + o);
  return out;
}

// The expected list is built in enum order, block by block: i32 at 0 to 14, i64 at 15 to 29, f32
// at 30 to 36, f64 at 37 to 43, and vectors from 44 on. The ranges inside the loop rely on exactly
// these borders.
TEST(SsaOps, BinOpRows) {
  auto expect = cross({"i32", "i64"}, {"add", "sub", "mul", "div_s", "div_u", "rem_s", "rem_u", "and", "or",
                                       "xor", "shl", "shr_s", "shr_u", "rotl", "rotr"});
  auto f = cross({"f32", "f64"}, {"add", "sub", "mul", "div", "min", "max", "copysign"});
  expect.insert(expect.end(), f.begin(), f.end());
  for (const char* m : {"v128.xor", "v128.and", "v128.andnot", "v128.or", "i8x16.swizzle"}) expect.push_back(m);
  auto i8 = cross({"i8x16"}, {"add", "add_sat_s", "add_sat_u", "sub", "sub_sat_s", "sub_sat_u", "min_s", "min_u",
                              "max_s", "max_u", "avgr_u"});
  expect.insert(expect.end(), i8.begin(), i8.end());
  // This one stands between the two lane blocks because its tag does: i8x16 ends at 59, this is
  // 60, and i16x8.add follows at 61.
  expect.push_back("i16x8.q15mulr_sat_s");
  auto i16 = cross({"i16x8"}, {"add", "add_sat_s", "add_sat_u", "sub", "sub_sat_s", "sub_sat_u", "mul", "min_s",
                               "min_u", "max_s", "max_u", "avgr_u"});
  expect.insert(expect.end(), i16.begin(), i16.end());
  auto i32 = cross({"i32x4"}, {"add", "sub", "mul", "min_s", "min_u", "max_s", "max_u"});
  expect.insert(expect.end(), i32.begin(), i32.end());
  auto i64 = cross({"i64x2"}, {"add", "sub", "mul"});
  expect.insert(expect.end(), i64.begin(), i64.end());
  // A fatal assertion, because the loop indexes expect by tag and a shorter list would be read
  // past its end.
  ASSERT_EQ(expect.size(), static_cast<size_t>(kBinOpCount));
  for (int t = 0; t < kBinOpCount; ++t) {
    BinOp op = static_cast<BinOp>(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(mnemonic(op), expect[t]);
    // A binary operator takes and gives one type here, so a single type per tag range covers both
    // halves of the pair.
    SType ty = t <= 14 ? I32 : t <= 29 ? I64 : t <= 36 ? F32 : t <= 43 ? F64 : V128;
    EXPECT_EQ(bin_types(op), (TypePair{ty, ty}));
    // Integer division and remainder are the trapping ones: 3 to 6 are div_s, div_u, rem_s and
    // rem_u of i32, and adding 15 gives 18 to 21 for i64. Float division does not trap in
    // WebAssembly.
    EXPECT_EQ(may_trap(op), (t >= 3 && t <= 6) || (t >= 18 && t <= 21));
  }
  // The loop only sees numbers, so these lines pin named enumerators to their rows. For example,
  // rem_u is the seventh i32 operator, at 6, and so i64 has it at 15 + 6 = 21.
  EXPECT_EQ(static_cast<int>(BinOp::I64RemU), 21);
  EXPECT_EQ(static_cast<int>(BinOp::I16x8Q15mulrSatS), 60);
  EXPECT_EQ(static_cast<int>(BinOp::I8x16AddSatS), 50);
}

// Types and names are gathered in two parallel lists, since the composed names need owned strings
// while Row holds plain pointers. Both must grow together: entry t of each describes the same tag.
TEST(SsaOps, UnOpRows) {
  struct Row { const char* m; SType in, out; };
  std::vector<Row> rows = {
      {"i32.clz", I32, I32}, {"i32.ctz", I32, I32}, {"i32.popcnt", I32, I32}, {"i32.eqz", I32, I32},
      {"i64.clz", I64, I64}, {"i64.ctz", I64, I64}, {"i64.popcnt", I64, I64}, {"i64.eqz", I64, I32},
      {"i32.wrap_i64", I64, I32}, {"i32.extend8_s", I32, I32}, {"i32.extend16_s", I32, I32},
      {"i64.extend8_s", I64, I64}, {"i64.extend16_s", I64, I64}, {"i64.extend32_s", I64, I64},
      {"i64.extend_i32_s", I32, I64}, {"i64.extend_i32_u", I32, I64}};
  // These fourteen rows carry types only, with a null name. They take tags 16 to 22 for f32 and 23
  // to 29 for f64.
  for (int i = 0; i < 7; ++i) rows.push_back({nullptr, F32, F32});
  for (int i = 0; i < 7; ++i) rows.push_back({nullptr, F64, F64});
  const char* fnames[] = {"abs", "neg", "ceil", "floor", "trunc", "nearest", "sqrt"};
  std::vector<std::string> names;
  // A null name becomes an empty placeholder, which keeps names as long as rows. The two loops
  // below then overwrite the placeholders at 16 and 23 in place.
  for (auto& r : rows) names.push_back(r.m ? r.m : "");
  for (int i = 0; i < 7; ++i) names[16 + i] = std::string("f32.") + fnames[i];
  for (int i = 0; i < 7; ++i) names[23 + i] = std::string("f64.") + fnames[i];
  // From here on a name and its types are appended in one call, so the lists stay aligned. The
  // first call lands on tag 30.
  auto add = [&](std::string m, SType in, SType out) { names.push_back(m); rows.push_back({nullptr, in, out}); };
  add("f32.convert_i32_s", I32, F32); add("f32.convert_i32_u", I32, F32);
  add("f32.convert_i64_s", I64, F32); add("f32.convert_i64_u", I64, F32);
  add("f64.convert_i32_s", I32, F64); add("f64.convert_i32_u", I32, F64);
  add("f64.convert_i64_s", I64, F64); add("f64.convert_i64_u", I64, F64);
  // The plain form comes first and fills 38 to 45, the saturating form fills 46 to 53. The order
  // matters for the trap check, as a plain truncation traps on NaN or an out-of-range value and a
  // saturating one gives a result instead.
  for (std::string sat : {"trunc", "trunc_sat"}) {
    add("i32." + sat + "_f32_s", F32, I32); add("i32." + sat + "_f32_u", F32, I32);
    add("i32." + sat + "_f64_s", F64, I32); add("i32." + sat + "_f64_u", F64, I32);
    add("i64." + sat + "_f32_s", F32, I64); add("i64." + sat + "_f32_u", F32, I64);
    add("i64." + sat + "_f64_s", F64, I64); add("i64." + sat + "_f64_u", F64, I64);
  }
  add("f32.demote_f64", F64, F32); add("f64.promote_f32", F32, F64);
  add("i32.reinterpret_f32", F32, I32); add("i64.reinterpret_f64", F64, I64);
  add("f32.reinterpret_i32", I32, F32); add("f64.reinterpret_i64", I64, F64);
  for (const char* m : {"v128.not", "i8x16.abs", "i8x16.neg", "i8x16.popcnt", "i16x8.abs", "i16x8.neg",
                        "i32x4.abs", "i32x4.neg", "i64x2.abs", "i64x2.neg"})
    add(m, V128, V128);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kUnOpCount));
  for (int t = 0; t < kUnOpCount; ++t) {
    UnOp op = static_cast<UnOp>(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(mnemonic(op), names[t]);
    EXPECT_EQ(un_types(op), (TypePair{rows[t].in, rows[t].out}));
    // The range holds just the eight plain float-to-integer truncations, from i32.trunc_f32_s at
    // 38 to i64.trunc_f64_u at 45.
    EXPECT_EQ(may_trap(op), t >= 38 && t <= 45);
  }
  // These two sit on either side of the border between trapping and saturating truncations, where
  // a shift by one would matter most.
  EXPECT_EQ(static_cast<int>(UnOp::I32TruncSatF32S), 46);
  EXPECT_EQ(static_cast<int>(UnOp::I64TruncF64U), 45);
}

TEST(SsaOps, CmpOpRows) {
  // Integer comparisons have signed and unsigned forms of each ordering, ten per type, while
  // floats have six. That puts the borders at 9, 19 and 25.
  auto expect = cross({"i32", "i64"}, {"eq", "ne", "lt_s", "lt_u", "gt_s", "gt_u", "le_s", "le_u", "ge_s", "ge_u"});
  auto f = cross({"f32", "f64"}, {"eq", "ne", "lt", "gt", "le", "ge"});
  expect.insert(expect.end(), f.begin(), f.end());
  ASSERT_EQ(expect.size(), static_cast<size_t>(kCmpOpCount));
  for (int t = 0; t < kCmpOpCount; ++t) {
    CmpOp op = static_cast<CmpOp>(t);
    EXPECT_EQ(mnemonic(op), expect[t]) << t;
    // Only the operand type is looked up, as a scalar comparison yields an i32 whatever it
    // compares.
    EXPECT_EQ(operand_type(op), t <= 9 ? I32 : t <= 19 ? I64 : t <= 25 ? F32 : F64) << t;
    EXPECT_FALSE(may_trap(op));
  }
}

TEST(SsaOps, LoadAndStoreKinds) {
  struct Row { const char* m; SType ty; };
  const Row loads[] = {
      {"i32.load", I32}, {"i64.load", I64}, {"f32.load", F32}, {"f64.load", F64},
      {"i32.load8_s", I32}, {"i32.load8_u", I32}, {"i32.load16_s", I32}, {"i32.load16_u", I32},
      {"i64.load8_s", I64}, {"i64.load8_u", I64}, {"i64.load16_s", I64}, {"i64.load16_u", I64},
      {"i64.load32_s", I64}, {"i64.load32_u", I64}, {"v128.load", V128},
      {"v128.load8x8_s", V128}, {"v128.load8x8_u", V128}, {"v128.load16x4_s", V128}, {"v128.load16x4_u", V128},
      {"v128.load32x2_s", V128}, {"v128.load32x2_u", V128}, {"v128.load8_splat", V128},
      {"v128.load16_splat", V128}, {"v128.load32_splat", V128}, {"v128.load64_splat", V128},
      {"v128.load32_zero", V128}, {"v128.load64_zero", V128}};
  // The arrays have a fixed size, so a missing or extra row stops the build instead of failing at
  // run time.
  static_assert(std::size(loads) == kLoadKindCount);
  for (int t = 0; t < kLoadKindCount; ++t) {
    EXPECT_EQ(mnemonic(static_cast<LoadKind>(t)), loads[t].m) << t;
    // This is the type on the stack and not the width in memory: i64.load8_u reads one byte and
    // still gives an i64, and the splat and zero forms give a full v128.
    EXPECT_EQ(result_type(static_cast<LoadKind>(t)), loads[t].ty) << t;
  }
  const Row stores[] = {{"i32.store", I32},  {"i64.store", I64},   {"f32.store", F32},  {"f64.store", F64},
                        {"i32.store8", I32}, {"i32.store16", I32}, {"i64.store8", I64}, {"i64.store16", I64},
                        {"i64.store32", I64}, {"v128.store", V128}};
  static_assert(std::size(stores) == kStoreKindCount);
  for (int t = 0; t < kStoreKindCount; ++t) {
    EXPECT_EQ(mnemonic(static_cast<StoreKind>(t)), stores[t].m) << t;
    EXPECT_EQ(value_type(static_cast<StoreKind>(t)), stores[t].ty) << t;
  }
  EXPECT_EQ(result_type(LoadKind::I64Load32U), I64);
  EXPECT_EQ(result_type(LoadKind::V128Load64Zero), V128);
  EXPECT_EQ(value_type(StoreKind::I64Store32), I64);
}

TEST(SsaOps, IntegerVectorKinds) {
  auto cmp = cross({"i8x16", "i16x8", "i32x4"}, {"eq", "ne", "lt_s", "lt_u", "gt_s", "gt_u", "le_s", "le_u", "ge_s", "ge_u"});
  // WebAssembly has no unsigned comparisons for i64x2, so this block has six entries instead of
  // ten and starts at 30. That makes gt_s, its fourth, number 33.
  auto c64 = cross({"i64x2"}, {"eq", "ne", "lt_s", "gt_s", "le_s", "ge_s"});
  cmp.insert(cmp.end(), c64.begin(), c64.end());
  ASSERT_EQ(cmp.size(), static_cast<size_t>(kV128CmpKindCount));
  for (int t = 0; t < kV128CmpKindCount; ++t) EXPECT_EQ(name(static_cast<V128CmpKind>(t)), cmp[t]) << t;
  EXPECT_EQ(name(static_cast<V128CmpKind>(33)), "i64x2.gt_s");
  EXPECT_EQ(name(static_cast<V128CmpKind>(13)), "i16x8.lt_u");
  EXPECT_EQ(static_cast<int>(V128CmpKind::I8x16LtS), 2);

  std::vector<std::string> ext;
  // The percent sign marks where the source shape goes: "low_%_s" with i8x16 becomes
  // "i16x8.extend_low_i8x16_s". Both signed halves come before the unsigned ones, giving twelve
  // names in enum order.
  for (auto [to, from] : {std::pair{"i16x8", "i8x16"}, {"i32x4", "i16x8"}, {"i64x2", "i32x4"}})
    for (const char* part : {"low_%_s", "high_%_s", "low_%_u", "high_%_u"}) {
      std::string p = part;
      p.replace(p.find('%'), 1, from);
      ext.push_back(std::string(to) + ".extend_" + p);
    }
  ASSERT_EQ(ext.size(), static_cast<size_t>(kV128ExtendKindCount));
  for (int t = 0; t < kV128ExtendKindCount; ++t) {
    EXPECT_EQ(name(static_cast<V128ExtendKind>(t)), ext[t]) << t;
    // The widening multiplications are expected in the same order as the extensions, so their
    // names come from swapping one six-letter word. A change in the order of only one of the two
    // enums fails here.
    std::string mul = ext[t];
    mul.replace(mul.find("extend"), 6, "extmul");
    EXPECT_EQ(name(static_cast<V128ExtMulKind>(t)), mul) << t;
  }
  const char* narrow[] = {"i8x16.narrow_i16x8_s", "i8x16.narrow_i16x8_u", "i16x8.narrow_i32x4_s", "i16x8.narrow_i32x4_u"};
  const char* extadd[] = {"i16x8.extadd_pairwise_i8x16_s", "i16x8.extadd_pairwise_i8x16_u",
                          "i32x4.extadd_pairwise_i16x8_s", "i32x4.extadd_pairwise_i16x8_u"};
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(name(static_cast<V128NarrowKind>(t)), narrow[t]);
    EXPECT_EQ(name(static_cast<V128ExtAddKind>(t)), extadd[t]);
  }
  const char* conv[] = {"f32x4.demote_f64x2_zero",      "f64x2.promote_low_f32x4",     "i32x4.trunc_sat_f32x4_s",
                        "i32x4.trunc_sat_f32x4_u",      "f32x4.convert_i32x4_s",       "f32x4.convert_i32x4_u",
                        "i32x4.trunc_sat_f64x2_s_zero", "i32x4.trunc_sat_f64x2_u_zero", "f64x2.convert_low_i32x4_s",
                        "f64x2.convert_low_i32x4_u"};
  for (int t = 0; t < kV128ConvertKindCount; ++t) EXPECT_EQ(name(static_cast<V128ConvertKind>(t)), conv[t]);

  EXPECT_EQ(mnemonic(ShiftShape::I64x2, ShiftOp::ShrU), "i64x2.shr_u");
  EXPECT_EQ(mnemonic(ShiftShape::I8x16, ShiftOp::Shl), "i8x16.shl");
  EXPECT_EQ(mnemonic(ShiftShape::I32x4, ShiftOp::ShrS), "i32x4.shr_s");

  // The first two shapes appear twice because narrow lanes are read with a signed and an unsigned
  // form. i32x4 and i64x2 lanes already fill their scalar and need just one.
  const int lanes[] = {16, 16, 8, 8, 4, 2};
  const char* shapes[] = {"i8x16", "i8x16", "i16x8", "i16x8", "i32x4", "i64x2"};
  for (int t = 0; t < kLaneKindCount; ++t) {
    LaneKind k = static_cast<LaneKind>(t);
    EXPECT_EQ(lane_count(k), lanes[t]);
    EXPECT_EQ(shape_text(k), shapes[t]);
    // Lanes of 8 and 16 bits are handled as i32 scalars, so only the last kind, i64x2, has another
    // scalar type.
    EXPECT_EQ(scalar_type(k), t == 5 ? I64 : I32);
  }
  const char* lload[] = {"v128.load8_lane", "v128.load16_lane", "v128.load32_lane", "v128.load64_lane"};
  const char* lstore[] = {"v128.store8_lane", "v128.store16_lane", "v128.store32_lane", "v128.store64_lane"};
  for (int t = 0; t < kLaneMemKindCount; ++t) {
    LaneMemKind k = static_cast<LaneMemKind>(t);
    // The access width doubles with each kind, so the lane count of a 16-byte vector halves: 16,
    // 8, 4, 2.
    EXPECT_EQ(lane_count(k), 16 >> t);
    EXPECT_EQ(load_mnemonic(k), lload[t]);
    EXPECT_EQ(store_mnemonic(k), lstore[t]);
  }
}

// The f32x4 and f64x2 forms of unary and binary operators are separate enums that must keep the
// same order, as one list serves both. Comparisons share a single enum, and the shape is chosen by
// which function is called.
TEST(SsaOps, FloatVectorOperators) {
  const char* un[] = {"abs", "neg", "sqrt", "ceil", "floor", "trunc", "nearest"};
  for (int t = 0; t < kFloatUnOpCount; ++t) {
    EXPECT_EQ(mnemonic(static_cast<F32UnOp>(t)), std::string("f32x4.") + un[t]);
    EXPECT_EQ(mnemonic(static_cast<F64UnOp>(t)), std::string("f64x2.") + un[t]);
  }
  const char* bin[] = {"add", "sub", "mul", "div", "min", "max", "pmin", "pmax"};
  for (int t = 0; t < kFloatBinOpCount; ++t) {
    EXPECT_EQ(mnemonic(static_cast<F32BinOp>(t)), std::string("f32x4.") + bin[t]);
    EXPECT_EQ(mnemonic(static_cast<F64BinOp>(t)), std::string("f64x2.") + bin[t]);
  }
  const char* cmp[] = {"eq", "ne", "lt", "gt", "le", "ge"};
  for (int t = 0; t < kFloatCmpOpCount; ++t) {
    EXPECT_EQ(f32x4_mnemonic(static_cast<FloatCmpOp>(t)), std::string("f32x4.") + cmp[t]);
    EXPECT_EQ(f64x2_mnemonic(static_cast<FloatCmpOp>(t)), std::string("f64x2.") + cmp[t]);
  }
}

TEST(SsaOps, AtomicShapes) {
  // The align field is the base-two logarithm of the access size in bytes: 64 bits are 8 bytes,
  // hence 3, and 8 bits are one byte, hence 0. For the operators one sample each is stored, and
  // the rest are composed from the same pattern.
  struct Row { SType vt; int bits, align; const char *load, *store, *rmw_add, *cmpxchg, *load_method, *rmw_method_or, *cmpxchg_method; };
  const Row rows[] = {
      {I32, 32, 2, "i32.atomic.load", "i32.atomic.store", "i32.atomic.rmw.add", "i32.atomic.rmw.cmpxchg",
       "atomic_load_i32", "atomic_rmw_or_i32", "atomic_rmw_cmpxchg_i32"},
      {I64, 64, 3, "i64.atomic.load", "i64.atomic.store", "i64.atomic.rmw.add", "i64.atomic.rmw.cmpxchg",
       "atomic_load_i64", "atomic_rmw_or_i64", "atomic_rmw_cmpxchg_i64"},
      {I32, 8, 0, "i32.atomic.load8_u", "i32.atomic.store8", "i32.atomic.rmw8.add_u", "i32.atomic.rmw8.cmpxchg_u",
       "atomic_load_i8_u", "atomic_rmw8_or_u", "atomic_rmw8_cmpxchg_u"},
      {I32, 16, 1, "i32.atomic.load16_u", "i32.atomic.store16", "i32.atomic.rmw16.add_u",
       "i32.atomic.rmw16.cmpxchg_u", "atomic_load_i16_u", "atomic_rmw16_or_u", "atomic_rmw16_cmpxchg_u"},
      {I64, 8, 0, "i64.atomic.load8_u", "i64.atomic.store8", "i64.atomic.rmw8.add_u", "i64.atomic.rmw8.cmpxchg_u",
       "atomic_load_i64_8_u", "atomic_rmw8_or_u", "atomic_rmw8_cmpxchg_u"},
      {I64, 16, 1, "i64.atomic.load16_u", "i64.atomic.store16", "i64.atomic.rmw16.add_u",
       "i64.atomic.rmw16.cmpxchg_u", "atomic_load_i64_16_u", "atomic_rmw16_or_u", "atomic_rmw16_cmpxchg_u"},
      {I64, 32, 2, "i64.atomic.load32_u", "i64.atomic.store32", "i64.atomic.rmw32.add_u",
       "i64.atomic.rmw32.cmpxchg_u", "atomic_load_i64_32_u", "atomic_rmw32_or_u", "atomic_rmw32_cmpxchg_u"},
  };
  static_assert(std::size(rows) == kAtomicShapeCount);
  // Narrow shapes put the width after "rmw" and a "_u" at the end, as in "i32.atomic.rmw8.add_u".
  // The method names follow another rule: 8-bit loads differ by result type, atomic_load_i8_u
  // against atomic_load_i64_8_u, while i32 and i64 share atomic_rmw8_or_u.
  for (int t = 0; t < kAtomicShapeCount; ++t) {
    AtomicShape s = static_cast<AtomicShape>(t);
    SCOPED_TRACE(t);
    EXPECT_EQ(value_type(s), rows[t].vt);
    EXPECT_EQ(bits(s), rows[t].bits);
    EXPECT_EQ(align_exp(s), rows[t].align);
    EXPECT_EQ(load_mnemonic(s), rows[t].load);
    EXPECT_EQ(store_mnemonic(s), rows[t].store);
    EXPECT_EQ(rmw_mnemonic(s, AtomicRmwOp::Add), rows[t].rmw_add);
    EXPECT_EQ(cmpxchg_mnemonic(s), rows[t].cmpxchg);
    EXPECT_EQ(load_method(s), rows[t].load_method);
    EXPECT_EQ(rmw_method(s, AtomicRmwOp::Or), rows[t].rmw_method_or);
    EXPECT_EQ(cmpxchg_method(s), rows[t].cmpxchg_method);
  }
  // Operators the rows do not hold, on a narrow and on a full shape, to show that the operator
  // text is composed and not fixed to add and or.
  EXPECT_EQ(rmw_mnemonic(AtomicShape::I64U32, AtomicRmwOp::Xchg), "i64.atomic.rmw32.xchg_u");
  EXPECT_EQ(rmw_mnemonic(AtomicShape::I32U8, AtomicRmwOp::Sub), "i32.atomic.rmw8.sub_u");
  EXPECT_EQ(rmw_method(AtomicShape::I32, AtomicRmwOp::Xchg), "atomic_rmw_xchg_i32");
  const char* ops[] = {"add", "sub", "and", "or", "xor", "xchg"};
  for (int t = 0; t < kAtomicRmwOpCount; ++t) EXPECT_EQ(op_text(static_cast<AtomicRmwOp>(t)), ops[t]);
}

TEST(SsaOps, OpKindsAndTypes) {
  // A few positions spread over the enum are enough to notice a kind inserted or removed before
  // any of them. V128Convert and Load are neighbours, which fixes the border between them at 38
  // and 39.
  EXPECT_EQ(static_cast<int>(OpKind::Const), 0);
  EXPECT_EQ(static_cast<int>(OpKind::V128Convert), 38);
  EXPECT_EQ(static_cast<int>(OpKind::Load), 39);
  EXPECT_EQ(static_cast<int>(OpKind::AtomicFence), 49);
  EXPECT_EQ(static_cast<int>(OpKind::ElemDrop), 65);
  EXPECT_EQ(static_cast<int>(OpKind::BrIf), 71);
  EXPECT_EQ(op_kind_name(OpKind::V128ExtAddPairwise), "V128ExtAddPairwise");
  EXPECT_EQ(op_kind_name(OpKind::CallIndirect), "CallIndirect");
  const char* names[] = {"i32", "i64", "f32", "f64", "v128", "funcref", "externref"};
  for (int t = 0; t < kSTypeCount; ++t) EXPECT_EQ(stype_name(static_cast<SType>(t)), names[t]);
}

}  // namespace
}  // namespace corvane::ssa
