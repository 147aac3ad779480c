// Common-subexpression elimination ("cse"): within one region, a pure
// integer op whose operator and resolved operands repeat an earlier op of the
// same region takes the earlier result. Keys are textual (operator mnemonic
// and operand ids, operands not reordered); every op that is never shared is
// counted with the reason.
#pragma once

#include <string>
#include <variant>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

struct CseDecision {
  enum Kind { Key = 0, Reject = 1 };
  Kind kind = Reject;
  std::string text;  // the key, or the reason
};

void cse_region(RuleCtx& ctx, const ssa::Func& func, ssa::RegionId region);
// The verdict for an op with a single result.
CseDecision cse_decision(const ssa::Func& func, const RuleCtx& ctx, const ssa::Op& op);
// "i32.add" .. "i32.rotr", "i64.add" .. "i64.rotr" (tags 0-29).
std::string_view binop_cse_name(ssa::BinOp op);

}  // namespace corvane::ssa_pass
