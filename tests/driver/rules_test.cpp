/*
 * Checks that ssa_simplify_rules puts requested rule names into a fixed order without repeats, and
 * refuses a list with an unknown name.
 */
#include "driver/rules.h"

#include <gtest/gtest.h>

namespace corvane::driver {
namespace {

TEST(SimplifyRules, CanonicalOrderWithoutRepeats) {
  auto rules = ssa_simplify_rules(plan::SsaOptions{{"cse", "r01", "cse", "expr", "load-fwd"}});
  ASSERT_TRUE(rules.ok());
  EXPECT_EQ(rules.value(), (std::vector<std::string>{"r01", "cse", "load-fwd", "expr"}));
  auto none = ssa_simplify_rules(plan::SsaOptions{});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST(SimplifyRules, UnknownNameFails) {
  // Both "all" and "bogus" are unknown; the error names the one that comes first in the request.
  auto rules = ssa_simplify_rules(plan::SsaOptions{{"cse", "all", "bogus"}});
  ASSERT_FALSE(rules.ok());
  EXPECT_EQ(rules.error().text(),
            "invalid SsaOptions.simplify rule: \"all\" (expected "
            "r01..r05,constprop,cse,dce,range,load-fwd,store-elim,licm,addr,bce,expr)");
}

}  // namespace
}  // namespace corvane::driver
