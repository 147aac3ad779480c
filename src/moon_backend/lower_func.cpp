// The function lowering driver: prepares the context, writes the signature
// and prologue, lowers the body and its exit, closes it with a trap where
// control could run off its end, and runs the post-lowering rewrite.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "moon_backend/lower.h"
#include "moon_backend/needed.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;

// References become plain ints, which fits how the rest of the lowering treats them: zero_lit
// writes a null reference as -1 and ref.is_null tests for a negative value. Parameters, results,
// locals and globals get their types here, so a change of mapping reaches them together.
ma::MType lower_type(ssa::SType t) {
  switch (t) {
    case ssa::SType::I32: return ma::MType::int_();
    case ssa::SType::I64: return ma::MType::int64();
    case ssa::SType::F32: return ma::MType::float_();
    case ssa::SType::F64: return ma::MType::double_();
    case ssa::SType::V128: return ma::MType::v128();
    case ssa::SType::FuncRef:
    case ssa::SType::ExternRef: return ma::MType::int_();
  }
  return ma::MType::int_();
}

// The starting value of a non-parameter local. Numbers and vectors start at zero, floats by bit
// pattern 0, which is +0.0. References start at -1, because 0 is a usable function number and
// could not mean null.
ma::MLit zero_lit(ssa::SType t) {
  switch (t) {
    case ssa::SType::I32: return ma::MLit::int_(0);
    case ssa::SType::I64: return ma::MLit::int64(0);
    case ssa::SType::F32: return ma::MLit::float_bits(0);
    case ssa::SType::F64: return ma::MLit::double_bits(0);
    case ssa::SType::V128: return ma::MLit::v128(0, 0);
    case ssa::SType::FuncRef:
    case ssa::SType::ExternRef: return ma::MLit::int_(-1);
  }
  return ma::MLit::int_(-1);
}

ma::MStmt emit_abort() { return ma::expr_stmt(ma::abort_(ma::lit_string("wasm trap: unreachable"))); }

namespace {

// UTF-16 code units of a UTF-8 text, for the rejection order.
std::u16string utf16_units(const std::string& s) {
  // Counts and orders text in UTF-16 units, which differ from bytes: C3 A9 is two bytes but the
  // one unit 0x00E9. A byte that matches no multi-byte branch is taken alone with its own value,
  // so the index still moves forward by one.
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    }
    // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600, whose
    // high ten bits give 0xD83D and whose low ten give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Shorter first, then by code units.
bool utf16_less(const std::u16string& a, const std::u16string& b) {
  // Length decides before content, so "zz" sorts ahead of "aaa". Only texts of equal length are
  // compared unit by unit.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Looks at the outer form of one statement only. An if whose two arms both return is not terminal
// here, so the driver still closes a body ending in one with an abort.
bool is_terminal(const ma::MStmt& s) {
  if (s.is<ma::st::Return>()) return true;
  if (const auto* e = s.as<ma::st::ExprStmt>()) {
    const ma::MExprTag t = e->expr->tag();
    return t == ma::MExprTag::Abort || t == ma::MExprTag::Break || t == ma::MExprTag::Continue;
  }
  return false;
}

ma::MExprPtr rt_mem_field(const char* name) { return ma::field(ma::field(ma::var("rt"), "mem"), name); }

}  // namespace

// Compares the reasons alone and ignores the counts, so two entries with the same reason are
// equivalent in this order.
bool lower_merge_rejected(const std::pair<std::string, int32_t>& a, const std::pair<std::string, int32_t>& b) {
  return utf16_less(utf16_units(a.first), utf16_units(b.first));
}

LowerResult<LoweredFunc> lower_func_with_opts(std::string name, std::vector<std::string> comments, ssa::Func func,
                                              const LowerOptions& opts, ReadyPlans ready) {
  auto pool = std::make_shared<ma::MExprPool>();
  CVN_TRY(LowerCtx ctx, make_ctx(std::move(name), std::move(func), opts, std::move(ready)));
  // The context borrows the pool while the output function owns it. Moving the shared pointer into
  // the output later leaves the pool object where it is, so this raw pointer stays valid for the
  // whole lowering.
  ctx.pool = pool.get();
  // Validation, label scan, needed values and the cached-memory mode.
  CVN_TRY_VOID(prepare_lowering(ctx));
  // The function was moved into the context, so it must be read from there. This reference is good
  // until the context's function is moved into the returned result.
  const ssa::Func& f = ctx.func;

  ma::MFunc out;
  out.pool = std::move(pool);
  out.comments = std::move(comments);
  out.name = ctx.name;
  for (int32_t k = 0; k < ctx.param_count; ++k)
    out.params.emplace_back(value_name(ssa::ValueId(k), ctx.param_count), lower_type(f.params[static_cast<size_t>(k)]));
  if (f.results.empty()) {
    out.result = ma::MType::unit();
  } else if (f.results.size() == 1) {
    out.result = lower_type(f.results[0]);
  } else {
    std::vector<ma::MType> items;
    for (ssa::SType t : f.results) items.push_back(lower_type(t));
    out.result = ma::MType::tuple(std::move(items));
  }
  // Parameters hold the value ids from 0 up to the parameter count and are bound by the signature.
  // Marking them defined lets operand reads use them without a let of their own.
  for (int32_t k = 0; k < ctx.param_count; ++k) ctx.defined.set(static_cast<size_t>(k));

  ma::MStmts body;
  std::vector<ma::MBind> locals;
  for (int32_t l : f.mutable_locals) {
    // Setting or teeing a local tests this same flag before it writes an assignment, so a local
    // left undeclared here is not assigned there either.
    if (!ctx.local_needed[static_cast<size_t>(l)]) continue;
    const ssa::SType t = local_type_at(f, ctx.param_count, l);
    // With two parameters, local 1 starts from the value of parameter 1, while local 3 starts from
    // the zero of its type.
    ma::MExprPtr init = l < ctx.param_count ? ma::var(value_name(ssa::ValueId(l), ctx.param_count)) : ma::lit(moon_backend::zero_lit(t));
    locals.push_back(ma::MBind{local_name(l), lower_type(t), std::move(init)});
  }
  if (!locals.empty()) body.push_back(ma::let_mut(std::move(locals)));
  // Mode 1 binds the memory buffer once. Mode 2 makes the binding mutable, because lower_ops
  // assigns it again after a memory growth or a call.
  if (ctx.mem_data_mode == 1) {
    body.push_back(ma::let_("_cvn_mem_data", rt_mem_field("data")));
  } else if (ctx.mem_data_mode == 2) {
    body.push_back(ma::let_mut({ma::MBind{"_cvn_mem_data", ma::MType::fixed_array_byte(), rt_mem_field("data")}}));
  }

  const ssa::Region& region = f.body_region();
  DestStack stack;
  CVN_TRY(bool falls, lower_ops(ctx, region, stack, body));
  // The region's terminator is lowered only when control reaches it. At this level the destination
  // stack is empty, and yielding from the body is the same as returning.
  if (falls) {
    const ssa::Terminator& t = region.term;
    switch (t.kind) {
      case ssa::TermKind::Yield:
      case ssa::TermKind::Return: CVN_TRY_VOID(emit_return(ctx, f.view(t.values), body)); break;
      case ssa::TermKind::Br:
        CVN_TRY_VOID(emit_branch(ctx, {}, ssa::BranchTarget::to_label(t.label), f.view(t.values), body));
        break;
      case ssa::TermKind::BrTable:
        CVN_TRY_VOID(emit_br_table(ctx, {}, t.index, f.view(t.targets), f.view(t.values), body));
        break;
      case ssa::TermKind::Unreachable: body.push_back(emit_abort()); break;
    }
  } else if (body.empty() || !is_terminal(body.back())) {
    body.push_back(emit_abort());
  }
  out.body = std::move(body);

  // Taken after the body is lowered, because the call counters grow while the calls are written.
  LowerStats stats;
  stats.mem_addr_count = ctx.memory_plan.addr_count;
  stats.mem_bce_count = ctx.memory_plan.bce_count;
  stats.licm_count = ctx.licm_plan.count;
  stats.expr_count = ctx.expr_plan.count;
  stats.direct_calls = ctx.direct_call_count;
  stats.table_calls = ctx.table_call_count;
  stats.store_sink_count = ctx.loop_store_sink_plan.count;
  {
    // Reasons in first-insertion order, summed over the plans, then sorted.
    std::unordered_map<std::string, size_t> at;
    for (const auto* list : {&ctx.memory_plan.rejected, &ctx.licm_plan.rejected, &ctx.expr_plan.rejected}) {
      for (const auto& [reason, count] : *list) {
        if (count <= 0) continue;
        // The size before the insertion is the index the new entry will get, so the map and the
        // vector stay in step. A reason seen again adds its count to the entry already there: 2
        // from one plan and 3 from another give 5.
        auto [it, inserted] = at.emplace(reason, stats.rejected.size());
        if (inserted)
          stats.rejected.emplace_back(reason, count);
        else
          stats.rejected[it->second].second += count;
      }
    }
    // The order of lower_merge_rejected, with each reason's UTF-16 units
    // made once instead of at every comparison.
    std::vector<std::pair<std::u16string, size_t>> keyed;
    keyed.reserve(stats.rejected.size());
    for (size_t i = 0; i < stats.rejected.size(); ++i) keyed.emplace_back(utf16_units(stats.rejected[i].first), i);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return utf16_less(a.first, b.first); });
    std::vector<std::pair<std::string, int32_t>> sorted;
    sorted.reserve(keyed.size());
    for (const auto& k : keyed) sorted.push_back(std::move(stats.rejected[k.second]));
    stats.rejected = std::move(sorted);
  }

  // Vector bounds hoisting and condition unwrapping.
  std::map<int64_t, bool> spans;
  int found = -1;
  bool immutable_buffer = false;
  if (opts.bce) {
    for (size_t i = 0; i < out.body.size(); ++i) {
      const ma::MStmt& s = out.body[i];
      if (const auto* let = s.as<ma::st::Let>(); let && let->name == "_cvn_mem_data") {
        found = static_cast<int>(i);
        immutable_buffer = true;
        break;
      }
      // The locals are also declared by a mutable let and may be a single binding, so the name is
      // tested as well as the count.
      if (const auto* lm = s.as<ma::st::LetMut>(); lm && lm->binds.size() == 1 && lm->binds[0].name == "_cvn_mem_data") {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found >= 0) collect_simd_spans(out.body, spans);
  }
  // Without spans to hoist or conditions to unwrap the rewrite has nothing to do, and the body is
  // returned as it stands.
  if (spans.empty() && !opts.expr) return LoweredFunc{std::move(out), std::move(stats), std::move(ctx.func)};

  RewriteCtx rctx;
  rctx.has_spans = !spans.empty();
  rctx.b2i = opts.expr;
  // Lowering a select sets this flag, so it can be read only after the body is finished.
  rctx.b2i_in_exprs = ctx.made_if_exprs;
  // The upper limit keeps the byte count within a signed 32-bit int: 32767 pages are 2147418112
  // bytes, while 32768 would be 2147483648. Outside the range the minimum is given as 0.
  rctx.min_mem_bytes =
      opts.has_min_memory && opts.min_pages >= 1 && opts.min_pages <= 32767 ? int64_t{opts.min_pages} * 65536 : 0;
  ma::MStmts handed;
  for (size_t i = 0; i < out.body.size(); ++i) {
    if (static_cast<int>(i) != found || spans.empty()) {
      handed.push_back(std::move(out.body[i]));
      continue;
    }
    if (immutable_buffer) {
      // A buffer bound once has a fixed length, so each limit can be computed once at the top: a
      // length of 65536 and n of 16 give 65520. The length must be bound before the limits that
      // subtract from it.
      handed.push_back(std::move(out.body[i]));
      handed.push_back(ma::let_("_cvn_mem_len", rt_mem_field("byte_len")));
      for (const auto& [n, flag] : spans) {
        (void)flag;
        std::string lim = "_cvn_mem_lim_" + std::to_string(n);
        handed.push_back(ma::let_(lim, ma::bin(ma::MBinOp::Sub, ma::var("_cvn_mem_len"),
                                               ma::lit_int(static_cast<int32_t>(n)))));
        rctx.limit_names[n] = std::move(lim);
      }
    } else {
      // The length joins the buffer in one mutable let. No limits are built and limit_names stays
      // empty, since a limit computed up front would go stale if the length changed.
      std::vector<ma::MBind> binds = std::move(out.body[i].as_mut<ma::st::LetMut>()->binds);
      binds.push_back(ma::MBind{"_cvn_mem_len", ma::MType::int_(), rt_mem_field("byte_len")});
      handed.push_back(ma::let_mut(std::move(binds)));
    }
  }
  out.body = rewrite_stmts(rctx, std::move(handed));
  return LoweredFunc{std::move(out), std::move(stats), std::move(ctx.func)};
}

}  // namespace corvane::moon_backend
