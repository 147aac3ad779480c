// The builder's operations for non-structured instructions: each runs the
// state test, its immediate test, takes one position, pops its operands
// (typed, top of stack = last operand), appends exactly one op and pushes its
// results.
#include <array>

#include "ssa/builder.h"
#include "support/text.h"

namespace corvane::ssa {

namespace {

// The position passed to Op::make is a placeholder: emit1, emit and ref_is_null overwrite `pos`
// with take_pos() before the op is appended. `sub` and `sub2` carry the operator, shape or type
// tag, and stay 0 for kinds that need none.
Op op_of(OpKind kind, uint8_t sub = 0, uint8_t sub2 = 0) {
  Op op = Op::make(kind, 0);
  op.sub = sub;
  op.sub2 = sub2;
  return op;
}

template <class E>
uint8_t u8(E e) {
  return static_cast<uint8_t>(e);
}

// An op of `kind` whose immediates, from the first, are `imm`.
Op imm_op(OpKind kind, std::initializer_list<int32_t> imm, uint8_t sub = 0) {
  // Immediates past the third are dropped without an error, because the loop stops at 3.
  // emit_fixed therefore rejects longer lists before it calls this, and the other callers pass one
  // or three.
  Op op = op_of(kind, sub);
  for (size_t i = 0; i < imm.size() && i < 3; ++i) op.imm[i] = imm.begin()[i];
  return op;
}

// A call's op: its immediates and its signature's types in the type pool.
Op call_op(Func& f, OpKind kind, std::initializer_list<int32_t> imm, std::span<const SType> param_types,
           std::span<const SType> result_types) {
  // Parameter types go through set_param_types and result types into `aux2`, so a printer or later
  // pass can recover the signature from the op alone. The same spans are handed to emit, which
  // keeps the recorded types and the popped and pushed values in agreement.
  Op op = imm_op(kind, imm);
  op.set_param_types(f.add_types(param_types));
  op.aux2 = f.add_types(result_types);
  return op;
}

// The memarg is stored before the caller adds anything else. load_lane and store_lane then write
// the lane into imm[2], and atomic_rmw fills `sub2`, on the op returned here.
Op mem_op(OpKind kind, uint8_t sub, MemArg memarg) {
  Op op = op_of(kind, sub);
  op.set_memarg(memarg);
  return op;
}

// The kinds whose operand and result types are fixed, with their immediate
// tests: each immediate `tested` names is a lane below `lanes` when that is
// set, else a memory index; the name goes into the message.
struct FixedTypes {
  // One row describes a whole op kind, so emit_fixed needs no code per kind. `count` says how many
  // entries of `operands` are real; the rest are value-initialized padding and must not be popped.
  // An empty name in `tested` means the immediate at that index is passed on untested, as for the
  // first immediate of MemoryInit.
  OpKind kind;
  std::array<SType, 3> operands;
  uint8_t count;
  std::optional<SType> result;
  std::array<std::string_view, 2> tested;
  int32_t lanes;
};

// More than three operands would index past `operands`; since the table is constexpr, such a row
// fails to compile instead of corrupting anything at run time.
constexpr FixedTypes fixed_types(OpKind kind, std::initializer_list<SType> operands, std::optional<SType> result,
                                 std::array<std::string_view, 2> tested = {}, int32_t lanes = 0) {
  FixedTypes f{kind, {}, static_cast<uint8_t>(operands.size()), result, tested, lanes};
  for (size_t i = 0; i < operands.size(); ++i) f.operands[i] = operands.begin()[i];
  return f;
}

constexpr SType I32 = SType::I32, F32 = SType::F32, F64 = SType::F64, V128 = SType::V128;
constexpr std::optional<SType> kNone = std::nullopt;

// Operands are listed in stack order with the top last: {V128, F32} for F32x4ReplaceLane means the
// scalar is popped first and the vector second. A kind belongs here when its types do not depend
// on its sub tag or on a type argument; kinds such as Bin or Load compute theirs in their own
// methods.
constexpr FixedTypes kFixedTypes[] = {
    fixed_types(OpKind::AtomicFence, {}, kNone),
    fixed_types(OpKind::Bitselect, {V128, V128, V128}, V128),
    fixed_types(OpKind::V128Cmp, {V128, V128}, V128),
    fixed_types(OpKind::V128Narrow, {V128, V128}, V128),
    fixed_types(OpKind::V128Extend, {V128}, V128),
    fixed_types(OpKind::V128ExtMul, {V128, V128}, V128),
    fixed_types(OpKind::V128ExtAddPairwise, {V128}, V128),
    fixed_types(OpKind::V128Dot, {V128, V128}, V128),
    fixed_types(OpKind::F32x4Splat, {F32}, V128),
    fixed_types(OpKind::F64x2Splat, {F64}, V128),
    fixed_types(OpKind::F32x4ExtractLane, {V128}, F32, {"f32x4.extract_lane"}, 4),
    fixed_types(OpKind::F64x2ExtractLane, {V128}, F64, {"f64x2.extract_lane"}, 2),
    fixed_types(OpKind::F32x4ReplaceLane, {V128, F32}, V128, {"f32x4.replace_lane"}, 4),
    fixed_types(OpKind::F64x2ReplaceLane, {V128, F64}, V128, {"f64x2.replace_lane"}, 2),
    fixed_types(OpKind::F32x4Un, {V128}, V128),
    fixed_types(OpKind::F64x2Un, {V128}, V128),
    fixed_types(OpKind::F32x4Bin, {V128, V128}, V128),
    fixed_types(OpKind::F64x2Bin, {V128, V128}, V128),
    fixed_types(OpKind::F32x4Cmp, {V128, V128}, V128),
    fixed_types(OpKind::F64x2Cmp, {V128, V128}, V128),
    fixed_types(OpKind::V128Convert, {V128}, V128),
    fixed_types(OpKind::MemorySize, {}, I32, {"memory.size"}),
    fixed_types(OpKind::MemoryGrow, {I32}, I32, {"memory.grow"}),
    fixed_types(OpKind::MemoryInit, {I32, I32, I32}, kNone, {"", "memory.init"}),
    fixed_types(OpKind::DataDrop, {}, kNone),
    fixed_types(OpKind::MemoryCopy, {I32, I32, I32}, kNone, {"memory.copy dst", "memory.copy src"}),
    fixed_types(OpKind::MemoryFill, {I32, I32, I32}, kNone, {"memory.fill"}),
    fixed_types(OpKind::RefFunc, {}, SType::FuncRef),
    fixed_types(OpKind::TableSize, {}, I32),
    fixed_types(OpKind::TableCopy, {I32, I32, I32}, kNone),
    fixed_types(OpKind::TableInit, {I32, I32, I32}, kNone),
    fixed_types(OpKind::ElemDrop, {}, kNone),
};

// Per op kind, its row of kFixedTypes or -1.
constexpr std::array<int8_t, kOpKindCount> kFixedRow = [] {
  // Row numbers are stored as int8_t, so kFixedTypes can hold at most 128 rows before the cast
  // would turn an index negative and make it look like a missing row. If a kind were listed twice,
  // the later row would win.
  std::array<int8_t, kOpKindCount> rows{};
  rows.fill(-1);
  for (size_t i = 0; i < std::size(kFixedTypes); ++i) rows[static_cast<size_t>(kFixedTypes[i].kind)] = static_cast<int8_t>(i);
  return rows;
}();

}  // namespace

// Covers ops with at most one result. `vals` holds four ids and its size is not tested against
// `operand_types`, so a caller with more than four operands needs emit, which uses a vector.
BuildStatus Builder::emit1(Op op, std::span<const SType> operand_types, std::optional<SType> result) {
  // The position is taken before the pops, after the caller's state and immediate tests. A
  // rejected immediate thus uses up no position, while a failed pop does.
  op.pos = take_pos();
  std::array<ValueId, 4> vals{};
  const size_t n = operand_types.size();
  // Pops run from the last operand to the first because the last is on top, but ids are stored by
  // operand index. For a store with {I32, F64}, the F64 value is popped into vals[1], then the
  // address into vals[0], so the op reads address, value.
  for (size_t i = n; i-- > 0;) {
    CVN_TRY(vals[i], pop_typed(operand_types[i]));
  }
  op.operands = out.add_values(std::span<const ValueId>(vals.data(), n));
  if (result.has_value()) {
    ValueId v = out.new_value(*result);
    op.outs = out.add_values({v});
    // The op is copied into the region here, so `operands` and `outs` must be set before this
    // call; changes to the local `op` afterwards would be lost.
    push_op(op);
    stack.push_back(v);
  } else {
    push_op(op);
  }
  return {};
}

// The general form, for ops with a variable number of operands or results, or with an operand that
// is on top of the stack yet stored first. `leading` names the type of that operand.
BuildStatus Builder::emit(Op op, std::span<const SType> operand_types, std::span<const SType> result_types,
                          std::optional<SType> leading) {
  op.pos = take_pos();
  const size_t lead = leading ? 1 : 0;
  std::vector<ValueId> vals(operand_types.size() + lead);
  // The leading operand has to be popped before the others since it lies above them. For an
  // indirect call with parameters {I32, F64} the stack is a, b, index: index goes to vals[0], b to
  // vals[2] and a to vals[1], which gives the operand list index, a, b.
  if (leading) {
    CVN_TRY(vals[0], pop_typed(*leading));
  }
  for (size_t i = operand_types.size(); i-- > 0;) {
    CVN_TRY(vals[i + lead], pop_typed(operand_types[i]));
  }
  op.operands = out.add_values(vals);
  std::vector<ValueId> outs = fresh_values(result_types);
  op.outs = out.add_values(outs);
  push_op(op);
  // Results are pushed in signature order, so the last result ends on top, matching the order in
  // which a later op pops its operands.
  stack.insert(stack.end(), outs.begin(), outs.end());
  return {};
}

// Does not run the state test; fixed and ref_func do that before calling. The tests below read the
// immediates by index, so the order of `imm` must match the names in the kind's row.
BuildStatus Builder::emit_fixed(OpKind kind, uint8_t sub, std::initializer_list<int32_t> imm) {
  const auto tag = static_cast<size_t>(kind);
  // A missing row is a mistake in the calling code and not in the input being built, so it ends
  // the program instead of returning a BuildError.
  if (tag >= kFixedRow.size() || kFixedRow[tag] < 0 || imm.size() > 3) {
    support::fatal("internal error: an op without fixed types reached the SSA builder's fixed path");
  }
  const FixedTypes& row = kFixedTypes[static_cast<size_t>(kFixedRow[tag])];
  // The loop stops at the shorter of the two lists, so a third immediate is not tested here. For
  // MemoryCopy both immediates are tested as memory indices, destination first; for
  // F32x4ExtractLane the single immediate must be a lane in 0..3.
  for (size_t i = 0; i < row.tested.size() && i < imm.size(); ++i) {
    if (row.tested[i].empty()) continue;
    const int32_t value = imm.begin()[i];
    if (row.lanes > 0) {
      CVN_TRY_VOID(check_lane_range(row.tested[i], row.lanes, value));
    } else {
      CVN_TRY_VOID(check_memory0(row.tested[i], value));
    }
  }
  return emit1(imm_op(kind, imm, sub), std::span<const SType>(row.operands.data(), row.count), row.result);
}

BuildStatus Builder::fixed(OpKind kind, uint8_t sub, std::initializer_list<int32_t> imm) {
  CVN_TRY_VOID(check_live());
  return emit_fixed(kind, sub, imm);
}

// ---------------------------------------------------------------- numeric

BuildStatus Builder::bin(BinOp op) {
  CVN_TRY_VOID(check_live());
  TypePair t = bin_types(op);
  return emit1(op_of(OpKind::Bin, u8(op)), {t.operand, t.operand}, t.result);
}

BuildStatus Builder::un(UnOp op) {
  CVN_TRY_VOID(check_live());
  TypePair t = un_types(op);
  return emit1(op_of(OpKind::Un, u8(op)), {t.operand}, t.result);
}

// The result is I32 whatever the operand type is, so comparing two I64 or F64 values still pushes
// an I32.
BuildStatus Builder::cmp(CmpOp op) {
  CVN_TRY_VOID(check_live());
  SType t = operand_type(op);
  return emit1(op_of(OpKind::Cmp, u8(op)), {t, t}, SType::I32);
}

// ---------------------------------------------------------------- memory

BuildStatus Builder::load(LoadKind kind, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  return emit1(mem_op(OpKind::Load, u8(kind), memarg), {SType::I32}, result_type(kind));
}

// The address lies below the value, so the value is popped first and the op holds address, then
// value.
BuildStatus Builder::store(StoreKind kind, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  return emit1(mem_op(OpKind::Store, u8(kind), memarg), {SType::I32, value_type(kind)}, std::nullopt);
}

// The lane limit depends on the access width, so lane_count(kind) supplies it. The vector is on
// top, above the address, and the result is a new V128 value; the input vector's id stays
// unchanged, as SSA requires.
BuildStatus Builder::load_lane(LaneMemKind kind, MemArg memarg, int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("load_lane", lane_count(kind), lane));
  Op op = mem_op(OpKind::LoadLane, u8(kind), memarg);
  op.imm[2] = lane;
  return emit1(op, {SType::I32, SType::V128}, SType::V128);
}

BuildStatus Builder::store_lane(LaneMemKind kind, MemArg memarg, int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("store_lane", lane_count(kind), lane));
  Op op = mem_op(OpKind::StoreLane, u8(kind), memarg);
  // The memarg and the lane share the immediate array, with the lane in the third slot as in
  // load_lane.
  op.imm[2] = lane;
  return emit1(op, {SType::I32, SType::V128}, std::nullopt);
}

// The alignment test takes the natural alignment as an exponent from the shape, and the mnemonic
// is passed so that a message can name the exact instruction. It runs before emit1, so a bad
// memarg leaves the operand stack untouched.
BuildStatus Builder::atomic_load(AtomicShape shape, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg(load_mnemonic(shape), align_exp(shape), memarg));
  return emit1(mem_op(OpKind::AtomicLoad, u8(shape), memarg), {SType::I32}, value_type(shape));
}

BuildStatus Builder::atomic_store(AtomicShape shape, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg(store_mnemonic(shape), align_exp(shape), memarg));
  return emit1(mem_op(OpKind::AtomicStore, u8(shape), memarg), {SType::I32, value_type(shape)},
               std::nullopt);
}

BuildStatus Builder::atomic_rmw(AtomicRmwOp op, AtomicShape shape, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg(rmw_mnemonic(shape, op), align_exp(shape), memarg));
  Op o = mem_op(OpKind::AtomicRmw, u8(op), memarg);
  // This op needs two tags: `sub` holds the operator and `sub2` the shape. The other atomic
  // accesses keep the shape in `sub`, so code reading the shape must look at the kind first.
  o.sub2 = u8(shape);
  SType t = value_type(shape);
  return emit1(o, {SType::I32, t}, t);
}

BuildStatus Builder::atomic_cmpxchg(AtomicShape shape, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg(cmpxchg_mnemonic(shape), align_exp(shape), memarg));
  // One type serves the expected value, the replacement and the result. The operands are held as
  // address, expected, replacement, with the replacement popped first.
  SType t = value_type(shape);
  return emit1(mem_op(OpKind::AtomicCmpxchg, u8(shape), memarg), {SType::I32, t, t}, t);
}

// The exponent is 3 for the 64-bit form, 2^3 = 8 bytes, and 2 for the 32-bit form, 4 bytes. Just
// the expected value changes type between the two; the timeout is I64 and the result I32 in both.
BuildStatus Builder::atomic_wait(bool is64, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  if (is64) {
    CVN_TRY_VOID(check_atomic_memarg("memory.atomic.wait64", 3, memarg));
  } else {
    CVN_TRY_VOID(check_atomic_memarg("memory.atomic.wait32", 2, memarg));
  }
  return emit1(mem_op(OpKind::AtomicWait, is64 ? 1 : 0, memarg),
               {SType::I32, is64 ? SType::I64 : SType::I32, SType::I64}, SType::I32);
}

// Operands are the address and, on top, the number of waiters to wake; the I32 result is the
// number woken.
BuildStatus Builder::atomic_notify(MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg("memory.atomic.notify", 2, memarg));
  return emit1(mem_op(OpKind::AtomicNotify, 0, memarg), {SType::I32, SType::I32}, SType::I32);
}

// ---------------------------------------------------------------- vectors

BuildStatus Builder::shuffle(std::span<const int32_t> lanes) {
  CVN_TRY_VOID(check_live());
  if (lanes.size() != 16) {
    support::StrBuilder s;
    s << "i8x16.shuffle lanes length " << lanes.size() << " != 16";
    return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
  }
  for (int32_t l : lanes) {
    // The unsigned cast folds both bounds into one comparison: -1 becomes 4294967295 and fails
    // like 32 does. Lanes 0..15 pick from the first vector and 16..31 from the second.
    if (static_cast<uint32_t>(l) > 31) {
      support::StrBuilder s;
      s << "i8x16.shuffle lane " << l << " out of range 0..31";
      return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
    }
  }
  Op op = op_of(OpKind::Shuffle);
  // Sixteen lanes do not fit the immediates, so they go to the function's integer pool and the op
  // refers to them. Adding them after the tests keeps rejected lists out of the pool.
  op.set_lanes(out.add_ints(lanes));
  return emit1(op, {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_shift_w(ShiftShape shape, ShiftOp op) {
  CVN_TRY_VOID(check_live());
  // The count is on top; the op holds it before the vector.
  constexpr SType kVector[] = {SType::V128};
  return emit(op_of(OpKind::V128Shift, u8(shape), u8(op)), kVector, kVector, SType::I32);
}

// ---------------------------------------------------------------- globals and calls

BuildStatus Builder::global_get(int32_t global, SType ty) {
  CVN_TRY_VOID(check_live());
  return emit1(imm_op(OpKind::GlobalGet, {global}, u8(ty)), {}, ty);
}

BuildStatus Builder::global_set(int32_t global, SType ty) {
  CVN_TRY_VOID(check_live());
  return emit1(imm_op(OpKind::GlobalSet, {global}, u8(ty)), {ty}, std::nullopt);
}

// Arguments are popped in reverse and stored in parameter order. `param_types` and `result_types`
// must describe `sig`, as nothing here compares them.
BuildStatus Builder::call(int32_t func, int32_t sig, int32_t slot,
                          std::span<const SType> param_types,
                          std::span<const SType> result_types) {
  CVN_TRY_VOID(check_live());
  return emit(call_op(out, OpKind::Call, {func, sig, slot}, param_types, result_types), param_types, result_types);
}

BuildStatus Builder::call_indirect(int32_t table, int32_t type_index, int32_t sig,
                                   std::span<const SType> param_types,
                                   std::span<const SType> result_types) {
  CVN_TRY_VOID(check_live());
  // The table index is on top and is held before the arguments.
  return emit(call_op(out, OpKind::CallIndirect, {table, type_index, sig}, param_types, result_types), param_types,
              result_types, SType::I32);
}

// ---------------------------------------------------------------- references and tables

BuildStatus Builder::ref_null(SType ty) {
  CVN_TRY_VOID(check_live());
  if (ty != SType::FuncRef && ty != SType::ExternRef) {
    support::StrBuilder s;
    s << "ref.null: unsupported type " << stype_name(ty) << " (funcref/externref only)";
    return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
  }
  Op op = op_of(OpKind::Const);
  op.set_lit(Lit::ref_null(ty));
  return emit1(op, {}, ty);
}

// emit1 expects one exact type per operand, but this op accepts either reference type, so the pop
// is done by hand. The steps keep emit1's order: take the position, pop, append the op, push the
// result.
BuildStatus Builder::ref_is_null() {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::RefIsNull);
  op.pos = take_pos();
  // pop_typed is bypassed here, so the empty-stack test must come before back(), which is
  // undefined on an empty vector.
  if (stack.empty()) {
    return support::Err<BuildError>{
        build_err(BuildCode::E_SSA_BUILD_STACK_UNDERFLOW, "operand stack underflow")};
  }
  ValueId input = stack.back();
  stack.pop_back();
  SType t = type_of(input);
  if (t != SType::FuncRef && t != SType::ExternRef) {
    support::StrBuilder s;
    s << "ref.is_null: operand type mismatch (got " << stype_name(t) << ")";
    return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
  }
  op.operands = out.add_values({input});
  ValueId v = out.new_value(SType::I32);
  op.outs = out.add_values({v});
  push_op(op);
  stack.push_back(v);
  return {};
}

BuildStatus Builder::ref_func(int32_t func) {
  CVN_TRY_VOID(check_live());
  if (func < 0) {
    support::StrBuilder s;
    s << "ref.func index " << func << " is out of range";
    return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
  }
  // emit_fixed is called directly because the state test has already run. The sign test above sits
  // here since the RefFunc row names no tested immediates.
  return emit_fixed(OpKind::RefFunc, 0, {func});
}

BuildStatus Builder::table_get(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.get", elem));
  return emit1(imm_op(OpKind::TableGet, {table}, u8(elem)), {SType::I32}, elem);
}

BuildStatus Builder::table_set(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.set", elem));
  return emit1(imm_op(OpKind::TableSet, {table}, u8(elem)), {SType::I32, elem}, std::nullopt);
}

// The operand order differs from table_set: the initial element lies below and the I32 count is on
// top. The I32 result is the table's previous size, or -1 when it could not grow.
BuildStatus Builder::table_grow(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.grow", elem));
  return emit1(imm_op(OpKind::TableGrow, {table}, u8(elem)), {elem, SType::I32}, SType::I32);
}

// From the bottom, the operands are start index, element and count, so the element type sits
// between two I32 values.
BuildStatus Builder::table_fill(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.fill", elem));
  return emit1(imm_op(OpKind::TableFill, {table}, u8(elem)), {SType::I32, elem, SType::I32}, std::nullopt);
}

}  // namespace corvane::ssa
