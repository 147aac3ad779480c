/*
 * Small helpers for the SSA form: a local lookup, a type list comparison and the text of build
 * errors, whose messages start with the code's name.
 */
#include "ssa/ssa.h"

namespace corvane::ssa {

bool Func::is_mutable_local(int32_t local) const {
  for (int32_t m : mutable_locals) {
    if (m == local) return true;
  }
  return false;
}

bool type_lists_equal(std::span<const SType> a, std::span<const SType> b) {
  // Sizes are compared first, so indexing b over a's range stays in bounds.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string_view build_code_name(BuildCode c) {
  // Indexed by the enum value, so the order must follow BuildCode.
  constexpr std::string_view names[kBuildCodeCount] = {
      "E_SSA_BUILD_STACK_UNDERFLOW", "E_SSA_BUILD_TYPE_MISMATCH",    "E_SSA_BUILD_BAD_BRANCH",
      "E_SSA_BUILD_BAD_LOCAL",       "E_SSA_BUILD_RET_ARITY",        "E_SSA_BUILD_AFTER_TERMINATOR",
      "E_SSA_BUILD_TERM_MISSING",    "E_SSA_BUILD_BAD_REGION"};
  return names[static_cast<int>(c)];
}

BuildError build_err(BuildCode code, std::string_view detail) {
  std::string msg(build_code_name(code));
  msg += ": ";
  msg += detail;
  return BuildError{code, std::move(msg)};
}

}  // namespace corvane::ssa
