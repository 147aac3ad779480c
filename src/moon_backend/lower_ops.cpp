// Lowering of one op and of a region's op list. An op that only produces a
// result writes nothing when the result is unused; an op that may trap or
// has an effect is always written, its unused result bound to "_".
#include <string>

#include "moon_backend/lower.h"
#include "moon_backend/lower_plans.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;
using ssa::OpKind;
using ssa::ValueId;

namespace {

// Wasm comparisons and tests yield an i32 of 0 or 1, while the target expressions they lower to
// are boolean. Wrapping them here lets the result be used like any other integer value.
ma::MExprPtr b2i(const LowerCtx& ctx, ma::MExprPtr e) {
  return ctx.node<ma::ex::Call>(ctx.var("@rt.b2i"), ma::MExprs{std::move(e)});
}
// The opposite direction to b2i: a wasm condition is true for any nonzero i32, so 2 and -1 both
// count as true, not only 1.
ma::MExprPtr ne0(const LowerCtx& ctx, ma::MExprPtr e) {
  return ctx.node<ma::ex::Bin>(ma::MBinOp::Ne, std::move(e), ctx.lit(ma::MLit::int_(0)));
}
ma::MExprPtr rt_mem() { return ma::field(ma::var("rt"), "mem"); }
ma::MExprPtr mem_call(const char* method, ma::MExprs args) { return ma::method_call(rt_mem(), method, std::move(args)); }
ma::MExprPtr rt_fn(const char* name, ma::MExprs args) { return ma::call(ma::var(name), std::move(args)); }

ma::MType global_type(ssa::SType t) { return lower_type(t); }

// Writes a trap for an index outside the table ahead of the access itself. The comparison is
// unsigned, so one test covers both ends: an index of -1 reads as 4294967295 and fails like one
// that is too large. The length is read at run time, because a table can grow.
void table_guard(ma::MStmts& out, int32_t table, ma::MExprPtr index) {
  ma::MExprPtr len = ma::method_call(ma::index(ma::field(ma::var("rt"), "tables"), ma::lit_int(table)), "length", {});
  emit_trap_if(out, ma::cmp(ma::MCmpOp::I32GeU, std::move(index), std::move(len)),
               "wasm trap: out of bounds table access");
}

std::string_view lane_shape_text(ssa::LaneKind k) { return ssa::shape_text(k); }

// The signed and unsigned kinds of a width share one shape. Signedness matters only when a narrow
// lane is widened on extraction, and that case passes the lane kind on directly instead of coming
// through here.
ma::MIntShape int_shape(ssa::LaneKind k) {
  switch (k) {
    case ssa::LaneKind::I8x16S:
    case ssa::LaneKind::I8x16U: return ma::MIntShape::I8x16;
    case ssa::LaneKind::I16x8S:
    case ssa::LaneKind::I16x8U: return ma::MIntShape::I16x8;
    case ssa::LaneKind::I32x4: return ma::MIntShape::I32x4;
    case ssa::LaneKind::I64x2: return ma::MIntShape::I64x2;
  }
  return ma::MIntShape::I64x2;
}

// Indexed by the numeric value of the lane kind, so the entries must keep the order of that enum.
// The texts serve only as operand labels; the expression is built from the kind itself.
constexpr const char* kExtractText[6] = {"i8x16.extract_lane_s", "i8x16.extract_lane_u", "i16x8.extract_lane_s",
                                         "i16x8.extract_lane_u", "i32x4.extract_lane",   "i64x2.extract_lane"};
// Indexed by the narrow kind in the same way, and used only for labels. A reordered enum would
// leave the lowering intact but name the wrong instruction in a failure.
constexpr const char* kNarrowText[4] = {"i8x16.narrow_i16x8_s", "i8x16.narrow_i16x8_u", "i16x8.narrow_i32x4_s",
                                        "i16x8.narrow_i32x4_u"};
constexpr const char* kExtAddText[4] = {"i16x8.extadd_pairwise_i8x16_s", "i16x8.extadd_pairwise_i8x16_u",
                                        "i32x4.extadd_pairwise_i16x8_s", "i32x4.extadd_pairwise_i16x8_u"};

// The i32 and i64 shapes of one width share a method, since both write the same bytes. That is why
// AtomicStore has to turn a narrow i64 value into an int before the call.
const char* atomic_store_method(ssa::AtomicShape s) {
  switch (s) {
    case ssa::AtomicShape::I32: return "atomic_store_i32";
    case ssa::AtomicShape::I64: return "atomic_store_i64";
    case ssa::AtomicShape::I32U8: return "atomic_store_8";
    case ssa::AtomicShape::I32U16: return "atomic_store_16";
    case ssa::AtomicShape::I64U8: return "atomic_store_8";
    case ssa::AtomicShape::I64U16: return "atomic_store_16";
    case ssa::AtomicShape::I64U32: return "atomic_store_i32";
  }
  return "atomic_store_i32";
}

// The i64 shapes of 8 and 16 bits, whose operands and results are converted around an int call.
// I64U32 is not among them: only its store converts the value, while its read-modify-write and
// compare-exchange calls take the i64 operands as they are.
bool narrow_i64(ssa::AtomicShape s) { return s == ssa::AtomicShape::I64U8 || s == ssa::AtomicShape::I64U16; }

// One op being lowered: its context, statements and operand reads.
struct OpLowering {
  LowerCtx& ctx;
  const ssa::Op& op;
  DestStack& stack;
  // The statement list of the region being lowered. Statements are appended in execution order, so
  // a guard has to be pushed before the access it protects.
  ma::MStmts& out;

  const ssa::Func& func() const { return ctx.func; }
  ValueId operand(uint32_t i) const { return func().operand(op, i); }
  ValueId result() const { return func().out(op); }
  // Tells whether the value is read by code that is kept. The array is filled before lowering
  // begins and is indexed by value id.
  bool needed(ValueId v) const { return ctx.needed[static_cast<size_t>(v.id)]; }
  bool result_needed() const { return needed(result()); }
  LowerResult<ma::MExprPtr> use(uint32_t i, std::string_view label) { return use_expr(ctx, operand(i), label); }
  // The same with the label in two pieces, joined only for a failure: every
  // memory access reads its operands this way.
  LowerResult<ma::MExprPtr> use(uint32_t i, std::string_view pre, std::string_view suf) {
    const ValueId v = operand(i);
    // The range is tested first because the id indexes the defined set. An id outside the range,
    // or one not yet defined, goes to use_expr with its full label, so the failure can name the
    // operand.
    if (v.id >= 0 && v.id < ctx.value_count && ctx.defined[static_cast<size_t>(v.id)]) return use_expr(ctx, v, {});
    return use_expr(ctx, v, std::string(pre) + std::string(suf));
  }

  // Let when the result is needed, else `let _ = e`.
  LowerStatus let_or_discard(ma::MExprPtr e) {
    // For ops with exactly one result. bind_call sorts out the calls with none or several before
    // it comes here.
    if (result_needed()) return emit_let(ctx, out, result(), std::move(e));
    out.push_back(ma::let_("_", std::move(e)));
    return {};
  }

  ma::MMemArg memarg() const {
    // The memory plan is looked up by the op's position in the function, so positions must not be
    // renumbered between planning and lowering.
    return lower_memarg_plan(op.memarg(), planned_access(ctx, op.pos), ctx.fast_memory);
  }

  // Binds the results of a built call by their number.
  LowerStatus bind_call(ma::MExprPtr call, std::string_view what) {
    // A call always has to be written, whatever becomes of its results. With none it is a bare
    // statement, with one it is bound or discarded, and with several the tuple is taken apart by a
    // multi-result let, matching the tuple type the driver gives such functions.
    auto outs = func().outs(op);
    if (outs.empty()) {
      out.push_back(ma::expr_stmt(std::move(call)));
      return {};
    }
    if (outs.size() == 1) return let_or_discard(std::move(call));
    return emit_multi_result_let(ctx, out, outs, std::move(call), what);
  }

  LowerResult<ma::MExprs> read_args(std::span<const ValueId> args, const std::string& label) {
    ma::MExprs exprs;
    exprs.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // The label carries the argument's number, so a failure on the third argument of a call
      // reads "call argument 2". The first failure ends the reading, and nothing has been written
      // to the output by then.
      CVN_TRY(auto e, use_expr(ctx, args[i], label + std::to_string(i)));
      exprs.push_back(std::move(e));
    }
    return exprs;
  }

  // Yields true for each op it lowers successfully, because control goes on to the next op after a
  // leaf. Only structured ops can report that control does not come out.
  LowerResult<bool> run();
  LowerStatus lower_simd();
  LowerStatus lower_memory();
  LowerStatus lower_atomic();
  LowerStatus lower_table();
  LowerStatus lower_call();
  LowerStatus lower_call_indirect();
};

// Declares the operand's variable in the surrounding scope and leaves the method if the read
// fails. It therefore fits only methods that return a LowerResult or LowerStatus, and each case
// using it needs its own braces.
#define CVN_USE(var, i, label) CVN_TRY(ma::MExprPtr var, use(i, label))
#define CVN_USE2(var, i, pre, suf) CVN_TRY(ma::MExprPtr var, use(i, pre, suf))

LowerStatus OpLowering::lower_simd() {
  // None of these vector ops can trap or change state, so an unused result removes the op
  // entirely. Vector loads and stores are handled by lower_memory because they can trap.
  if (!result_needed()) return {};
  const ValueId r = result();
  switch (op.kind) {
    case OpKind::ExtractLane: {
      // One number selects both the label and the MExtractKind, so the text table and the two
      // enums must keep the same order. Values beyond the table are held to its last entry, which
      // keeps the index in bounds.
      const int k = static_cast<int>(op.lane_kind());
      CVN_USE(v, 0, std::string(kExtractText[k < 6 ? k : 5]) + " input");
      return define_value(ctx, out, r,
                          ma::extract_lane(static_cast<ma::MExtractKind>(k < 6 ? k : 5), v, op.lane()));
    }
    case OpKind::ReplaceLane: {
      const std::string t = std::string(lane_shape_text(op.lane_kind())) + ".replace_lane";
      CVN_USE(v, 0, t + " vector");
      CVN_USE(s, 1, t + " scalar");
      // Writing a lane discards any bits above its width, so the signed and unsigned kinds give
      // the same result and the plain shape is enough.
      return define_value(ctx, out, r, ma::replace_lane(int_shape(op.lane_kind()), v, s, op.lane()));
    }
    case OpKind::Splat: {
      CVN_USE(s, 0, std::string(lane_shape_text(op.lane_kind())) + ".splat scalar");
      return define_value(ctx, out, r, ma::splat(int_shape(op.lane_kind()), s));
    }
    case OpKind::Bitmask: {
      CVN_USE(v, 0, std::string(lane_shape_text(op.lane_kind())) + ".bitmask input");
      // A bitmask is already an integer with one bit for each lane, so unlike the two tests that
      // follow it needs no b2i.
      return define_value(ctx, out, r, ma::bitmask(int_shape(op.lane_kind()), v));
    }
    case OpKind::AllTrue: {
      CVN_USE(v, 0, std::string(lane_shape_text(op.lane_kind())) + ".all_true input");
      // The test gives a boolean, and b2i turns it into the i32 that wasm defines as the result.
      return define_value(ctx, out, r, b2i(ctx, ma::all_true(int_shape(op.lane_kind()), v)));
    }
    case OpKind::AnyTrue: {
      CVN_USE(v, 0, "v128.any_true input");
      return define_value(ctx, out, r, b2i(ctx, ma::any_true(v)));
    }
    case OpKind::Bitselect: {
      CVN_USE(a, 0, "v128.bitselect a");
      CVN_USE(b, 1, "v128.bitselect b");
      CVN_USE(m, 2, "v128.bitselect mask");
      // The mask works on single bits: a 1 takes the bit from the first vector and a 0 takes it
      // from the second, so the first two operands cannot be swapped.
      return define_value(ctx, out, r, ma::bitselect(a, b, m));
    }
    case OpKind::Shuffle: {
      CVN_USE(a, 0, "i8x16.shuffle a");
      CVN_USE(b, 1, "i8x16.shuffle b");
      // The lane list is copied into a vector that the new expression can own. Indexes 0 to 15
      // pick bytes of the first vector and 16 to 31 those of the second, so 17 means byte 1 of the
      // second.
      auto lanes = func().lanes(op);
      return define_value(ctx, out, r, ma::shuffle(std::vector<int32_t>(lanes.begin(), lanes.end()), a, b));
    }
    case OpKind::V128Shift: {
      const std::string m = ssa::mnemonic(op.shift_shape(), op.shift_op());
      CVN_USE(v, 1, m + " vector");
      CVN_USE(s, 0, m + " shift");
      return define_value(ctx, out, r, lower_v128_shift_expr(op.shift_shape(), op.shift_op(), v, s));
    }
    case OpKind::V128Cmp: {
      const std::string n(ssa::name(op.v128_cmp_kind()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      // A lane comparison gives a vector in which each lane is all ones or all zeros. It is not a
      // boolean, so no b2i is applied.
      return define_value(ctx, out, r, lower_v128_cmp_expr(op.v128_cmp_kind(), a, b));
    }
    case OpKind::V128Narrow: {
      const int k = static_cast<int>(op.narrow_kind());
      const std::string n = kNarrowText[k < 4 ? k : 3];
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      // The first vector fills the low half of the result and the second the high half, so their
      // order matters. Narrowing saturates: a 16-bit lane of 300 becomes 127 in the signed form
      // and 255 in the unsigned one.
      return define_value(ctx, out, r, lower_v128_narrow_expr(op.narrow_kind(), a, b));
    }
    case OpKind::V128Extend: {
      CVN_USE(v, 0, std::string(ssa::name(op.extend_kind())) + " input");
      return define_value(ctx, out, r, lower_v128_extend_expr(op.extend_kind(), v));
    }
    case OpKind::V128ExtMul: {
      const std::string n(ssa::name(op.extmul_kind()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      return define_value(ctx, out, r, lower_v128_extmul_expr(op.extmul_kind(), a, b));
    }
    case OpKind::V128ExtAddPairwise: {
      const int k = static_cast<int>(op.extadd_kind());
      CVN_USE(v, 0, std::string(kExtAddText[k < 4 ? k : 3]) + " input");
      return define_value(ctx, out, r, lower_v128_extadd_expr(op.extadd_kind(), v));
    }
    case OpKind::V128Dot: {
      CVN_USE(a, 0, "i32x4.dot_i16x8_s a");
      CVN_USE(b, 1, "i32x4.dot_i16x8_s b");
      // Neighbouring products are added in pairs, so lanes 1, 2 times 3, 4 give 1*3 + 2*4 = 11 in
      // one 32-bit lane.
      return define_value(ctx, out, r, ma::dot(a, b));
    }
    // Float lanes and conversions are always bound.
    case OpKind::F32x4Splat: {
      CVN_USE(s, 0, "f32x4.splat scalar");
      return emit_let(ctx, out, r, ma::f_splat(ma::MFloatShape::F32x4, s));
    }
    case OpKind::F64x2Splat: {
      CVN_USE(s, 0, "f64x2.splat scalar");
      return emit_let(ctx, out, r, ma::f_splat(ma::MFloatShape::F64x2, s));
    }
    case OpKind::F32x4ExtractLane: {
      CVN_USE(v, 0, "f32x4.extract_lane input");
      return emit_let(ctx, out, r, ma::f_extract_lane(ma::MFloatShape::F32x4, v, op.lane()));
    }
    case OpKind::F64x2ExtractLane: {
      CVN_USE(v, 0, "f64x2.extract_lane input");
      return emit_let(ctx, out, r, ma::f_extract_lane(ma::MFloatShape::F64x2, v, op.lane()));
    }
    case OpKind::F32x4ReplaceLane: {
      CVN_USE(v, 0, "f32x4.replace_lane vector");
      CVN_USE(s, 1, "f32x4.replace_lane scalar");
      return emit_let(ctx, out, r, ma::f_replace_lane(ma::MFloatShape::F32x4, v, s, op.lane()));
    }
    case OpKind::F64x2ReplaceLane: {
      CVN_USE(v, 0, "f64x2.replace_lane vector");
      CVN_USE(s, 1, "f64x2.replace_lane scalar");
      return emit_let(ctx, out, r, ma::f_replace_lane(ma::MFloatShape::F64x2, v, s, op.lane()));
    }
    case OpKind::F32x4Un: {
      CVN_USE(v, 0, std::string(ssa::mnemonic(op.f32_un_op())) + " input");
      return emit_let(ctx, out, r, lower_f32x4_un_expr(op.f32_un_op(), v));
    }
    case OpKind::F64x2Un: {
      CVN_USE(v, 0, std::string(ssa::mnemonic(op.f64_un_op())) + " input");
      return emit_let(ctx, out, r, lower_f64x2_un_expr(op.f64_un_op(), v));
    }
    case OpKind::F32x4Bin: {
      const std::string n(ssa::mnemonic(op.f32_bin_op()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      return emit_let(ctx, out, r, lower_f32x4_bin_expr(op.f32_bin_op(), a, b));
    }
    case OpKind::F64x2Bin: {
      const std::string n(ssa::mnemonic(op.f64_bin_op()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      return emit_let(ctx, out, r, lower_f64x2_bin_expr(op.f64_bin_op(), a, b));
    }
    case OpKind::F32x4Cmp: {
      // Both float shapes share one comparison enum, so the shape is known only from the op's
      // kind. The label and the builder must both be the ones for that shape, here and in the
      // F64x2 case.
      const std::string n(ssa::f32x4_mnemonic(op.float_cmp_op()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      return emit_let(ctx, out, r, lower_f32x4_cmp_expr(op.float_cmp_op(), a, b));
    }
    case OpKind::F64x2Cmp: {
      const std::string n(ssa::f64x2_mnemonic(op.float_cmp_op()));
      CVN_USE(a, 0, n + " a");
      CVN_USE(b, 1, n + " b");
      return emit_let(ctx, out, r, lower_f64x2_cmp_expr(op.float_cmp_op(), a, b));
    }
    case OpKind::V128Convert: {
      CVN_USE(v, 0, std::string(ssa::name(op.convert_kind())) + " input");
      return emit_let(ctx, out, r, lower_v128_convert_expr(op.convert_kind(), v));
    }
    default: break;
  }
  return {};
}

// Within a case the access plan and operands are gathered first and the statement is written last,
// so a failed operand read leaves nothing half written. Ops that can trap or change memory are
// written even when their result is unused; only reading the size can be dropped.
LowerStatus OpLowering::lower_memory() {
  switch (op.kind) {
    case OpKind::Load: {
      const ma::MMemArg m = memarg();
      CVN_USE2(a, 0, ssa::mnemonic(op.load_kind()), " address");
      // An unused load is still written, since an address out of bounds has to trap whether or not
      // the value is read.
      return let_or_discard(ctx.node<ma::ex::Load>(lower_load_kind(op.load_kind()), m, a));
    }
    case OpKind::Store: {
      const ma::MMemArg m = memarg();
      const std::string_view n = ssa::mnemonic(op.store_kind());
      CVN_USE2(a, 0, n, " address");
      CVN_USE2(v, 1, n, " value");
      // A store has no result to bind, so it is a statement of its own and keeps its place among
      // the other memory accesses.
      out.push_back(ma::expr_stmt(ctx.node<ma::ex::Store>(lower_store_kind(op.store_kind()), m, a, v)));
      return {};
    }
    case OpKind::LoadLane: {
      const ma::MMemArg m = memarg();
      const std::string_view n = ssa::load_mnemonic(op.lane_mem_kind());
      CVN_USE2(a, 0, n, " address");
      // The vector supplies the lanes that are not loaded. Only the lane given by the op is
      // replaced by the value from memory.
      CVN_USE2(v, 1, n, " vector");
      // The lane width is carried over by number, so the two enums must list their shapes in the
      // same order. The same holds for the store below.
      return let_or_discard(
          ma::load_lane(static_cast<ma::MIntShape>(static_cast<uint8_t>(op.lane_mem_kind())), m, op.lane(), a, v));
    }
    case OpKind::StoreLane: {
      const ma::MMemArg m = memarg();
      const std::string_view n = ssa::store_mnemonic(op.lane_mem_kind());
      CVN_USE2(a, 0, n, " address");
      CVN_USE2(v, 1, n, " value");
      out.push_back(ma::expr_stmt(ma::store_lane(static_cast<ma::MIntShape>(static_cast<uint8_t>(op.lane_mem_kind())),
                                                 m, op.lane(), a, v)));
      return {};
    }
    case OpKind::MemorySize:
      // Reading the size has no effect and cannot trap, so it can go when unused. When used it is
      // bound at this point, and a later growth does not change the value already read.
      if (!result_needed()) return {};
      return emit_let(ctx, out, result(), mem_call("size", {}));
    case OpKind::MemoryGrow: {
      CVN_USE(d, 0, "memory.grow delta");
      // Growth changes the memory even if nobody reads the result, which is the old size in pages
      // or -1 on failure. In mode 2 lower_ops follows this statement with a new read of the
      // buffer.
      return let_or_discard(mem_call("grow", {d}));
    }
    case OpKind::MemoryInit: {
      CVN_USE(d, 0, "memory.init dst");
      CVN_USE(s, 1, "memory.init src");
      CVN_USE(n, 2, "memory.init len");
      // The segment number is fixed in the op and passed as a literal ahead of the run-time
      // operands. Initialising goes through a function of rt, while copy and fill are methods of
      // the memory itself.
      out.push_back(ma::expr_stmt(rt_fn("rt.memory_init", {ma::lit_int(op.data()), d, s, n})));
      return {};
    }
    case OpKind::DataDrop:
      // Has to be written although it has no result: a dropped segment counts as empty, which
      // changes what a later memory.init of it may do.
      out.push_back(ma::expr_stmt(rt_fn("rt.data_drop", {ma::lit_int(op.data())})));
      return {};
    case OpKind::MemoryCopy: {
      CVN_USE(d, 0, "memory.copy dst");
      CVN_USE(s, 1, "memory.copy src");
      CVN_USE(n, 2, "memory.copy len");
      // Destination, source and length keep the operand order of the wasm instruction. Source and
      // destination are both addresses, so swapping them would still be well typed.
      out.push_back(ma::expr_stmt(mem_call("copy", {d, s, n})));
      return {};
    }
    case OpKind::MemoryFill: {
      CVN_USE(d, 0, "memory.fill dst");
      CVN_USE(v, 1, "memory.fill val");
      CVN_USE(n, 2, "memory.fill len");
      out.push_back(ma::expr_stmt(mem_call("fill", {d, v, n})));
      return {};
    }
    default: break;
  }
  return {};
}

// Addresses are built from the op's own memarg and do not go through the memory plan that ordinary
// loads and stores consult. Results are handed to emit_atomic_result without testing whether they
// are needed, because an atomic access must happen even when its value is unused.
LowerStatus OpLowering::lower_atomic() {
  const ssa::AtomicShape shape = op.atomic_shape();
  switch (op.kind) {
    case OpKind::AtomicLoad: {
      CVN_USE(a, 0, ssa::load_mnemonic(shape) + " address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      // Loads need no conversion around the call, as the method is picked for the full shape,
      // including the width of the result.
      return emit_atomic_result(ctx, out, result(), atomic_mem_call(ssa::load_method(shape), {ea}));
    }
    case OpKind::AtomicStore: {
      const std::string n = ssa::store_mnemonic(shape);
      CVN_USE(a, 0, n + " address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      CVN_USE(v, 1, n + " value");
      // These shapes use the same store methods as the i32 ones, which take an int. Only the low
      // 8, 16 or 32 bits are written, so the upper half of the i64 does not matter.
      if (narrow_i64(shape) || shape == ssa::AtomicShape::I64U32) v = atomic_to_int(v);
      out.push_back(ma::expr_stmt(atomic_mem_call(atomic_store_method(shape), {ea, v})));
      return {};
    }
    case OpKind::AtomicRmw: {
      const std::string n = ssa::rmw_mnemonic(shape, op.rmw_op());
      CVN_USE(a, 0, n + " address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      CVN_USE(v, 1, n + " value");
      // The operand is narrowed before the call and the old value widened after it; the two
      // conversions belong together, or the types on one side would not match. An unsigned 16-bit
      // value is at most 65535 and fits an int without becoming negative.
      if (narrow_i64(shape)) v = atomic_to_int(v);
      ma::MExprPtr call = atomic_mem_call(ssa::rmw_method(shape, op.rmw_op()), {ea, v});
      if (narrow_i64(shape)) call = atomic_to_int64(call);
      return emit_atomic_result(ctx, out, result(), call);
    }
    case OpKind::AtomicCmpxchg: {
      const std::string n = ssa::cmpxchg_mnemonic(shape);
      CVN_USE(a, 0, n + " address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      CVN_USE(e, 1, n + " expected");
      CVN_USE(r, 2, n + " replacement");
      if (narrow_i64(shape)) {
        e = atomic_to_int(e);
        r = atomic_to_int(r);
      }
      ma::MExprPtr call = atomic_mem_call(ssa::cmpxchg_method(shape), {ea, e, r});
      if (narrow_i64(shape)) call = atomic_to_int64(call);
      // The result is the value found in memory, not a success flag. The program learns whether
      // the exchange took place by comparing it with the expected value.
      return emit_atomic_result(ctx, out, result(), call);
    }
    case OpKind::AtomicWait: {
      const std::string w = op.is64() ? "memory.atomic.wait64" : "memory.atomic.wait32";
      CVN_USE(a, 0, w + " address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      CVN_USE(e, 1, w + " expected");
      CVN_USE(t, 2, w + " timeout");
      // The result is bound even when the abort below follows, since lowering goes on with the
      // next op and later statements may name it.
      CVN_TRY_VOID(emit_atomic_result(ctx, out, result(),
                                      atomic_mem_call(op.is64() ? "atomic_wait64" : "atomic_wait32", {ea, e, t})));
      // Only a shared memory can be waited on; the wait's alignment and
      // bounds checks come first.
      if (!ctx.shared_memory) {
        out.push_back(ma::expr_stmt(ma::abort_(ma::lit_string("wasm trap: expected shared memory"))));
      }
      return {};
    }
    case OpKind::AtomicNotify: {
      CVN_USE(a, 0, "memory.atomic.notify address");
      ma::MExprPtr ea = atomic_mem_addr_expr(op.memarg(), a);
      CVN_USE(c, 1, "memory.atomic.notify count");
      // Unlike a wait, a notify is allowed on memory that is not shared, so no trap is added. Its
      // result is the number of waiters woken.
      return emit_atomic_result(ctx, out, result(), atomic_mem_call("atomic_notify", {ea, c}));
    }
    case OpKind::AtomicFence:
      // A fence has no operands and no result. It is written unconditionally, because its only
      // purpose is to order the accesses around it.
      out.push_back(ma::expr_stmt(atomic_mem_call("atomic_fence", {})));
      return {};
    default: break;
  }
  return {};
}

LowerStatus OpLowering::lower_table() {
  switch (op.kind) {
    case OpKind::RefIsNull: {
      if (!result_needed()) return {};
      CVN_USE(v, 0, "ref.is_null input");
      // A reference is held as an int and null is negative, so -1 gives 1 and function number 0
      // gives 0. A test against zero would take the first function for null.
      return define_value(ctx, out, result(), b2i(ctx, ma::cmp(ma::MCmpOp::I32LtS, v, ma::lit_int(0))));
    }
    case OpKind::RefFunc:
      if (!result_needed()) return {};
      // A reference to a function is simply its number, the same form that table entries have and
      // that call_indirect uses as an index.
      return define_value(ctx, out, result(), ma::lit_int(op.func()));
    case OpKind::TableGet: {
      CVN_USE(i, 0, "table.get index");
      // The guard comes before the test for a needed result: an index out of bounds must trap even
      // if the element read is never used. Only the read itself is left out then.
      table_guard(out, op.table(), i);
      if (!result_needed()) return {};
      return emit_let(ctx, out, result(), rt_fn("rt.table_get", {ma::lit_int(op.table()), i}));
    }
    case OpKind::TableSet: {
      CVN_USE(i, 0, "table.set index");
      // The index is checked ahead of the write, so a failing table.set traps with the table
      // untouched.
      table_guard(out, op.table(), i);
      CVN_USE(v, 1, "table.set value");
      out.push_back(ma::expr_stmt(rt_fn("rt.table_set", {ma::lit_int(op.table()), i, v})));
      return {};
    }
    case OpKind::TableSize:
      if (!result_needed()) return {};
      // Bound where it is read, because a later table.grow may change the size.
      return emit_let(ctx, out, result(), rt_fn("rt.table_size", {ma::lit_int(op.table())}));
    case OpKind::TableGrow: {
      CVN_USE(init, 0, "table.grow init");
      CVN_USE(d, 1, "table.grow delta");
      // The initial element is the first operand and the number of new slots the second. Both can
      // be ints, so an exchange would not show up as a type error. The growth stays when the
      // result is unused.
      return let_or_discard(rt_fn("rt.table_grow", {ma::lit_int(op.table()), init, d}));
    }
    case OpKind::TableFill: {
      CVN_USE(d, 0, "table.fill dst");
      CVN_USE(v, 1, "table.fill val");
      CVN_USE(n, 2, "table.fill len");
      out.push_back(ma::expr_stmt(rt_fn("rt.table_fill", {ma::lit_int(op.table()), d, v, n})));
      return {};
    }
    case OpKind::TableCopy: {
      CVN_USE(d, 0, "table.copy dst");
      CVN_USE(s, 1, "table.copy src");
      CVN_USE(n, 2, "table.copy len");
      // The destination table comes before the source table, as the destination index comes before
      // the source index. The two tables may be the same one.
      out.push_back(
          ma::expr_stmt(rt_fn("rt.table_copy", {ma::lit_int(op.dst_table()), ma::lit_int(op.src_table()), d, s, n})));
      return {};
    }
    case OpKind::TableInit: {
      CVN_USE(d, 0, "table.init dst");
      CVN_USE(s, 1, "table.init src");
      CVN_USE(n, 2, "table.init len");
      // The element segment is named first and the table second. Both are int literals, so only
      // their position tells them apart.
      out.push_back(ma::expr_stmt(
          rt_fn("rt.table_init", {ma::lit_int(op.elem_segment()), ma::lit_int(op.table()), d, s, n})));
      return {};
    }
    case OpKind::ElemDrop:
      out.push_back(ma::expr_stmt(rt_fn("rt.elem_drop", {ma::lit_int(op.elem_segment())})));
      return {};
    default: break;
  }
  return {};
}

LowerStatus OpLowering::lower_call() {
  // Arguments are read once, ahead of the choice between the two call forms, because either form
  // takes them over by move.
  CVN_TRY(ma::MExprs args, read_args(func().args(op), "call argument "));
  ma::MExprPtr call;
  bool is_direct = false;
  // Without a map no call is direct. With one, the callee needs an entry set to true: for a map
  // holding 7 as true and 8 as false, a call of 7 is direct, and calls of 8 or of an absent 9 go
  // through the table.
  if (const IntFlags* direct = ctx.direct_callees) {
    auto it = direct->find(op.func());
    is_direct = it != direct->end() && it->second;
  }
  if (is_direct) {
    // Each call raises exactly one of the two counters, and the driver copies both into the
    // statistics, so their sum is the number of plain calls lowered. Indirect calls are not
    // counted.
    ++ctx.direct_call_count;
    call = lower_direct_call_expr(op.func(), std::move(args));
  } else {
    ++ctx.table_call_count;
    call = lower_call_expr(op.sig(), op.slot(), std::move(args));
  }
  return bind_call(std::move(call), "call");
}

// The checks run in a fixed order, bounds, then null, then type, and each one makes the next
// legal: the element can be read only inside the table, and its signature looked up only if it is
// not null.
LowerStatus OpLowering::lower_call_indirect() {
  CVN_USE(i, 0, "call_indirect index");
  table_guard(out, op.table(), i);
  out.push_back(ma::let_("_ci_fidx", rt_fn("rt.table_get", {ma::lit_int(op.table()), i})));
  // A null element is negative and would be used as an index into func_packed by the next
  // statement, so this trap has to come first.
  emit_trap_if(out, ma::cmp(ma::MCmpOp::I32LtS, ma::var("_ci_fidx"), ma::lit_int(0)),
               "wasm trap: uninitialized table element");
  out.push_back(ma::let_("_ci_p", ma::index(ma::field(ma::var("rt"), "func_packed"), ma::var("_ci_fidx"))));
  // The bits from 20 upward hold the function's signature number. Signature 3 thus matches packed
  // values from 3145728 to 4194303, whatever their lower 20 bits are.
  emit_trap_if(out,
               ma::cmp(ma::MCmpOp::I32Ne, ma::bin(ma::MBinOp::Shr, ma::var("_ci_p"), ma::lit_int(20)),
                       ma::lit_int(op.sig())),
               "wasm trap: indirect call type mismatch");
  CVN_TRY(ma::MExprs args, read_args(func().args(op), "call_indirect argument "));
  // The call builder gets the signature and the arguments but no callee operand, so the bindings
  // above must stay ahead of the call in the same statement list.
  return bind_call(lower_call_indirect_expr(op.sig(), std::move(args)), "call_indirect");
}

LowerResult<bool> OpLowering::run() {
  const ssa::Func& f = func();
  switch (op.kind) {
    case OpKind::Const: {
      if (!result_needed()) return true;
      const ValueId r = result();
      // A constant at a negative position can stand for a local's starting value. If a local is
      // recorded for it, the local is read instead of writing the literal again, which is right
      // only while that local still holds its first value. Other constants get -1 here and become
      // literals.
      const int32_t local = op.pos < 0 ? ctx.init_local_of_value[static_cast<size_t>(r.id)] : -1;
      ma::MExprPtr e = op.pos < 0 && local >= 0 ? ctx.local_var(local) : ctx.lit(lower_const(op.lit()));
      CVN_TRY_VOID(define_value(ctx, out, r, std::move(e)));
      return true;
    }
    case OpKind::Bin: {
      // An unused addition can vanish, but an unused integer division has to stay, because a zero
      // divisor traps. It is then written with its value discarded.
      if (!result_needed() && !ssa::may_trap(op.bin_op())) return true;
      CVN_USE(a, 0, "bin lhs");
      CVN_USE(b, 1, "bin rhs");
      ma::MExprPtr e = lower_bin_expr(op.bin_op(), a, b, ctx.pool);
      if (result_needed()) {
        CVN_TRY_VOID(define_value(ctx, out, result(), std::move(e)));
      } else {
        out.push_back(ma::let_("_", std::move(e)));
      }
      return true;
    }
    case OpKind::Un: {
      // The same rule for one operand: an unused negation goes, while a conversion that can trap,
      // such as truncating NaN to an integer, stays.
      if (!result_needed() && !ssa::may_trap(op.un_op())) return true;
      CVN_USE(a, 0, "un input");
      ma::MExprPtr e = lower_un_expr(op.un_op(), a, ctx.pool);
      // The two zero tests are the unary ops that come back as booleans. The others already have a
      // numeric type and must not be wrapped.
      if (op.un_op() == ssa::UnOp::I32Eqz || op.un_op() == ssa::UnOp::I64Eqz) e = b2i(ctx, e);
      if (result_needed()) {
        CVN_TRY_VOID(define_value(ctx, out, result(), std::move(e)));
      } else {
        out.push_back(ma::let_("_", std::move(e)));
      }
      return true;
    }
    case OpKind::Cmp: {
      if (!result_needed()) return true;
      CVN_USE(a, 0, "cmp lhs");
      CVN_USE(b, 1, "cmp rhs");
      // Comparisons cannot trap, so the unused case was dropped above. What remains is a boolean
      // that is turned into 0 or 1.
      CVN_TRY_VOID(define_value(ctx, out, result(), b2i(ctx, lower_cmp_expr(op.cmp_op(), a, b, ctx.pool))));
      return true;
    }
    case OpKind::LocalGet: {
      const ValueId r = result();
      // The local is copied at this point, so a later assignment does not change the value: after
      // get x, set x to 5, the first result is still the old x. A value that is already defined is
      // not bound a second time.
      if (needed(r) && !ctx.defined[static_cast<size_t>(r.id)]) {
        CVN_TRY_VOID(emit_let(ctx, out, r, ctx.local_var(op.local())));
      }
      return true;
    }
    case OpKind::LocalSet: {
      // The driver declares only the needed locals, so an assignment to any other would name a
      // variable that does not exist.
      if (!ctx.local_needed[static_cast<size_t>(op.local())]) return true;
      CVN_USE(v, 0, "local.set value");
      out.push_back(ma::assign(ctx.local_var(op.local()), v));
      return true;
    }
    case OpKind::LocalTee: {
      if (ctx.local_needed[static_cast<size_t>(op.local())]) {
        CVN_USE(v, 0, "local.tee value");
        out.push_back(ma::assign(ctx.local_var(op.local()), v));
      }
      // The result is separate from the assignment and either may be left out. It is bound from
      // the operand and not from the local, so it works even when the local was never declared.
      const ValueId r = result();
      if (needed(r) && !ctx.defined[static_cast<size_t>(r.id)]) {
        CVN_USE(v, 0, "local.tee result");
        CVN_TRY_VOID(emit_let(ctx, out, r, v));
      }
      return true;
    }
    case OpKind::Select: {
      if (!result_needed()) return true;
      CVN_USE(c, 0, "select condition");
      CVN_USE(a, 1, "select then value");
      CVN_USE(b, 2, "select else value");
      // Tells the driver that the body now holds if expressions, which it passes to the later
      // rewrite. The flag is only raised here and never lowered again.
      ctx.made_if_exprs = true;
      // The condition is the first operand here, ahead of the two values. A condition of 2 picks
      // the first value and 0 picks the second.
      CVN_TRY_VOID(define_value(ctx, out, result(), ma::if_expr(ne0(ctx, c), a, b)));
      return true;
    }
    // The op that made the value has already decided whether to write it, so discarding it needs
    // no statement.
    case OpKind::Drop: return true;
    case OpKind::GlobalGet: {
      if (!result_needed()) return true;
      // Bound at once, so that a later global.set does not alter the value that was read here.
      CVN_TRY_VOID(emit_let(ctx, out, result(), ma::global_get(op.global(), global_type(op.ty()))));
      return true;
    }
    case OpKind::GlobalSet: {
      CVN_USE(v, 0, "global.set value");
      // Written without asking whether anyone reads the global, since it is visible beyond this
      // function.
      out.push_back(ma::global_set(op.global(), global_type(op.ty()), v));
      return true;
    }
    case OpKind::Load:
    case OpKind::Store:
    case OpKind::LoadLane:
    case OpKind::StoreLane:
    case OpKind::MemorySize:
    case OpKind::MemoryGrow:
    case OpKind::MemoryInit:
    case OpKind::DataDrop:
    case OpKind::MemoryCopy:
    case OpKind::MemoryFill: {
      CVN_TRY_VOID(lower_memory());
      return true;
    }
    case OpKind::AtomicLoad:
    case OpKind::AtomicStore:
    case OpKind::AtomicRmw:
    case OpKind::AtomicCmpxchg:
    case OpKind::AtomicWait:
    case OpKind::AtomicNotify:
    case OpKind::AtomicFence: {
      CVN_TRY_VOID(lower_atomic());
      return true;
    }
    case OpKind::RefIsNull:
    case OpKind::RefFunc:
    case OpKind::TableGet:
    case OpKind::TableSet:
    case OpKind::TableSize:
    case OpKind::TableGrow:
    case OpKind::TableFill:
    case OpKind::TableCopy:
    case OpKind::TableInit:
    case OpKind::ElemDrop: {
      CVN_TRY_VOID(lower_table());
      return true;
    }
    case OpKind::Call: {
      CVN_TRY_VOID(lower_call());
      return true;
    }
    case OpKind::CallIndirect: {
      CVN_TRY_VOID(lower_call_indirect());
      return true;
    }
    case OpKind::BrIf: {
      CVN_USE(c, 0, "br_if cond");
      // The branch is built in its own list so that its moves and jump run only when the condition
      // holds. The else arm is empty, and control goes on to the next op, which is why a
      // conditional branch still reports that it falls through.
      ma::MStmts branch;
      CVN_TRY_VOID(emit_branch(ctx, stack, op.target(), f.args(op), branch));
      out.push_back(ma::if_(ne0(ctx, c), std::move(branch), {}));
      return true;
    }
    default: {
      // What is left at this point are the vector ops, as lower_op has already sent the structured
      // ones elsewhere.
      CVN_TRY_VOID(lower_simd());
      return true;
    }
  }
}

#undef CVN_USE
#undef CVN_USE2

// Structured ops recurse into their regions; they stay out of the large
// leaf dispatch so that each nesting level costs only small frames.
LowerResult<bool> lower_structured(LowerCtx& ctx, const ssa::Op& op, DestStack& stack, ma::MStmts& out) {
  const ssa::Func& f = ctx.func;
  // Blocks and loops have one region and an if has two, with the then part first and its condition
  // as operand 0. Anything that is neither block nor loop is treated as an if, so a new structured
  // kind needs a case of its own.
  switch (op.kind) {
    case OpKind::Block:
      return lower_block(ctx, op.pos, f.entry(op), f.region(op.region[0]), f.outs(op), stack, out);
    case OpKind::Loop:
      return lower_loop(ctx, op.pos, f.entry(op), f.region(op.region[0]), f.outs(op), stack, out);
    default:
      return lower_if(ctx, op.pos, f.operand(op, 0), f.entry(op), f.region(op.region[0]), f.region(op.region[1]),
                      f.outs(op), stack, out);
  }
}

// Kept out of line so that the large frame of the leaf dispatch is gone again before the next op
// and never sits on the stack during the recursion through nested regions.
[[gnu::noinline]] LowerResult<bool> lower_leaf(LowerCtx& ctx, const ssa::Op& op, DestStack& stack, ma::MStmts& out) {
  OpLowering l{ctx, op, stack, out};
  return l.run();
}

}  // namespace

LowerResult<bool> lower_op(LowerCtx& ctx, const ssa::Op& op, DestStack& stack, ma::MStmts& out) {
  if (op.is_structured()) return lower_structured(ctx, op, stack, out);
  return lower_leaf(ctx, op, stack, out);
}

namespace {

// Most functions hoist and sink nothing: their ops ask no table.
bool skipped_here(const LowerCtx& ctx, int32_t pos) {
  // An op is passed over if it was already written elsewhere or its store was moved. The entry
  // must be true as well as present; a position recorded as false is lowered normally.
  if (!ctx.emitted_positions.empty()) {
    if (auto it = ctx.emitted_positions.find(pos); it != ctx.emitted_positions.end() && it->second) return true;
  }
  if (ctx.sunk_store_positions.empty()) return false;
  auto it = ctx.sunk_store_positions.find(pos);
  return it != ctx.sunk_store_positions.end() && it->second;
}

[[gnu::noinline]] void reread_mem_data(ma::MStmts& out) {
  // An assignment, so it depends on the mutable binding that the driver creates in mode 2. In mode
  // 1 the same name cannot be assigned.
  out.push_back(ma::assign(ma::var("_cvn_mem_data"), ma::field(rt_mem(), "data")));
}

}  // namespace

LowerResult<bool> lower_ops(LowerCtx& ctx, const ssa::Region& region, DestStack& stack, ma::MStmts& out) {
  out.reserve(out.size() + region.ops.size());
  for (const ssa::Op& op : region.ops) {
    if (skipped_here(ctx, op.pos)) continue;
    LowerResult<bool> falls = lower_op(ctx, op, stack, out);
    // A failure is tested before the value is read. If control does not come out of an op, the ops
    // after it cannot be reached and are not written, and the caller learns that it must not lower
    // the region's terminator.
    if (!falls || !*falls) return falls;
    // Growing the memory may replace its buffer, and a called function may grow it too, so the
    // cached one could be stale after these ops. The new read directly follows the op, ahead of
    // any access that would use the old buffer.
    if (ctx.mem_data_mode == 2 &&
        (op.kind == OpKind::MemoryGrow || op.kind == OpKind::Call || op.kind == OpKind::CallIndirect))
      reread_mem_data(out);
  }
  return true;
}

}  // namespace corvane::moon_backend
