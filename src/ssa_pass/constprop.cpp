/*
 * Replaces ops whose result is already known, in one pass over the ops of a region. Each op goes
 * to a case for its kind, which looks up operand literals in the shared rule context and then
 * records a new constant, points the result at an existing value, or gives a reason for leaving
 * the op alone. Every recorded rewrite adds one to the context's count. Nothing here erases an op.
 */
#include "ssa_pass/constprop.h"

#include "ssa_pass/fold.h"

namespace corvane::ssa_pass {

using ssa::Op;
using ssa::OpKind;
using ssa::ValueId;

namespace {

constexpr std::string_view kPass = "constprop";

// Same variant and payload; floats by bit pattern, nulls by their type.
bool same_lit(const ssa::Lit& a, const ssa::Lit& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ssa::LitKind::V128: return a.lo == b.lo && a.hi == b.hi;
    case ssa::LitKind::RefNull: return a.ref == b.ref;
    // Comparing bits keeps 0.0 and -0.0 apart and lets two NaNs with equal bits match; a float
    // compare would do the opposite.
    default: return a.lo == b.lo;
  }
}

// Records a fold: the op becomes a Const of the literal at its position.
void apply_fold(RuleCtx& ctx, const Op& op, const FoldResult& r) {
  switch (r.kind) {
    // No literal stands for a trap, so the op stays and still traps when it runs.
    case FoldResult::Trap: ctx.reject_with(kPass, "trap-preserved"); return;
    case FoldResult::Unsupported: ctx.reject_with(kPass, "unsupported-op"); return;
    case FoldResult::Lit: {
      const ValueId out = ctx.out(op);
      ctx.set_kind(out, op.pos, ctx.make_const(r.lit, out));
      ctx.count += 1;
      return;
    }
  }
}

void visit(RuleCtx& ctx, const Op& op) {
  switch (op.kind) {
    case OpKind::Bin: {
      // Tested before the operands, so a tag of 30 or more is rejected as unsupported even if its
      // operands are not constant either.
      if (static_cast<int>(op.bin_op()) >= 30) {
        ctx.reject_with(kPass, "unsupported-op");
        return;
      }
      auto a = ctx.const_lit_of(ctx.operand(op, 0));
      auto b = ctx.const_lit_of(ctx.operand(op, 1));
      if (!a || !b) {
        ctx.reject_with(kPass, "operand-not-constant");
        return;
      }
      apply_fold(ctx, op, fold_bin_const(op.bin_op(), *a, *b));
      return;
    }
    case OpKind::Un: {
      if (static_cast<int>(op.un_op()) >= 16) {
        ctx.reject_with(kPass, "unsupported-op");
        return;
      }
      auto a = ctx.const_lit_of(ctx.operand(op, 0));
      if (!a) {
        ctx.reject_with(kPass, "operand-not-constant");
        return;
      }
      apply_fold(ctx, op, fold_un_const(op.un_op(), *a));
      return;
    }
    case OpKind::Cmp: {
      if (static_cast<int>(op.cmp_op()) >= 20) {
        ctx.reject_with(kPass, "unsupported-op");
        return;
      }
      auto a = ctx.const_lit_of(ctx.operand(op, 0));
      auto b = ctx.const_lit_of(ctx.operand(op, 1));
      if (!a || !b) {
        ctx.reject_with(kPass, "operand-not-constant");
        return;
      }
      apply_fold(ctx, op, fold_cmp_const(op.cmp_op(), *a, *b));
      return;
    }
    case OpKind::Select: {
      const ValueId out = ctx.out(op);
      const ValueId cond = ctx.operand(op, 0);
      const ValueId a = ctx.resolve(ctx.operand(op, 1));
      const ValueId b = ctx.resolve(ctx.operand(op, 2));
      auto c = ctx.const_lit_of(cond);
      if (c && c->kind == ssa::LitKind::I32) {
        // Any nonzero condition takes operand 1: a condition of 0 gives b, one of 2 gives a.
        ctx.substitute(out, c->lo != 0 ? a : b);
        ctx.count += 1;
        return;
      }
      // Both arms were resolved above, so arms that were since replaced by one value match here,
      // whatever the condition is.
      if (a == b) {
        ctx.substitute(out, a);
        ctx.count += 1;
        return;
      }
      auto la = ctx.const_lit_of(a);
      auto lb = ctx.const_lit_of(b);
      // Two distinct values can hold the same literal, say i32 7 in both arms; the result then
      // becomes a constant of its own.
      if (la && lb && same_lit(*la, *lb)) {
        ctx.set_kind(out, op.pos, ctx.make_const(*la, out));
        ctx.count += 1;
        return;
      }
      ctx.reject_with(kPass, "cond-not-constant");
      return;
    }
    case OpKind::AtomicLoad:
    case OpKind::AtomicStore:
    case OpKind::AtomicRmw:
    case OpKind::AtomicCmpxchg:
    case OpKind::AtomicWait:
    case OpKind::AtomicNotify:
    case OpKind::AtomicFence: ctx.reject_with(kPass, "unsupported-op"); return;
    default: return;
  }
}

}  // namespace

void constprop_region(RuleCtx& ctx, ssa::RegionId region) {
  walk_ops(ctx.func, region, [&](ssa::RegionId r, size_t i) {
    const Op op = ctx.func.region(r).ops[i];
    // Ops with a negative position are left alone and add to no count.
    if (op.pos < 0) return;
    visit(ctx, op);
  });
}

}  // namespace corvane::ssa_pass
