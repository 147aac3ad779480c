// The function lowering: one function in structured SSA, prepared by the
// context, validation and analysis of this library, becomes one MoonBit
// function tree (moon_ast::MFunc) with the lowering counters.
//
// Shape of the generated code
//   - Values are `let v_<id>` bindings (or, where the expression plan allows,
//     expressions written at their single use); parameters are `p_<k>`.
//   - Written locals are the function-wide `let mut l_<k>` variables of the
//     prologue; region state is never copied, only assigned in place.
//   - Values leaving a block, loop or if go through `let mut rs_<pos>_<i>`
//     slots declared before the construct; loop parameters of a loop that
//     some branch repeats go through `let mut lp_<L>_<j>` variables.
//   - A construct becomes a labelled MoonBit block (`b<L>~`), loop
//     (`l<L>~: while true`) or if wrapper (`i<L>~`) only when a reachable
//     branch names its label; otherwise its statements are inlined.
//   - Booleans are the Ints 0 and 1 (`@rt.b2i(...)`, tested `!= 0`).
//
// Everything fails with LowerError; the first error abandons the function.
// Nesting is lowered recursively: one chain of a few frames per nesting
// level, bounded by the decoder's nesting limit.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "moon_ast/ast.h"
#include "moon_backend/lower_ctx.h"
#include "ssa/ssa.h"
#include "support/label_index.h"

namespace corvane::moon_backend {

// ---------------------------------------------------------------- driver

struct LoweredFunc {
  moon_ast::MFunc func;
  LowerStats stats;
  // The SSA form it was lowered from, handed back: the caller decides when
  // a large one is freed.
  ssa::Func source;
};

// The only entry point: context, validation, label scan, needed values,
// prologue, body, trailing trap, counters, and the post-lowering rewrite.
LowerResult<LoweredFunc> lower_func_with_opts(std::string name, std::vector<std::string> comments,
                                              ssa::Func func, const LowerOptions& opts,
                                              ReadyPlans ready = {});

moon_ast::MType lower_type(ssa::SType t);
moon_ast::MLit zero_lit(ssa::SType t);
// abort("wasm trap: unreachable")
moon_ast::MStmt emit_abort();

// Orders merged rejection reasons: shorter first, then by UTF-16 units.
bool lower_merge_rejected(const std::pair<std::string, int32_t>& a, const std::pair<std::string, int32_t>& b);

// ---------------------------------------------------------------- label stack

// One destination a branch can name.
struct BranchDest {
  int32_t label = -1;
  int32_t kind = 0;                // 0 block, 1 loop, 2 if arm
  std::vector<std::string> slots;  // per value: the variable a branch assigns, "" when unneeded
  std::string name;                // the MoonBit label
};
// The destinations of the enclosing constructs, innermost last.
using DestStack = support::LabelStack<BranchDest>;

// ---------------------------------------------------------------- values

moon_ast::MLit lower_const(const ssa::Lit& lit);
LowerStatus define_value(LowerCtx& ctx, moon_ast::MStmts& out, ssa::ValueId value, moon_ast::MExprPtr expr);
LowerStatus emit_let(LowerCtx& ctx, moon_ast::MStmts& out, ssa::ValueId value, moon_ast::MExprPtr expr);
LowerResult<moon_ast::MExprPtr> use_expr(LowerCtx& ctx, ssa::ValueId value, std::string_view what);
LowerStatus emit_multi_result_let(LowerCtx& ctx, moon_ast::MStmts& out, std::span<const ssa::ValueId> outs,
                                  moon_ast::MExprPtr expr, std::string_view what);
LowerStatus emit_atomic_result(LowerCtx& ctx, moon_ast::MStmts& out, ssa::ValueId value,
                               moon_ast::MExprPtr expr);

// ---------------------------------------------------------------- ops

// The stack is pushed and popped by the constructs, so it is the caller's
// again when a call returns successfully.
LowerResult<bool> lower_ops(LowerCtx& ctx, const ssa::Region& region, DestStack& stack, moon_ast::MStmts& out);
LowerResult<bool> lower_op(LowerCtx& ctx, const ssa::Op& op, DestStack& stack, moon_ast::MStmts& out);

// ---------------------------------------------------------------- expression builders

// The nodes of these three go to the pool when one is given.
moon_ast::MExprPtr lower_bin_expr(ssa::BinOp op, moon_ast::MExprPtr lhs, moon_ast::MExprPtr rhs,
                                  moon_ast::MExprPool* pool = nullptr);
moon_ast::MExprPtr lower_un_expr(ssa::UnOp op, moon_ast::MExprPtr input, moon_ast::MExprPool* pool = nullptr);
moon_ast::MExprPtr lower_cmp_expr(ssa::CmpOp op, moon_ast::MExprPtr lhs, moon_ast::MExprPtr rhs,
                                  moon_ast::MExprPool* pool = nullptr);
moon_ast::MExprPtr lower_v128_shift_expr(ssa::ShiftShape shape, ssa::ShiftOp op, moon_ast::MExprPtr vector,
                                         moon_ast::MExprPtr amount);
moon_ast::MExprPtr lower_v128_cmp_expr(ssa::V128CmpKind kind, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_v128_narrow_expr(ssa::V128NarrowKind kind, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_v128_extend_expr(ssa::V128ExtendKind kind, moon_ast::MExprPtr vector);
moon_ast::MExprPtr lower_v128_extmul_expr(ssa::V128ExtMulKind kind, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_v128_extadd_expr(ssa::V128ExtAddKind kind, moon_ast::MExprPtr vector);
moon_ast::MExprPtr lower_f32x4_un_expr(ssa::F32UnOp op, moon_ast::MExprPtr vector);
moon_ast::MExprPtr lower_f64x2_un_expr(ssa::F64UnOp op, moon_ast::MExprPtr vector);
moon_ast::MExprPtr lower_f32x4_bin_expr(ssa::F32BinOp op, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_f64x2_bin_expr(ssa::F64BinOp op, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_f32x4_cmp_expr(ssa::FloatCmpOp op, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_f64x2_cmp_expr(ssa::FloatCmpOp op, moon_ast::MExprPtr a, moon_ast::MExprPtr b);
moon_ast::MExprPtr lower_v128_convert_expr(ssa::V128ConvertKind kind, moon_ast::MExprPtr vector);
moon_ast::MLoadKind lower_load_kind(ssa::LoadKind kind);
moon_ast::MStoreKind lower_store_kind(ssa::StoreKind kind);

// ---------------------------------------------------------------- memory, atomics, traps, calls

// Plain address addition and unchecked access, as the plan flags and the
// fast-memory switch allow.
moon_ast::MMemArg lower_memarg_plan(ssa::MemArg memarg, ssa_pass::MemOpPlan plan, bool fast_memory);
moon_ast::MExprPtr atomic_mem_addr_expr(ssa::MemArg memarg, moon_ast::MExprPtr addr);
moon_ast::MExprPtr atomic_to_int(moon_ast::MExprPtr e);
moon_ast::MExprPtr atomic_to_int64(moon_ast::MExprPtr e);
moon_ast::MExprPtr atomic_mem_call(std::string method, moon_ast::MExprs args);
void emit_trap_if(moon_ast::MStmts& out, moon_ast::MExprPtr cond, std::string message);
moon_ast::MExprPtr lower_direct_call_expr(int32_t func, moon_ast::MExprs args);
moon_ast::MExprPtr lower_call_expr(int32_t sig, int32_t slot, moon_ast::MExprs args);
moon_ast::MExprPtr lower_call_indirect_expr(int32_t sig, moon_ast::MExprs args);

// ---------------------------------------------------------------- structured control

LowerResult<bool> lower_block(LowerCtx& ctx, int32_t pos, std::span<const ssa::ValueId> entry,
                              const ssa::Region& body, std::span<const ssa::ValueId> outs, DestStack& stack,
                              moon_ast::MStmts& out);
LowerResult<bool> lower_loop(LowerCtx& ctx, int32_t pos, std::span<const ssa::ValueId> entry,
                             const ssa::Region& body, std::span<const ssa::ValueId> outs, DestStack& stack,
                             moon_ast::MStmts& out);
LowerResult<bool> lower_if(LowerCtx& ctx, int32_t pos, ssa::ValueId cond, std::span<const ssa::ValueId> entry,
                           const ssa::Region& then_body, const ssa::Region& else_body,
                           std::span<const ssa::ValueId> outs, DestStack& stack, moon_ast::MStmts& out);
LowerStatus check_completion_outputs(const LowerCtx& ctx, bool completes, std::span<const ssa::ValueId> outputs,
                                     std::string_view what);
std::vector<std::string> make_value_slots(const LowerCtx& ctx, std::span<const ssa::ValueId> outputs,
                                          int32_t count, int32_t pos);
std::vector<moon_ast::MBind> result_slot_binds(std::span<const ssa::SType> results,
                                               const std::vector<std::string>& slots);
LowerStatus bind_params(LowerCtx& ctx, const ssa::Region& region, std::span<const ssa::ValueId> args,
                        const std::vector<std::string>& loop_vars, bool from_entry, moon_ast::MStmts& out);
LowerStatus emit_exit_copies(LowerCtx& ctx, const std::vector<std::string>& slots,
                             std::span<const ssa::ValueId> values, moon_ast::MStmts& out);
LowerStatus emit_out_reads(LowerCtx& ctx, std::span<const ssa::ValueId> outs,
                           const std::vector<std::string>& slots, moon_ast::MStmts& out);

// ---------------------------------------------------------------- exits

LowerStatus emit_branch(LowerCtx& ctx, const DestStack& stack, ssa::BranchTarget target,
                        std::span<const ssa::ValueId> args, moon_ast::MStmts& out);
LowerStatus emit_br_table(LowerCtx& ctx, const DestStack& stack, ssa::ValueId index,
                          std::span<const ssa::BranchTarget> targets, std::span<const ssa::ValueId> args,
                          moon_ast::MStmts& out);
LowerStatus emit_return(LowerCtx& ctx, std::span<const ssa::ValueId> values, moon_ast::MStmts& out);
LowerStatus lower_exit(LowerCtx& ctx, const ssa::Region& region, const DestStack& stack, moon_ast::MStmts& out);

// ---------------------------------------------------------------- post-lowering rewrite

// The last pass over a lowered body: vector accesses that still check their
// bounds get inline guards against limits from the byte length and become
// unchecked (has_spans), and `@rt.b2i(x) != 0` conditions become x (b2i).
struct RewriteCtx {
  bool has_spans = false;
  bool b2i = false;
  // Whether expressions may hold if expressions, whose conditions the b2i
  // rewrite unwraps: without any, only statement conditions change, and
  // the expressions need no walk.
  bool b2i_in_exprs = true;
  int64_t min_mem_bytes = 0;
  std::map<int64_t, std::string> limit_names;  // span -> hoisted limit variable
  int32_t counter = 0;
};
// Adds the span (offset + width) of every vector access at the top of a let
// or expression statement that still checks its bounds.
void collect_simd_spans(const moon_ast::MStmts& stmts, std::map<int64_t, bool>& spans);
moon_ast::MStmts rewrite_stmts(RewriteCtx& rctx, const moon_ast::MStmts& stmts);
moon_ast::MStmts rewrite_stmts(RewriteCtx& rctx, moon_ast::MStmts&& stmts);
moon_ast::MExprPtr rewrite_simd_mem_expr(RewriteCtx& rctx, const moon_ast::MExprPtr& e, moon_ast::MStmts& out);
std::pair<moon_ast::MExprPtr, moon_ast::MMemArg> emit_inline_bounds_stmts(RewriteCtx& rctx, moon_ast::MMemArg memarg,
                                                                           int64_t span, moon_ast::MExprPtr addr,
                                                                           moon_ast::MStmts& out);
moon_ast::MExprPtr rewrite_b2i_expr(const moon_ast::MExprPtr& e);
moon_ast::MExprPtr unwrap_b2i_cond(const moon_ast::MExprPtr& e);

}  // namespace corvane::moon_backend
