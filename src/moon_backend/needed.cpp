/*
 * Finds which SSA values and local variables the lowered function really needs, by walking its
 * body backwards from results and effects to their inputs. Marks only ever turn flags on, and a
 * pass notes the flags it found clear; when one of these is set later in the same pass, an earlier
 * decision may be stale and the whole walk is repeated. Structured ops are walked with an explicit
 * frame stack, while a second stack holds the branch targets in view. prepare_lowering validates
 * the body before this analysis starts, and also derives from the structure how memory data is
 * used.
 */
#include "moon_backend/needed.h"

#include <algorithm>
#include <optional>
#include <string>

#include "moon_backend/control.h"
#include "moon_backend/validate.h"

namespace corvane::moon_backend {

namespace {

using ssa::OpKind;
using ssa::ValueId;

// Marks a value; the what text is only built for the failure message.
LowerStatus mark(LowerCtx& ctx, ValueId v, std::string_view pre, std::string_view suf = {}) {
  if (v.id >= 0 && v.id < ctx.value_count) {
    const auto i = static_cast<size_t>(v.id);
    // Setting a flag asks for another pass only if this pass has already read it as clear. For
    // example, a loop's back branch reads a parameter as clear, then an op higher up in the body
    // marks it; the branch argument was skipped and needs a second look. A flag set before its
    // first read costs nothing.
    if (ctx.needed.set(i) && i < ctx.needed_read.size() && ctx.needed_read[i]) ctx.changed = true;
    return {};
  }
  // An id outside the value table takes this slow path, the only one that builds the message text.
  return ctx.mark_needed(v, std::string(pre) + std::string(suf));
}

// Whether the value is needed; a clear flag is noted as read.
bool is_needed(LowerCtx& ctx, ValueId v) {
  // A bad id counts as not needed here; reporting it is left to mark.
  if (v.id < 0 || v.id >= ctx.value_count) return false;
  const auto i = static_cast<size_t>(v.id);
  if (ctx.needed[i]) return true;
  // The notes may be shorter than the value table or empty, as nothing here sizes them except
  // analyze_needed; without a slot the read goes unrecorded.
  if (i < ctx.needed_read.size()) ctx.needed_read.set(i);
  return false;
}

// Whether the local's variable exists; a clear flag is noted as read.
bool is_local_needed(LowerCtx& ctx, int32_t local) {
  // The caller must have checked the range of local, since it is used as an index directly.
  const auto i = static_cast<size_t>(local);
  if (ctx.local_needed[i]) return true;
  if (i < ctx.local_read.size()) ctx.local_read[i] = true;
  return false;
}

void set_local_needed(LowerCtx& ctx, int32_t local) {
  // An index out of range is ignored, unlike a bad value id in mark, because there is no status to
  // return.
  if (local < 0 || local >= ctx.local_count) return;
  auto i = static_cast<size_t>(local);
  if (!ctx.local_needed[i]) {
    ctx.local_needed[i] = true;
    if (i < ctx.local_read.size() && ctx.local_read[i]) ctx.changed = true;
  }
}

// LowerCtx::each_needed, with every value of the list noted as read (a set
// flag among them stays set, so noting it too is harmless).
template <class F>
bool each_needed_read(LowerCtx& ctx, std::span<const ValueId> values, F&& f) {
  // The notes are taken before f runs, so when f marks a value of this very list, mark finds the
  // note and asks for another pass.
  if (!ctx.needed_read.empty() && !values.empty()) {
    if (ctx.is_run(values)) {
      // A run is noted as one range that starts at the first id, which saves the walk over each
      // value.
      ctx.needed_read.set_range(static_cast<size_t>(values[0].id), values.size());
    } else {
      for (ValueId v : values) {
        if (v.id >= 0 && v.id < ctx.value_count) ctx.needed_read.set(static_cast<size_t>(v.id));
      }
    }
  }
  return ctx.each_needed(values, f);
}

// Marks entry[i] for every needed values[i] (i below both sizes), in order.
LowerStatus mark_where_needed(LowerCtx& ctx, std::span<const ValueId> values, std::span<const ValueId> entry,
                              std::string_view what) {
  // The status lives outside the callback because each_needed only passes on a bool. A failed mark
  // returns false to stop the iteration, and its error is still in st afterwards.
  LowerStatus st;
  each_needed_read(ctx, values.first(std::min(values.size(), entry.size())), [&](size_t i) {
    st = mark(ctx, entry[i], what);
    return static_cast<bool>(st);
  });
  return st;
}

// Keeps the variable of the k-th mutable local for every needed state[k].
void keep_locals_where_needed(LowerCtx& ctx, std::span<const ValueId> state) {
  // The state list runs parallel to mutable_locals: a needed state[2] keeps the variable of
  // locals[2]. Cutting the list to the shorter length keeps locals[k] in range.
  const auto& locals = ctx.func.mutable_locals;
  each_needed_read(ctx, state.first(std::min(state.size(), locals.size())), [&](size_t k) {
    set_local_needed(ctx, locals[k]);
    return true;
  });
}

// The entries of values from index `from` on (none past its end).
std::span<const ValueId> from_index(std::span<const ValueId> values, size_t from) {
  // subspan requires an offset within the span, so an offset past the end is pulled back to give
  // an empty rest.
  return values.subspan(std::min(from, values.size()));
}

ValueId operand_at(const ssa::Func& f, const ssa::Op& op, uint32_t i) {
  // A missing operand becomes id -1, which mark sends down its error path, so an op with too few
  // operands is never read past its list.
  return i < op.operands.count ? f.operand(op, i) : ValueId(-1);
}

bool out_needed(LowerCtx& ctx, const ssa::Op& op) {
  // Only the first output is looked at, which fits ops with a single result; structured ops handle
  // their output lists themselves.
  return op.outs.count > 0 && is_needed(ctx, ctx.func.out(op));
}

std::string_view extract_lane_mnemonic(ssa::LaneKind k) {
  constexpr std::string_view t[] = {"i8x16.extract_lane_s", "i8x16.extract_lane_u", "i16x8.extract_lane_s",
                                    "i16x8.extract_lane_u", "i32x4.extract_lane",   "i64x2.extract_lane"};
  return t[ssa::clamp_tag(static_cast<int>(k), 6)];
}

// Marks operands 0..n-1 with the given texts.
LowerStatus mark_operands(LowerCtx& ctx, const ssa::Op& op, std::initializer_list<std::string_view> whats) {
  uint32_t i = 0;
  for (std::string_view w : whats) {
    // The first bad operand ends the marking; marks made before it stay set.
    if (auto ok = mark(ctx, operand_at(ctx.func, op, i), w); !ok) return ok;
    ++i;
  }
  return {};
}
LowerStatus mark_operands2(LowerCtx& ctx, const ssa::Op& op, std::string_view pre,
                           std::initializer_list<std::string_view> sufs) {
  uint32_t i = 0;
  for (std::string_view s : sufs) {
    if (auto ok = mark(ctx, operand_at(ctx.func, op, i), pre, s); !ok) return ok;
    ++i;
  }
  return {};
}

// The marks of an op without nested regions.
LowerStatus analyze_plain_op(LowerCtx& ctx, const ssa::Op& op, const AnStack& stack) {
  const ssa::Func& f = ctx.func;
  switch (op.kind) {
    // These ops add no need of their own. In particular, dropping a value does not keep it alive,
    // so an operand used by nothing else stays unneeded.
    case OpKind::Const:
    case OpKind::Drop:
    case OpKind::GlobalGet:
    case OpKind::AtomicFence:
    case OpKind::MemorySize:
    case OpKind::DataDrop:
    case OpKind::RefFunc:
    case OpKind::TableSize:
    case OpKind::ElemDrop:
    case OpKind::LocalGet: return {};
    case OpKind::Bin:
      // A dead result normally frees the operands, but a trap is visible behaviour. An operation
      // that may trap, such as an integer division, therefore keeps its operands even when nobody
      // reads the result.
      if (!out_needed(ctx, op) && !ssa::may_trap(op.bin_op())) return {};
      return mark_operands(ctx, op, {"bin lhs", "bin rhs"});
    case OpKind::Un:
      if (!out_needed(ctx, op) && !ssa::may_trap(op.un_op())) return {};
      return mark_operands(ctx, op, {"un input"});
    case OpKind::Cmp:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"cmp lhs", "cmp rhs"});
    case OpKind::LocalSet:
    case OpKind::LocalTee: {
      const int32_t local = op.local();
      const bool tee = op.kind == OpKind::LocalTee;
      // A write matters only if the local's variable is kept. If that is decided later in this
      // pass, the note taken by is_local_needed brings the walk back here.
      if (local >= 0 && local < ctx.local_count && is_local_needed(ctx, local)) {
        if (auto ok = mark(ctx, operand_at(f, op, 0), tee ? "local.tee value" : "local.set value"); !ok) return ok;
      }
      // The result of a tee is its operand, so a needed result needs the operand even when the
      // variable itself is not kept.
      if (tee && out_needed(ctx, op)) return mark(ctx, operand_at(f, op, 0), "local.tee result");
      return {};
    }
    case OpKind::Select:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"select condition", "select then value", "select else value"});
    case OpKind::GlobalSet: return mark_operands(ctx, op, {"global.set value"});
    case OpKind::ExtractLane:
      if (!out_needed(ctx, op)) return {};
      return mark_operands2(ctx, op, extract_lane_mnemonic(op.lane_kind()), {" input"});
    case OpKind::ReplaceLane: {
      if (!out_needed(ctx, op)) return {};
      // The name is joined only once the output is known to be needed. It is passed on as a view,
      // so m has to live until the call returns.
      std::string m = std::string(ssa::shape_text(op.lane_kind())) + ".replace_lane";
      return mark_operands2(ctx, op, m, {" vector", " scalar"});
    }
    case OpKind::Splat:
    case OpKind::Bitmask:
    case OpKind::AllTrue: {
      if (!out_needed(ctx, op)) return {};
      std::string_view suf = op.kind == OpKind::Splat     ? ".splat scalar"
                             : op.kind == OpKind::Bitmask ? ".bitmask input"
                                                          : ".all_true input";
      return mark_operands2(ctx, op, ssa::shape_text(op.lane_kind()), {suf});
    }
    case OpKind::AnyTrue:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"v128.any_true input"});
    case OpKind::Bitselect:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"v128.bitselect a", "v128.bitselect b", "v128.bitselect mask"});
    case OpKind::Shuffle:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"i8x16.shuffle a", "i8x16.shuffle b"});
    case OpKind::V128Shift: {
      if (!out_needed(ctx, op)) return {};
      std::string m = ssa::mnemonic(op.shift_shape(), op.shift_op());
      // Operand 0 is the shift amount and operand 1 the vector; the texts follow that operand
      // order.
      return mark_operands2(ctx, op, m, {" shift", " vector"});
    }
    case OpKind::V128Cmp:
    case OpKind::V128Narrow:
    case OpKind::V128ExtMul:
    case OpKind::F32x4Bin:
    case OpKind::F64x2Bin:
    case OpKind::F32x4Cmp:
    case OpKind::F64x2Cmp:
    case OpKind::V128Dot: {
      if (!out_needed(ctx, op)) return {};
      std::string_view m;
      switch (op.kind) {
        case OpKind::V128Cmp: m = ssa::name(op.v128_cmp_kind()); break;
        case OpKind::V128Narrow: m = ssa::name(op.narrow_kind()); break;
        case OpKind::V128ExtMul: m = ssa::name(op.extmul_kind()); break;
        case OpKind::F32x4Bin: m = ssa::mnemonic(op.f32_bin_op()); break;
        case OpKind::F64x2Bin: m = ssa::mnemonic(op.f64_bin_op()); break;
        case OpKind::F32x4Cmp: m = ssa::f32x4_mnemonic(op.float_cmp_op()); break;
        case OpKind::F64x2Cmp: m = ssa::f64x2_mnemonic(op.float_cmp_op()); break;
        // Of the kinds listed above, only V128Dot is left for the default.
        default: m = "i32x4.dot_i16x8_s"; break;
      }
      return mark_operands2(ctx, op, m, {" a", " b"});
    }
    case OpKind::V128Extend:
    case OpKind::V128ExtAddPairwise:
    case OpKind::F32x4Un:
    case OpKind::F64x2Un:
    case OpKind::V128Convert: {
      if (!out_needed(ctx, op)) return {};
      std::string_view m;
      switch (op.kind) {
        case OpKind::V128Extend: m = ssa::name(op.extend_kind()); break;
        case OpKind::V128ExtAddPairwise: m = ssa::name(op.extadd_kind()); break;
        case OpKind::F32x4Un: m = ssa::mnemonic(op.f32_un_op()); break;
        case OpKind::F64x2Un: m = ssa::mnemonic(op.f64_un_op()); break;
        // V128Convert is the one kind left for the default.
        default: m = ssa::name(op.convert_kind()); break;
      }
      return mark_operands2(ctx, op, m, {" input"});
    }
    case OpKind::F32x4Splat:
    case OpKind::F64x2Splat:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {op.kind == OpKind::F32x4Splat ? "f32x4.splat scalar" : "f64x2.splat scalar"});
    case OpKind::F32x4ExtractLane:
    case OpKind::F64x2ExtractLane:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {op.kind == OpKind::F32x4ExtractLane ? "f32x4.extract_lane input"
                                                                        : "f64x2.extract_lane input"});
    case OpKind::F32x4ReplaceLane:
    case OpKind::F64x2ReplaceLane:
      if (!out_needed(ctx, op)) return {};
      return mark_operands2(ctx, op, op.kind == OpKind::F32x4ReplaceLane ? "f32x4.replace_lane" : "f64x2.replace_lane",
                            {" vector", " scalar"});
    // From here to the table ops, all but ref.is_null mark their operands without asking for the
    // output. They write state or can trap on their inputs, so a load with an unused result still
    // needs its address.
    case OpKind::Load: return mark_operands(ctx, op, {"load address"});
    case OpKind::Store: return mark_operands(ctx, op, {"store address", "store value"});
    case OpKind::LoadLane: return mark_operands(ctx, op, {"load lane address", "load lane vector"});
    case OpKind::StoreLane: return mark_operands(ctx, op, {"store lane address", "store lane value"});
    case OpKind::AtomicLoad: return mark_operands(ctx, op, {"atomic load address"});
    case OpKind::AtomicStore: return mark_operands(ctx, op, {"atomic store address", "atomic store value"});
    case OpKind::AtomicRmw: return mark_operands(ctx, op, {"atomic rmw address", "atomic rmw value"});
    case OpKind::AtomicCmpxchg:
      return mark_operands(ctx, op, {"atomic cmpxchg address", "atomic cmpxchg expected", "atomic cmpxchg replacement"});
    case OpKind::AtomicWait:
      return mark_operands(ctx, op, {"atomic wait address", "atomic wait expected", "atomic wait timeout"});
    case OpKind::AtomicNotify: return mark_operands(ctx, op, {"atomic notify address", "atomic notify count"});
    case OpKind::MemoryGrow: return mark_operands(ctx, op, {"memory.grow delta"});
    case OpKind::MemoryInit: return mark_operands(ctx, op, {"memory.init dst", "memory.init src", "memory.init len"});
    case OpKind::MemoryCopy: return mark_operands(ctx, op, {"memory.copy dst", "memory.copy src", "memory.copy len"});
    case OpKind::MemoryFill: return mark_operands(ctx, op, {"memory.fill dst", "memory.fill val", "memory.fill len"});
    case OpKind::RefIsNull:
      if (!out_needed(ctx, op)) return {};
      return mark_operands(ctx, op, {"ref.is_null input"});
    case OpKind::TableGet: return mark_operands(ctx, op, {"table.get index"});
    case OpKind::TableSet: return mark_operands(ctx, op, {"table.set index", "table.set value"});
    case OpKind::TableGrow: return mark_operands(ctx, op, {"table.grow init", "table.grow delta"});
    case OpKind::TableFill: return mark_operands(ctx, op, {"table.fill dst", "table.fill val", "table.fill len"});
    case OpKind::TableCopy: return mark_operands(ctx, op, {"table.copy dst", "table.copy src", "table.copy len"});
    case OpKind::TableInit: return mark_operands(ctx, op, {"table.init dst", "table.init src", "table.init len"});
    case OpKind::Call:
    case OpKind::CallIndirect: {
      const bool indirect = op.kind == OpKind::CallIndirect;
      auto args = f.args(op);
      for (size_t i = 0; i < args.size(); ++i) {
        // A valid argument is marked without a text, as that mark cannot fail. The message with
        // the argument's position is built only for a bad id, which keeps long argument lists
        // cheap.
        if (args[i].id >= 0 && args[i].id < ctx.value_count) {
          (void)mark(ctx, args[i], {});
          continue;
        }
        return ctx.mark_needed(args[i], std::string(indirect ? "call_indirect argument " : "call argument ") +
                                            std::to_string(i));
      }
      // The table index is operand 0 and not part of the argument list, so it needs a mark of its
      // own.
      if (indirect) return mark(ctx, operand_at(f, op, 0), "call_indirect index");
      return {};
    }
    case OpKind::BrIf:
      // The condition decides whether control leaves, so it is needed even if the target wants
      // none of the arguments.
      if (auto ok = mark(ctx, operand_at(f, op, 0), "br_if cond"); !ok) return ok;
      return analyze_branch_args(ctx, op.target(), f.args(op), stack);
    case OpKind::Block:
    case OpKind::Loop:
    case OpKind::If: break;  // the walk below
  }
  return {};
}

std::span<const ValueId> first(std::span<const ValueId> s, int32_t n) {
  // The count is clamped at both ends: for a span of 3, n = 5 gives all 3 entries and n = -1 gives
  // none.
  return s.first(std::min(s.size(), static_cast<size_t>(std::max(n, 0))));
}

// Reachable prefix of a region: ops [0, count) and whether the terminator is.
struct Reach {
  size_t count = 0;
  bool term = false;
};
Reach reach_of(const LowerCtx& ctx, const ssa::Region& g) {
  for (size_t i = 0; i < g.ops.size(); ++i) {
    // The op that does not fall through is itself reached and counts. With five ops where the one
    // at index 2 never falls through, the result is 3 ops and no terminator; what follows cannot
    // run and must not keep values alive.
    if (!ctx.falls_through(g.ops[i])) return {i + 1, false};
  }
  return {g.ops.size(), true};
}

// The walk over one op, or over the body (with the body's own terminator
// rules), with an explicit stack of frames.
class Walk {
 public:
  // The stack is copied, so the targets pushed and popped during the walk do not touch the
  // caller's stack.
  Walk(LowerCtx& ctx, const AnStack& stack) : ctx_(ctx), f_(ctx.func), stack_(stack) {}

  LowerStatus op(const ssa::Op& op) {
    if (!op.is_structured()) return analyze_plain_op(ctx_, op, stack_);
    if (auto ok = begin_op(op); !ok) return ok;
    return run();
  }

  LowerStatus body() {
    // The body gets no target, so its terminator must be handled through is_body and not through
    // the top of the stack.
    push_region(f_.body, std::nullopt, true);
    return run();
  }

 private:
  // A frame is either an op or a region. An op frame stays below the frames of its regions and is
  // stepped again each time one of them is finished.
  struct Frame {
    bool is_region = false;
    // Points into the region's op list, which must not change while the walk runs.
    const ssa::Op* op = nullptr;  // an op frame
    // How many times step_op has already run for this op, which tells it what to do next.
    int stage = 0;
    ssa::RegionId region;         // a region frame
    size_t next = 0;              // ops still to walk, backwards: [0, next)
    bool term = false;            // the terminator is still to do
    bool pushed = false;          // the region's target is on the stack
    bool is_body = false;
  };

  void push_region(ssa::RegionId r, std::optional<AnTarget> target, bool is_body = false) {
    const ssa::Region& g = f_.region(r);
    Reach reach = reach_of(ctx_, g);
    Frame fr;
    fr.is_region = true;
    fr.region = r;
    fr.next = reach.count;
    fr.term = reach.term;
    fr.is_body = is_body;
    if (target) {
      // The target must be in place before the region is walked, as its terminator is handled
      // first and looks it up.
      stack_.push_back(*target);
      fr.pushed = true;
    }
    frames_.push_back(fr);
  }

  AnTarget arm_target(const ssa::Op& op, const ssa::Region& arm, int32_t r) {
    auto outs = first(f_.outs(op), r);
    // Branching to an arm's label leaves the if, so a branch and a yield feed the same outputs. An
    // arm without a label gets -1.
    return AnTarget{arm.label ? arm.label->id : -1, r, outs, r, outs};
  }

  // The work of a structured op before its first region.
  LowerStatus begin_op(const ssa::Op& op) {
    Frame fr;
    fr.op = &op;
    frames_.push_back(fr);
    if (op.kind == OpKind::Loop) {
      // A sunk store is written once after the loop, from the loop output
      // holding the last stored value.
      if (auto sink = ctx_.loop_store_sink_plan.get(op.pos)) {
        // The mark is set before the loop body is walked, so the yield that feeds this value
        // already finds it needed in the same pass.
        if (auto ok = mark(ctx_, sink->value, "loop store sink value"); !ok) return ok;
        if (sink->addr) {
          if (auto ok = mark(ctx_, *sink->addr, "loop store sink address"); !ok) return ok;
        }
      }
    }
    if (op.kind == OpKind::If) {
      // The condition is needed even when no output is, because it picks which arm's effects
      // happen.
      if (auto ok = mark(ctx_, operand_at(f_, op, 0), "if cond"); !ok) return ok;
    }
    return {};
  }

  LowerStatus step_op(Frame& fr) {
    const ssa::Op& op = *fr.op;
    // The stage is read and advanced before anything is pushed, because push_region can move the
    // frames and leave fr dangling.
    const int stage = fr.stage++;
    if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
      const bool loop = op.kind == OpKind::Loop;
      const ssa::Region& body = f_.region(op.region[0]);
      const int32_t n = body.value_param_count, r = body.value_result_count;
      if (stage == 0) {
        auto outs = first(f_.outs(op), r);
        // A branch to a loop goes back to its start and so feeds the parameters, while falling off
        // the end feeds the outputs. A loop with two parameters and one result has branch arity 2
        // and result count 1; for a block both are the outputs.
        AnTarget t{body.label ? body.label->id : -1, loop ? n : r,
                   loop ? first(f_.view(body.param_values), n) : outs, r, outs};
        push_region(op.region[0], t);
        return {};
      }
      // The region is done by now, so its parameters carry the needs found inside and can be
      // passed on to the entry values.
      auto entry = f_.entry(op);
      auto pvs = f_.view(body.param_values);
      // In a loop that is branched to, the parameters from n on go with the mutable locals. With n
      // = 1, a needed pvs[1] keeps the variable of mutable_locals[0] instead of marking its entry
      // value. Other regions are entered only once, so each needed parameter simply marks its
      // entry value.
      const bool targeted = loop && body.label && ctx_.targeted_labels.count(body.label->id) > 0;
      if (targeted) {
        for (int32_t j = 0; j < n && static_cast<size_t>(j) < std::min(entry.size(), pvs.size()); ++j) {
          if (is_needed(ctx_, pvs[static_cast<size_t>(j)])) {
            if (auto ok = mark(ctx_, entry[static_cast<size_t>(j)], "loop entry argument"); !ok) return ok;
          }
        }
        keep_locals_where_needed(ctx_, from_index(pvs, static_cast<size_t>(std::max(n, 0))));
      } else if (auto ok = mark_where_needed(ctx_, pvs, entry, "region entry argument"); !ok) {
        return ok;
      }
      analyze_structural_out(ctx_, f_.outs(op), r);
      frames_.pop_back();
      return {};
    }
    // If
    const ssa::Region& then_arm = f_.region(op.region[0]);
    const ssa::Region& else_arm = f_.region(op.region[1]);
    // The then arm's result count is used for both arms.
    const int32_t r = then_arm.value_result_count;
    if (stage == 0) {
      push_region(op.region[0], arm_target(op, then_arm, r));
      return {};
    }
    if (stage == 1) {
      push_region(op.region[1], arm_target(op, else_arm, r));
      return {};
    }
    auto entry = f_.entry(op);
    // Both arms take the same entry values through parameters of their own, so an entry value is
    // needed as soon as either arm needs it.
    for (const ssa::Region* arm : {&then_arm, &else_arm}) {
      if (auto ok = mark_where_needed(ctx_, f_.view(arm->param_values), entry, "if entry argument"); !ok) {
        return ok;
      }
    }
    analyze_structural_out(ctx_, f_.outs(op), r);
    frames_.pop_back();
    return {};
  }

  LowerStatus terminator(const Frame& fr) {
    const ssa::Region& g = f_.region(fr.region);
    const ssa::Terminator& t = g.term;
    auto values = f_.view(t.values);
    switch (t.kind) {
      case ssa::TermKind::Yield:
      case ssa::TermKind::Return:
        // These values leave the function, so each is needed without asking anyone.
        if (fr.is_body || t.kind == ssa::TermKind::Return) {
          for (ValueId v : values) {
            if (auto ok = mark(ctx_, v, fr.is_body ? "function result" : "return value"); !ok) return ok;
          }
          return {};
        } else {
          // A region other than the body is pushed together with its target, and its terminator
          // runs before any nested region is entered, so the top of the stack is this region's own
          // target.
          const AnTarget& e = stack_.back();
          for (int32_t j = 0; j < e.result_count && static_cast<size_t>(j) < values.size(); ++j) {
            // Only positions whose output is needed count: if just outputs[1] is needed, values[1]
            // is marked and values[0] is not. Values past the result count are left alone.
            if (static_cast<size_t>(j) < e.outputs.size() && is_needed(ctx_, e.outputs[static_cast<size_t>(j)])) {
              if (auto ok = mark(ctx_, values[static_cast<size_t>(j)], "yield value"); !ok) return ok;
            }
          }
          return {};
        }
      case ssa::TermKind::Br:
        // With no target around the body, a branch that ends it leaves the function, and its
        // values are treated like results.
        if (fr.is_body) {
          for (ValueId v : values) {
            if (auto ok = mark(ctx_, v, "function-body br"); !ok) return ok;
          }
          return {};
        }
        return analyze_branch_args(ctx_, ssa::BranchTarget::to_label(t.label), values, stack_);
      case ssa::TermKind::BrTable:
        if (auto ok = mark(ctx_, t.index, "br_table index"); !ok) return ok;
        // All targets receive the same values, so a value is needed if at least one target needs
        // its position.
        for (const ssa::BranchTarget& target : f_.view(t.targets)) {
          if (auto ok = analyze_branch_args(ctx_, target, values, stack_); !ok) return ok;
        }
        return {};
      case ssa::TermKind::Unreachable: return {};
    }
    return {};
  }

  LowerStatus run() {
    while (!frames_.empty()) {
      // begin_op and step_op can push frames and so invalidate this reference; every path below
      // finishes with fr before such a push or leaves it alone afterwards.
      Frame& fr = frames_.back();
      if (!fr.is_region) {
        if (auto ok = step_op(fr); !ok) return ok;
        continue;
      }
      // The terminator comes first and the ops follow from last to first, so within a region uses
      // are seen before definitions and most needs settle in one pass.
      if (fr.term) {
        fr.term = false;
        if (auto ok = terminator(fr); !ok) return ok;
        continue;
      }
      if (fr.next == 0) {
        // Only regions that brought a target remove one, which keeps the two stacks in step; the
        // body brought none.
        if (fr.pushed) stack_.pop_back();
        frames_.pop_back();
        continue;
      }
      const ssa::Op& op = f_.region(fr.region).ops[--fr.next];
      if (op.is_structured()) {
        if (auto ok = begin_op(op); !ok) return ok;
      } else if (auto ok = analyze_plain_op(ctx_, op, stack_); !ok) {
        return ok;
      }
    }
    return {};
  }

  LowerCtx& ctx_;
  const ssa::Func& f_;
  AnStack stack_;
  std::vector<Frame> frames_;
};

}  // namespace

LowerStatus analyze_branch_args(LowerCtx& ctx, ssa::BranchTarget target, std::span<const ValueId> args,
                                const AnStack& stack) {
  // A branch to the function level acts as a return. Arguments beyond the number of function
  // results are ignored.
  if (target.is_func()) {
    const size_t n = std::min(args.size(), ctx.func.results.size());
    for (size_t i = 0; i < n; ++i) {
      if (auto ok = mark(ctx, args[i], "branch result"); !ok) return ok;
    }
    return {};
  }
  if (const AnTarget* e = stack.find(target.label.id)) {
    for (int32_t j = 0; j < e->arity && static_cast<size_t>(j) < args.size(); ++j) {
      // The target's values are the parameters for a loop and the outputs for a block or an if.
      // For a loop they may still be clear on this first look, which is the usual reason for
      // another pass.
      if (static_cast<size_t>(j) < e->values.size() && is_needed(ctx, e->values[static_cast<size_t>(j)])) {
        if (auto ok = mark(ctx, args[static_cast<size_t>(j)], "branch value argument"); !ok) return ok;
      }
    }
    return {};
  }
  // A label that is not on the stack does not enclose the branch, so there is no list to match the
  // arguments with.
  return lower_err("invalid SSA: label L" + std::to_string(target.label.id) +
                   " is not visible during liveness analysis in " + ctx.name);
}

void analyze_structural_out(LowerCtx& ctx, std::span<const ValueId> outs, int32_t value_results) {
  // Outputs after the value results go with the mutable locals in order: with two value results, a
  // needed outs[2] keeps the variable of mutable_locals[0].
  keep_locals_where_needed(ctx, from_index(outs, static_cast<size_t>(std::max(value_results, 0))));
}

LowerStatus analyze_op(LowerCtx& ctx, const ssa::Op& op, const AnStack& stack) {
  // The tables are installed here too, so that a single op can be analysed without analyze_needed.
  // This is one walk without repetition; a caller with loops has to repeat it.
  ctx.install_tables();
  return Walk(ctx, stack).op(op);
}

LowerStatus analyze_needed(LowerCtx& ctx) {
  // Each pass that asks for another has set at least one flag, and no flag is cleared here, so the
  // passes are bounded by values plus locals. With 100 values and 4 locals the limit is 112. The
  // cast comes first so that the sum cannot overflow 32 bits.
  const int64_t limit = static_cast<int64_t>(ctx.value_count) + ctx.local_count + 8;
  int64_t iterations = 0;
  ctx.install_tables();
  do {
    ctx.changed = false;
    // Notes count for one pass only: a flag that is already set when a pass reads it leads to no
    // stale decision.
    ctx.needed_read.reset(static_cast<size_t>(ctx.value_count));
    ctx.local_read.assign(static_cast<size_t>(ctx.local_count), false);
    // Initial values are looked at before the walk has marked much. If the body marks one later,
    // the note taken here forces another pass, which then keeps the local.
    for (const ssa::LocalInit& init : ctx.func.local_inits) {
      if (is_needed(ctx, init.value)) set_local_needed(ctx, init.local);
    }
    if (auto ok = Walk(ctx, {}).body(); !ok) return ok;
    if (++iterations > limit) return lower_err("lower: liveness analysis did not converge (" + ctx.name + ")");
  } while (ctx.changed);
  return {};
}

MemDataNeeds region_mem_data_needs(const ssa::Func& func, ssa::RegionId region) {
  MemDataNeeds needs;
  // Nested regions wait on an explicit list. The order does not matter, since both flags only go
  // from false to true.
  std::vector<ssa::RegionId> todo{region};
  while (!todo.empty()) {
    const ssa::Region& g = func.region(todo.back());
    todo.pop_back();
    for (const ssa::Op& op : g.ops) {
      switch (op.kind) {
        case OpKind::Load:
          // The kind is compared by its number, so this and the store test below depend on the
          // order of the enumerators.
          if (static_cast<int>(op.load_kind()) >= 14) needs.uses_mem_data = true;
          break;
        case OpKind::Store:
          if (static_cast<int>(op.store_kind()) == 9) needs.uses_mem_data = true;
          break;
        case OpKind::LoadLane:
        case OpKind::StoreLane: needs.uses_mem_data = true; break;
        // A callee may grow the memory, so a call counts the same as memory.grow.
        case OpKind::MemoryGrow:
        case OpKind::Call:
        case OpKind::CallIndirect: needs.may_change_memory = true; break;
        case OpKind::Block:
        case OpKind::Loop: todo.push_back(op.region[0]); break;
        case OpKind::If:
          todo.push_back(op.region[1]);
          todo.push_back(op.region[0]);
          break;
        default: break;
      }
    }
  }
  return needs;
}

int32_t mem_data_mode_of(MemDataNeeds needs) {
  // Mode 0 means the data is not used, even if the memory may change; 1 means it is used and stays
  // put; 2 means it is used and may have to be fetched again.
  if (!needs.uses_mem_data) return 0;
  return needs.may_change_memory ? 2 : 1;
}

LowerStatus prepare_lowering(LowerCtx& ctx) {
  // The label scan and the memory-data mode read only the structure, so
  // they may run while the values are still being checked.
  auto structure = [&ctx] {
    scan_labels_region(ctx, ctx.func.body, {});
    ctx.mem_data_mode = mem_data_mode_of(region_mem_data_needs(ctx.func, ctx.func.body));
  };
  // The analysis starts only after the body has passed validation; a validation error is returned
  // as it is.
  if (auto ok = validate_body(ctx, structure); !ok) return ok;
  return analyze_needed(ctx);
}

}  // namespace corvane::moon_backend
