/*
 * Checks requested simplifier rule names against the shared name table and returns the selection
 * in table order.
 */
#include "driver/rules.h"

#include <array>

#include "support/text.h"

namespace corvane::driver {

support::Result<std::vector<std::string>, plan::TranspileError> ssa_simplify_rules(
    const plan::SsaOptions& options) {
  std::array<bool, kSimplifyRuleNames.size()> selected{};
  for (const std::string& name : options.simplify) {
    int index = simplify_rule_index(name);
    if (index < 0) {
      support::StrBuilder msg;
      msg << "invalid SsaOptions.simplify rule: \"" << name
          << "\" (expected r01..r05,constprop,cse,dce,range,load-fwd,store-elim,licm,addr,bce,expr)";
      return support::Err{plan::TranspileError{msg.take()}};
    }
    // Marking positions instead of collecting names removes repeats and the order of the request:
    // "dce", "r01", "dce" sets 7 and 0 and comes out as "r01", "dce".
    selected[static_cast<size_t>(index)] = true;
  }
  std::vector<std::string> rules;
  for (size_t i = 0; i < kSimplifyRuleNames.size(); ++i) {
    if (selected[i]) rules.emplace_back(kSimplifyRuleNames[i]);
  }
  return rules;
}

}  // namespace corvane::driver
