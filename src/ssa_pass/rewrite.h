// The rewrite context every changing pass works through, the region rebuild,
// and the report helpers and def/use helpers the whole pass folder shares.
//
// A pass never edits the function it walks: it records substitutions,
// replacement ops (keyed by the output value of the op they replace) and
// removed op positions in a RuleCtx, counts applications and rejections, and
// asks the context for a rebuilt function at the end. Positions never change
// and effectful ops never move, so the verifier's order invariant survives.
//
// Replacement ops name their operands through spans into the context's own
// copy of the function's pools (`RuleCtx::func`), so a recorded op reads like
// any op of that function.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ssa/ssa.h"

namespace corvane::ssa_pass {

// Rejection counters, keyed by pass name, ":" and reason.
using Counters = std::unordered_map<std::string, int32_t>;
// (key, count) pairs, as every pass and plan reports them.
using RejectedList = std::vector<std::pair<std::string, int32_t>>;

// The entries with a count of 1 or more, sorted by key: a shorter key first,
// keys of equal length by code unit.
RejectedList rejected_list(const Counters& counters);
// Key order of rejected_list.
bool rejected_key_less(std::string_view a, std::string_view b);

// What every rewriting step yields: the function after the step (a copy of
// the input when count is 0), the number of rewrites, its own rejections.
struct StepResult {
  ssa::Func func;
  int32_t count = 0;
  RejectedList rejected;
};

// The value operands of an op, in def/use order: the payload order except
// V128Shift (vector, then shift) and CallIndirect (args, then index).
std::vector<ssa::ValueId> op_inputs(const ssa::Func& func, const ssa::Op& op);
// The single output that is the op's definition key; none for LocalGet,
// the lane/splat/mask ops (kinds 11-16), structured ops, calls without
// exactly one result and ops without a result.
std::optional<ssa::ValueId> op_output(const ssa::Func& func, const ssa::Op& op);
// Adds the definitions of the region tree to the map (a later op with the
// same key wins). Ops with a negative position are not descended into.
void collect_defs(const ssa::Func& func, ssa::RegionId region,
                  std::unordered_map<int32_t, ssa::Op>& defs);

// Walks the region tree from `root` in program order: every op of a region
// in order, and right after a Block/Loop op its body, after an If its then
// arm and then its else arm. Explicit stack, so nesting costs no native
// stack. `enter`/`leave` bracket each region; `on_op` gets the region and
// the op index. Ops with a negative position are not descended into.
struct RegionWalk {
  std::function<void(ssa::RegionId)> enter;
  std::function<void(ssa::RegionId, size_t)> on_op;
  std::function<void(ssa::RegionId)> leave;
};
void walk_regions(const ssa::Func& func, ssa::RegionId root, const RegionWalk& walk);

struct RuleCtx {
  ssa::Func func;  // a private copy; only its pools grow (replacement operands)
  std::unordered_map<int32_t, ssa::Op> defs;
  std::unordered_map<int32_t, ssa::ValueId> subst;
  std::unordered_map<int32_t, ssa::Op> kinds;
  std::unordered_map<int32_t, bool> removed;  // by op position; true entries count
  std::vector<ssa::ValueId> seeds;
  int32_t count = 0;
  Counters rejected;

  explicit RuleCtx(const ssa::Func& f);
  // Takes the function over instead of copying it; release_unchanged gives
  // it back when nothing was rewritten.
  explicit RuleCtx(ssa::Func&& f);

  // The final replacement of a value (at most 64 substitution steps).
  ssa::ValueId resolve(ssa::ValueId v) const;
  std::vector<ssa::ValueId> resolve_array(std::span<const ssa::ValueId> vs) const;
  void substitute(ssa::ValueId old_value, ssa::ValueId new_value);
  // Records `op` (whose spans point into this context's pools) as the
  // replacement of the op defining `out`, at position `pos`.
  void set_kind(ssa::ValueId out, int32_t pos, ssa::Op op);
  void seed(ssa::ValueId v) { seeds.push_back(v); }
  void reject_with(std::string_view pass, std::string_view reason);
  // "r01".."r04" for index 0-3, "r05" for any other index.
  void reject(int rule_index, std::string_view reason);

  // Replacement-op builders over this context's pools.
  ssa::Op make_op(ssa::OpKind kind, uint8_t sub, std::initializer_list<ssa::ValueId> operands,
                  ssa::ValueId out);
  ssa::Op make_const(ssa::Lit lit, ssa::ValueId out);

  // The replacement of the op when one is recorded, else the op itself.
  const ssa::Op& effective_op(const ssa::Op& op) const;
  // The defining op (replacement first) of resolve(v); nullptr when none.
  const ssa::Op* def_kind(ssa::ValueId v) const;
  std::optional<ssa::SType> value_type(ssa::ValueId v) const;
  std::optional<int32_t> const_i32(ssa::ValueId v) const;
  std::optional<int64_t> const_i64(ssa::ValueId v) const;
  bool is_minus_one(ssa::ValueId v, bool is64) const;
  // The constant a value stands for, through substitutions, replacements and
  // up to 16 local.tee links.
  std::optional<ssa::Lit> const_lit_of(ssa::ValueId v) const;
  // Whether the upper 32 bits of an i64 value are provably zero (depth <= 7).
  bool upper32_zero(ssa::ValueId v, int depth) const;

  // A new function built from the recorded decisions; appends the inputs of
  // dropped ops to `seeds`. Operands, terminator values and the output of
  // local.get (the local's current value, not a definition) are resolved.
  ssa::Func rebuild_func();
  // The function as it came in: the pool entries replacement ops appended
  // are cut off again. For a walk that rewrote nothing (count 0).
  ssa::Func release_unchanged();
  // rebuild_func when anything was rewritten, else release_unchanged.
  ssa::Func finish();

 private:
  // Sizes at the start, for release_unchanged.
  size_t values_at_start_ = 0, value_pool_at_start_ = 0, type_pool_at_start_ = 0;
  size_t int_pool_at_start_ = 0, target_pool_at_start_ = 0;
  void note_sizes();
};

}  // namespace corvane::ssa_pass
