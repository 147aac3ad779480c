// The builder's operations for non-structured instructions: each runs the
// state test, its immediate test, takes one position, pops its operands
// (typed, top of stack = last operand), appends exactly one op and pushes its
// results.
#include <array>

#include "ssa/builder.h"
#include "support/text.h"

namespace corvane::ssa {

namespace {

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

Op mem_op(OpKind kind, uint8_t sub, MemArg memarg) {
  Op op = op_of(kind, sub);
  op.set_memarg(memarg);
  return op;
}

}  // namespace

BuildStatus Builder::emit1(Op op, std::initializer_list<SType> operand_types,
                           std::optional<SType> result) {
  op.pos = take_pos();
  std::array<ValueId, 4> vals{};
  const size_t n = operand_types.size();
  for (size_t i = n; i-- > 0;) {
    CVN_TRY(vals[i], pop_typed(operand_types.begin()[i]));
  }
  op.operands = out.add_values(std::span<const ValueId>(vals.data(), n));
  if (result.has_value()) {
    ValueId v = out.new_value(*result);
    op.outs = out.add_values({v});
    push_op(op);
    stack.push_back(v);
  } else {
    push_op(op);
  }
  return {};
}

BuildStatus Builder::emit(Op op, std::span<const SType> operand_types,
                          std::span<const SType> result_types) {
  op.pos = take_pos();
  std::vector<ValueId> vals(operand_types.size());
  for (size_t i = operand_types.size(); i-- > 0;) {
    CVN_TRY(vals[i], pop_typed(operand_types[i]));
  }
  op.operands = out.add_values(vals);
  std::vector<ValueId> outs = fresh_values(result_types);
  op.outs = out.add_values(outs);
  push_op(op);
  stack.insert(stack.end(), outs.begin(), outs.end());
  return {};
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

BuildStatus Builder::store(StoreKind kind, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  return emit1(mem_op(OpKind::Store, u8(kind), memarg), {SType::I32, value_type(kind)}, std::nullopt);
}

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
  op.imm[2] = lane;
  return emit1(op, {SType::I32, SType::V128}, std::nullopt);
}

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
  o.sub2 = u8(shape);
  SType t = value_type(shape);
  return emit1(o, {SType::I32, t}, t);
}

BuildStatus Builder::atomic_cmpxchg(AtomicShape shape, MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg(cmpxchg_mnemonic(shape), align_exp(shape), memarg));
  SType t = value_type(shape);
  return emit1(mem_op(OpKind::AtomicCmpxchg, u8(shape), memarg), {SType::I32, t, t}, t);
}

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

BuildStatus Builder::atomic_notify(MemArg memarg) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_atomic_memarg("memory.atomic.notify", 2, memarg));
  return emit1(mem_op(OpKind::AtomicNotify, 0, memarg), {SType::I32, SType::I32}, SType::I32);
}

BuildStatus Builder::atomic_fence() {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::AtomicFence), {}, std::nullopt);
}

// ---------------------------------------------------------------- vectors

BuildStatus Builder::bitselect() {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::Bitselect), {SType::V128, SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::shuffle(std::span<const int32_t> lanes) {
  CVN_TRY_VOID(check_live());
  if (lanes.size() != 16) {
    support::StrBuilder s;
    s << "i8x16.shuffle lanes length " << lanes.size() << " != 16";
    return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
  }
  for (int32_t l : lanes) {
    if (static_cast<uint32_t>(l) > 31) {
      support::StrBuilder s;
      s << "i8x16.shuffle lane " << l << " out of range 0..31";
      return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
    }
  }
  Op op = op_of(OpKind::Shuffle);
  op.set_lanes(out.add_ints(lanes));
  return emit1(op, {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_shift_w(ShiftShape shape, ShiftOp op) {
  CVN_TRY_VOID(check_live());
  Op o = op_of(OpKind::V128Shift, u8(shape), u8(op));
  o.pos = take_pos();
  // The count is on top; the op holds it before the vector.
  CVN_TRY(ValueId shift, pop_typed(SType::I32));
  CVN_TRY(ValueId vec, pop_typed(SType::V128));
  o.operands = out.add_values({shift, vec});
  ValueId v = out.new_value(SType::V128);
  o.outs = out.add_values({v});
  push_op(o);
  stack.push_back(v);
  return {};
}

BuildStatus Builder::v128_cmp(V128CmpKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128Cmp, u8(kind)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_narrow(V128NarrowKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128Narrow, u8(kind)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_extend(V128ExtendKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128Extend, u8(kind)), {SType::V128}, SType::V128);
}

BuildStatus Builder::v128_extmul(V128ExtMulKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128ExtMul, u8(kind)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_extadd_pairwise(V128ExtAddKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128ExtAddPairwise, u8(kind)), {SType::V128}, SType::V128);
}

BuildStatus Builder::v128_dot() {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128Dot), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f32x4_splat() {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F32x4Splat), {SType::F32}, SType::V128);
}

BuildStatus Builder::v128_f64x2_splat() {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F64x2Splat), {SType::F64}, SType::V128);
}

BuildStatus Builder::v128_f32x4_extract_lane(int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("f32x4.extract_lane", 4, lane));
  Op op = op_of(OpKind::F32x4ExtractLane);
  op.imm[0] = lane;
  return emit1(op, {SType::V128}, SType::F32);
}

BuildStatus Builder::v128_f64x2_extract_lane(int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("f64x2.extract_lane", 2, lane));
  Op op = op_of(OpKind::F64x2ExtractLane);
  op.imm[0] = lane;
  return emit1(op, {SType::V128}, SType::F64);
}

BuildStatus Builder::v128_f32x4_replace_lane(int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("f32x4.replace_lane", 4, lane));
  Op op = op_of(OpKind::F32x4ReplaceLane);
  op.imm[0] = lane;
  return emit1(op, {SType::V128, SType::F32}, SType::V128);
}

BuildStatus Builder::v128_f64x2_replace_lane(int32_t lane) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_lane_range("f64x2.replace_lane", 2, lane));
  Op op = op_of(OpKind::F64x2ReplaceLane);
  op.imm[0] = lane;
  return emit1(op, {SType::V128, SType::F64}, SType::V128);
}

BuildStatus Builder::v128_f32x4_un(F32UnOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F32x4Un, u8(op)), {SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f64x2_un(F64UnOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F64x2Un, u8(op)), {SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f32x4_bin(F32BinOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F32x4Bin, u8(op)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f64x2_bin(F64BinOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F64x2Bin, u8(op)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f32x4_cmp(FloatCmpOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F32x4Cmp, u8(op)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_f64x2_cmp(FloatCmpOp op) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::F64x2Cmp, u8(op)), {SType::V128, SType::V128}, SType::V128);
}

BuildStatus Builder::v128_convert(V128ConvertKind kind) {
  CVN_TRY_VOID(check_live());
  return emit1(op_of(OpKind::V128Convert, u8(kind)), {SType::V128}, SType::V128);
}

// ---------------------------------------------------------------- globals and calls

BuildStatus Builder::global_get(int32_t global, SType ty) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::GlobalGet, u8(ty));
  op.imm[0] = global;
  return emit1(op, {}, ty);
}

BuildStatus Builder::global_set(int32_t global, SType ty) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::GlobalSet, u8(ty));
  op.imm[0] = global;
  return emit1(op, {ty}, std::nullopt);
}

BuildStatus Builder::call(int32_t func, int32_t sig, int32_t slot,
                          std::span<const SType> param_types,
                          std::span<const SType> result_types) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::Call);
  op.imm[0] = func;
  op.imm[1] = sig;
  op.imm[2] = slot;
  op.set_param_types(out.add_types(param_types));
  op.aux2 = out.add_types(result_types);
  return emit(op, param_types, result_types);
}

BuildStatus Builder::call_indirect(int32_t table, int32_t type_index, int32_t sig,
                                   std::span<const SType> param_types,
                                   std::span<const SType> result_types) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::CallIndirect);
  op.imm[0] = table;
  op.imm[1] = type_index;
  op.imm[2] = sig;
  op.set_param_types(out.add_types(param_types));
  op.aux2 = out.add_types(result_types);
  op.pos = take_pos();
  // The table index is on top and is held before the arguments.
  CVN_TRY(ValueId index, pop_typed(SType::I32));
  std::vector<ValueId> vals(param_types.size() + 1);
  vals[0] = index;
  for (size_t i = param_types.size(); i-- > 0;) {
    CVN_TRY(vals[i + 1], pop_typed(param_types[i]));
  }
  op.operands = out.add_values(vals);
  std::vector<ValueId> outs = fresh_values(result_types);
  op.outs = out.add_values(outs);
  push_op(op);
  stack.insert(stack.end(), outs.begin(), outs.end());
  return {};
}

// ---------------------------------------------------------------- bulk memory

BuildStatus Builder::memory_size(int32_t mem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_memory0("memory.size", mem));
  Op op = op_of(OpKind::MemorySize);
  op.imm[0] = mem;
  return emit1(op, {}, SType::I32);
}

BuildStatus Builder::memory_grow(int32_t mem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_memory0("memory.grow", mem));
  Op op = op_of(OpKind::MemoryGrow);
  op.imm[0] = mem;
  return emit1(op, {SType::I32}, SType::I32);
}

BuildStatus Builder::memory_init(int32_t data, int32_t mem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_memory0("memory.init", mem));
  Op op = op_of(OpKind::MemoryInit);
  op.imm[0] = data;
  op.imm[1] = mem;
  return emit1(op, {SType::I32, SType::I32, SType::I32}, std::nullopt);
}

BuildStatus Builder::data_drop(int32_t data) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::DataDrop);
  op.imm[0] = data;
  return emit1(op, {}, std::nullopt);
}

BuildStatus Builder::memory_copy(int32_t dst_mem, int32_t src_mem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_memory0("memory.copy dst", dst_mem));
  CVN_TRY_VOID(check_memory0("memory.copy src", src_mem));
  Op op = op_of(OpKind::MemoryCopy);
  op.imm[0] = dst_mem;
  op.imm[1] = src_mem;
  return emit1(op, {SType::I32, SType::I32, SType::I32}, std::nullopt);
}

BuildStatus Builder::memory_fill(int32_t mem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_memory0("memory.fill", mem));
  Op op = op_of(OpKind::MemoryFill);
  op.imm[0] = mem;
  return emit1(op, {SType::I32, SType::I32, SType::I32}, std::nullopt);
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

BuildStatus Builder::ref_is_null() {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::RefIsNull);
  op.pos = take_pos();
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
  Op op = op_of(OpKind::RefFunc);
  op.imm[0] = func;
  return emit1(op, {}, SType::FuncRef);
}

BuildStatus Builder::table_get(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.get", elem));
  Op op = op_of(OpKind::TableGet, u8(elem));
  op.imm[0] = table;
  return emit1(op, {SType::I32}, elem);
}

BuildStatus Builder::table_set(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.set", elem));
  Op op = op_of(OpKind::TableSet, u8(elem));
  op.imm[0] = table;
  return emit1(op, {SType::I32, elem}, std::nullopt);
}

BuildStatus Builder::table_size(int32_t table) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::TableSize);
  op.imm[0] = table;
  return emit1(op, {}, SType::I32);
}

BuildStatus Builder::table_grow(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.grow", elem));
  Op op = op_of(OpKind::TableGrow, u8(elem));
  op.imm[0] = table;
  return emit1(op, {elem, SType::I32}, SType::I32);
}

BuildStatus Builder::table_fill(int32_t table, SType elem) {
  CVN_TRY_VOID(check_live());
  CVN_TRY_VOID(check_table_type("table.fill", elem));
  Op op = op_of(OpKind::TableFill, u8(elem));
  op.imm[0] = table;
  return emit1(op, {SType::I32, elem, SType::I32}, std::nullopt);
}

BuildStatus Builder::table_copy(int32_t dst_table, int32_t src_table) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::TableCopy);
  op.imm[0] = dst_table;
  op.imm[1] = src_table;
  return emit1(op, {SType::I32, SType::I32, SType::I32}, std::nullopt);
}

BuildStatus Builder::table_init(int32_t elem, int32_t table) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::TableInit);
  op.imm[0] = elem;
  op.imm[1] = table;
  return emit1(op, {SType::I32, SType::I32, SType::I32}, std::nullopt);
}

BuildStatus Builder::elem_drop(int32_t elem) {
  CVN_TRY_VOID(check_live());
  Op op = op_of(OpKind::ElemDrop);
  op.imm[0] = elem;
  return emit1(op, {}, std::nullopt);
}

}  // namespace corvane::ssa
