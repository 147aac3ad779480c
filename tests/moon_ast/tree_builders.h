// Short names for hand-built syntax trees in the tests.
#pragma once

#include <string>

#include "moon_ast/ast.h"
#include "moon_ast/print.h"

namespace corvane::moon_ast::testing {

inline MExprPtr v(const std::string& name) { return var(name); }
inline MExprPtr i32(int32_t x) { return lit_int(x); }
inline MExprPtr i64(int64_t x) { return lit_int64(x); }

inline MMemArg mem(int32_t offset, bool plain_add, bool unchecked) {
  return MMemArg{0, offset, plain_add, unchecked};
}

// The text of one statement at the given indentation.
inline std::string lines(const MStmt& s, int32_t indent) {
  support::StrBuilder sb;
  stmt_lines(sb, s, indent);
  return sb.take();
}

inline std::string e0(const MExprPtr& e) { return expr_str(*e, 0, false); }

}  // namespace corvane::moon_ast::testing
