// The post-lowering rewrite: inline bounds guards for vector accesses that
// still check their bounds, and boolean conditions unwrapped from b2i.
#include <optional>
#include <string>

#include "moon_backend/lower.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;

namespace {

// The bytes a vector access touches, or 0 for any other expression.
int64_t access_width(const ma::MExpr& e, ma::MMemArg& memarg) {
  if (const auto* l = e.as<ma::ex::Load>()) {
    memarg = l->memarg;
    const int k = static_cast<int>(l->kind);
    if (k == 14) return 16;
    if (k >= 15 && k <= 20) return 8;
    static constexpr int64_t kSplatZero[6] = {1, 2, 4, 8, 4, 8};  // kinds 21 to 26
    if (k >= 21 && k <= 26) return kSplatZero[k - 21];
    return 0;
  }
  if (const auto* s = e.as<ma::ex::Store>()) {
    memarg = s->memarg;
    return static_cast<int>(s->kind) == 9 ? 16 : 0;
  }
  static constexpr int64_t kLaneWidth[4] = {1, 2, 4, 8};
  if (const auto* l = e.as<ma::ex::LoadLane>()) {
    memarg = l->memarg;
    return kLaneWidth[static_cast<int>(l->shape) & 3];
  }
  if (const auto* s = e.as<ma::ex::StoreLane>()) {
    memarg = s->memarg;
    return kLaneWidth[static_cast<int>(s->shape) & 3];
  }
  return 0;
}

// The span of a qualifying access, or 0.
int64_t qualifying_span(const ma::MExpr& e) {
  ma::MMemArg m;
  const int64_t width = access_width(e, m);
  if (width == 0 || m.unchecked) return 0;
  const int64_t offset = static_cast<uint32_t>(m.offset);
  if (offset > 0x7FFF0000LL - width) return 0;
  return offset + width;
}

const ma::MExprPtr* top_expr(const ma::MStmt& s) {
  if (const auto* l = s.as<ma::st::Let>()) return &l->value;
  if (const auto* e = s.as<ma::st::ExprStmt>()) return &e->expr;
  return nullptr;
}

bool is_var(const ma::MExprPtr& e, std::string_view name) {
  const auto* v = e->as<ma::ex::Var>();
  return v && v->name == name;
}

bool is_field(const ma::MExprPtr& e, std::string_view field) {
  const auto* f = e->as<ma::ex::Field>();
  return f && f->field == field;
}

bool is_mem_data_refresh(const ma::st::Assign& a) {
  if (!is_var(a.target, "_cvn_mem_data") || !is_field(a.value, "data")) return false;
  const auto& mem = a.value->as<ma::ex::Field>()->object;
  return is_field(mem, "mem") && is_var(mem->as<ma::ex::Field>()->object, "rt");
}

bool rewrites_exprs(const RewriteCtx& rctx) { return rctx.b2i && rctx.b2i_in_exprs; }

ma::MExprPtr rt_mem_byte_len() { return ma::field(ma::field(ma::var("rt"), "mem"), "byte_len"); }

// The rewrite of e, or null when it leaves e unchanged: nodes are
// immutable and shared, so an untouched subtree is kept as it is, and no
// reference count moves for it.
ma::MExprPtr b2i_changed(const ma::MExprPtr& e);

// The rewritten list, or none when every item comes back unchanged.
std::optional<ma::MExprs> b2i_changed_all(const ma::MExprs& xs) {
  for (size_t i = 0; i < xs.size(); ++i) {
    ma::MExprPtr first = b2i_changed(xs[i]);
    if (!first) continue;
    ma::MExprs out;
    out.reserve(xs.size());
    out.insert(out.end(), xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(first));
    for (size_t j = i + 1; j < xs.size(); ++j) out.push_back(rewrite_b2i_expr(xs[j]));
    return out;
  }
  return std::nullopt;
}

// A node of two operands (Bin, Cmp) with its operands rewritten, or null.
template <class Node, class Op>
ma::MExprPtr pair_changed(const Node& n, ma::MExprPtr (*make)(Op, ma::MExprPtr, ma::MExprPtr)) {
  ma::MExprPtr l = b2i_changed(n.lhs), r = b2i_changed(n.rhs);
  if (!l && !r) return nullptr;
  return make(n.op, l ? std::move(l) : n.lhs, r ? std::move(r) : n.rhs);
}

ma::MExprPtr b2i_changed(const ma::MExprPtr& e) {
  // Recursion follows the expression's depth; expressions are built from
  // one op and its operands, which the plan keeps shallow.
  switch (e->tag()) {
    case ma::MExprTag::Bin: return pair_changed(*e->as<ma::ex::Bin>(), &ma::bin);
    case ma::MExprTag::Un: {
      const auto* u = e->as<ma::ex::Un>();
      ma::MExprPtr x = b2i_changed(u->operand);
      return x ? ma::un(u->op, std::move(x)) : nullptr;
    }
    case ma::MExprTag::Cmp: return pair_changed(*e->as<ma::ex::Cmp>(), &ma::cmp);
    case ma::MExprTag::Call: {
      const auto* c = e->as<ma::ex::Call>();
      std::optional<ma::MExprs> args = b2i_changed_all(c->args);
      return args ? ma::call(c->callee, std::move(*args)) : nullptr;
    }
    case ma::MExprTag::Tuple: {
      std::optional<ma::MExprs> items = b2i_changed_all(e->as<ma::ex::Tuple>()->items);
      return items ? ma::tuple(std::move(*items)) : nullptr;
    }
    case ma::MExprTag::IfExpr: {
      const auto* i = e->as<ma::ex::IfExpr>();
      ma::MExprPtr c0 = b2i_changed(i->cond);
      const ma::MExprPtr& c1 = c0 ? c0 : i->cond;
      ma::MExprPtr c = unwrap_b2i_cond(c1);
      ma::MExprPtr a = b2i_changed(i->then_value), b = b2i_changed(i->else_value);
      if (c == i->cond && !a && !b) return nullptr;
      return ma::if_expr(std::move(c), a ? std::move(a) : i->then_value, b ? std::move(b) : i->else_value);
    }
    default: return nullptr;
  }
}

}  // namespace

void collect_simd_spans(const ma::MStmts& stmts, std::map<int64_t, bool>& spans) {
  std::vector<const ma::MStmts*> work{&stmts};
  // Lists are taken in reverse so each list is still walked in order; the
  // set of spans does not depend on the order anyway.
  while (!work.empty()) {
    const ma::MStmts* list = work.back();
    work.pop_back();
    for (const ma::MStmt& s : *list) {
      if (const ma::MExprPtr* e = top_expr(s)) {
        if (int64_t span = qualifying_span(**e)) spans[span] = true;
      } else if (const auto* i = s.as<ma::st::If>()) {
        work.push_back(&i->else_body);
        work.push_back(&i->then_body);
      } else if (const auto* w = s.as<ma::st::While>()) {
        work.push_back(&w->body);
      } else if (const auto* l = s.as<ma::st::Loop>()) {
        work.push_back(&l->body);
      } else if (const auto* b = s.as<ma::st::Block>()) {
        work.push_back(&b->body);
      }
    }
  }
}

ma::MExprPtr unwrap_b2i_cond(const ma::MExprPtr& e) {
  const auto* b = e->as<ma::ex::Bin>();
  if (!b || b->op != ma::MBinOp::Ne) return e;
  const auto* c = b->lhs->as<ma::ex::Call>();
  const auto* zero = b->rhs->as<ma::ex::Lit>();
  if (!c || !is_var(c->callee, "@rt.b2i") || c->args.size() != 1) return e;
  if (!zero || zero->value.tag != ma::MLitTag::Int || zero->value.int_value() != 0) return e;
  return c->args[0];
}

ma::MExprPtr rewrite_b2i_expr(const ma::MExprPtr& e) {
  ma::MExprPtr r = b2i_changed(e);
  return r ? r : e;
}

std::pair<ma::MExprPtr, ma::MMemArg> emit_inline_bounds_stmts(RewriteCtx& rctx, ma::MMemArg memarg, int64_t span,
                                                               ma::MExprPtr addr, ma::MStmts& out) {
  const int32_t n = rctx.counter++;
  if (!addr->is<ma::ex::Lit>() && !addr->is<ma::ex::Var>()) {
    std::string name = "_cvn_a_" + std::to_string(n);
    out.push_back(ma::let_(name, std::move(addr)));
    addr = ma::var(std::move(name));
  }
  ma::MExprPtr limit;
  if (auto it = rctx.limit_names.find(span); it != rctx.limit_names.end()) {
    limit = ma::var(it->second);
  } else {
    std::string name = "_cvn_lim_" + std::to_string(n);
    out.push_back(ma::let_(name, ma::bin(ma::MBinOp::Sub, ma::var("_cvn_mem_len"),
                                         ma::lit_int(static_cast<int32_t>(span)))));
    limit = ma::var(std::move(name));
  }
  if (rctx.min_mem_bytes < span)
    emit_trap_if(out, ma::cmp(ma::MCmpOp::I32LtS, limit, ma::lit_int(0)), "wasm trap: out of bounds memory access");
  emit_trap_if(out, ma::cmp(ma::MCmpOp::I32GtU, addr, limit), "wasm trap: out of bounds memory access");
  ma::MMemArg m = memarg;
  m.plain_add = true;
  m.unchecked = true;
  return {addr, m};
}

ma::MExprPtr rewrite_simd_mem_expr(RewriteCtx& rctx, const ma::MExprPtr& expr, ma::MStmts& out) {
  ma::MExprPtr e = rewrites_exprs(rctx) ? rewrite_b2i_expr(expr) : expr;
  if (!rctx.has_spans) return e;
  const int64_t span = qualifying_span(*e);
  if (span == 0) return e;
  if (const auto* l = e->as<ma::ex::Load>()) {
    auto [a, m] = emit_inline_bounds_stmts(rctx, l->memarg, span, l->addr, out);
    return ma::load(l->kind, m, a);
  }
  if (const auto* s = e->as<ma::ex::Store>()) {
    auto [a, m] = emit_inline_bounds_stmts(rctx, s->memarg, span, s->addr, out);
    return ma::store(s->kind, m, a, s->value);
  }
  if (const auto* l = e->as<ma::ex::LoadLane>()) {
    auto [a, m] = emit_inline_bounds_stmts(rctx, l->memarg, span, l->addr, out);
    return ma::load_lane(l->shape, m, l->lane, a, l->vector);
  }
  if (const auto* s = e->as<ma::ex::StoreLane>()) {
    auto [a, m] = emit_inline_bounds_stmts(rctx, s->memarg, span, s->addr, out);
    return ma::store_lane(s->shape, m, s->lane, a, s->vector);
  }
  return e;
}

namespace {

bool is_nested(const ma::MStmt& s) {
  return s.is<ma::st::If>() || s.is<ma::st::While>() || s.is<ma::st::Loop>() || s.is<ma::st::Block>();
}

[[gnu::noinline]] ma::MExprPtr rewrite_cond(const RewriteCtx& rctx, const ma::MExprPtr& cond) {
  if (!rctx.b2i) return cond;
  return unwrap_b2i_cond(rctx.b2i_in_exprs ? rewrite_b2i_expr(cond) : cond);
}

// A statement without nested bodies, rewritten in place; statements it
// needs before itself go to `before`, after itself to `after`.
[[gnu::noinline]] void rewrite_flat(RewriteCtx& rctx, ma::MStmt& s, ma::MStmts& before, ma::MStmts& after) {
  if (auto* l = s.as_mut<ma::st::Let>()) {
    l->value = rewrite_simd_mem_expr(rctx, l->value, before);
  } else if (auto* e = s.as_mut<ma::st::ExprStmt>()) {
    e->expr = rewrite_simd_mem_expr(rctx, e->expr, before);
  } else if (auto* lm = s.as_mut<ma::st::LetMut>()) {
    if (rewrites_exprs(rctx)) {
      for (ma::MBind& b : lm->binds) b.init = rewrite_b2i_expr(b.init);
    }
  } else if (auto* a = s.as_mut<ma::st::Assign>()) {
    const bool refresh = rctx.has_spans && is_mem_data_refresh(*a);
    if (rewrites_exprs(rctx)) a->value = rewrite_b2i_expr(a->value);
    if (refresh) after.push_back(ma::assign(ma::var("_cvn_mem_len"), rt_mem_byte_len()));
  } else if (auto* r = s.as_mut<ma::st::Return>()) {
    if (rewrites_exprs(rctx) && r->value) r->value = rewrite_b2i_expr(r->value);
  } else if (auto* g = s.as_mut<ma::st::GlobalSet>()) {
    if (rewrites_exprs(rctx)) g->value = rewrite_b2i_expr(g->value);
  }
}

}  // namespace

// Bodies nest as deep as the lowered constructs; the recursive path keeps
// only small frames (the work per statement is in the helpers above). The
// list is rewritten where it lies until a statement needs others beside it;
// from there on the statements move to a new list.
ma::MStmts rewrite_stmts(RewriteCtx& rctx, ma::MStmts&& stmts) {
  ma::MStmts out;
  bool moved = false;  // statements before k already live in out
  ma::MStmts before, after;
  for (size_t k = 0; k < stmts.size(); ++k) {
    ma::MStmt& s = stmts[k];
    if (!is_nested(s)) {
      rewrite_flat(rctx, s, before, after);
    } else if (auto* i = s.as_mut<ma::st::If>()) {
      i->cond = rewrite_cond(rctx, i->cond);
      i->then_body = rewrite_stmts(rctx, std::move(i->then_body));
      i->else_body = rewrite_stmts(rctx, std::move(i->else_body));
    } else if (auto* w = s.as_mut<ma::st::While>()) {
      w->cond = rewrite_cond(rctx, w->cond);
      w->body = rewrite_stmts(rctx, std::move(w->body));
    } else if (auto* lp = s.as_mut<ma::st::Loop>()) {
      lp->body = rewrite_stmts(rctx, std::move(lp->body));
    } else if (auto* b = s.as_mut<ma::st::Block>()) {
      b->body = rewrite_stmts(rctx, std::move(b->body));
    }
    if (!moved && before.empty() && after.empty()) continue;
    if (!moved) {
      out.reserve(stmts.size() + before.size() + after.size());
      for (size_t j = 0; j < k; ++j) out.push_back(std::move(stmts[j]));
      moved = true;
    }
    for (ma::MStmt& x : before) out.push_back(std::move(x));
    out.push_back(std::move(s));
    for (ma::MStmt& x : after) out.push_back(std::move(x));
    before.clear();
    after.clear();
  }
  if (moved) return out;
  return std::move(stmts);
}

ma::MStmts rewrite_stmts(RewriteCtx& rctx, const ma::MStmts& stmts) { return rewrite_stmts(rctx, ma::MStmts(stmts)); }

}  // namespace corvane::moon_backend
