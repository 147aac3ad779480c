/*
 * Turns single WebAssembly instructions into a uniform leaf record and feeds that record to the
 * SSA builder. SsaLeaf::of reduces the tag and immediates to a kind, an operator code and up to
 * two indices; emit_leaf_op maps the record to a builder call; ssa_emit_leaf joins the two and
 * counts the mnemonic in an OpTally. The module lookups here, such as the memory gate and the
 * signature of an indirect call, also serve the eligibility scan. Emission treats a bad global,
 * function or call_indirect index as an internal error and ends the process, so the scan has to
 * accept a function first.
 */
#include "ssa/leaf.h"

#include <array>
#include <cstdlib>

#include "support/text.h"
#include "wasm/mnemonic.h"

namespace corvane::ssa {

namespace {

using wasm::Instr;

// A code outside 0 to last becomes last, negative ones too, so this is not a clamp to the nearest
// bound: with last 5, both -1 and 9 give 5.
int32_t clamp_code(int32_t code, int32_t last) { return code >= 0 && code <= last ? code : last; }

// The code is stored in one byte, so it must lie in 0 to 255. Fields not set here keep their
// defaults.
SsaLeaf leaf(SsaLeaf::Kind kind, int32_t code = 0) {
  SsaLeaf l;
  l.kind = kind;
  l.code = static_cast<uint8_t>(code);
  return l;
}

SsaLeaf mem_leaf(SsaLeaf::Kind kind, int32_t code, const Instr& in) {
  SsaLeaf l = leaf(kind, code);
  wasm::MemArg m = in.memarg();
  l.memarg = MemArg{m.align, m.offset};
  return l;
}

// What a and b mean depends on the kind: type and table for call_indirect, element segment and
// table for table.init, data segment and memory for memory.init, destination and source for the
// copies. leaf_checks and emit_leaf_op rely on this order.
SsaLeaf idx_leaf(SsaLeaf::Kind kind, int32_t a, int32_t b = 0) {
  SsaLeaf l = leaf(kind);
  l.a = a;
  l.b = b;
  return l;
}

// Scalar numeric instructions without immediates (tags 62-197), as
// (leaf kind, operator tag), in tag order.
struct NumericRow {
  SsaLeaf::Kind kind;
  // Numbered separately for each kind: 3 under Un and 3 under Bin are different operators.
  uint8_t code;
};

// The order of the put calls is the table: row i serves tag 62 + i, so one call too many or too
// few shifts the rows after it. The calls add up to exactly 136. One more would fail to compile,
// as the table is built in a constant expression, but a missing one would just leave a zeroed row
// at the end.
constexpr std::array<NumericRow, 136> make_numeric_rows() {
  std::array<NumericRow, 136> rows{};
  int i = 0;
  auto put = [&](SsaLeaf::Kind k, int code) { rows[static_cast<size_t>(i++)] = {k, static_cast<uint8_t>(code)}; };
  put(SsaLeaf::Un, 3);                                // 62 i32.eqz
  // Comparison codes run on across i64.eqz, which is unary: tags 63-72 take 0-9 and tags 74-95
  // take 10-31.
  for (int c = 0; c < 10; ++c) put(SsaLeaf::Cmp, c);   // 63-72
  put(SsaLeaf::Un, 7);                                // 73 i64.eqz
  for (int c = 10; c < 32; ++c) put(SsaLeaf::Cmp, c);  // 74-95
  for (int c = 0; c < 3; ++c) put(SsaLeaf::Un, c);     // 96-98
  for (int c = 0; c < 15; ++c) put(SsaLeaf::Bin, c);   // 99-113
  for (int c = 4; c < 7; ++c) put(SsaLeaf::Un, c);     // 114-116
  for (int c = 15; c < 30; ++c) put(SsaLeaf::Bin, c);  // 117-131
  // For each float width the unary operators come before the binary ones, so the two code
  // sequences alternate: f32 takes Un 16-22 and Bin 30-36, f64 takes Un 23-29 and Bin 37-43.
  for (int c = 16; c < 23; ++c) put(SsaLeaf::Un, c);   // 132-138 f32 abs..sqrt
  for (int c = 30; c < 37; ++c) put(SsaLeaf::Bin, c);  // 139-145
  for (int c = 23; c < 30; ++c) put(SsaLeaf::Un, c);   // 146-152
  for (int c = 37; c < 44; ++c) put(SsaLeaf::Bin, c);  // 153-159
  // From here on operator codes no longer rise with the tags, so the start of each range matters:
  // tag 161 has code 38, while tag 171 has code 30.
  put(SsaLeaf::Un, 8);                                // 160 i32.wrap_i64
  for (int c = 38; c < 42; ++c) put(SsaLeaf::Un, c);   // 161-164 i32.trunc_*
  put(SsaLeaf::Un, 14);                               // 165 i64.extend_i32_s
  put(SsaLeaf::Un, 15);                               // 166 i64.extend_i32_u
  for (int c = 42; c < 46; ++c) put(SsaLeaf::Un, c);   // 167-170 i64.trunc_*
  for (int c = 30; c < 34; ++c) put(SsaLeaf::Un, c);   // 171-174 f32.convert_*
  put(SsaLeaf::Un, 54);                               // 175 f32.demote_f64
  for (int c = 34; c < 38; ++c) put(SsaLeaf::Un, c);   // 176-179 f64.convert_*
  put(SsaLeaf::Un, 55);                               // 180 f64.promote_f32
  for (int c = 56; c < 60; ++c) put(SsaLeaf::Un, c);   // 181-184 reinterpret
  for (int c = 9; c < 14; ++c) put(SsaLeaf::Un, c);    // 185-189 extend8s..
  for (int c = 46; c < 54; ++c) put(SsaLeaf::Un, c);   // 190-197 trunc_sat
  return rows;
}

// Looked up by tag - 62: tag 99 reads row 37, which is Bin with code 0.
constexpr std::array<NumericRow, 136> kNumericRows = make_numeric_rows();

// Integer-vector one-operand ops: abs, neg (and popcnt for i8x16); another
// code gives the row's last entry.
int32_t int_vec_un(int32_t first, int32_t entries, int32_t op) {
  // With first 61 and three entries, op 1 gives 62 and op 7 gives 63.
  return first + clamp_code(op, entries - 1);
}

}  // namespace

// This and the next two functions place the integer vector operators in the Bin numbering one
// after the other: 49-59, 60-72 and 73-79, with i64x2 following at 80-82. A code out of range
// takes the last number of its own group, so it cannot spill into the next.
int32_t ssa_i8x16_binop(int32_t code) { return code >= 0 && code <= 10 ? 49 + code : 59; }
int32_t ssa_i16x8_binop(int32_t code) { return code >= 0 && code <= 12 ? 60 + code : 72; }
int32_t ssa_i32x4_binop(int32_t code) { return code >= 0 && code <= 6 ? 73 + code : 79; }
// Vector comparisons have a numbering of their own, so no offset is added; codes above 35 or below
// 0 become 35.
int32_t ssa_v128_cmp_kind(int32_t code) { return clamp_code(code, 35); }
// Used for both V128Extend and V128ExtMul, whose kinds run from 0 to 11.
int32_t ssa_v128_extmul_kind(int32_t code) { return clamp_code(code, 11); }
// Despite the name, this and the next function serve f32x4 as well as f64x2; SsaLeaf::of picks the
// shape through the leaf kind.
int32_t ssa_float_unop_f64(int32_t code) { return clamp_code(code, 6); }
int32_t ssa_float_binop_f64(int32_t code) { return clamp_code(code, 7); }

// Dense runs of tags are handled by arithmetic and the rest by the switch, so renumbering the
// instruction tags breaks the ranges below. Instructions without a case, such as constants and
// local accesses, give nullopt, which ssa_emit_leaf turns into false.
std::optional<SsaLeaf> SsaLeaf::of(wasm::InstrRef ref) {
  const Instr& in = ref.instr();
  const int tag = static_cast<int>(in.tag);
  if (tag >= 62 && tag <= 197) {
    const NumericRow& r = kNumericRows[static_cast<size_t>(tag - 62)];
    return leaf(r.kind, r.code);
  }
  // Scalar loads take codes 0-13 and scalar stores 0-8. The vector forms in the switch go on from
  // there: loads at 14, the store at 9.
  if (tag >= 29 && tag <= 42) return mem_leaf(Load, tag - 29, in);
  if (tag >= 43 && tag <= 51) return mem_leaf(Store, tag - 43, in);
  // Atomic loads, stores and compare-exchanges each have seven tags, giving shape codes 0-6.
  if (tag >= 202 && tag <= 208) return mem_leaf(AtomicLoad, tag - 202, in);
  if (tag >= 209 && tag <= 215) return mem_leaf(AtomicStore, tag - 209, in);
  // Six operators with seven shapes each. Tag 225 is 9 past the start, so the operator is 9 / 7 =
  // 1 and the shape is 9 % 7 = 2.
  if (tag >= 216 && tag <= 257) {
    SsaLeaf l = mem_leaf(AtomicRmw, (tag - 216) / 7, in);
    l.code2 = static_cast<uint8_t>((tag - 216) % 7);
    return l;
  }
  if (tag >= 258 && tag <= 264) return mem_leaf(AtomicCmpxchg, tag - 258, in);
  switch (in.tag) {
    case Instr::Call: return idx_leaf(Call, in.func_index());
    case Instr::CallIndirect: return idx_leaf(CallIndirect, in.type_index(), in.table_index());
    // The reference type travels in the code byte, not in a.
    case Instr::RefNull: return leaf(RefNull, static_cast<int32_t>(in.ref_type()));
    case Instr::RefIsNull: return leaf(RefIsNull);
    case Instr::RefFunc: return idx_leaf(RefFunc, in.func_index());
    case Instr::GlobalGet: return idx_leaf(GlobalGet, in.global_index());
    case Instr::GlobalSet: return idx_leaf(GlobalSet, in.global_index());
    case Instr::TableGet: return idx_leaf(TableGet, in.table_index());
    case Instr::TableSet: return idx_leaf(TableSet, in.table_index());
    case Instr::TableSize: return idx_leaf(TableSize, in.table_index());
    case Instr::TableGrow: return idx_leaf(TableGrow, in.table_index());
    case Instr::TableFill: return idx_leaf(TableFill, in.table_index());
    case Instr::TableCopy: return idx_leaf(TableCopy, in.dst_table(), in.src_table());
    case Instr::TableInit: return idx_leaf(TableInit, in.elem_index(), in.table_index());
    case Instr::ElemDrop: return idx_leaf(ElemDrop, in.elem_index());
    case Instr::MemorySize: return idx_leaf(MemorySize, in.memory_index());
    case Instr::MemoryGrow: return idx_leaf(MemoryGrow, in.memory_index());
    case Instr::MemoryFill: return idx_leaf(MemoryFill, in.memory_index());
    case Instr::MemoryInit: return idx_leaf(MemoryInit, in.data_index(), in.memory_index());
    case Instr::DataDrop: return idx_leaf(DataDrop, in.data_index());
    case Instr::MemoryCopy: return idx_leaf(MemoryCopy, in.dst_memory(), in.src_memory());
    case Instr::MemoryAtomicNotify: return mem_leaf(AtomicNotify, 0, in);
    // The code tells the two waits apart: 0 for the 32-bit one, 1 for the 64-bit one.
    case Instr::MemoryAtomicWait32: return mem_leaf(AtomicWait, 0, in);
    case Instr::MemoryAtomicWait64: return mem_leaf(AtomicWait, 1, in);
    case Instr::AtomicFence: return leaf(AtomicFence);
    case Instr::V128Load: return mem_leaf(Load, 14, in);
    // The clamps keep the groups of load codes apart: extending loads use 15-20, splat loads
    // 21-24, and the zero-filling loads below 25 and 26.
    case Instr::V128LoadExtend: return mem_leaf(Load, 15 + clamp_code(in.kind(), 5), in);
    case Instr::V128LoadSplat: return mem_leaf(Load, 21 + clamp_code(in.width(), 3), in);
    case Instr::V128LoadZero:
      // Only widths 2 and 3 have a zero-filling form. Another width gives nullopt instead of being
      // clamped, so the scan reports the instruction by its mnemonic.
      if (in.width() == 2) return mem_leaf(Load, 25, in);
      if (in.width() == 3) return mem_leaf(Load, 26, in);
      return std::nullopt;
    case Instr::V128Store: return mem_leaf(Store, 9, in);
    case Instr::V128LoadLane:
    case Instr::V128StoreLane: {
      // Lane accesses need three things: the width in code, the address immediates in memarg and
      // the lane number in a.
      SsaLeaf l = mem_leaf(in.tag == Instr::V128LoadLane ? LoadLane : StoreLane,
                           clamp_code(in.width(), 3), in);
      l.a = in.lane();
      return l;
    }
    // The vector codes continue the scalar ones: Un 60 follows the scalar range 0-59, and Bin 44
    // follows 0-43.
    case Instr::V128Not: return leaf(Un, 60);
    case Instr::V128Xor: return leaf(Bin, 44);
    case Instr::V128And: return leaf(Bin, 45);
    case Instr::V128Andnot: return leaf(Bin, 46);
    case Instr::V128Or: return leaf(Bin, 47);
    case Instr::V128Bitselect: return leaf(Bitselect);
    case Instr::I8x16Shuffle: {
      SsaLeaf l = leaf(Shuffle);
      l.lanes = ref.shuffle_lanes();
      return l;
    }
    case Instr::I8x16Swizzle: return leaf(Bin, 48);
    // These four lines fill Un codes 61-69 without a gap; i8x16 has three entries because of
    // popcnt, the other shapes two.
    case Instr::I8x16Un: return leaf(Un, int_vec_un(61, 3, in.op()));
    case Instr::I16x8Un: return leaf(Un, int_vec_un(64, 2, in.op()));
    case Instr::I32x4Un: return leaf(Un, int_vec_un(66, 2, in.op()));
    case Instr::I64x2Un: return leaf(Un, int_vec_un(68, 2, in.op()));
    // For shifts the lane shape is in the leaf kind, and the code just selects one of three
    // operations.
    case Instr::I8x16Shift: return leaf(I8x16Shift, clamp_code(in.op(), 2));
    case Instr::I16x8Shift: return leaf(I16x8Shift, clamp_code(in.op(), 2));
    case Instr::I32x4Shift: return leaf(I32x4Shift, clamp_code(in.op(), 2));
    case Instr::I64x2Shift: return leaf(I64x2Shift, clamp_code(in.op(), 2));
    case Instr::I8x16Bin: return leaf(Bin, ssa_i8x16_binop(in.op()));
    case Instr::I16x8Bin: return leaf(Bin, ssa_i16x8_binop(in.op()));
    case Instr::I32x4Bin: return leaf(Bin, ssa_i32x4_binop(in.op()));
    case Instr::I64x2Bin: return leaf(Bin, 80 + clamp_code(in.op(), 2));
    case Instr::V128Cmp: return leaf(V128Cmp, ssa_v128_cmp_kind(in.kind()));
    case Instr::V128Narrow: return leaf(V128Narrow, clamp_code(in.kind(), 3));
    case Instr::V128Extend: return leaf(V128Extend, ssa_v128_extmul_kind(in.kind()));
    case Instr::V128ExtMul: return leaf(V128ExtMul, ssa_v128_extmul_kind(in.kind()));
    case Instr::V128ExtAddPairwise: return leaf(V128ExtAddPairwise, clamp_code(in.kind(), 3));
    case Instr::I32x4DotI16x8S: return leaf(V128Dot);
    // For this and the float cases below, shape 0 means f32x4 and any other value is taken as
    // f64x2.
    case Instr::FSplat: return leaf(in.shape() == 0 ? F32x4Splat : F64x2Splat);
    case Instr::FExtractLane: {
      SsaLeaf l = leaf(in.shape() == 0 ? F32x4ExtractLane : F64x2ExtractLane);
      l.a = in.lane();
      return l;
    }
    case Instr::FReplaceLane: {
      SsaLeaf l = leaf(in.shape() == 0 ? F32x4ReplaceLane : F64x2ReplaceLane);
      l.a = in.lane();
      return l;
    }
    case Instr::FUn: return leaf(in.shape() == 0 ? F32x4Un : F64x2Un, ssa_float_unop_f64(in.op()));
    case Instr::FBin: return leaf(in.shape() == 0 ? F32x4Bin : F64x2Bin, ssa_float_binop_f64(in.op()));
    case Instr::FCmp: return leaf(in.shape() == 0 ? F32x4Cmp : F64x2Cmp, clamp_code(in.op(), 5));
    case Instr::V128Convert: return leaf(V128Convert, clamp_code(in.kind(), 9));
    default: return std::nullopt;
  }
}

std::vector<SType> to_stypes(std::span<const wasm::ValType> ts) {
  std::vector<SType> out;
  out.reserve(ts.size());
  for (wasm::ValType t : ts) out.push_back(to_stype(t));
  return out;
}

// Global indices count the imported globals first and then the module's own. With two imported
// globals, index 3 is entry 1 of module.globals. Imports of other kinds are skipped and do not use
// up an index.
std::optional<wasm::ValType> ssa_global_info(const wasm::WasmModule& module, int32_t g) {
  if (g < 0) return std::nullopt;
  int32_t count = 0;
  for (const wasm::Import& imp : module.imports) {
    if (imp.desc.kind != wasm::ImportDesc::Global) continue;
    if (count == g) return imp.desc.type;
    ++count;
  }
  // If the loop did not return, g is at least count, so local cannot be negative.
  int64_t local = static_cast<int64_t>(g) - count;
  if (local < static_cast<int64_t>(module.globals.size())) {
    return module.globals[static_cast<size_t>(local)].type;
  }
  return std::nullopt;
}

// Names what keeps the module's memory from being used, or nullopt if it has exactly one memory
// and that is not 64-bit. The order of the tests sets the text: two memories, one of them 64-bit,
// give "multi-memory". Imported and defined memories are counted together.
std::optional<std::string> ssa_memory_gate(const wasm::WasmModule& module) {
  size_t count = module.memories.size();
  bool import64 = false;
  for (const wasm::Import& imp : module.imports) {
    if (imp.desc.kind != wasm::ImportDesc::Memory) continue;
    ++count;
    if (imp.desc.limits.memory64) import64 = true;
  }
  if (count > 1) return std::string("multi-memory");
  if (import64) return std::string("memory64");
  for (const wasm::Limits& m : module.memories) {
    if (m.memory64) return std::string("memory64");
  }
  if (count == 0) return std::string("memory-absent");
  return std::nullopt;
}

// Imported globals must be pushed before defined ones, so that a position in the vectors equals
// the global index used by instructions. Both vectors are filled in step, as readers check the
// size of just one.
ModuleFacts ssa_module_facts(const wasm::WasmModule& module) {
  ModuleFacts f;
  for (const wasm::Import& imp : module.imports) {
    if (imp.desc.kind != wasm::ImportDesc::Global) continue;
    f.global_types.push_back(imp.desc.type);
    f.global_mutable.push_back(imp.desc.is_mutable);
  }
  for (const wasm::GlobalDef& g : module.globals) {
    f.global_types.push_back(g.type);
    f.global_mutable.push_back(g.is_mutable);
  }
  // Computed once here, so that scanning a memory instruction does not walk the imports again.
  f.memory_gate = ssa_memory_gate(module);
  return f;
}

// Goes from type index to planned signature in two steps: if type_sig[5] is 2, type 5 yields 2 and
// a pointer to sigs[2]. The pointer refers into the plan, so it is good only while the plan lives
// and sigs is not resized.
std::optional<std::pair<int32_t, const wasm::FuncType*>> ssa_call_indirect_sig(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t type_index) {
  if (type_index < 0 || static_cast<size_t>(type_index) >= module.types.size() ||
      static_cast<size_t>(type_index) >= plan.type_sig.size()) {
    return std::nullopt;
  }
  int32_t sig = plan.type_sig[static_cast<size_t>(type_index)];
  // A type can lack a planned signature; a negative entry gives nullopt like an index out of
  // range.
  if (sig < 0 || static_cast<size_t>(sig) >= plan.sigs.size()) return std::nullopt;
  return std::pair<int32_t, const wasm::FuncType*>{sig, &plan.sigs[static_cast<size_t>(sig)]};
}

std::pair<std::vector<SType>, std::vector<SType>> ssa_func_type_stypes(const wasm::FuncType& ft) {
  return {to_stypes(ft.params), to_stypes(ft.results)};
}

namespace {

bool valid_table(const plan::ModulePlan& plan, int32_t t) {
  return t >= 0 && static_cast<size_t>(t) < plan.table_elem_types.size();
}

std::optional<wasm::ValType> global_type(const ModuleFacts& facts, int32_t g) {
  if (g < 0 || static_cast<size_t>(g) >= facts.global_types.size()) return std::nullopt;
  return facts.global_types[static_cast<size_t>(g)];
}

// Passes operators, immediates and types to the builder, but no operand values. The cases return
// the builder's status, so the fatal call at the end is reached only by a kind without a case.
BuildStatus emit_leaf_op(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                         const ModuleFacts& facts, Builder& b, const SsaLeaf& l) {
  switch (l.kind) {
    case SsaLeaf::Bin: return b.bin(l.bin_op());
    case SsaLeaf::Un: return b.un(l.un_op());
    case SsaLeaf::Cmp: return b.cmp(l.cmp_op());
    case SsaLeaf::Load: return b.load(l.load_kind(), l.memarg);
    case SsaLeaf::Store: return b.store(l.store_kind(), l.memarg);
    case SsaLeaf::LoadLane: return b.load_lane(l.lane_mem_kind(), l.memarg, l.lane());
    case SsaLeaf::StoreLane: return b.store_lane(l.lane_mem_kind(), l.memarg, l.lane());
    case SsaLeaf::AtomicLoad: return b.atomic_load(l.atomic_shape(), l.memarg);
    case SsaLeaf::AtomicStore: return b.atomic_store(l.atomic_shape(), l.memarg);
    case SsaLeaf::AtomicRmw: return b.atomic_rmw(l.rmw_op(), l.atomic_shape(), l.memarg);
    case SsaLeaf::AtomicCmpxchg: return b.atomic_cmpxchg(l.atomic_shape(), l.memarg);
    case SsaLeaf::AtomicWait: return b.atomic_wait(l.is64(), l.memarg);
    case SsaLeaf::AtomicNotify: return b.atomic_notify(l.memarg);
    case SsaLeaf::AtomicFence: return b.fixed(OpKind::AtomicFence);
    case SsaLeaf::Bitselect: return b.fixed(OpKind::Bitselect);
    case SsaLeaf::Shuffle: {
      std::array<int32_t, 16> lanes{};
      // At most 16 lanes are copied, and a shorter list gives a shorter span. The span points to
      // the local array, so it is good only during the call.
      size_t n = l.lanes.size() < 16 ? l.lanes.size() : 16;
      for (size_t i = 0; i < n; ++i) lanes[i] = l.lanes[i];
      return b.shuffle(std::span<const int32_t>(lanes.data(), n));
    }
    case SsaLeaf::I8x16Shift: return b.v128_shift_w(ShiftShape::I8x16, l.shift_op());
    case SsaLeaf::I16x8Shift: return b.v128_shift_w(ShiftShape::I16x8, l.shift_op());
    case SsaLeaf::I32x4Shift: return b.v128_shift_w(ShiftShape::I32x4, l.shift_op());
    case SsaLeaf::I64x2Shift: return b.v128_shift_w(ShiftShape::I64x2, l.shift_op());
    // In calls to fixed, the second argument is the operator code and the braced list holds the
    // immediates, such as a lane or indices.
    case SsaLeaf::V128Cmp: return b.fixed(OpKind::V128Cmp, l.code);
    case SsaLeaf::V128Narrow: return b.fixed(OpKind::V128Narrow, l.code);
    case SsaLeaf::V128Extend: return b.fixed(OpKind::V128Extend, l.code);
    case SsaLeaf::V128ExtMul: return b.fixed(OpKind::V128ExtMul, l.code);
    case SsaLeaf::V128ExtAddPairwise: return b.fixed(OpKind::V128ExtAddPairwise, l.code);
    case SsaLeaf::V128Dot: return b.fixed(OpKind::V128Dot);
    case SsaLeaf::F32x4Splat: return b.fixed(OpKind::F32x4Splat);
    case SsaLeaf::F64x2Splat: return b.fixed(OpKind::F64x2Splat);
    case SsaLeaf::F32x4ExtractLane: return b.fixed(OpKind::F32x4ExtractLane, 0, {l.lane()});
    case SsaLeaf::F64x2ExtractLane: return b.fixed(OpKind::F64x2ExtractLane, 0, {l.lane()});
    case SsaLeaf::F32x4ReplaceLane: return b.fixed(OpKind::F32x4ReplaceLane, 0, {l.lane()});
    case SsaLeaf::F64x2ReplaceLane: return b.fixed(OpKind::F64x2ReplaceLane, 0, {l.lane()});
    case SsaLeaf::F32x4Un: return b.fixed(OpKind::F32x4Un, l.code);
    case SsaLeaf::F64x2Un: return b.fixed(OpKind::F64x2Un, l.code);
    case SsaLeaf::F32x4Bin: return b.fixed(OpKind::F32x4Bin, l.code);
    case SsaLeaf::F64x2Bin: return b.fixed(OpKind::F64x2Bin, l.code);
    case SsaLeaf::F32x4Cmp: return b.fixed(OpKind::F32x4Cmp, l.code);
    case SsaLeaf::F64x2Cmp: return b.fixed(OpKind::F64x2Cmp, l.code);
    case SsaLeaf::V128Convert: return b.fixed(OpKind::V128Convert, l.code);
    case SsaLeaf::GlobalGet: {
      // The instruction carries just the index, so the type has to come from the facts.
      // leaf_checks reports the same range error as a reason, which is why it counts as an
      // internal error here.
      auto t = global_type(facts, l.a);
      if (!t) support::fatal("internal error: out-of-range global.get reached SSA builder");
      return b.global_get(l.a, to_stype(*t));
    }
    case SsaLeaf::GlobalSet: {
      auto t = global_type(facts, l.a);
      if (!t) support::fatal("internal error: out-of-range global.set reached SSA builder");
      return b.global_set(l.a, to_stype(*t));
    }
    case SsaLeaf::Call: {
      // Two indices are followed, from function to plan entry and from there to signature, and
      // both are tested before use. The slot is passed on as it is; it can be negative if the scan
      // ran with allow_unplanned_calls.
      if (l.a < 0 || static_cast<size_t>(l.a) >= plan.funcs.size()) std::abort();
      const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(l.a)];
      if (p.sig < 0 || static_cast<size_t>(p.sig) >= plan.sigs.size()) std::abort();
      auto [params, results] = ssa_func_type_stypes(plan.sigs[static_cast<size_t>(p.sig)]);
      return b.call(l.a, p.sig, p.slot, params, results);
    }
    case SsaLeaf::CallIndirect: {
      // The same conditions as in leaf_checks: the table must exist and hold funcref. The range
      // test has to come first, as the second one indexes the vector.
      if (!valid_table(plan, l.b) ||
          plan.table_elem_types[static_cast<size_t>(l.b)] != wasm::ValType::FuncRef) {
        support::fatal("internal error: invalid call_indirect table reached SSA builder");
      }
      auto sig = ssa_call_indirect_sig(module, plan, l.a);
      if (!sig) support::fatal("internal error: invalid call_indirect type reached SSA builder");
      auto [params, results] = ssa_func_type_stypes(*sig->second);
      // The builder takes the table first, then the type index of the module, then the signature
      // number of the plan; the last two are different numberings.
      return b.call_indirect(l.b, l.a, sig->first, params, results);
    }
    case SsaLeaf::MemorySize: return b.fixed(OpKind::MemorySize, 0, {l.a});
    case SsaLeaf::MemoryGrow: return b.fixed(OpKind::MemoryGrow, 0, {l.a});
    case SsaLeaf::MemoryInit: return b.fixed(OpKind::MemoryInit, 0, {l.a, l.b});
    case SsaLeaf::DataDrop: return b.fixed(OpKind::DataDrop, 0, {l.a});
    case SsaLeaf::MemoryCopy: return b.fixed(OpKind::MemoryCopy, 0, {l.a, l.b});
    case SsaLeaf::MemoryFill: return b.fixed(OpKind::MemoryFill, 0, {l.a});
    case SsaLeaf::RefNull: return b.ref_null(l.type());
    case SsaLeaf::RefIsNull: return b.ref_is_null();
    case SsaLeaf::RefFunc: return b.ref_func(l.a);
    case SsaLeaf::TableGet:
    case SsaLeaf::TableSet:
    case SsaLeaf::TableGrow:
    case SsaLeaf::TableFill: {
      // These four move table elements or take one as an operand, so the builder needs the element
      // type, and the index must be valid before it is read. The other table instructions need
      // nothing but indices.
      if (!valid_table(plan, l.a)) {
        const char* msg = l.kind == SsaLeaf::TableGet   ? "internal error: out-of-range table.get reached SSA builder"
                          : l.kind == SsaLeaf::TableSet ? "internal error: out-of-range table.set reached SSA builder"
                          : l.kind == SsaLeaf::TableGrow
                              ? "internal error: out-of-range table.grow reached SSA builder"
                              : "internal error: out-of-range table.fill reached SSA builder";
        support::fatal(msg);
      }
      SType elem = to_stype(plan.table_elem_types[static_cast<size_t>(l.a)]);
      if (l.kind == SsaLeaf::TableGet) return b.table_get(l.a, elem);
      if (l.kind == SsaLeaf::TableSet) return b.table_set(l.a, elem);
      if (l.kind == SsaLeaf::TableGrow) return b.table_grow(l.a, elem);
      return b.table_fill(l.a, elem);
    }
    case SsaLeaf::TableSize: return b.fixed(OpKind::TableSize, 0, {l.a});
    case SsaLeaf::TableCopy: return b.fixed(OpKind::TableCopy, 0, {l.a, l.b});
    case SsaLeaf::TableInit: return b.fixed(OpKind::TableInit, 0, {l.a, l.b});
    case SsaLeaf::ElemDrop: return b.fixed(OpKind::ElemDrop, 0, {l.a});
  }
  support::fatal("internal error: unsupported instruction reached SSA builder");
}

}  // namespace

// Gathers the module facts anew for one instruction; when emitting a whole body, build them once
// and pass them in.
BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                Builder& builder, wasm::InstrRef in,
                                plan::SsaBuildStats& stats) {
  return ssa_emit_leaf(module, plan, ssa_module_facts(module), builder, in, stats);
}

BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                const ModuleFacts& facts, Builder& builder, wasm::InstrRef in,
                                plan::SsaBuildStats& stats) {
  // This tally lives for one instruction. Sharing one through the overload below lets equal
  // mnemonics add up before they reach the statistics.
  OpTally tally(stats);
  return ssa_emit_leaf(module, plan, facts, builder, in, tally);
}

// A result of false is no failure: the instruction has no leaf form, nothing was emitted or
// counted, and the caller has to handle it.
BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                const ModuleFacts& facts, Builder& builder, wasm::InstrRef in,
                                OpTally& tally) {
  std::optional<SsaLeaf> l = SsaLeaf::of(in);
  if (!l) return false;
  CVN_TRY_VOID(emit_leaf_op(module, plan, facts, builder, *l));
  tally.add(wasm::instr_mnemonic(in.instr()));
  return true;
}

// Counts in a small open-addressing table keyed by the address and length of the mnemonic, so no
// characters are compared. The same text at two addresses takes two slots. Just the pointer is
// kept, so the text must stay alive until flush has run.
void OpTally::add(std::string_view mnemonic) {
  const auto key = reinterpret_cast<uintptr_t>(mnemonic.data());
  // Multiplying mixes the address bits upward, and the shift keeps the top eight, a value from 0
  // to 255, which is then reduced to a slot.
  size_t i = static_cast<size_t>((key >> 2) * 0x9E3779B97F4A7C15ull >> 56) % kSlots;
  // Linear probing that wraps at the end. It stops because at least half of the slots stay empty.
  while (slots_[i].data != nullptr) {
    Slot& s = slots_[i];
    if (s.data == mnemonic.data() && s.size == mnemonic.size()) {
      ++s.count;
      return;
    }
    i = (i + 1) % kSlots;
  }
  // The flush empties the table, so the repeated call starts a fresh probe and finds a free slot
  // without flushing again. With 64 slots, the 33rd distinct mnemonic would trigger it.
  if (used_ + 1 > kSlots / 2) {  // keep the probes short
    flush();
    add(mnemonic);
    return;
  }
  slots_[i] = Slot{mnemonic.data(), static_cast<uint32_t>(mnemonic.size()), 1};
  // Slot numbers are kept in a byte, so kSlots must not exceed 256.
  taken_[used_++] = static_cast<uint8_t>(i);
}

// Visits just the occupied slots, through taken_, and moves their counts to the shared statistics.
// Calling it on an empty tally does nothing.
void OpTally::flush() {
  for (size_t k = 0; k < used_; ++k) {
    Slot& s = slots_[taken_[k]];
    plan::counter_add(stats_.ops, std::string_view(s.data, s.size), s.count);
    // Clearing must follow counter_add, which still reads the slot, and is needed so that later
    // probes see the slot as free.
    s = Slot{};
  }
  used_ = 0;
}

}  // namespace corvane::ssa
