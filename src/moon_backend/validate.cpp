/*
 * Checks an SSA function before lowering and reports its first fault as an error text, so that
 * later code can index values, types and labels without testing them again. A walk with an
 * explicit frame stack enters regions depth first, keeps the labels a branch may name on a label
 * stack, and sends plain ops, value lists and terminators to their own rules. Fast list compares
 * answer yes or no; the slower entry by entry loops run after a no and word the message. Value
 * lists that are one run of consecutive ids are noted in the context and sorted at the end. For a
 * large function the walk queues lists and plain ops for worker threads, and if anything fails the
 * whole check is repeated on one thread to find the first fault in walk order.
 */
#include "moon_backend/validate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "ssa/id_runs.h"
#include "support/parallel.h"

namespace corvane::moon_backend {

namespace {

using ssa::OpKind;
using ssa::SType;
using ssa::ValueId;

std::string num(int64_t v) { return std::to_string(v); }
std::string tn(SType t) { return std::string(ssa_type_name(t)); }

// Operands and outputs read defensively: a hand-made op with too few slots
// names the id -1, which the id check then reports.
ValueId operand_at(const ssa::Func& f, const ssa::Op& op, uint32_t i) {
  return i < op.operands.count ? f.operand(op, i) : ValueId(-1);
}
ValueId out_at(const ssa::Func& f, const ssa::Op& op) {
  return op.outs.count > 0 ? f.out(op) : ValueId(-1);
}

// The range is half open: with value_count 10 the ids 0 to 9 pass, while 10 and the placeholder -1
// fail.
bool id_in_range(const LowerCtx& ctx, ValueId v) { return v.id >= 0 && v.id < ctx.value_count; }

// The id check of one value with the context <label> " in " <fn>.
LowerStatus id_check(const LowerCtx& ctx, ValueId v, std::string_view pre, std::string_view suf = {}) {
  // The good case leaves before the context string is put together, so the allocations are paid
  // for by failing ids alone.
  if (id_in_range(ctx, v)) return {};
  return check_value_id(v, ctx.value_count, std::string(pre) + std::string(suf) + " in " + ctx.name);
}
LowerStatus type_check(const LowerCtx& ctx, ValueId v, SType t, std::string_view pre, std::string_view suf = {}) {
  // Indexes the type table with v.id unchecked, so id_check must have passed for v before this is
  // called. The text is again built after a mismatch, not before.
  if (ctx.func.values[static_cast<size_t>(v.id)] == t) return {};
  return check_value_type(ctx.name, ctx.func, v, t, std::string(pre) + std::string(suf));
}

bool value_good(const LowerCtx& ctx, ValueId v, SType t) {
  // The range test must come first: it is what keeps the table index on its right within bounds.
  return id_in_range(ctx, v) && ctx.func.values[static_cast<size_t>(v.id)] == t;
}

// Whether every value is in range and of its type, in one pass. Region and
// branch lists carry one entry per mutable local, and most of a list is
// stretches of consecutive ids (state passed on unchanged, fresh params and
// outputs): the ids of a stretch are found 16 at a time and its types are
// compared in one piece; the entries of any other 16 are checked one by one.
// Only a list with a fault takes the checks that name it. `run`, when given,
// tells whether the whole list is one run of consecutive ids (is_id_run); it
// is set only when the list is good.
bool all_good(const LowerCtx& ctx, std::span<const ValueId> values, std::span<const SType> types,
              bool* run = nullptr) {
  // Types are compared below with memcmp over m bytes for m entries, which holds just as long as a
  // type takes one byte. The types list must be at least as long as values; both paths into this
  // function compare the two lengths beforehand.
  static_assert(sizeof(SType) == 1);
  const size_t n = values.size();
  const auto V = static_cast<uint32_t>(ctx.value_count);
  const SType* value_types = ctx.func.values.data();
  // The id that the list would count up from if it were one run; entry i then has to be base + i.
  // An empty list has no first id, gets 0 here and counts as a run, which note_run discards by its
  // count.
  const uint32_t base = n > 0 ? static_cast<uint32_t>(values[0].id) : 0;
  bool whole = true;
  size_t i = 0;
  while (i + 16 <= n) {
    const auto first = static_cast<uint32_t>(values[i].id);
    // m is the length of the stretch of consecutive ids that starts at entry i, and 0 is taken to
    // mean that the next 16 ids do not follow on from first.
    const size_t m = ssa::run_prefix16(values.data() + i, n - i, first);
    if (m > 0) {
      // A negative id is at least 2^31 here, so never below V; a stretch
      // reaching past the table holds an id out of range.
      if (first >= V || V - first < m) return false;
      // The ids of the stretch are consecutive, so their types lie side by side in the table and
      // can be held against the wanted types in one compare.
      if (std::memcmp(value_types + first, types.data() + i, m) != 0) return false;
      // Being consecutive inside is not enough, the stretch must also continue the list. With base
      // 5, a stretch at i = 16 has to begin at id 21; one beginning at 40 is still good, but the
      // list is then two runs.
      whole = whole && first == base + static_cast<uint32_t>(i);
      i += m;
      continue;
    }
    whole = false;
    for (size_t j = i; j < i + 16; ++j) {
      if (!value_good(ctx, values[j], types[j])) return false;
    }
    i += 16;
  }
  // Handles the last entries, fewer than 16, and short lists as a whole. The run test goes on
  // here, so a list of three ids such as 7, 8, 9 is also recognised as a run.
  for (; i < n; ++i) {
    if (!value_good(ctx, values[i], types[i])) return false;
    whole = whole && static_cast<uint32_t>(values[i].id) == base + static_cast<uint32_t>(i);
  }
  // Written after the last entry has passed. On a false return the caller's flag keeps the value
  // it came with, so callers start it at false.
  if (run) *run = whole;
  return true;
}

// Records a good pool slice that is one run, for LowerCtx::is_run.
void note_run(LowerCtx& ctx, ssa::ValueSpan s, bool run) {
  // Stores first and count, not the ids, so an entry is about the pool slice. Entries arrive in
  // the order of the walk and have to be sorted before they are searched.
  if (run && s.count > 0) ctx.pool_runs.emplace_back(s.first, s.count);
}

// Puts the noted runs in the order LowerCtx::is_run searches.
void sort_runs(LowerCtx& ctx) { std::sort(ctx.pool_runs.begin(), ctx.pool_runs.end()); }

// Declared ahead of its body, because enter_region needs it here while the body uses
// DeferredChecks, which is defined further down.
bool list_good(const LowerCtx& ctx, std::span<const ValueId> values, std::span<const SType> types, bool* run,
               ssa::ValueSpan slice);

// One listed value of the common pattern: all id checks in order, then all
// type checks in order.
struct VCheck {
  ValueId v;
  std::string_view pre, suf;
  std::optional<SType> ty;  // none: id check only
};

// The first loop must finish before the second starts, because type_check indexes the type table
// with these ids. It also fixes which fault is reported: if the lhs has a wrong type and the rhs
// an id out of range, the rhs id is named.
LowerStatus run_checks(const LowerCtx& ctx, std::initializer_list<VCheck> checks) {
  for (const VCheck& c : checks) {
    if (auto ok = id_check(ctx, c.v, c.pre, c.suf); !ok) return ok;
  }
  for (const VCheck& c : checks) {
    if (!c.ty) continue;
    if (auto ok = type_check(ctx, c.v, *c.ty, c.pre, c.suf); !ok) return ok;
  }
  return {};
}

// The bound is exclusive, the message inclusive: lane 4 of 4 fails with "out of range 0..3".
LowerStatus lane_range(const LowerCtx& ctx, std::string_view m, int32_t lane, int32_t count) {
  if (lane >= 0 && lane < count) return {};
  return lower_err(std::string(m) + " lane " + num(lane) + " is out of range 0.." + num(count - 1) + " (in " +
                   ctx.name + ")");
}

std::string oor(const LowerCtx& ctx) { return " is out of range (in " + ctx.name + ")"; }

bool is_ref(SType t) { return t == SType::FuncRef || t == SType::ExternRef; }

// Indexed by the tag of the lane kind, so the order of the names must follow the order of the
// enum. Signed and unsigned reads have separate kinds for the 8 and 16 bit lanes.
std::string_view extract_lane_mnemonic(ssa::LaneKind k) {
  constexpr std::string_view t[] = {"i8x16.extract_lane_s", "i8x16.extract_lane_u", "i16x8.extract_lane_s",
                                    "i16x8.extract_lane_u", "i32x4.extract_lane",   "i64x2.extract_lane"};
  return t[ssa::clamp_tag(static_cast<int>(k), 6)];
}

// Expects what to end in "table=", as the index is appended straight after it. Table ops that
// carry an element type come through here, since that type is later demanded of their operands and
// has to be a reference type first.
LowerStatus table_head(const LowerCtx& ctx, std::string_view what, const ssa::Op& op) {
  if (op.table() >= 0 && is_ref(op.elem())) return {};
  return lower_err(std::string(what) + num(op.table()) + " type=" + tn(op.elem()) + " is invalid (in " + ctx.name +
                   ")");
}

// Steps 4 to 7 of a call: counts, then each argument, then each result.
LowerStatus check_call_lists(const LowerCtx& ctx, std::string_view w, std::span<const SType> pts,
                             std::span<const SType> rts, std::span<const ValueId> args, std::span<const ValueId> outs) {
  const std::string& fn = ctx.name;
  // Both counts are settled before the loops, which index pts and rts by the position of the
  // argument or result.
  if (args.size() != pts.size()) {
    return lower_err(std::string(w) + ": " + num(static_cast<int64_t>(args.size())) + " argument(s), expected " +
                     num(static_cast<int64_t>(pts.size())) + " (" + func_shape(fn, ctx.func) + ")");
  }
  if (outs.size() != rts.size()) {
    return lower_err(std::string(w) + ": " + num(static_cast<int64_t>(outs.size())) + " result(s), expected " +
                     num(static_cast<int64_t>(rts.size())) + " (" + func_shape(fn, ctx.func) + ")");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto ok = id_check(ctx, args[i], w, " argument"); !ok) return ok;
    // Compared in place first, so the text with the argument's position is built for a mismatch
    // alone. The id check above makes the table index valid.
    if (ctx.func.values[static_cast<size_t>(args[i].id)] != pts[i]) {
      return check_value_type(fn, ctx.func, args[i], pts[i], std::string(w) + " argument " + num(static_cast<int64_t>(i)));
    }
  }
  for (size_t i = 0; i < outs.size(); ++i) {
    if (auto ok = id_check(ctx, outs[i], w, " result"); !ok) return ok;
    if (ctx.func.values[static_cast<size_t>(outs[i].id)] != rts[i]) {
      return check_value_type(fn, ctx.func, outs[i], rts[i], std::string(w) + " result " + num(static_cast<int64_t>(i)));
    }
  }
  return {};
}

// Every op kind but Block, Loop and If (the walk handles those).
LowerStatus validate_plain_op(const LowerCtx& ctx, const ssa::Op& op, const LabelStack& stack) {
  // Each case returns the first violation it meets. The order of checks inside a case therefore
  // decides which message appears, and changing it changes the reported error. The stack is read
  // by BrIf and by no other kind, which is what lets the workers call this with an empty one.
  const ssa::Func& f = ctx.func;
  auto in = [&](uint32_t i) { return operand_at(f, op, i); };
  const ValueId out = out_at(f, op);
  const std::string& fn = ctx.name;
  switch (op.kind) {
    case OpKind::Const: {
      if (auto ok = id_check(ctx, out, "const output"); !ok) return ok;
      // The output must have the type of the literal itself. Its id is checked above, before it is
      // used to index the types.
      SType have = f.values[static_cast<size_t>(out.id)], want = op.lit().type();
      if (have != want) {
        return lower_err("const output v_" + num(out.id) + " has type " + tn(have) + ", expected " + tn(want) +
                         " (in " + fn + ")");
      }
      return {};
    }
    case OpKind::Bin: {
      BinTypes t = bin_operand_types(op.bin_op());
      return run_checks(ctx, {{in(0), "bin lhs", {}, t.lhs}, {in(1), "bin rhs", {}, t.rhs}, {out, "bin result", {}, t.result}});
    }
    case OpKind::Un: {
      UnTypes t = un_operand_types(op.un_op());
      return run_checks(ctx, {{in(0), "un input", {}, t.input}, {out, "un result", {}, t.result}});
    }
    case OpKind::Cmp: {
      BinTypes t = cmp_operand_types(op.cmp_op());
      return run_checks(ctx, {{in(0), "cmp lhs", {}, t.lhs}, {in(1), "cmp rhs", {}, t.rhs}, {out, "cmp result", {}, t.result}});
    }
    case OpKind::LocalGet:
    case OpKind::LocalSet:
    case OpKind::LocalTee: {
      const int32_t local = op.local();
      if (auto ok = check_local_index(fn, local, ctx.local_count); !ok) return ok;
      std::string_view text = op.kind == OpKind::LocalGet ? "local.get" : op.kind == OpKind::LocalSet ? "local.set" : "local.tee";
      const auto slot = static_cast<size_t>(local);
      // The flag is a quick yes. A slot past the end of the flags, or one that is not set, goes to
      // require_mutable_local, which asks the function and either accepts the local or words the
      // error.
      if (slot >= ctx.mutable_local_flags.size() || !ctx.mutable_local_flags[slot]) {
        if (auto ok = require_mutable_local(fn, text, local, f); !ok) return ok;
      }
      SType lt = local_type_at(f, ctx.param_count, local);
      if (op.kind == OpKind::LocalGet) return run_checks(ctx, {{out, "local.get result", {}, lt}});
      if (op.kind == OpKind::LocalSet) return run_checks(ctx, {{in(0), "local.set value", {}, lt}});
      return run_checks(ctx, {{in(0), "local.tee value", {}, lt}, {out, "local.tee result", {}, lt}});
    }
    case OpKind::Select: {
      // The then value sets the type for the else value and the result, so it has no type check of
      // its own. All four ids must be checked before its type is read below; run_checks does not
      // fit, as the wanted type is not known until then.
      const ValueId a = in(1);
      for (auto [v, label] : {std::pair{in(0), "select condition"}, std::pair{a, "select then value"},
                              std::pair{in(2), "select else value"}, std::pair{out, "select result"}}) {
        if (auto ok = id_check(ctx, v, label); !ok) return ok;
      }
      SType s = f.values[static_cast<size_t>(a.id)];
      if (auto ok = type_check(ctx, in(0), SType::I32, "select condition"); !ok) return ok;
      if (auto ok = type_check(ctx, in(2), s, "select else value"); !ok) return ok;
      return type_check(ctx, out, s, "select result");
    }
    // A dropped value may have any type, so the id is all there is to check.
    case OpKind::Drop: return id_check(ctx, in(0), "drop value");
    case OpKind::GlobalGet:
      // The index is checked before the operand, so a bad global is reported ahead of a bad value.
      // The type held against the value is the one the op itself carries.
      if (auto ok = validate_global_op(ctx, "global.get result", op.global(), op.ty()); !ok) return ok;
      return run_checks(ctx, {{out, "global.get result", {}, op.ty()}});
    case OpKind::GlobalSet:
      if (auto ok = validate_global_op(ctx, "global.set value", op.global(), op.ty()); !ok) return ok;
      return run_checks(ctx, {{in(0), "global.set value", {}, op.ty()}});

    case OpKind::ExtractLane: {
      LaneShape s = v128_lane_shape(op.lane_kind());
      std::string_view m = extract_lane_mnemonic(op.lane_kind());
      // Operands first, then the lane. The scalar type comes from v128_lane_shape, which is i32
      // for lanes narrower than 32 bits too.
      if (auto ok = run_checks(ctx, {{in(0), m, " input", SType::V128}, {out, m, " output", s.scalar}}); !ok) return ok;
      return lane_range(ctx, m, op.lane(), s.lanes);
    }
    case OpKind::ReplaceLane: {
      LaneShape s = v128_lane_shape(op.lane_kind());
      std::string m = std::string(ssa::shape_text(op.lane_kind())) + ".replace_lane";
      if (auto ok = run_checks(ctx, {{in(0), m, " vector", SType::V128}, {in(1), m, " scalar", s.scalar},
                                     {out, m, " output", SType::V128}});
          !ok) {
        return ok;
      }
      return lane_range(ctx, m, op.lane(), s.lanes);
    }
    case OpKind::Splat: {
      LaneShape s = v128_lane_shape(op.lane_kind());
      std::string m = std::string(ssa::shape_text(op.lane_kind())) + ".splat";
      return run_checks(ctx, {{in(0), m, " scalar", s.scalar}, {out, m, " output", SType::V128}});
    }
    case OpKind::Bitmask:
    case OpKind::AllTrue: {
      std::string m = std::string(ssa::shape_text(op.lane_kind())) + (op.kind == OpKind::Bitmask ? ".bitmask" : ".all_true");
      return run_checks(ctx, {{in(0), m, " input", SType::V128}, {out, m, " output", SType::I32}});
    }
    case OpKind::AnyTrue:
      return run_checks(ctx, {{in(0), "v128.any_true input", {}, SType::V128}, {out, "v128.any_true output", {}, SType::I32}});
    case OpKind::Bitselect:
      return run_checks(ctx, {{in(0), "v128.bitselect a", {}, SType::V128},
                              {in(1), "v128.bitselect b", {}, SType::V128},
                              {in(2), "v128.bitselect mask", {}, SType::V128},
                              {out, "v128.bitselect output", {}, SType::V128}});
    case OpKind::Shuffle: {
      if (auto ok = run_checks(ctx, {{in(0), "i8x16.shuffle a", {}, SType::V128},
                                     {in(1), "i8x16.shuffle b", {}, SType::V128},
                                     {out, "i8x16.shuffle output", {}, SType::V128}});
          !ok) {
        return ok;
      }
      // A shuffle picks each of 16 result bytes from the 32 bytes of both inputs: 0 to 15 name
      // bytes of a, 16 to 31 bytes of b. Both the length of the list and the range of its entries
      // are checked for that reason.
      auto lanes = f.lanes(op);
      if (lanes.size() != 16) {
        return lower_err("i8x16.shuffle requires exactly 16 lanes, got " + num(static_cast<int64_t>(lanes.size())) +
                         " (in " + fn + ")");
      }
      for (int32_t l : lanes) {
        if (l < 0 || l > 31) return lower_err("i8x16.shuffle lane " + num(l) + " is out of range 0..31 (in " + fn + ")");
      }
      return {};
    }
    case OpKind::V128Shift: {
      std::string m = ssa::mnemonic(op.shift_shape(), op.shift_op());
      // Operand 0 is the shift count and operand 1 the vector, the reverse of the WebAssembly
      // stack order. Code that builds or reads this op has to keep to that.
      return run_checks(ctx, {{in(0), m, " shift", SType::I32}, {in(1), m, " vector", SType::V128},
                              {out, m, " output", SType::V128}});
    }
    case OpKind::V128Cmp:
    case OpKind::V128Narrow:
    case OpKind::V128ExtMul:
    case OpKind::V128Dot:
    case OpKind::F32x4Bin:
    case OpKind::F64x2Bin:
    case OpKind::F32x4Cmp:
    case OpKind::F64x2Cmp: {
      // These kinds share one shape, two vectors in and one out, and differ just in the name used
      // in messages. A kind added to the outer case list needs its own line in the inner switch,
      // or it is reported under the name of the default.
      std::string_view m;
      switch (op.kind) {
        case OpKind::V128Cmp: m = ssa::name(op.v128_cmp_kind()); break;
        case OpKind::V128Narrow: m = ssa::name(op.narrow_kind()); break;
        case OpKind::V128ExtMul: m = ssa::name(op.extmul_kind()); break;
        case OpKind::V128Dot: m = "i32x4.dot_i16x8_s"; break;
        case OpKind::F32x4Bin: m = ssa::mnemonic(op.f32_bin_op()); break;
        case OpKind::F64x2Bin: m = ssa::mnemonic(op.f64_bin_op()); break;
        case OpKind::F32x4Cmp: m = ssa::f32x4_mnemonic(op.float_cmp_op()); break;
        default: m = ssa::f64x2_mnemonic(op.float_cmp_op()); break;
      }
      return run_checks(ctx, {{in(0), m, " a", SType::V128}, {in(1), m, " b", SType::V128}, {out, m, " output", SType::V128}});
    }
    case OpKind::V128Extend:
    case OpKind::V128ExtAddPairwise:
    case OpKind::V128Convert:
    case OpKind::F32x4Un:
    case OpKind::F64x2Un: {
      // As above for ops with one vector in and one out: the inner switch chooses the name and
      // nothing else.
      std::string_view m;
      switch (op.kind) {
        case OpKind::V128Extend: m = ssa::name(op.extend_kind()); break;
        case OpKind::V128ExtAddPairwise: m = ssa::name(op.extadd_kind()); break;
        case OpKind::V128Convert: m = ssa::name(op.convert_kind()); break;
        case OpKind::F32x4Un: m = ssa::mnemonic(op.f32_un_op()); break;
        default: m = ssa::mnemonic(op.f64_un_op()); break;
      }
      return run_checks(ctx, {{in(0), m, " input", SType::V128}, {out, m, " output", SType::V128}});
    }
    case OpKind::F32x4Splat:
    case OpKind::F64x2Splat: {
      bool f64 = op.kind == OpKind::F64x2Splat;
      std::string_view m = f64 ? "f64x2.splat" : "f32x4.splat";
      return run_checks(ctx, {{in(0), m, " scalar", f64 ? SType::F64 : SType::F32}, {out, m, " output", SType::V128}});
    }
    case OpKind::F32x4ExtractLane:
    case OpKind::F64x2ExtractLane: {
      bool f64 = op.kind == OpKind::F64x2ExtractLane;
      std::string_view m = f64 ? "f64x2.extract_lane" : "f32x4.extract_lane";
      if (auto ok = run_checks(ctx, {{in(0), m, " input", SType::V128}, {out, m, " output", f64 ? SType::F64 : SType::F32}});
          !ok) {
        return ok;
      }
      return lane_range(ctx, m, op.lane(), f64 ? 2 : 4);
    }
    case OpKind::F32x4ReplaceLane:
    case OpKind::F64x2ReplaceLane: {
      bool f64 = op.kind == OpKind::F64x2ReplaceLane;
      std::string_view m = f64 ? "f64x2.replace_lane" : "f32x4.replace_lane";
      if (auto ok = run_checks(ctx, {{in(0), m, " vector", SType::V128}, {in(1), m, " scalar", f64 ? SType::F64 : SType::F32},
                                     {out, m, " output", SType::V128}});
          !ok) {
        return ok;
      }
      return lane_range(ctx, m, op.lane(), f64 ? 2 : 4);
    }

    case OpKind::Load: {
      std::string_view m = ssa::mnemonic(op.load_kind());
      return run_checks(ctx, {{in(0), m, " address", SType::I32}, {out, m, " output", ssa::result_type(op.load_kind())}});
    }
    case OpKind::Store: {
      std::string_view m = ssa::mnemonic(op.store_kind());
      // A store has no output to check, so out, which is id -1 for an op without outputs, must not
      // be listed here.
      return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " value", ssa::value_type(op.store_kind())}});
    }
    case OpKind::LoadLane: {
      std::string_view m = ssa::load_mnemonic(op.lane_mem_kind());
      if (auto ok = run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " vector", SType::V128},
                                     {out, m, " output", SType::V128}});
          !ok) {
        return ok;
      }
      // The lane count follows from the width of the memory access, not from a lane kind as in the
      // extract and replace ops.
      return lane_range(ctx, m, op.lane(), ssa::lane_count(op.lane_mem_kind()));
    }
    case OpKind::StoreLane: {
      std::string_view m = ssa::store_mnemonic(op.lane_mem_kind());
      if (auto ok = run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " value", SType::V128}}); !ok) return ok;
      return lane_range(ctx, m, op.lane(), ssa::lane_count(op.lane_mem_kind()));
    }
    case OpKind::AtomicLoad:
    case OpKind::AtomicStore:
    case OpKind::AtomicRmw:
    case OpKind::AtomicCmpxchg: {
      ssa::AtomicShape shape = op.atomic_shape();
      // One type covers the loaded or stored value, the operand of a read-modify-write, both
      // values of a compare-exchange and the result; the address stays i32.
      SType t = ssa::value_type(shape);
      std::string m = op.kind == OpKind::AtomicLoad    ? ssa::load_mnemonic(shape)
                      : op.kind == OpKind::AtomicStore ? ssa::store_mnemonic(shape)
                      : op.kind == OpKind::AtomicRmw   ? ssa::rmw_mnemonic(shape, op.rmw_op())
                                                       : ssa::cmpxchg_mnemonic(shape);
      // The alignment is looked at before the operands, so it is the fault reported when both are
      // wrong.
      if (auto ok = check_lower_atomic_align(fn, m, ssa::align_exp(shape), op.memarg()); !ok) return ok;
      switch (op.kind) {
        case OpKind::AtomicLoad: return run_checks(ctx, {{in(0), m, " address", SType::I32}, {out, m, " output", t}});
        case OpKind::AtomicStore: return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " value", t}});
        case OpKind::AtomicRmw:
          return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " value", t}, {out, m, " output", t}});
        default:
          return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " expected", t},
                                  {in(2), m, " replacement", t}, {out, m, " output", t}});
      }
    }
    case OpKind::AtomicWait: {
      bool w64 = op.is64();
      std::string_view m = w64 ? "memory.atomic.wait64" : "memory.atomic.wait32";
      // Alignments are exponents of two: 2 stands for 4 bytes and 3 for 8 bytes. The timeout below
      // is i64 for both widths, the expected value follows the width, and the result is i32.
      if (auto ok = check_lower_atomic_align(fn, m, w64 ? 3 : 2, op.memarg()); !ok) return ok;
      return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " expected", w64 ? SType::I64 : SType::I32},
                              {in(2), m, " timeout", SType::I64}, {out, m, " output", SType::I32}});
    }
    case OpKind::AtomicNotify: {
      std::string_view m = "memory.atomic.notify";
      if (auto ok = check_lower_atomic_align(fn, m, 2, op.memarg()); !ok) return ok;
      return run_checks(ctx, {{in(0), m, " address", SType::I32}, {in(1), m, " count", SType::I32},
                              {out, m, " output", SType::I32}});
    }
    case OpKind::AtomicFence: return {};

    case OpKind::MemorySize:
      // Memory 0 is the one memory index accepted, here and in the other memory ops below.
      if (op.mem() != 0) return lower_err("memory.size memory index " + num(op.mem()) + oor(ctx));
      return run_checks(ctx, {{out, "memory.size output", {}, SType::I32}});
    case OpKind::MemoryGrow:
      if (op.mem() != 0) return lower_err("memory.grow memory index " + num(op.mem()) + oor(ctx));
      return run_checks(ctx, {{in(0), "memory.grow delta", {}, SType::I32}, {out, "memory.grow output", {}, SType::I32}});
    case OpKind::MemoryInit:
      if (op.data() < 0) return lower_err("memory.init data index " + num(op.data()) + oor(ctx));
      if (op.mem() != 0) return lower_err("memory.init memory index " + num(op.mem()) + oor(ctx));
      return run_checks(ctx, {{in(0), "memory.init dst", {}, SType::I32}, {in(1), "memory.init src", {}, SType::I32},
                              {in(2), "memory.init len", {}, SType::I32}});
    case OpKind::DataDrop:
      if (op.data() < 0) return lower_err("data.drop data index " + num(op.data()) + oor(ctx));
      return {};
    case OpKind::MemoryCopy:
      if (op.dst_mem() != 0 || op.src_mem() != 0) {
        return lower_err("memory.copy index dst=" + num(op.dst_mem()) + " src=" + num(op.src_mem()) + oor(ctx));
      }
      return run_checks(ctx, {{in(0), "memory.copy dst", {}, SType::I32}, {in(1), "memory.copy src", {}, SType::I32},
                              {in(2), "memory.copy len", {}, SType::I32}});
    case OpKind::MemoryFill:
      if (op.mem() != 0) return lower_err("memory.fill memory index " + num(op.mem()) + oor(ctx));
      return run_checks(ctx, {{in(0), "memory.fill dst", {}, SType::I32}, {in(1), "memory.fill val", {}, SType::I32},
                              {in(2), "memory.fill len", {}, SType::I32}});
    case OpKind::RefIsNull: {
      // The input may be funcref or externref, two types where a VCheck can hold one, so the steps
      // are written out. The id must be good before its type is read.
      if (auto ok = id_check(ctx, in(0), "ref.is_null input"); !ok) return ok;
      SType t = f.values[static_cast<size_t>(in(0).id)];
      if (!is_ref(t)) {
        return lower_err("ref.is_null input has type " + tn(t) + ", expected funcref/externref (in " + fn + ")");
      }
      if (auto ok = id_check(ctx, out, "ref.is_null output"); !ok) return ok;
      return type_check(ctx, out, SType::I32, "ref.is_null output");
    }
    case OpKind::RefFunc:
      if (op.func() < 0) return lower_err("ref.func index " + num(op.func()) + oor(ctx));
      return run_checks(ctx, {{out, "ref.func output", {}, SType::FuncRef}});
    case OpKind::TableGet:
      if (auto ok = table_head(ctx, "table.get table=", op); !ok) return ok;
      return run_checks(ctx, {{in(0), "table.get index", {}, SType::I32}, {out, "table.get output", {}, op.elem()}});
    case OpKind::TableSet:
      if (auto ok = table_head(ctx, "table.set table=", op); !ok) return ok;
      return run_checks(ctx, {{in(0), "table.set index", {}, SType::I32}, {in(1), "table.set value", {}, op.elem()}});
    case OpKind::TableSize:
      if (op.table() < 0) return lower_err("table.size table=" + num(op.table()) + oor(ctx));
      return run_checks(ctx, {{out, "table.size output", {}, SType::I32}});
    case OpKind::TableGrow:
      if (auto ok = table_head(ctx, "table.grow table=", op); !ok) return ok;
      // The initial element is operand 0 and the delta operand 1, so the i32 is in second place
      // here, unlike in table.get and table.set, where the index comes first.
      return run_checks(ctx, {{in(0), "table.grow init", {}, op.elem()}, {in(1), "table.grow delta", {}, SType::I32},
                              {out, "table.grow output", {}, SType::I32}});
    case OpKind::TableFill:
      if (auto ok = table_head(ctx, "table.fill table=", op); !ok) return ok;
      return run_checks(ctx, {{in(0), "table.fill dst", {}, SType::I32}, {in(1), "table.fill val", {}, op.elem()},
                              {in(2), "table.fill len", {}, SType::I32}});
    case OpKind::TableCopy:
      if (op.dst_table() < 0 || op.src_table() < 0) {
        return lower_err("table.copy dst=" + num(op.dst_table()) + " src=" + num(op.src_table()) + oor(ctx));
      }
      return run_checks(ctx, {{in(0), "table.copy dst", {}, SType::I32}, {in(1), "table.copy src", {}, SType::I32},
                              {in(2), "table.copy len", {}, SType::I32}});
    case OpKind::TableInit:
      if (op.elem_segment() < 0 || op.table() < 0) {
        return lower_err("table.init elem=" + num(op.elem_segment()) + " table=" + num(op.table()) + oor(ctx));
      }
      return run_checks(ctx, {{in(0), "table.init dst", {}, SType::I32}, {in(1), "table.init src", {}, SType::I32},
                              {in(2), "table.init len", {}, SType::I32}});
    case OpKind::ElemDrop:
      if (op.elem_segment() < 0) return lower_err("elem.drop elem=" + num(op.elem_segment()) + oor(ctx));
      return {};

    case OpKind::Call:
      return validate_call_op(ctx, op.func(), op.sig(), op.slot(), f.param_types(op), f.result_types(op), f.args(op),
                              f.outs(op));
    case OpKind::CallIndirect:
      // Operand 0 is the index into the table. It is passed apart from the arguments, which are
      // matched against the parameter types.
      return validate_call_indirect_op(ctx, op.table(), op.type_index(), op.sig(), f.param_types(op),
                                       f.result_types(op), in(0), f.args(op), f.outs(op));
    case OpKind::BrIf: {
      if (auto ok = id_check(ctx, in(0), "br_if cond"); !ok) return ok;
      if (auto ok = type_check(ctx, in(0), SType::I32, "br_if cond"); !ok) return ok;
      // The condition is checked before the label, and the label before the arguments, as the
      // wanted argument types are not known until the target is found.
      auto types = resolve_target(ctx, stack, op.target(), "br_if");
      if (!types) return std::move(types).take_err();
      return check_arg_types(ctx, f.args(op), *types, "br_if");
    }
    case OpKind::Block:
    case OpKind::Loop:
    // Structured ops count as passed here; walk checks their entry values, regions and outputs. A
    // new op kind with no case would also reach the final return and pass.
    case OpKind::If: break;  // the region walk
  }
  return {};
}

LowerStatus terminator_rules(const LowerCtx& ctx, const ssa::Region& region, const LabelStack& stack) {
  const ssa::Func& f = ctx.func;
  const ssa::Terminator& t = region.term;
  switch (t.kind) {
    // The results of a region hold its value results followed by one entry per mutable local, so a
    // yield has to hand over the state of the locals along with its values.
    case ssa::TermKind::Yield: return check_arg_types(ctx, f.view(t.values), f.view(region.results), "yield");
    case ssa::TermKind::Br: {
      auto types = resolve_target(ctx, stack, ssa::BranchTarget::to_label(t.label), "br");
      if (!types) return std::move(types).take_err();
      return check_arg_types(ctx, f.view(t.values), *types, "br");
    }
    case ssa::TermKind::BrTable: {
      if (auto ok = id_check(ctx, t.index, "br_table index"); !ok) return ok;
      if (auto ok = type_check(ctx, t.index, SType::I32, "br_table index"); !ok) return ok;
      auto targets = f.view(t.targets);
      if (targets.empty()) return lower_err("br_table requires at least one target (in " + ctx.name + ")");
      auto first = resolve_target(ctx, stack, targets[0], "br_table");
      if (!first) return std::move(first).take_err();
      // All targets share one list of arguments. Since each further target must have the same
      // types as the first, checking the arguments once against the first covers the others too.
      for (size_t j = 1; j < targets.size(); ++j) {
        auto tj = resolve_target(ctx, stack, targets[j], "br_table");
        if (!tj) return std::move(tj).take_err();
        if (!moon_backend::type_lists_equal(*tj, *first)) {
          return lower_err("br_table target types " + ssa_types_str(*tj) + " != " + ssa_types_str(*first) + " (in " +
                           ctx.name + ")");
        }
      }
      return check_arg_types(ctx, f.view(t.values), *first, "br_table");
    }
    case ssa::TermKind::Return: return check_arg_types(ctx, f.view(t.values), f.results, "return");
    // Control does not get past this terminator, so it passes no values that could be checked.
    case ssa::TermKind::Unreachable: return {};
  }
  return {};
}

// Steps before the ops of a region: its shape, its param values and its own
// label entry (pushed onto stack when it has one).
LowerStatus enter_region(LowerCtx& ctx, const ssa::Region& region, ssa::RegionKind kind, LabelStack& stack,
                         bool allow_relabel, bool& pushed) {
  const ssa::Func& f = ctx.func;
  const std::string& fn = ctx.name;
  // Regions other than the body carry the mutable locals as extra params and results after their
  // value ones. With 2 value params and 3 mutable locals a region has 5 params: 0 and 1 are
  // values, 2 to 4 the state in the order of mutable_local_types.
  const auto M = static_cast<int64_t>(ctx.mutable_local_types.size());
  auto params = f.view(region.params);
  auto results = f.view(region.results);
  const int64_t P = region.value_param_count, R = region.value_result_count;
  const auto np = static_cast<int64_t>(params.size()), nr = static_cast<int64_t>(results.size());
  pushed = false;
  if (kind != ssa::RegionKind::Body) {
    // P is put within 0..np before it serves as an offset. Together with the next check it
    // guarantees that the M entries from P on lie inside params, which the compares below depend
    // on; R is treated in the same way.
    if (P < 0 || P > np) {
      return lower_err("invalid value_param_count " + num(P) + " (" + region_shape(f, region) + ") in " + fn);
    }
    if (P + M != np) {
      return lower_err("region params arity " + num(np) + " != value_param_count " + num(P) + " + mutable_locals " +
                       num(M) + " (" + region_shape(f, region) + ") in " + fn);
    }
    if (R < 0 || R > nr) {
      return lower_err("invalid value_result_count " + num(R) + " (" + region_shape(f, region) + ") in " + fn);
    }
    if (R + M != nr) {
      return lower_err("region results arity " + num(nr) + " != value_result_count " + num(R) + " + mutable_locals " +
                       num(M) + " (" + region_shape(f, region) + ") in " + fn);
    }
    // One compare of each state slice first; the walk below names a fault.
    const SType* state = ctx.mutable_local_types.data();
    // With no mutable locals memcmp is not called at all, so the data pointers of empty lists do
    // not reach it.
    const bool state_good = M == 0 || (std::memcmp(params.data() + P, state, static_cast<size_t>(M)) == 0 &&
                                       std::memcmp(results.data() + R, state, static_cast<size_t>(M)) == 0);
    // The condition on state_good makes this loop do nothing for a good region. For a bad one it
    // finds the first local whose param or result type is off, the param being looked at before
    // the result.
    for (int64_t i = 0; i < M && !state_good; ++i) {
      SType want = ctx.mutable_local_types[static_cast<size_t>(i)];
      SType p = params[static_cast<size_t>(P + i)];
      if (p != want) {
        return lower_err("region state param " + num(i) + " type " + tn(p) + " != mutable local type " + tn(want) +
                         " in " + fn);
      }
      SType r = results[static_cast<size_t>(R + i)];
      if (r != want) {
        return lower_err("region state result " + num(i) + " type " + tn(r) + " != mutable local type " + tn(want) +
                         " in " + fn);
      }
    }
  } else if (results.size() != f.results.size() || nr != R) {
    // The body carries no state in its results: they are as many as the function's results and
    // count entirely as value results. Its params are not measured against the mutable locals, but
    // their values are still checked below.
    return lower_err("invalid function-body region results (" + region_shape(f, region) + ") in " + fn);
  }
  auto pvs = f.view(region.param_values);
  if (pvs.size() != params.size()) {
    return lower_err("region param_values length " + num(static_cast<int64_t>(pvs.size())) + " != params " + num(np) +
                     " (" + region_shape(f, region) + ") in " + fn);
  }
  bool run = false;
  // While checks are deferred this answers true at once and leaves run false, so nothing is noted
  // here; the worker that does the check records the run.
  const bool params_good = list_good(ctx, pvs, params, &run, region.param_values);
  if (params_good) note_run(ctx, region.param_values, run);
  for (size_t i = 0; i < pvs.size() && !params_good; ++i) {
    if (auto ok = id_check(ctx, pvs[i], "region param"); !ok) return ok;
    if (auto ok = type_check(ctx, pvs[i], params[i], "region param"); !ok) return ok;
  }
  // The label is registered after the region's shape has passed and before its ops are walked, so
  // the ops and the terminator can branch to it. A label on the body is neither registered nor
  // pushed.
  if (kind != ssa::RegionKind::Body && region.label) {
    if (auto ok = register_label(ctx, *region.label, allow_relabel); !ok) return ok;
    // The stack kind is the region kind's tag less one. resolve_target reads 1 as a loop, so the
    // code relies on the Loop tag being 2; reordering that enum would give loop branches the wrong
    // types. The two lists are views into the function's pools and are not copied.
    stack.push_back({region.label->id, static_cast<int32_t>(kind) - 1, params, results});
    pushed = true;
  }
  return {};
}

}  // namespace

// Labels are unique in the whole function, not just along one chain of nesting: the map keeps a
// label after its region is left. allow_relabel is for an else arm that repeats the label of its
// then arm.
LowerStatus register_label(LowerCtx& ctx, ssa::Label label, bool allow_relabel) {
  auto [it, fresh] = ctx.seen_labels.emplace(label.id, true);
  (void)it;
  if (fresh || allow_relabel) return {};
  return lower_err("duplicate label L" + num(label.id) + " in " + ctx.name);
}

LowerStatus register_struct_pos(LowerCtx& ctx, int32_t pos) {
  // emplace leaves an existing entry alone and returns false, which is how a second op with the
  // same position is noticed.
  if (ctx.struct_positions.emplace(pos, true).second) return {};
  return lower_err("duplicate structural op pos " + num(pos) + " in " + ctx.name +
                   " (result slot names would collide)");
}

LowerResult<std::span<const SType>> resolve_target(const LowerCtx& ctx, const LabelStack& stack,
                                                    ssa::BranchTarget target, std::string_view what) {
  if (target.is_func()) return std::span<const SType>(ctx.func_target_types);
  // A branch to a loop goes back to its start and has to supply the loop's params; a branch to a
  // block or an if arm leaves it and supplies the results. Both lists include the state of the
  // mutable locals.
  if (const TargetInfo* e = stack.find(target.label.id)) return e->kind == 1 ? e->params : e->results;
  return lower_err(std::string(what) + ": label L" + num(target.label.id) +
                   " is not visible (self or outer regions only) in " + ctx.name);
}

namespace {

LowerStatus check_list(const LowerCtx& ctx, std::span<const ValueId> values, std::span<const SType> types,
                       std::string_view what, std::string_view noun, std::string_view part, bool* run = nullptr,
                       ssa::ValueSpan slice = {}) {
  // The count is compared at once even while checks are deferred, because the compares that follow
  // walk both lists with one index.
  if (values.size() != types.size()) {
    return lower_err(std::string(what) + ": " + num(static_cast<int64_t>(values.size())) + " " + std::string(noun) +
                     ", expected " + num(static_cast<int64_t>(types.size())) + " (" + func_shape(ctx.name, ctx.func) +
                     ")");
  }
  // With deferral on, yes means the list has been queued, not that it is good. On a real no, the
  // loop below repeats the checks one by one to word the first fault.
  if (list_good(ctx, values, types, run, slice)) return {};
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto ok = id_check(ctx, values[i], what, part); !ok) return ok;
    if (auto ok = type_check(ctx, values[i], types[i], what, part); !ok) return ok;
  }
  return {};
}

// The outputs of a block, loop or if, noted for LowerCtx::is_run when they
// are one run.
LowerStatus check_struct_outs(LowerCtx& ctx, const ssa::Op& op, std::span<const SType> types, std::string_view what) {
  // run stays false while checks are deferred, so the note_run below then adds nothing; the slice
  // handed over with the list lets the worker's result be noted later.
  bool run = false;
  if (auto ok = check_list(ctx, ctx.func.outs(op), types, what, "output(s)", " output", &run, op.outs); !ok) {
    return ok;
  }
  note_run(ctx, op.outs, run);
  return {};
}

}  // namespace

LowerStatus check_arg_types(const LowerCtx& ctx, std::span<const ValueId> values, std::span<const SType> types,
                            std::string_view what) {
  // No run flag is passed, so lists checked this way are not noted in pool_runs.
  return check_list(ctx, values, types, what, "argument(s)", " argument");
}

LowerStatus check_out_types(const LowerCtx& ctx, std::span<const ValueId> outs, std::span<const SType> types,
                            std::string_view what) {
  return check_list(ctx, outs, types, what, "output(s)", " output");
}

bool type_lists_equal(std::span<const SType> a, std::span<const SType> b) {
  // Lists as long as the mutable locals are compared in one piece; branch
  // table targets often name the very same list.
  static_assert(sizeof(SType) == 1);
  if (a.size() != b.size()) return false;
  // Equal pointers settle it without reading the lists. The test for empty keeps memcmp from being
  // called with what may be null pointers.
  return a.data() == b.data() || a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}

LowerStatus require_mutable_local(std::string_view name, std::string_view op, int32_t local, const ssa::Func& func) {
  if (func.is_mutable_local(local)) return {};
  return lower_err("phase 4 only lowers " + std::string(op) + " of mutable locals: local " + num(local) +
                   " is not in mutable_locals (in " + std::string(name) + ")");
}

LowerStatus validate_global_op(const LowerCtx& ctx, std::string_view what, int32_t global, SType) {
  if (global >= 0) return {};
  return lower_err(std::string(what) + ": global index " + num(global) + " is out of range (in " + ctx.name + ")");
}

LowerStatus check_lower_atomic_align(std::string_view name, std::string_view what, int32_t natural,
                                     ssa::MemArg memarg) {
  // Equality is asked for, not an upper limit: a smaller alignment is turned down as well as a
  // larger one, which is the WebAssembly rule for atomics.
  if (memarg.align == natural) return {};
  return lower_err(std::string(what) + " alignment " + num(memarg.align) + " must equal natural alignment " +
                   num(natural) + " (in " + std::string(name) + ")");
}

// The type is read off the range the tag falls in: 14 is the last i32 operator, 15 the first i64,
// 30 the first f32, 37 the first f64, and 44 on are v128. An operator inserted into the enum moves
// these borders, and they have to be moved here with it.
BinTypes bin_operand_types(ssa::BinOp op) {
  int tag = static_cast<int>(op);
  SType t = tag <= 14 ? SType::I32 : tag <= 29 ? SType::I64 : tag <= 36 ? SType::F32 : tag <= 43 ? SType::F64 : SType::V128;
  return {t, t, t};
}

UnTypes un_operand_types(ssa::UnOp op) {
  // Tags 0-59 carry their WebAssembly signature; the vector operators past
  // them are v128 to v128, which is also the fallback.
  if (static_cast<int>(op) >= 60) return {SType::V128, SType::V128};
  ssa::TypePair p = ssa::un_types(op);
  return {p.operand, p.result};
}

// Ranges of tags as in bin_operand_types: tag 9 compares i32, 10 i64, 20 f32 and 26 f64. The
// result is i32 whatever was compared.
BinTypes cmp_operand_types(ssa::CmpOp op) {
  int tag = static_cast<int>(op);
  SType t = tag <= 9 ? SType::I32 : tag <= 19 ? SType::I64 : tag <= 25 ? SType::F32 : SType::F64;
  return {t, t, SType::I32};
}

// Gives the scalar that goes in or out of a lane and the number of lanes. Tags 0 to 4 use i32,
// since WebAssembly has no narrower scalar; tag 2, for example, gives 8 lanes. Tags past the array
// give i64 with 2 lanes.
LaneShape v128_lane_shape(ssa::LaneKind kind) {
  constexpr int32_t lanes[] = {16, 16, 8, 8, 4};
  auto tag = static_cast<size_t>(kind);
  if (tag < std::size(lanes)) return {SType::V128, SType::I32, lanes[tag]};
  return {SType::V128, SType::I64, 2};
}

LowerStatus validate_call_op(const LowerCtx& ctx, int32_t func, int32_t sig, int32_t slot,
                             std::span<const SType> param_types, std::span<const SType> result_types,
                             std::span<const ValueId> args, std::span<const ValueId> outs) {
  // The three indexes are checked before the lists, each for being negative.
  if (func < 0) return lower_err("call function index " + num(func) + oor(ctx));
  if (sig < 0) return lower_err("call signature index " + num(sig) + oor(ctx));
  if (slot < 0) return lower_err("call slot " + num(slot) + oor(ctx));
  return check_call_lists(ctx, "call", param_types, result_types, args, outs);
}

LowerStatus validate_call_indirect_op(const LowerCtx& ctx, int32_t table, int32_t type_index, int32_t sig,
                                      std::span<const SType> param_types, std::span<const SType> result_types,
                                      ValueId index, std::span<const ValueId> args, std::span<const ValueId> outs) {
  if (table < 0) return lower_err("call_indirect table index " + num(table) + oor(ctx));
  if (type_index < 0) return lower_err("call_indirect type index " + num(type_index) + oor(ctx));
  if (sig < 0) return lower_err("call_indirect signature index " + num(sig) + oor(ctx));
  // The table index operand is checked ahead of the arguments, so its fault is reported first.
  if (auto ok = id_check(ctx, index, "call_indirect index"); !ok) return ok;
  if (auto ok = type_check(ctx, index, SType::I32, "call_indirect index"); !ok) return ok;
  return check_call_lists(ctx, "call_indirect", param_types, result_types, args, outs);
}

// The checks the walk leaves to workers when one large function is
// validated on several threads: long value lists and stretches of plain
// ops, which need no label stack. The walk adds them to a batch; a batch
// holding enough work is handed over at once, so the workers check while
// the walk goes on. Each check writes only its own run flag, and the runs
// are noted in batch order once all are done.
class DeferredChecks {
 public:
  DeferredChecks(const LowerCtx& ctx, int32_t threads) : ctx_(ctx) {
    // The thread that walks also checks, through finish(), so one worker fewer than threads is
    // asked for. Workers start in the constructor's body, when the members below have been
    // initialised; starting them earlier would let work() use a lock that does not exist yet.
    support::start_workers(pool_, threads > 1 ? static_cast<size_t>(threads - 1) : 0, [this](int32_t) { work(); });
  }
  // The workers hold a pointer to this object, so it must not be copied.
  DeferredChecks(const DeferredChecks&) = delete;
  DeferredChecks& operator=(const DeferredChecks&) = delete;
  ~DeferredChecks() {
    // Covers leaving without finish(), as when an exception passes: workers asleep in work() have
    // to be told that no batch will come before they can be joined. After a normal finish() both
    // calls find nothing left to do.
    close();
    join();
  }

  void add_list(std::span<const ValueId> values, std::span<const SType> types, ssa::ValueSpan slice) {
    // Keeps pointers, not copies: the values, the types and the ops must stay in place and
    // unchanged until finish() has returned.
    current_.push_back(Check{values.data(), types.data(), nullptr, static_cast<uint32_t>(values.size()), slice});
    grow(values.size());
  }
  void add_op(const ssa::Op& op) {
    if (!current_.empty()) {
      Check& last = current_.back();
      // An op that lies directly after the stretch in memory extends it, so a region's plain ops
      // take one entry instead of one each. A br_if in between, a list added since or a batch just
      // handed over breaks the stretch and the op starts a new one.
      if (last.ops != nullptr && last.ops + last.count == &op) {
        ++last.count;
        grow(kOpWork);
        return;
      }
    }
    current_.push_back(Check{nullptr, nullptr, &op, 1, {}});
    grow(kOpWork);
  }
  // Hands over the last batch: nothing is added after.
  void close() {
    if (!current_.empty()) hand_over();
    {
      // closed_ is set under the lock so that a worker between testing its condition and going to
      // sleep cannot miss the change.
      std::lock_guard<std::mutex> hold(lock_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Checks beside the workers until every batch is done; true when all
  // passed.
  bool finish() {
    // close() must have been called before: work() returns when the batches have run out and the
    // queue is closed, so without it this thread would wait for good. After the join failed_ no
    // longer changes.
    work();
    join();
    return !failed_.load();
  }
  // To be called after finish() has returned true. A batch skipped because of an earlier failure
  // keeps an empty runs list, which the index below would overrun; and no lock is taken, as the
  // workers are gone.
  void note_runs(LowerCtx& ctx) const {
    for (const Batch& b : batches_) {
      for (size_t i = 0; i < b.checks.size(); ++i) {
        if (b.runs[i] != 0) note_run(ctx, b.checks[i].slice, true);
      }
    }
  }

 private:
  // Either a value list, with values and types set, or a stretch of ops; ops tells the two apart
  // and count is the length of whichever it is.
  struct Check {
    const ValueId* values = nullptr;
    const SType* types = nullptr;
    const ssa::Op* ops = nullptr;  // set for a stretch of plain ops
    uint32_t count = 0;
    ssa::ValueSpan slice;          // count 0: nothing to note
  };
  struct Batch {
    std::vector<Check> checks;
    // runs[i] belongs to checks[i]. It is empty until check() sizes it.
    std::vector<uint8_t> runs;
  };
  // A plain op weighs as much as this many list entries; a batch is handed
  // over at kBatchWork. Handing one over wakes a sleeping worker, which
  // costs the walk far more than checking thousands of entries costs the
  // worker, so batches are large: a pool of 16 M entries still makes 32.
  static constexpr size_t kOpWork = 64;
  // The limit is 524288 units of work, so a batch made of plain ops alone holds 8192 of them at 64
  // each.
  static constexpr size_t kBatchWork = size_t{1} << 19;

  void grow(size_t work) {
    current_work_ += work;
    // Tested after an entry has been added, so a batch can exceed the limit by its last list; a
    // list is not split between batches.
    if (current_work_ >= kBatchWork) hand_over();
  }
  void hand_over() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      batches_.push_back(Batch{std::move(current_), {}});
    }
    // One new batch gives work to one thread, so one is woken. close() wakes all of them, since
    // each has to see that the queue is closed.
    ready_.notify_one();
    // A vector that has been moved from may hold anything, so it is reset before the next check is
    // added. This and the work count belong to the walking thread and need no lock.
    current_ = {};
    current_work_ = 0;
  }
  // Takes batches until none is left and none can come.
  void work() {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return next_ < batches_.size() || closed_; });
        // Tested by the batches and not by closed_: after closing, the threads still take what is
        // left and stop when next_ has reached the end.
        if (next_ >= batches_.size()) return;
        // A deque keeps its elements in place as batches are added.
        b = &batches_[next_++];
      }
      // After a failure the remaining batches are still taken from the queue but not checked, so
      // the threads run out of work quickly. The relaxed read may be late, which costs some
      // needless checking and nothing else; the final read comes after the join.
      if (!failed_.load(std::memory_order_relaxed) && !check(*b)) failed_.store(true);
    }
  }
  bool check(Batch& b) const {
    b.runs.assign(b.checks.size(), 0);
    for (size_t i = 0; i < b.checks.size(); ++i) {
      const Check& c = b.checks[i];
      if (c.ops != nullptr) {
        for (uint32_t k = 0; k < c.count; ++k) {
          // The empty label stack is enough because walk keeps br_if for itself. A br_if here
          // would find no label, and its argument check would go through list_good and
          // ctx.deferred, which belong to the walking thread.
          if (!validate_plain_op(ctx_, c.ops[k], {})) return false;
        }
        continue;
      }
      bool run = false;
      // all_good is called directly: list_good would see deferral still on and put the list back
      // into the queue.
      if (!all_good(ctx_, {c.values, c.count}, {c.types, c.count}, &run)) return false;
      // A slice of count 0 marks a list whose caller did not ask for runs, so its flag stays 0.
      b.runs[i] = run && c.slice.count > 0 ? 1 : 0;
    }
    return true;
  }
  void join() {
    for (std::thread& t : pool_) t.join();
    // Emptying the pool makes a second join, from the destructor after finish(), do nothing.
    pool_.clear();
  }

  const LowerCtx& ctx_;
  // The batch being filled. The walking thread alone uses it, and the workers see its contents
  // after hand_over has moved them into batches_.
  std::vector<Check> current_;
  size_t current_work_ = 0;
  // Guards batches_, next_ and closed_. A batch taken from the queue is worked on without the
  // lock, as next_ has already moved past it.
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Batch> batches_;
  size_t next_ = 0;
  bool closed_ = false;
  // Set once and not cleared. It records that something failed, not what; the repeated walk in
  // validate_body finds that out.
  std::atomic<bool> failed_{false};
  std::vector<std::thread> pool_;
};

namespace {

// all_good, or, while checks are deferred, a check left to the workers that
// counts as passed for now (with `run` clear: the deferred check notes the
// slice instead).
bool list_good(const LowerCtx& ctx, std::span<const ValueId> values, std::span<const SType> types, bool* run,
               ssa::ValueSpan slice) {
  // An empty list has nothing to queue and is answered at once.
  if (ctx.deferred == nullptr || values.empty()) return all_good(ctx, values, types, run);
  // An empty slice stands for a caller that gave no run flag, so that the worker records no run
  // for it.
  ctx.deferred->add_list(values, types, run != nullptr ? slice : ssa::ValueSpan{});
  if (run) *run = false;
  return true;
}

// Holds the state a recursive walk would keep in a call, so nesting depth uses heap memory and not
// the thread's stack. After a nested region ends, next and stage tell the frame below where to go
// on.
struct Frame {
  ssa::RegionId region;
  const ssa::Op* single = nullptr;  // a lone op: walk just it, no terminator
  bool pushed = false;              // the region's own label entry is on the stack
  size_t next = 0;                  // the op being validated
  int stage = 0;                    // of a structured op: 0 before its regions, then one per region done
};

// The depth-first walk over the frames' regions with one label stack.
LowerStatus walk(LowerCtx& ctx, LabelStack& labels, std::vector<Frame>& frames) {
  const ssa::Func& f = ctx.func;
  // Enters a nested region and pushes its frame.
  auto open = [&](ssa::RegionId r, ssa::RegionKind k, bool relabel) -> LowerStatus {
    bool p = false;
    // If the region's shape is wrong no frame is pushed and the error ends the walk, so the label
    // stack need not be restored.
    if (auto ok = enter_region(ctx, f.region(r), k, labels, relabel, p); !ok) return ok;
    frames.push_back({r, nullptr, p, 0, 0});
    return {};
  };

  while (!frames.empty()) {
    // Frames are reached by index and not by reference, because open() appends to the vector and
    // may move its contents.
    const size_t top = frames.size() - 1;
    const ssa::Region& region = f.region(frames[top].region);
    const std::span<const ssa::Op> ops =
        frames[top].single ? std::span<const ssa::Op>(frames[top].single, 1) : std::span<const ssa::Op>(region.ops);
    if (frames[top].next >= ops.size()) {
      if (!frames[top].single) {
        // The terminator is checked while the region's own label is still on the stack, as it may
        // branch to that label; the pop follows.
        if (auto ok = terminator_rules(ctx, region, labels); !ok) return ok;
      }
      if (frames[top].pushed) labels.pop_back();
      frames.pop_back();
      continue;
    }
    const ssa::Op& op = ops[frames[top].next];
    const int stage = frames[top].stage;
    if (!op.is_structured()) {
      // A branch names a label of the stack; any other plain op is
      // checked on its own, and may be left for a worker.
      if (ctx.deferred != nullptr && op.kind != OpKind::BrIf) {
        // No result is available here. The walk goes on as if the op were good, and a fault comes
        // out when finish() returns false.
        ctx.deferred->add_op(op);
      } else if (auto ok = validate_plain_op(ctx, op, labels); !ok) {
        return ok;
      }
      ++frames[top].next;
      continue;
    }
    if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
      const bool loop = op.kind == OpKind::Loop;
      const ssa::Region& body = f.region(op.region[0]);
      if (stage == 0) {
        if (auto ok = register_struct_pos(ctx, op.pos); !ok) return ok;
        // The entry values must fit the params of the body, the mutable locals' state included.
        // This comes before the body is opened, so an entry fault is reported ahead of one inside.
        if (auto ok = check_arg_types(ctx, f.entry(op), f.view(body.params), loop ? "loop entry" : "block entry"); !ok) {
          return ok;
        }
        // Makes the frame go on with the outputs when the body has been popped and this op comes
        // up again; without it the body would be entered a second time.
        frames[top].stage = 1;
        if (auto ok = open(op.region[0], loop ? ssa::RegionKind::Loop : ssa::RegionKind::Block, false); !ok) return ok;
        continue;
      }
      // Reached after the body has been walked, so a fault inside the body is reported before one
      // in the outputs.
      if (auto ok = check_struct_outs(ctx, op, f.view(body.results), loop ? "loop" : "block"); !ok) return ok;
      // The frame is shared by all ops of its region, so the stage must be back at 0 before the
      // next one.
      frames[top].stage = 0;
      ++frames[top].next;
      continue;
    }
    // If
    const ssa::Region& then_arm = f.region(op.region[0]);
    const ssa::Region& else_arm = f.region(op.region[1]);
    if (stage == 0) {
      if (auto ok = register_struct_pos(ctx, op.pos); !ok) return ok;
      const ValueId cond = operand_at(f, op, 0);
      if (auto ok = id_check(ctx, cond, "if cond"); !ok) return ok;
      if (auto ok = type_check(ctx, cond, SType::I32, "if cond"); !ok) return ok;
      auto tp = f.view(then_arm.params), ep = f.view(else_arm.params);
      // Both arms receive the same entry values and feed the same outputs. Once their lists are
      // known to be equal, the entry and output checks can use the then arm alone.
      if (!moon_backend::type_lists_equal(tp, ep)) {
        return lower_err("if arm params " + ssa_types_str(tp) + " != " + ssa_types_str(ep) + " in " + ctx.name);
      }
      auto tr = f.view(then_arm.results), er = f.view(else_arm.results);
      if (!moon_backend::type_lists_equal(tr, er)) {
        return lower_err("if arm results " + ssa_types_str(tr) + " != " + ssa_types_str(er) + " in " + ctx.name);
      }
      // Equal result lists do not settle where values end and state begins, so that border is
      // compared on its own.
      if (then_arm.value_result_count != else_arm.value_result_count) {
        return lower_err("if arm value_result_count " + num(then_arm.value_result_count) + " != " +
                         num(else_arm.value_result_count) + " in " + ctx.name);
      }
      if (auto ok = check_arg_types(ctx, f.entry(op), tp, "if entry"); !ok) return ok;
      frames[top].stage = 1;
      if (auto ok = open(op.region[0], ssa::RegionKind::IfArm, false); !ok) return ok;
      continue;
    }
    if (stage == 1) {
      // The then arm has already registered its label, so an else arm with the same label would
      // count as a duplicate. It is let through for exactly that case; an else label that was used
      // elsewhere in the function still fails.
      const bool relabel = then_arm.label && else_arm.label && then_arm.label->id == else_arm.label->id;
      frames[top].stage = 2;
      if (auto ok = open(op.region[1], ssa::RegionKind::IfArm, relabel); !ok) return ok;
      continue;
    }
    if (auto ok = check_struct_outs(ctx, op, f.view(then_arm.results), "if"); !ok) return ok;
    frames[top].stage = 0;
    ++frames[top].next;
  }
  return {};
}

}  // namespace

LowerStatus validate_region(LowerCtx& ctx, ssa::RegionId root, ssa::RegionKind kind, const LabelStack& stack,
                            bool allow_relabel) {
  // Works on a copy, so the caller's stack is unchanged even when an error leaves labels pushed.
  LabelStack labels = stack;
  bool pushed = false;
  LowerStatus st = enter_region(ctx, ctx.func.region(root), kind, labels, allow_relabel, pushed);
  if (st) {
    std::vector<Frame> frames{{root, nullptr, pushed, 0, 0}};
    st = walk(ctx, labels, frames);
  }
  // Sorting waits for the end because regions note their runs in walk order: params on entry,
  // outputs after the nested regions.
  sort_runs(ctx);
  return st;
}

// Counts the walking thread as well: 16 available threads are cut to 8, which means 7 workers.
constexpr int32_t kMaxCheckThreads = 8;

// beside is work to be done on this thread while the workers check. In the threaded path it starts
// when the walk has passed, which is before the deferred results are known, so it can have run
// although an error is returned. It must not change the function or the context data that the
// checks read.
LowerStatus validate_body(LowerCtx& ctx, const std::function<void()>& beside) {
  const ssa::RegionId root = ctx.func.body;
  // A small pool or a single thread takes the plain walk, where beside runs after the whole check
  // has passed.
  if (ctx.threads <= 1 || ctx.func.value_pool.size() < ctx.parallel_min_pool) {
    LowerStatus st = validate_region(ctx, root, ssa::RegionKind::Body, {}, false);
    if (st && beside) beside();
    return st;
  }
  // The checks read memory at its full rate from a few threads on: more
  // would only queue behind it.
  DeferredChecks later(ctx, std::min(ctx.threads, kMaxCheckThreads));
  // From here on list_good and walk queue work instead of doing it. The pointer is to a local
  // object, so it must be taken out again before this function returns.
  ctx.deferred = &later;
  LabelStack labels;
  bool pushed = false;
  LowerStatus st = enter_region(ctx, ctx.func.region(root), ssa::RegionKind::Body, labels, false, pushed);
  if (st) {
    std::vector<Frame> frames{{root, nullptr, pushed, 0, 0}};
    st = walk(ctx, labels, frames);
  }
  // Ends deferral before the repeated walk below, which has to check on the spot to be able to
  // name a fault.
  ctx.deferred = nullptr;
  // Hands over the last, partly filled batch before beside starts, so the workers can deal with it
  // meanwhile.
  later.close();
  if (st && beside) beside();
  // finish() has to stand first in the condition: it must join the workers even when the walk
  // itself failed, because they read the context that is changed below. If st stood first, a
  // failed walk would skip the call.
  if (later.finish() && st) {
    later.note_runs(ctx);
    sort_runs(ctx);
    return {};
  }
  // The plain walk names the first violation.
  ctx.seen_labels.clear();
  ctx.struct_positions.clear();
  ctx.pool_runs.clear();
  // Needed even when the walk itself has already returned an error: a deferred check may have
  // failed at an earlier place, and the result should be the same as with one thread. beside is
  // not called again.
  return validate_region(ctx, root, ssa::RegionKind::Body, {}, false);
}

LowerStatus validate_op(LowerCtx& ctx, const ssa::Op& op, const LabelStack& stack) {
  if (!op.is_structured()) return validate_plain_op(ctx, op, stack);
  LabelStack labels = stack;
  // The frame names the body just to have a valid region. As single is set, the walk takes that
  // one op and skips the terminator; the op's nested regions get ordinary frames.
  std::vector<Frame> frames{{ctx.func.body, &op, false, 0, 0}};
  LowerStatus st = walk(ctx, labels, frames);
  sort_runs(ctx);
  return st;
}

// The stack passed in must already hold the region's own label if the terminator may branch to it,
// since nothing is pushed here.
LowerStatus validate_terminator(const LowerCtx& ctx, ssa::RegionId region, const LabelStack& stack) {
  return terminator_rules(ctx, ctx.func.region(region), stack);
}

}  // namespace corvane::moon_backend

