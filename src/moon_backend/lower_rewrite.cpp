// The post-lowering rewrite: inline bounds guards for vector accesses that
// still check their bounds, and boolean conditions unwrapped from b2i.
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

ma::MExprPtr rt_mem_byte_len() { return ma::field(ma::field(ma::var("rt"), "mem"), "byte_len"); }

ma::MExprs rewrite_all(const ma::MExprs& xs) {
  ma::MExprs out;
  out.reserve(xs.size());
  for (const auto& x : xs) out.push_back(rewrite_b2i_expr(x));
  return out;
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
  // Recursion follows the expression's depth; expressions are built from
  // one op and its operands, which the plan keeps shallow.
  if (const auto* b = e->as<ma::ex::Bin>()) return ma::bin(b->op, rewrite_b2i_expr(b->lhs), rewrite_b2i_expr(b->rhs));
  if (const auto* u = e->as<ma::ex::Un>()) return ma::un(u->op, rewrite_b2i_expr(u->operand));
  if (const auto* c = e->as<ma::ex::Cmp>()) return ma::cmp(c->op, rewrite_b2i_expr(c->lhs), rewrite_b2i_expr(c->rhs));
  if (const auto* c = e->as<ma::ex::Call>()) return ma::call(c->callee, rewrite_all(c->args));
  if (const auto* t = e->as<ma::ex::Tuple>()) return ma::tuple(rewrite_all(t->items));
  if (const auto* i = e->as<ma::ex::IfExpr>())
    return ma::if_expr(unwrap_b2i_cond(rewrite_b2i_expr(i->cond)), rewrite_b2i_expr(i->then_value),
                       rewrite_b2i_expr(i->else_value));
  return e;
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
  ma::MExprPtr e = rctx.b2i ? rewrite_b2i_expr(expr) : expr;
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
  return rctx.b2i ? unwrap_b2i_cond(rewrite_b2i_expr(cond)) : cond;
}

// Statements without nested bodies.
[[gnu::noinline]] void rewrite_flat(RewriteCtx& rctx, const ma::MStmt& s, ma::MStmts& out) {
  if (const auto* l = s.as<ma::st::Let>()) {
    ma::MExprPtr v = rewrite_simd_mem_expr(rctx, l->value, out);
    out.push_back(ma::let_(l->name, std::move(v)));
  } else if (const auto* e = s.as<ma::st::ExprStmt>()) {
    ma::MExprPtr v = rewrite_simd_mem_expr(rctx, e->expr, out);
    out.push_back(ma::expr_stmt(std::move(v)));
  } else if (const auto* lm = s.as<ma::st::LetMut>()) {
    if (!rctx.b2i) {
      out.push_back(s);
      return;
    }
    std::vector<ma::MBind> binds = lm->binds;
    for (ma::MBind& b : binds) b.init = rewrite_b2i_expr(b.init);
    out.push_back(ma::let_mut(std::move(binds)));
  } else if (const auto* a = s.as<ma::st::Assign>()) {
    out.push_back(rctx.b2i ? ma::assign(a->target, rewrite_b2i_expr(a->value)) : s);
    if (rctx.has_spans && is_mem_data_refresh(*a)) out.push_back(ma::assign(ma::var("_cvn_mem_len"), rt_mem_byte_len()));
  } else if (const auto* r = s.as<ma::st::Return>()) {
    out.push_back(rctx.b2i && r->value ? ma::return_(rewrite_b2i_expr(r->value)) : s);
  } else if (const auto* g = s.as<ma::st::GlobalSet>()) {
    out.push_back(rctx.b2i ? ma::global_set(g->index, g->ty, rewrite_b2i_expr(g->value)) : s);
  } else {
    out.push_back(s);
  }
}

}  // namespace

// Bodies nest as deep as the lowered constructs; the recursive path keeps
// only small frames (the work per statement is in the helpers above).
ma::MStmts rewrite_stmts(RewriteCtx& rctx, const ma::MStmts& stmts) {
  ma::MStmts out;
  out.reserve(stmts.size());
  for (const ma::MStmt& s : stmts) {
    if (!is_nested(s)) {
      rewrite_flat(rctx, s, out);
    } else if (const auto* i = s.as<ma::st::If>()) {
      ma::MExprPtr c = rewrite_cond(rctx, i->cond);
      ma::MStmts then_body = rewrite_stmts(rctx, i->then_body);
      out.push_back(ma::if_(std::move(c), std::move(then_body), rewrite_stmts(rctx, i->else_body)));
    } else if (const auto* w = s.as<ma::st::While>()) {
      ma::MExprPtr c = rewrite_cond(rctx, w->cond);
      out.push_back(ma::while_(std::move(c), rewrite_stmts(rctx, w->body)));
    } else if (const auto* lp = s.as<ma::st::Loop>()) {
      out.push_back(ma::loop(lp->label, rewrite_stmts(rctx, lp->body)));
    } else if (const auto* b = s.as<ma::st::Block>()) {
      out.push_back(ma::block(b->label, rewrite_stmts(rctx, b->body)));
    }
  }
  return out;
}

}  // namespace corvane::moon_backend
