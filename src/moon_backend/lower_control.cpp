// Blocks, loops and ifs; branches, branch tables, returns and region exits.
// Values leave a construct through result slots declared before it; a
// construct gets a MoonBit label only when a reachable branch names it.
#include <memory>
#include <string>

#include "moon_backend/control.h"
#include "moon_backend/lower.h"
#include "moon_backend/lower_plans.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;
using ssa::ValueId;

namespace {

bool needed(const LowerCtx& ctx, ValueId v) { return ctx.needed[static_cast<size_t>(v.id)]; }

ssa::RegionId region_id_of(const LowerCtx& ctx, const ssa::Region& region) {
  // The id is the region's distance from the start of ctx.func.regions, so the third region gives
  // id 2. The reference must be to an element of that vector; a copied Region would give a
  // meaningless offset.
  return ssa::RegionId(static_cast<int32_t>(&region - ctx.func.regions.data()));
}

// Completion from the label scan's record, asked afresh where it has none.
bool completes(const LowerCtx& ctx, const ssa::Region& region, bool is_loop) {
  const ssa::RegionId id = region_id_of(ctx, region);
  const auto i = static_cast<size_t>(id.id);
  // In the record -1 means not scanned, 0 means control cannot leave at the end, and 1 means it
  // can. Only the last two are taken as answers; -1 and an id past the table fall through to the
  // fresh query below.
  if (i < ctx.region_completes.size() && ctx.region_completes[i] >= 0) return ctx.region_completes[i] > 0;
  CompletionMemo memo;
  return region_completes_cached(ctx.func, id, is_loop, 0, memo);
}

// A label that is absent from targeted_labels counts the same as one recorded as false.
bool targeted(const LowerCtx& ctx, const ssa::Region& region) {
  if (!region.label) return false;
  auto it = ctx.targeted_labels.find(region.label->id);
  return it != ctx.targeted_labels.end() && it->second;
}

void append_slot_decls(ma::MStmts& out, std::span<const ssa::SType> results, const std::vector<std::string>& slots) {
  std::vector<ma::MBind> binds = result_slot_binds(results, slots);
  if (!binds.empty()) out.push_back(ma::let_mut(std::move(binds)));
}

// What a construct keeps while its regions are lowered. Held on the heap so
// that each nesting level costs only small stack frames: constructs nest as
// deep as the decoder allows and are lowered recursively.
struct Construct {
  // Whether control can reach the code after the construct. The leave step reads the result slots
  // back only when this is true.
  bool completes = false;
  bool pushed = false;  // entries pushed onto the label stack
  // How many entries pop_entries must take off again: at most 1 for a block or loop, up to 2 for
  // an if whose arms carry different labels.
  int32_t pushed_count = 0;
  // One name per value result, with "" where the result is not needed. The empty names keep index
  // i of this list in step with index i of the outs and of the yielded values.
  std::vector<std::string> slots;
  // Names of the mutable variables that carry a labelled loop's value params from one iteration to
  // the next, with "" for params that are not needed.
  std::vector<std::string> loop_vars;
  std::string name;        // the MoonBit label, "" when unlabelled
  std::string loop_break;  // a yield leaves this loop label
  ma::MStmts inner, else_inner;
};
using ConstructPtr = std::unique_ptr<Construct>;

// Where a block's or loop's body goes: `inner` under its label, else the
// enclosing list itself, so that nested unlabelled constructs never move
// their statements up one level at a time.
ma::MStmts& body_list(Construct& c, ma::MStmts& out) { return c.name.empty() ? out : c.inner; }

// A region's terminator after its ops fell through: a yield copies into the
// construct's slots (and leaves a labelled loop); anything else exits.
[[gnu::noinline]] LowerStatus lower_region_end(LowerCtx& ctx, const ssa::Region& region, const DestStack& stack,
                                               const Construct& c, ma::MStmts& out) {
  if (region.term.kind == ssa::TermKind::Yield) {
    CVN_TRY_VOID(emit_exit_copies(ctx, c.slots, ctx.func.view(region.term.values), out));
    // A MoonBit loop starts over when its body reaches the end, so a yield from a labelled loop
    // needs this break after the copies. Blocks, ifs and unlabelled loops leave loop_break empty
    // and simply run off the end.
    if (!c.loop_break.empty()) out.push_back(ma::expr_stmt(ma::break_(c.loop_break)));
    return {};
  }
  return lower_exit(ctx, region, stack, out);
}

// The ops of a region, then its terminator when control reaches it.
LowerStatus lower_region_body(LowerCtx& ctx, const ssa::Region& region, DestStack& stack, const Construct& c,
                              ma::MStmts& out) {
  auto falls = lower_ops(ctx, region, stack, out);
  if (!falls) return std::move(falls).take_err();
  // Control never reaches the terminator, so nothing is emitted for it; its values are not looked
  // up either.
  if (!*falls) return {};
  return lower_region_end(ctx, region, stack, c, out);
}

void pop_entries(DestStack& stack, const Construct& c) {
  for (int32_t i = 0; i < c.pushed_count; ++i) stack.pop_back();
}

// Prepares a block up to its first op. The slots are declared in the enclosing list, not inside
// the labelled block, because construct_leave reads them after that block has closed.
[[gnu::noinline]] LowerResult<ConstructPtr> block_enter(LowerCtx& ctx, int32_t pos, std::span<const ValueId> entry,
                                                        const ssa::Region& body, std::span<const ValueId> outs,
                                                        DestStack& stack, ma::MStmts& out) {
  auto c = std::make_unique<Construct>();
  c->completes = completes(ctx, body, false);
  CVN_TRY_VOID(check_completion_outputs(ctx, c->completes, outs, "block"));
  c->slots = make_value_slots(ctx, outs, body.value_result_count, pos);
  append_slot_decls(out, ctx.func.view(body.results), c->slots);
  // The name has to be set before body_list is called on the next step, since an empty name sends
  // the params to the enclosing list.
  if (targeted(ctx, body)) c->name = "b" + std::to_string(body.label->id);
  CVN_TRY_VOID(bind_params(ctx, body, entry, {}, true, body_list(*c, out)));
  if (!c->name.empty()) {
    // Kind 0 marks a block: emit_branch fills the result slots and then breaks out of the label.
    // An untargeted block needs no entry, as no reachable branch looks it up.
    stack.push_back(BranchDest{body.label->id, 0, c->slots, c->name});
    c->pushed_count = 1;
  }
  return c;
}

[[gnu::noinline]] LowerResult<bool> construct_leave(LowerCtx& ctx, Construct& c, std::span<const ValueId> outs,
                                                    DestStack& stack, ma::MStmts& out) {
  // The label goes out of scope before anything after the construct is lowered, so later code
  // cannot find it.
  pop_entries(stack, c);
  if (!c.name.empty()) out.push_back(ma::block(c.name, std::move(c.inner)));
  // When the region cannot complete, no read is needed: block_enter has already refused a function
  // that uses one of these outs.
  if (c.completes) CVN_TRY_VOID(emit_out_reads(ctx, outs, c.slots, out));
  return c.completes;
}

[[gnu::noinline]] LowerResult<ConstructPtr> loop_enter(LowerCtx& ctx, int32_t pos, std::span<const ValueId> entry,
                                                       const ssa::Region& body, std::span<const ValueId> outs,
                                                       DestStack& stack, ma::MStmts& out) {
  auto c = std::make_unique<Construct>();
  c->completes = completes(ctx, body, true);
  CVN_TRY_VOID(check_completion_outputs(ctx, c->completes, outs, "loop"));
  // Hoisted ops are written to the enclosing list before the loop opens, so they run once. The
  // plan's positions serve only as a lookup set; walking body.ops keeps the ops in their original
  // order, so one that uses another's result still follows it.
  if (std::span<const int32_t> hoisted = planned_hoists(ctx, pos); !hoisted.empty()) {
    IntFlags listed;
    for (int32_t p : hoisted) listed[p] = true;
    for (const ssa::Op& op : body.ops) {
      if (listed.find(op.pos) == listed.end()) continue;
      // The op stays in body.ops, which is lowered later as the loop body, so its position is
      // recorded here as already emitted.
      ctx.emitted_positions[op.pos] = true;
      CVN_TRY(bool ignored, lower_op(ctx, op, stack, out));
      (void)ignored;
    }
  }
  c->slots = make_value_slots(ctx, outs, body.value_result_count, pos);
  if (!targeted(ctx, body)) {
    // No branch repeats it, so the body runs once.
    append_slot_decls(out, ctx.func.view(body.results), c->slots);
    // With name and loop_break left empty, the body goes straight into the enclosing list and its
    // params take the entry arguments directly, without loop variables.
    CVN_TRY_VOID(bind_params(ctx, body, entry, {}, true, out));
    return c;
  }
  const int32_t L = body.label->id;
  c->name = "l" + std::to_string(L);
  c->loop_break = c->name;
  auto params = ctx.func.view(body.param_values);
  auto types = ctx.func.view(body.params);
  std::vector<ma::MBind> binds;
  // Only value params get a loop variable; state params live in the function's mutable locals.
  // With label 7 and three value params of which the second is not needed, loop_vars becomes
  // "lp_7_0", "", "lp_7_2".
  for (int32_t j = 0; j < body.value_param_count; ++j) {
    const auto jj = static_cast<size_t>(j);
    if (!needed(ctx, params[jj])) {
      c->loop_vars.emplace_back();
      continue;
    }
    std::string var = "lp_" + std::to_string(L) + "_" + std::to_string(j);
    // The entry argument is evaluated in the declaration in front of the loop, so it gives the
    // first iteration's value only.
    CVN_TRY(ma::MExprPtr init, use_expr(ctx, entry[jj], "loop entry argument"));
    binds.push_back(ma::MBind{var, lower_type(types[jj]), std::move(init)});
    c->loop_vars.push_back(std::move(var));
  }
  if (!binds.empty()) out.push_back(ma::let_mut(std::move(binds)));
  append_slot_decls(out, ctx.func.view(body.results), c->slots);
  // A branch to a loop label starts the next iteration, so its arguments go to the loop variables
  // and not to the result slots. Kind 1 makes emit_branch end with continue.
  stack.push_back(BranchDest{L, 1, c->loop_vars, c->name});
  c->pushed_count = 1;
  // Each iteration begins by copying the loop variables into fresh lets. A branch that swaps two
  // params can therefore assign lp_7_0 and then lp_7_1 from those lets without reading a variable
  // it has just overwritten.
  CVN_TRY_VOID(bind_params(ctx, body, entry, c->loop_vars, false, c->inner));
  return c;
}

[[gnu::noinline]] LowerResult<bool> loop_leave(LowerCtx& ctx, Construct& c, int32_t pos, std::span<const ValueId> outs,
                                               DestStack& stack, ma::MStmts& out) {
  pop_entries(stack, c);
  if (!c.name.empty()) out.push_back(ma::loop(c.name, std::move(c.inner)));
  // If the loop never falls through, there are no outs to read, and code placed after it, such as
  // the sunk store, would not be reached.
  if (!c.completes) return false;
  // The outs are bound before the sunk store is built, so the store's value can refer to one of
  // them.
  CVN_TRY_VOID(emit_out_reads(ctx, outs, c.slots, out));
  // The store the plan moves after the loop, performed once here.
  if (auto it = ctx.loop_store_sink_plan.sinks.find(pos); it != ctx.loop_store_sink_plan.sinks.end()) {
    const ssa_pass::LoopStoreSink& sink = it->second;
    ma::MExprPtr addr;
    // A constant address wins when the plan holds both forms. A plan with neither is refused
    // below.
    if (sink.addr_const) {
      addr = ma::lit(lower_const(*sink.addr_const));
    } else if (sink.addr) {
      CVN_TRY(addr, use_expr(ctx, *sink.addr, "loop store sink address"));
    } else {
      return lower_err("loop store sink plan has neither address constant nor outer value in " + ctx.name);
    }
    CVN_TRY(ma::MExprPtr value, use_expr(ctx, sink.value, "loop store sink value"));
    // The access plan is looked up under the position of the original store, not under the loop's
    // own pos.
    const ma::MMemArg m = lower_memarg_plan(sink.memarg, planned_access(ctx, sink.store_pos), ctx.fast_memory);
    // Kinds 0 to 9 pass unchanged and any number outside that range becomes 9, so 12 and -1 both
    // give 9.
    const auto kind = static_cast<ma::MStoreKind>(sink.kind > 9 || sink.kind < 0 ? 9 : sink.kind);
    out.push_back(ma::expr_stmt(ma::store(kind, m, std::move(addr), std::move(value))));
  }
  return true;
}

// Prepares the state both arms share. They write to one set of slots, sized and typed from the
// then arm, so that the code after the if reads the same names whichever arm ran.
[[gnu::noinline]] LowerResult<ConstructPtr> if_enter(LowerCtx& ctx, int32_t pos, const ssa::Region& then_body, const ssa::Region& else_body,
                                                     std::span<const ValueId> outs, DestStack& stack,
                                                     ma::MStmts& out) {
  auto c = std::make_unique<Construct>();
  // One arm that can reach its end is enough for the code after the if to be reachable.
  c->completes = completes(ctx, then_body, false) || completes(ctx, else_body, false);
  CVN_TRY_VOID(check_completion_outputs(ctx, c->completes, outs, "if"));
  c->slots = make_value_slots(ctx, outs, then_body.value_result_count, pos);
  append_slot_decls(out, ctx.func.view(then_body.results), c->slots);
  const bool then_targeted = targeted(ctx, then_body);
  const bool else_targeted = targeted(ctx, else_body);
  std::string name;
  if (then_targeted)
    name = "i" + std::to_string(then_body.label->id);
  else if (else_body.label)
    name = "i" + std::to_string(else_body.label->id);
  // Both arms use the same wrapper name. If the then arm has label 4 and the else arm label 9, and
  // both are targeted, a branch to either one becomes a break from "i4".
  if (then_targeted) {
    stack.push_back(BranchDest{then_body.label->id, 2, c->slots, name});
    ++c->pushed_count;
  }
  // Arms that share one label id get a single entry. Counting each push keeps pop_entries in
  // balance with the stack.
  if (else_targeted && (!then_body.label || else_body.label->id != then_body.label->id)) {
    stack.push_back(BranchDest{else_body.label->id, 2, c->slots, name});
    ++c->pushed_count;
  }
  // The wrapper label only when an arm is really branched to.
  if (then_targeted || else_targeted) c->name = std::move(name);
  return c;
}

[[gnu::noinline]] LowerResult<bool> if_leave(LowerCtx& ctx, Construct& c, ValueId cond, std::span<const ValueId> outs,
                                             DestStack& stack, ma::MStmts& out) {
  pop_entries(stack, c);
  CVN_TRY(ma::MExprPtr cexpr, use_expr(ctx, cond, "if cond"));
  // Any nonzero condition takes the then arm, so the value is compared with 0 instead of being
  // used as a Bool: a condition of 2 counts as true.
  ma::MExprPtr test = ctx.node<ma::ex::Bin>(ma::MBinOp::Ne, std::move(cexpr), ctx.lit(ma::MLit::int_(0)));
  ma::MStmt stmt = ma::if_(std::move(test), std::move(c.inner), std::move(c.else_inner));
  if (!c.name.empty()) {
    ma::MStmts wrapped;
    wrapped.push_back(std::move(stmt));
    // The labelled block encloses the whole if statement, so a break from inside either arm lands
    // directly after it, where the slots are read.
    out.push_back(ma::block(c.name, std::move(wrapped)));
  } else {
    out.push_back(std::move(stmt));
  }
  if (c.completes) CVN_TRY_VOID(emit_out_reads(ctx, outs, c.slots, out));
  return c.completes;
}

}  // namespace

LowerStatus check_completion_outputs(const LowerCtx& ctx, bool completes, std::span<const ValueId> outputs,
                                     std::string_view what) {
  // A region that never falls through never fills its slots, so a needed output would have no real
  // value. Outputs that nobody needs are accepted.
  if (completes) return {};
  LowerStatus st;
  ctx.each_needed(outputs, [&](size_t i) {
    st = lower_err("invalid SSA: " + std::string(what) + " value v_" + std::to_string(outputs[i].id) +
                   " is used although the region cannot fall through (in " + ctx.name + ")");
    // Returning false stops the walk, so the error names the first needed output.
    return false;
  });
  return st;
}

// Builds the names the construct's exits write to and its outs are read from. For pos 12 and count
// 3 with the second output not needed, the result is "rs_12_0", "", "rs_12_2". An index past the
// end of outputs also gets "".
std::vector<std::string> make_value_slots(const LowerCtx& ctx, std::span<const ValueId> outputs, int32_t count,
                                          int32_t pos) {
  std::vector<std::string> slots;
  slots.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const bool used = static_cast<size_t>(i) < outputs.size() && needed(ctx, outputs[static_cast<size_t>(i)]);
    slots.push_back(used ? "rs_" + std::to_string(pos) + "_" + std::to_string(i) : std::string());
  }
  return slots;
}

std::vector<ma::MBind> result_slot_binds(std::span<const ssa::SType> results, const std::vector<std::string>& slots) {
  std::vector<ma::MBind> binds;
  for (size_t j = 0; j < slots.size() && j < results.size(); ++j) {
    if (slots[j].empty()) continue;
    // The slots are assigned later, at each exit, so the declaration needs a starting value of the
    // right type; the type's zero serves as that.
    binds.push_back(ma::MBind{slots[j], lower_type(results[j]), ma::lit(moon_backend::zero_lit(results[j]))});
  }
  return binds;
}

// Binds a region's needed params to names at the start of its body. With from_entry the values
// come from args. Otherwise they come from where a loop keeps them between iterations: loop_vars
// for value params, the mutable locals for state params.
LowerStatus bind_params(LowerCtx& ctx, const ssa::Region& region, std::span<const ValueId> args,
                        const std::vector<std::string>& loop_vars, bool from_entry, ma::MStmts& out) {
  auto params = ctx.func.view(region.param_values);
  const auto P = static_cast<size_t>(region.value_param_count);
  // Only the needed params are bound: most state params of a region are not.
  LowerStatus st;
  ctx.each_needed(params, [&](size_t i) {
    const ValueId pv = params[i];
    ma::MExprPtr e;
    if (from_entry) {
      auto used = use_expr(ctx, args[i], "region param " + std::to_string(i));
      if (!used) {
        st = std::move(used).take_err();
        return false;
      }
      e = std::move(used).value();
    } else if (i < P) {
      // The name here is never empty for a param that loop_enter saw as needed, because both
      // places test the same flags.
      e = ctx.var(loop_vars[i]);
    } else {
      // State params follow the value params in the order of mutable_locals. With two value
      // params, param 3 reads mutable_locals[1].
      e = ctx.local_var(ctx.func.mutable_locals[i - P]);
    }
    // set gives false when the flag was already up, which means the value has been bound before.
    // Binding it twice would emit two lets of the same name.
    if (!ctx.defined.set(static_cast<size_t>(pv.id))) {
      st = lower_err("invalid SSA: region param v_" + std::to_string(pv.id) + " is defined more than once in " +
                     ctx.name);
      return false;
    }
    out.push_back(ma::let_(value_name(pv, ctx.param_count), std::move(e)));
    return true;
  });
  return st;
}

// Stores the leaving values in the destination's slots. Only as many values as there are slots are
// looked at, so values must be at least as long as slots wherever a slot has a name; trailing
// state values are left out, since state stays in the locals.
LowerStatus emit_exit_copies(LowerCtx& ctx, const std::vector<std::string>& slots, std::span<const ValueId> values,
                             ma::MStmts& out) {
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].empty()) continue;
    CVN_TRY(ma::MExprPtr e, use_expr(ctx, values[i], "exit value " + std::to_string(i)));
    out.push_back(ma::assign(ctx.var(slots[i]), std::move(e)));
  }
  return {};
}

LowerStatus emit_out_reads(LowerCtx& ctx, std::span<const ValueId> outs, const std::vector<std::string>& slots,
                           ma::MStmts& out) {
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].empty()) continue;
    CVN_TRY_VOID(emit_let(ctx, out, outs[i], ctx.var(slots[i])));
  }
  // The outs hold the value results first and the state after them. With 2 slots, 5 outs and 3
  // mutable locals, V is 2 and outs 2, 3 and 4 are read from locals 0, 1 and 2.
  const size_t V = std::min(slots.size(), outs.size());
  const auto& locals = ctx.func.mutable_locals;
  auto state = outs.subspan(V, std::min(outs.size() - V, locals.size()));
  LowerStatus st;
  ctx.each_needed(state, [&](size_t m) {
    // The let captures the local's value at this point, so a later assignment to the local does
    // not alter the out.
    st = emit_let(ctx, out, state[m], ctx.local_var(locals[m]));
    return static_cast<bool>(st);
  });
  return st;
}

// Lowers a block in three steps: enter, body, leave. The result tells the caller whether control
// goes on after the block.
LowerResult<bool> lower_block(LowerCtx& ctx, int32_t pos, std::span<const ValueId> entry, const ssa::Region& body,
                              std::span<const ValueId> outs, DestStack& stack, ma::MStmts& out) {
  auto c = block_enter(ctx, pos, entry, body, outs, stack, out);
  if (!c) return std::move(c).take_err();
  LowerStatus st = lower_region_body(ctx, body, stack, **c, body_list(**c, out));
  if (!st) return std::move(st).take_err();
  return construct_leave(ctx, **c, outs, stack, out);
}

// Takes the same three steps as lower_block, but the leave step also gets pos, the key under which
// a store moved out of this loop is found.
LowerResult<bool> lower_loop(LowerCtx& ctx, int32_t pos, std::span<const ValueId> entry, const ssa::Region& body,
                             std::span<const ValueId> outs, DestStack& stack, ma::MStmts& out) {
  auto c = loop_enter(ctx, pos, entry, body, outs, stack, out);
  if (!c) return std::move(c).take_err();
  LowerStatus st = lower_region_body(ctx, body, stack, **c, body_list(**c, out));
  if (!st) return std::move(st).take_err();
  return loop_leave(ctx, **c, pos, outs, stack, out);
}

LowerResult<bool> lower_if(LowerCtx& ctx, int32_t pos, ValueId cond, std::span<const ValueId> entry,
                           const ssa::Region& then_body, const ssa::Region& else_body, std::span<const ValueId> outs,
                           DestStack& stack, ma::MStmts& out) {
  auto c = if_enter(ctx, pos, then_body, else_body, outs, stack, out);
  if (!c) return std::move(c).take_err();
  Construct& k = **c;
  // Each arm binds its own params from the same entry values, into its own list. After the first
  // failure the remaining steps are skipped and that error is returned.
  LowerStatus st = bind_params(ctx, then_body, entry, {}, true, k.inner);
  if (st) st = lower_region_body(ctx, then_body, stack, k, k.inner);
  if (st) st = bind_params(ctx, else_body, entry, {}, true, k.else_inner);
  if (st) st = lower_region_body(ctx, else_body, stack, k, k.else_inner);
  if (!st) return std::move(st).take_err();
  return if_leave(ctx, k, cond, outs, stack, out);
}

LowerStatus emit_branch(LowerCtx& ctx, const DestStack& stack, ssa::BranchTarget target,
                        std::span<const ValueId> args, ma::MStmts& out) {
  // A branch to the function itself has no label to look up and becomes a return.
  if (target.is_func()) return emit_return(ctx, args, out);
  const int32_t L = target.label.id;
  const BranchDest* dest = stack.find(L);
  if (dest == nullptr)
    return lower_err("invalid SSA: label L" + std::to_string(L) + " is not visible during lowering in " + ctx.name);
  // The copies must come before the jump, because nothing after a break or continue runs.
  CVN_TRY_VOID(emit_exit_copies(ctx, dest->slots, args, out));
  out.push_back(ma::expr_stmt(dest->kind == 1 ? ctx.node<ma::ex::Continue>(dest->name)
                                              : ctx.node<ma::ex::Break>(dest->name, nullptr)));
  return {};
}

// Turns the table into a chain of tests. targets[0] is the default, and targets[i] is taken when
// the index equals i - 1. For targets D, A, B, index 0 goes to A, index 1 to B, and everything
// else to D.
LowerStatus emit_br_table(LowerCtx& ctx, const DestStack& stack, ValueId index,
                          std::span<const ssa::BranchTarget> targets, std::span<const ValueId> args,
                          ma::MStmts& out) {
  if (targets.empty()) return lower_err("br_table requires at least one target (in " + ctx.name + ")");
  for (size_t i = 1; i < targets.size(); ++i) {
    // Each case gets a list of its own, so its argument copies run only when that case is taken.
    ma::MStmts branch;
    CVN_TRY_VOID(emit_branch(ctx, stack, targets[i], args, branch));
    CVN_TRY(ma::MExprPtr e, use_expr(ctx, index, "br_table index"));
    // The test is "not equal" with an empty then arm, so the branch sits in the else arm and a
    // mismatch runs on to the next test.
    out.push_back(ma::if_(ma::bin(ma::MBinOp::Ne, std::move(e), ma::lit_int(static_cast<int32_t>(i - 1))), {},
                          std::move(branch)));
  }
  // Reached when no case matched. With a single target this is the only statement emitted and the
  // index is not read.
  return emit_branch(ctx, stack, targets[0], args, out);
}

LowerStatus emit_return(LowerCtx& ctx, std::span<const ValueId> values, ma::MStmts& out) {
  // The count comes from the function's signature, not from values. A branch to the function may
  // pass the mutable locals' state after the results, and those extra values are ignored.
  const size_t n = ctx.func.results.size();
  if (n == 1) {
    CVN_TRY(ma::MExprPtr e, use_expr(ctx, values[0], "return value"));
    out.push_back(ma::return_(std::move(e)));
    return {};
  }
  if (n == 0) {
    out.push_back(ma::return_());
    return {};
  }
  ma::MExprs items;
  for (size_t i = 0; i < n; ++i) {
    CVN_TRY(ma::MExprPtr e, use_expr(ctx, values[i], "return value " + std::to_string(i)));
    items.push_back(std::move(e));
  }
  out.push_back(ma::return_(ma::tuple(std::move(items))));
  return {};
}

// Handles the terminators that leave the region other than by a yield. lower_region_end deals with
// Yield first, since that needs the construct's slots, so meeting one here is reported as an
// error.
LowerStatus lower_exit(LowerCtx& ctx, const ssa::Region& region, const DestStack& stack, ma::MStmts& out) {
  const ssa::Terminator& t = region.term;
  switch (t.kind) {
    case ssa::TermKind::Br:
      return emit_branch(ctx, stack, ssa::BranchTarget::to_label(t.label), ctx.func.view(t.values), out);
    case ssa::TermKind::BrTable:
      return emit_br_table(ctx, stack, t.index, ctx.func.view(t.targets), ctx.func.view(t.values), out);
    case ssa::TermKind::Return: return emit_return(ctx, ctx.func.view(t.values), out);
    case ssa::TermKind::Unreachable: out.push_back(emit_abort()); return {};
    case ssa::TermKind::Yield: break;
  }
  return lower_err("invalid lower state: yield must be handled by the region kind (in " + ctx.name + ")");
}

}  // namespace corvane::moon_backend
