// Constant evaluators of the integer operators, shared by constant
// propagation and the integer range analysis. An evaluation that would trap
// is reported as such, never folded.
#pragma once

#include "ssa/ssa.h"

namespace corvane::ssa_pass {

struct FoldResult {
  enum Kind { Lit = 0, Trap = 1, Unsupported = 2 };
  Kind kind = Unsupported;
  ssa::Lit lit;  // when kind == Lit

  static FoldResult value(ssa::Lit l) { return {Lit, l}; }
  static FoldResult trap() { return {Trap, {}}; }
  static FoldResult unsupported() { return {Unsupported, {}}; }
  bool is_lit() const { return kind == Lit; }
};

// Two I32 literals with an i32 operator (tags 0-14), or two I64 literals
// with an i64 operator (15-29); everything else is Unsupported.
FoldResult fold_bin_const(ssa::BinOp op, const ssa::Lit& a, const ssa::Lit& b);
FoldResult fold_i32_bin(ssa::BinOp op, uint32_t a, uint32_t b);
FoldResult fold_i64_bin(ssa::BinOp op, uint64_t a, uint64_t b);
// The integer one-operand operators (tags 0-15) on a literal of their input
// type; never Trap.
FoldResult fold_un_const(ssa::UnOp op, const ssa::Lit& a);
// The integer comparisons (tags 0-19) on two literals of their operand
// type: I32 1 or 0; never Trap.
FoldResult fold_cmp_const(ssa::CmpOp op, const ssa::Lit& a, const ssa::Lit& b);

}  // namespace corvane::ssa_pass
