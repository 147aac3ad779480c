// Integer range analysis: facts of the value each fixture function returns,
// the counted facts and the rejection counters; the fact constructors and
// normalization on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <optional>
#include <string>

#include "plan_fixture.h"
#include "ssa_pass/range.h"

namespace corvane::ssa_pass_plans_test {
namespace {

using ssa_pass::ValueFact;
using ssa_pass::fact_const_i32;
using ssa_pass::fact_from_bits;
using ssa_pass::fact_known;
using ssa_pass::fact_make;
using ssa_pass::fact_unsigned;
using ssa_pass::fact_zero;
// Checks what the range analysis knows about the value a function returns, and checks the fact
// helpers directly. The fixture cases build a function, analyze it, take the result value of the
// body's terminator and compare its fact, the fact count and the rejection counters. The remaining
// tests feed constructors, normalization and mask helpers with hand-picked bounds. Signed bounds
// are 64 bits wide for both integer widths, hence the int64_t limits here.
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

// `count` covers facts of the whole function, not just of the result: `shl_var` expects no result
// fact but a count of 1. Constants have facts without being counted, as `const_only` shows with a
// count of 0.
struct RangeCase {
  const char* name;
  std::optional<ValueFact> result;  // none: no stored fact
  int32_t count;
  std::map<std::string, int32_t> rejected;
};

// Test names and failure messages show the fixture function.
inline void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeFixtureTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeFixtureTest, ResultFact) {
  static Fixture fixture("ranges");
  const RangeCase& c = GetParam();
  ssa::Func f = fixture.func(c.name);
  ssa_pass::RangeAnalysis a = ssa_pass::analyze_ranges(f);
  ssa::ValueId result = result_value(f);
  auto got = a.get(result);
  // Stops before `*got` is read when one side has a fact and the other has none.
  ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name;
  if (c.result) {
    EXPECT_EQ(*got, *c.result) << c.name << " umin " << got->umin << " umax " << got->umax << " smin "
                               << got->smin << " smax " << got->smax << " kz " << std::hex
                               << got->known_zero << " ko " << got->known_one;
  } else {
    // A missing fact must read as top, meaning nothing is known, rather than as some narrower
    // default.
    EXPECT_TRUE(a.fact_or_top(f, result).is_top());
  }
  EXPECT_EQ(a.count, c.count) << c.name;
  EXPECT_EQ(as_map(a.rejected), c.rejected) << c.name;
}

// The arguments are width (0 for i32, 1 for i64), unsigned bounds, signed bounds, bits known to be
// zero and bits known to be one. A byte leaves the upper 24 bits known zero.
const ValueFact kByte = fact_make(0, 0, 255, 0, 255, 0xffffff00ULL, 0);

// Masks and bounds describe the same values. In `shl4`, 4080 is 255 << 4, so 0xfffff00f marks the
// low four bits and those from bit 12 up as zero. In `wrap_small`, 5 is 0101 and 9 is 1001: bit 0
// is one in both, bit 1 and the bits from 4 up are zero in both, giving 1 and 0xfffffff2. Test
// names carry no index, so a function can appear here once.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeFixtureTest,
    ::testing::Values(
        RangeCase{"add_small", fact_unsigned(0, 0, 20), 3, {}},
        RangeCase{"add_wrap", std::nullopt, 0, {{"range:unbounded", 1}}},
        RangeCase{"sub_self", fact_zero(false), 1, {}},
        RangeCase{"xor_self", fact_zero(false), 1, {}},
        RangeCase{"and_self", kByte, 2, {}},
        RangeCase{"or_self", kByte, 2, {}},
        RangeCase{"mul_one", kByte, 2, {}},
        RangeCase{"mul_zero", fact_zero(false), 1, {}},
        RangeCase{"mul_small", fact_unsigned(0, 0, 765), 2, {}},
        RangeCase{"shl4", fact_make(0, 0, 4080, 0, 4080, 0xfffff00fULL, 0), 2, {}},
        RangeCase{"shl_var", std::nullopt, 1, {{"range:unbounded", 1}}},
        RangeCase{"shl_over", fact_known(0, 0xf, 0), 1, {}},
        RangeCase{"shr_s8", fact_make(0, 0, 0xffffffffULL, -8388608, 8388607, 0, 0), 1, {}},
        RangeCase{"rotl8", fact_known(0, 0xffff00ffULL, 0), 2, {}},
        RangeCase{"cmp", fact_make(0, 0, 1, 0, 1, 0xfffffffeULL, 0), 1, {}},
        RangeCase{"cmp_const", fact_const_i32(0), 1, {}},
        RangeCase{"fcmp", std::nullopt, 0, {{"range:unsupported-op", 1}}},
        RangeCase{"eqz_bit", fact_const_i32(0), 2, {}},
        RangeCase{"clz", fact_make(1, 0, 64, 0, 64, ~127ULL, 0), 1, {}},
        RangeCase{"wrap_small", fact_make(0, 5, 9, 5, 9, 0xfffffff2ULL, 1), 2, {}},
        RangeCase{"wrap_big", std::nullopt, 1, {{"range:unbounded", 1}}},
        RangeCase{"extend_u", fact_make(1, 3, 9, 3, 9, 0xfffffffffffffff4ULL, 1), 2, {}},
        RangeCase{"extend_s",
                  fact_make(1, 0xffffffff80000000ULL, ~0ULL, kI32Min, -1, 0, 0xffffffff80000000ULL), 2, {}},
        RangeCase{"extend8", fact_make(0, 0, 127, 0, 127, 0xffffff80ULL, 0), 2, {}},
        RangeCase{"div_zero", std::nullopt, 0, {{"range:unbounded", 1}}},
        RangeCase{"div_var", std::nullopt, 0, {{"range:unbounded", 1}}},
        RangeCase{"fold_add", fact_from_bits(0, 0x80000000ULL), 1, {}},
        RangeCase{"select_const", fact_const_i32(4), 2, {}},
        RangeCase{"const_only", fact_const_i32(5), 0, {}},
        RangeCase{"loop_out", std::nullopt, 0, {{"range:unbounded", 1}, {"range:control-result", 1}}},
        RangeCase{"load_out", std::nullopt, 0, {{"range:unsupported-op", 1}}},
        RangeCase{"call_out", std::nullopt, 0, {{"range:unsupported-op", 1}}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(RangeFacts, ConstantForms) {
  ValueFact c = fact_const_i32(-5);
  // An i32 is kept zero-extended: -5 becomes 0xfffffffb, not a 64-bit pattern of ones. Its known
  // zeros are the complement within 32 bits, which is just bit 2, or 4.
  EXPECT_EQ(c.exact, 0xfffffffbULL);
  EXPECT_EQ(c.smin, -5);
  EXPECT_EQ(c.known_zero, 4u);
  EXPECT_EQ(c.known_one, 0xfffffffbULL);
  ValueFact d = fact_from_bits(1, ~0ULL);
  EXPECT_EQ(d.smax, -1);
  EXPECT_EQ(d.known_zero, 0u);
  ValueFact f = fact_from_bits(2, 7);
  // Width 2 is not an integer width here, so the bits 7 give no exact value and the bounds stay 0.
  EXPECT_FALSE(f.exact);
  EXPECT_EQ(f.umax, 0u);
  EXPECT_TRUE(ValueFact::top(3).is_top());
  EXPECT_EQ(ValueFact::top(0).smin, kI32Min);
  EXPECT_EQ(ValueFact::top(0).smax, kI32Max);
  EXPECT_FALSE(c.is_top());
}

TEST(RangeFacts, Normalization) {
  // Contradicting bits give top.
  EXPECT_TRUE(fact_known(0, 1, 1).is_top());
  // Bits that leave one value make a constant.
  ValueFact one = fact_known(0, 0xfffffffeULL, 1);
  // 0xfffffffe fixes all bits but the lowest at zero and 1 fixes the lowest at one, so 1 is the
  // sole value left.
  EXPECT_EQ(one, fact_const_i32(1));
  // Bounds of one value make a constant.
  EXPECT_EQ(fact_unsigned(1, 9, 9), fact_from_bits(1, 9));
  // A signed range on one side of zero tightens the unsigned range.
  ValueFact neg = fact_make(0, 0, 0xffffffffULL, -4, -2, 0, 0);
  // -4 and -2 are 0xfffffffc and 0xfffffffe as unsigned. This works because both bounds are
  // negative; a range across zero would wrap and cover both ends.
  EXPECT_EQ(neg.umin, 0xfffffffcULL);
  EXPECT_EQ(neg.umax, 0xfffffffeULL);
  // Reversed unsigned bounds are dropped.
  EXPECT_TRUE(fact_unsigned(0, 7, 3).is_top());
  // Other widths pass unchanged.
  ValueFact other;
  // Contradictory on purpose for an i32: with the other bounds left at their defaults, any
  // tightening would show as a difference.
  other.width = 4;
  other.umax = 3;
  EXPECT_EQ(other.normalized(), other);
}

TEST(RangeFacts, HighMaskAndSignedBounds) {
  EXPECT_EQ(ssa_pass::range_high_mask(0, 0), 0u);
  // Counts below zero give an empty mask and counts beyond the width give a full one, so 40 acts
  // like 32 for an i32.
  EXPECT_EQ(ssa_pass::range_high_mask(0, -3), 0u);
  // The four highest of 32 bits.
  EXPECT_EQ(ssa_pass::range_high_mask(0, 4), 0xf0000000ULL);
  EXPECT_EQ(ssa_pass::range_high_mask(0, 40), 0xffffffffULL);
  EXPECT_EQ(ssa_pass::range_high_mask(1, 1), 0x8000000000000000ULL);
  EXPECT_EQ(ssa_pass::range_high_mask(1, 64), ~0ULL);
  // A width other than 0 or 1 has no mask.
  EXPECT_EQ(ssa_pass::range_high_mask(2, 5), 0u);
  using P = std::pair<int64_t, int64_t>;
  EXPECT_EQ(ssa_pass::range_signed_from_unsigned(0, 1, 0x7fffffff), P(1, kI32Max));
  // Both bounds have the sign bit set, so their order survives the conversion to signed.
  EXPECT_EQ(ssa_pass::range_signed_from_unsigned(0, 0x80000000ULL, 0xffffffffULL), P(kI32Min, -1));
  // 5..0x80000000 contains both 0x7fffffff and 0x80000000, the largest and the smallest signed
  // value, so nothing narrower than the full range holds.
  EXPECT_EQ(ssa_pass::range_signed_from_unsigned(0, 5, 0x80000000ULL), P(kI32Min, kI32Max));
  EXPECT_EQ(ssa_pass::range_signed_from_unsigned(1, ~0ULL - 1, ~0ULL), P(-2, -1));
  // Unknown widths answer (0, 0), which is a placeholder and not a real bound.
  EXPECT_EQ(ssa_pass::range_signed_from_unsigned(3, 1, 2), P(0, 0));
}

TEST(RangeFacts, OutsideValuesReadAsI32Top) {
  ssa::Func f;
  ssa_pass::RangeAnalysis a;
  // Value 42 exists neither in the empty function nor in the analysis, so the width falls back to
  // 0, i32.
  ValueFact t = a.fact_or_top(f, ssa::ValueId(42));
  EXPECT_EQ(t.width, 0);
  EXPECT_TRUE(t.is_top());
  EXPECT_FALSE(a.get(ssa::ValueId(42)));
}

}  // namespace
}  // namespace corvane::ssa_pass_plans_test
