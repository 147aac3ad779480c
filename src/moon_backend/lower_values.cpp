// Binding values: a let named after the value, or an expression kept for its
// single use where the expression plan allows it.
#include <string>

#include "moon_backend/lower.h"
#include "moon_backend/lower_plans.h"
#include "support/text.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;

namespace {

size_t checked_index(const ValueFlags& flags, ssa::ValueId value) {
  if (value.id < 0 || static_cast<size_t>(value.id) >= flags.size())
    support::fatal("internal error: lowering value v_" + std::to_string(value.id) + " outside the value table");
  return static_cast<size_t>(value.id);
}

support::Err<LowerError> defined_twice(const LowerCtx& ctx, ssa::ValueId value) {
  return lower_err("invalid SSA: value v_" + std::to_string(value.id) + " is defined more than once in " + ctx.name);
}

}  // namespace

ma::MLit lower_const(const ssa::Lit& lit) {
  switch (lit.kind) {
    case ssa::LitKind::I32: return ma::MLit::int_(lit.i32_value());
    case ssa::LitKind::I64: return ma::MLit::int64(lit.i64_value());
    // Floats travel as raw bit patterns rather than numbers, so a NaN payload or a negative zero
    // reaches the literal unchanged.
    case ssa::LitKind::F32: return ma::MLit::float_bits(static_cast<int32_t>(lit.f32_bits()));
    case ssa::LitKind::F64: return ma::MLit::double_bits(static_cast<int64_t>(lit.f64_bits()));
    case ssa::LitKind::V128: return ma::MLit::v128(static_cast<int64_t>(lit.lo), static_cast<int64_t>(lit.hi));
    // A null reference is the plain integer -1.
    case ssa::LitKind::RefNull: return ma::MLit::int_(-1);
  }
  return ma::MLit::int_(-1);
}

LowerStatus define_value(LowerCtx& ctx, ma::MStmts& out, ssa::ValueId value, ma::MExprPtr expr) {
  const size_t i = checked_index(ctx.needed, value);
  if (ctx.needed[i] && planned_inline(ctx, value)) {
    // The check comes before the store, so a second definition fails and cannot replace the
    // expression already pending under this id.
    if (ctx.defined[checked_index(ctx.defined, value)]) return defined_twice(ctx, value);
    ctx.defined.set(i);
    ctx.pending_exprs[value.id] = std::move(expr);
    return {};
  }
  // A value that is not needed also comes here, even when the plan marks it inline, so its
  // expression is still emitted at this point.
  return emit_let(ctx, out, value, std::move(expr));
}

LowerStatus emit_let(LowerCtx& ctx, ma::MStmts& out, ssa::ValueId value, ma::MExprPtr expr) {
  const size_t i = checked_index(ctx.defined, value);
  if (ctx.defined[i]) return defined_twice(ctx, value);
  ctx.defined.set(i);
  out.push_back(ma::let_(value_name(value, ctx.param_count), std::move(expr)));
  return {};
}

LowerResult<ma::MExprPtr> use_expr(LowerCtx& ctx, ssa::ValueId value, std::string_view what) {
  // Every use asks; only a failure builds a status.
  if (value.id < 0 || value.id >= ctx.value_count)
    return std::move(check_value_id(value, ctx.value_count, what)).take_err();
  if (!ctx.defined[checked_index(ctx.defined, value)])
    return lower_err("invalid SSA: value v_" + std::to_string(value.id) + " is used before its definition (" +
                     std::string(what) + ") in " + ctx.name);
  // A pending expression is handed out without being removed, and no let exists for it, so the
  // expression itself must stand at the place of use.
  if (auto it = ctx.pending_exprs.find(value.id); it != ctx.pending_exprs.end()) return it->second;
  return ctx.value_var(value);
}

LowerStatus emit_multi_result_let(LowerCtx& ctx, ma::MStmts& out, std::span<const ssa::ValueId> outs,
                                  ma::MExprPtr expr, std::string_view what) {
  bool any_needed = false;
  const std::string context = std::string(what) + " result";
  // Ids and earlier definitions are checked for the whole list before any defined flag is set, so
  // a failure in this loop leaves the flags as they were.
  for (ssa::ValueId o : outs) {
    if (auto ok = check_value_id(o, ctx.value_count, context); !ok) return std::move(ok).take_err();
    if (ctx.defined[checked_index(ctx.defined, o)]) return defined_twice(ctx, o);
    if (ctx.needed[checked_index(ctx.needed, o)]) any_needed = true;
  }
  for (ssa::ValueId o : outs) ctx.defined.set(static_cast<size_t>(o.id));
  // The expression still has to run for its effects, so it is bound to a wildcard even when no
  // result is wanted.
  if (!any_needed) {
    out.push_back(ma::let_("_", std::move(expr)));
    return {};
  }
  // The pattern keeps one slot per result, as the positions must match the tuple. With three
  // results of which only the second is needed it reads "(_, name, _)".
  std::string pattern = "(";
  for (size_t k = 0; k < outs.size(); ++k) {
    if (k > 0) pattern += ", ";
    pattern += ctx.needed[static_cast<size_t>(outs[k].id)] ? value_name(outs[k], ctx.param_count) : "_";
  }
  pattern += ")";
  out.push_back(ma::let_(std::move(pattern), std::move(expr)));
  return {};
}

LowerStatus emit_atomic_result(LowerCtx& ctx, ma::MStmts& out, ssa::ValueId value, ma::MExprPtr expr) {
  // The inline plan is not asked here: the expression is emitted at this point in either case,
  // which keeps the atomic access in its place among the statements.
  if (ctx.needed[checked_index(ctx.needed, value)]) return emit_let(ctx, out, value, std::move(expr));
  out.push_back(ma::let_("_", std::move(expr)));
  return {};
}

}  // namespace corvane::moon_backend
