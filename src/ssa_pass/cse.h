// Common-subexpression elimination ("cse"): within one region, a pure
// integer op whose operator and resolved operands repeat an earlier op of the
// same region takes the earlier result. Keys are the operator and the
// resolved operand ids, operands not reordered (a constant: its type and
// value); every op that is never shared is counted with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

// What two ops must agree on to share a result.
struct CseKey {
  enum Family : uint8_t { ConstI32 = 0, ConstI64 = 1, Bin = 2, Un = 3, Cmp = 4, Select = 5 };
  Family family = ConstI32;
  uint8_t sub = 0;  // the operator tag; for Select the SType
  int64_t a = 0;    // the constant, or the first resolved operand id
  int64_t b = 0;
  int64_t c = 0;
  friend bool operator==(const CseKey&, const CseKey&) = default;
};

struct CseDecision {
  enum Kind { Key = 0, Reject = 1 };
  Kind kind = Reject;
  CseKey key;               // Key
  std::string_view reason;  // Reject
};

void cse_region(RuleCtx& ctx, const ssa::Func& func, ssa::RegionId region);
// The verdict for an op with a single result.
CseDecision cse_decision(const ssa::Func& func, const RuleCtx& ctx, const ssa::Op& op);
// "i32.add" .. "i32.rotr", "i64.add" .. "i64.rotr" (tags 0-29).
std::string_view binop_cse_name(ssa::BinOp op);

}  // namespace corvane::ssa_pass
