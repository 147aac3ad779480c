// The simplify rules: their names in canonical order and the check that
// turns a requested rule list into the canonical selection.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plan/records.h"
#include "support/result.h"

namespace corvane::driver {

// Canonical order: selection, storage, counting and reporting all follow it.
inline constexpr std::array<std::string_view, 15> kSimplifyRuleNames = {
    "r01", "r02", "r03",   "r04",      "r05",        "constprop", "cse", "dce",
    "range", "load-fwd", "store-elim", "licm", "addr", "bce", "expr"};

// The position of `name` in the canonical order, or -1 when it is no rule.
inline int simplify_rule_index(std::string_view name) {
  for (size_t i = 0; i < kSimplifyRuleNames.size(); ++i) {
    if (kSimplifyRuleNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The selected rules of `options`, each once, in canonical order; fails on
// the first entry that is not a rule name.
support::Result<std::vector<std::string>, plan::TranspileError> ssa_simplify_rules(
    const plan::SsaOptions& options);

}  // namespace corvane::driver
