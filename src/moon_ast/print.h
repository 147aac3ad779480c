// The printer of the MoonBit syntax tree: types, statements, expressions,
// memory accesses, globals and vector forms as MoonBit source text.
//
// A tree that breaks a printable-tree invariant (a one-item tuple, a break
// or continue used as an operand, a lane out of range, a bad shuffle, a bad
// global) stops the process: one line beginning "moon_ast: " on standard
// error, then abort. The table functions below do the same when asked for an
// operator or kind outside their range.
//
// Every walk over nesting runs on an explicit stack, so expression chains
// and statement bodies of any depth print without deep C++ recursion. The
// printer keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "moon_ast/ast.h"
#include "support/text.h"

namespace corvane::moon_ast {

// The MoonBit text of a type. Never fails.
std::string mtype_str(const MType& t);

// Appends the lines of one statement, nested bodies two blanks deeper, to sb.
// The indentation is `indent` blanks, none for 0 or less, 24 for more than 24.
void stmt_lines(support::StrBuilder& sb, const MStmt& stmt, int32_t indent);
// stmt_lines of every statement of the body in order: the same text. With
// threads above 1 (1 starts none) the body, nested bodies included, is cut
// into parts of about equal size, printed on up to that many threads and
// joined in order.
void stmts_lines(support::StrBuilder& sb, const MStmts& body, int32_t indent, int32_t threads);

// The text of an expression. ctx_prec is the precedence the surrounding text
// demands (0 none, 8 for receivers and comparison operands); right_operand is
// true only for the right operand of an infix binary operator.
std::string expr_str(const MExpr& e, int32_t ctx_prec, bool right_operand);
inline std::string expr_str(const MExprPtr& e, int32_t ctx_prec, bool right_operand) {
  return expr_str(*e, ctx_prec, right_operand);
}

// Memory, global and receiver texts.
std::string mem_effective_addr_str(const MMemArg& memarg, const MExprPtr& addr);
std::string_view mem_load_method(MLoadKind kind);
std::string_view mem_load_method_unchecked(MLoadKind kind);
std::string_view mem_store_method(MStoreKind kind);
std::string_view mem_store_method_unchecked(MStoreKind kind);
std::string mem_store_value_str(MStoreKind kind, const MExprPtr& value);
std::string mem_v128_load_str(const MMemArg& memarg, const MExprPtr& addr);
std::string mem_v128_store_str(const MMemArg& memarg, const MExprPtr& addr, const MExprPtr& value);

struct SimdLoadInfo {
  std::string_view name;  // the SIMD function
  int32_t width;          // bytes read
};
SimdLoadInfo mem_simd_load_info(MLoadKind kind);
std::string mem_simd_load_str(std::string_view name, int32_t width, const MMemArg& memarg,
                              const MExprPtr& addr);

std::string global_get_str(int32_t index, const MType& ty);
std::string recv_str(const MExpr& e);

// Operator tables.
int32_t bin_prec(MBinOp op);
std::string_view bin_str(MBinOp op);
std::string_view simd_bin_api(MBinOp op);
std::string_view simd_un_api(MUnOp op);
std::string_view cmp_sym(MCmpOp op);

// Stops the process unless 0 <= lane < count; `what` names the operation.
void check_lane_range(int32_t lane, int32_t count, std::string_view what);

struct ExtractKindInfo {
  std::string_view name;  // the SIMD function
  int32_t lanes;
  bool wide;  // the result is an Int64
};
ExtractKindInfo extract_kind_info(MExtractKind kind);

struct MemLaneInfo {
  int32_t width;  // bytes
  int32_t lanes;
  std::string_view bits;
};
MemLaneInfo mem_lane_info(MIntShape shape);

// A MoonBit string literal of a UTF-8 text, quotes included. Every control
// character is escaped, so no text can end the literal or its line early.
std::string string_literal(std::string_view text);

}  // namespace corvane::moon_ast
