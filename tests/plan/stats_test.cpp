/*
 * Checks that a counter map is listed in a fixed order, by key length and then by code units, and
 * that SsaBuildStats adds up repeated records of one op.
 */
#include "plan/stats.h"

#include <gtest/gtest.h>

namespace corvane::plan {
namespace {

std::vector<std::string> keys_of(const CounterMap& map) {
  std::vector<std::string> keys;
  for (const auto& [k, n] : ssa_map_to_sorted_array(map)) keys.push_back(k);
  return keys;
}

TEST(CounterMap, ShorterKeysFirstThenCodeUnits) {
  CounterMap rules{{"store-elim", 1}, {"cse", 1}, {"r01", 1}, {"addr", 1}, {"dce", 1}};
  EXPECT_EQ(keys_of(rules), (std::vector<std::string>{"cse", "dce", "r01", "addr", "store-elim"}));
  CounterMap ops{{"i32.add", 1}, {"call", 1}, {"br_if", 1}, {"local.get", 1}};
  EXPECT_EQ(keys_of(ops), (std::vector<std::string>{"call", "br_if", "i32.add", "local.get"}));
  // With equal lengths the unit values decide, so capitals come first: Z is 0x5A, a is 0x61.
  CounterMap cases{{"ab", 1}, {"aB", 1}, {"Zz", 1}};
  EXPECT_EQ(keys_of(cases), (std::vector<std::string>{"Zz", "aB", "ab"}));
  // Lengths and order are in UTF-16 units: U+00E9 is one unit (two UTF-8
  // bytes), U+1F600 two units; U+FF21 sorts above U+1F600's high surrogate.
  CounterMap wide{{"\xF0\x9F\x98\x80", 1}, {"\xEF\xBC\xA1x", 1}, {"\xC3\xA9", 1}, {"ab", 1}};
  // U+00E9 leads with one unit. The other three have two units and sort by the first: 0x0061,
  // 0xD83D, 0xFF21. Comparing UTF-8 bytes would swap the last two, as 0xEF is below 0xF0.
  EXPECT_EQ(keys_of(wide), (std::vector<std::string>{"\xC3\xA9", "ab", "\xF0\x9F\x98\x80",
                                                     "\xEF\xBC\xA1x"}));
  EXPECT_TRUE(ssa_map_to_sorted_array(CounterMap{}).empty());
}

TEST(SsaBuildStats, RecordOp) {
  SsaBuildStats stats;
  for (int i = 0; i < 3; ++i) stats.record_op("i32.add");
  stats.record_op("call");
  EXPECT_EQ(ssa_map_to_sorted_array(stats.ops),
            (CountList{{"call", 1}, {"i32.add", 3}}));
  EXPECT_EQ(stats.ssa_funcs, 0);
  EXPECT_TRUE(stats.dump.empty());
}

}  // namespace
}  // namespace corvane::plan
