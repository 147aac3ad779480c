// Leaf instructions: every instruction that asks the translation for nothing
// but one builder operation (no region, branch, local, constant or stack
// rearrangement). `SsaLeaf::of` classifies an instruction; the eligibility
// scan and the alignment validation use the same classification, and
// `ssa_emit_leaf` emits a leaf into the builder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plan/plan.h"
#include "plan/stats.h"
#include "ssa/builder.h"
#include "wasm/instr.h"
#include "wasm/module.h"

namespace corvane::ssa {

struct SsaLeaf {
  enum Kind : uint8_t {
    Bin = 0,
    Un,
    Cmp,
    Load,
    Store,
    LoadLane,
    StoreLane,
    AtomicLoad,
    AtomicStore,
    AtomicRmw,
    AtomicCmpxchg,
    AtomicWait,
    AtomicNotify,
    AtomicFence,
    Bitselect,
    Shuffle,
    I8x16Shift,
    I16x8Shift,
    I32x4Shift,
    I64x2Shift,
    V128Cmp,
    V128Narrow,
    V128Extend,
    V128ExtMul,
    V128ExtAddPairwise,
    V128Dot,
    F32x4Splat,
    F64x2Splat,
    F32x4ExtractLane,
    F64x2ExtractLane,
    F32x4ReplaceLane,
    F64x2ReplaceLane,
    F32x4Un,
    F64x2Un,
    F32x4Bin,
    F64x2Bin,
    F32x4Cmp,
    F64x2Cmp,
    V128Convert,
    GlobalGet,
    GlobalSet,
    Call,
    CallIndirect,
    MemorySize,
    MemoryGrow,
    MemoryInit,
    DataDrop,
    MemoryCopy,
    MemoryFill,
    RefNull,
    RefIsNull,
    RefFunc,
    TableGet,
    TableSet,
    TableSize,
    TableGrow,
    TableFill,
    TableCopy,
    TableInit,
    ElemDrop,
  };

  Kind kind = Bin;
  // The payload enum (operator, access kind, shape, RefNull type, AtomicWait's
  // is64); AtomicRmw keeps its operator here and the shape in `code2`.
  uint8_t code = 0;
  uint8_t code2 = 0;
  // Indices, by kind: GlobalGet/Set global; Call, RefFunc function;
  // CallIndirect type index, table; MemorySize/Grow/Fill memory; MemoryInit
  // data, memory; DataDrop data; MemoryCopy destination, source; table ops
  // table; TableCopy destination, source; TableInit segment, table; ElemDrop
  // segment; lane ops their lane in `a`.
  int32_t a = 0;
  int32_t b = 0;
  MemArg memarg;
  // Shuffle: the instruction's 16 lanes.
  std::span<const uint8_t> lanes;

  static std::optional<SsaLeaf> of(wasm::InstrRef in);

  BinOp bin_op() const { return static_cast<BinOp>(code); }
  UnOp un_op() const { return static_cast<UnOp>(code); }
  CmpOp cmp_op() const { return static_cast<CmpOp>(code); }
  LoadKind load_kind() const { return static_cast<LoadKind>(code); }
  StoreKind store_kind() const { return static_cast<StoreKind>(code); }
  LaneMemKind lane_mem_kind() const { return static_cast<LaneMemKind>(code); }
  AtomicShape atomic_shape() const {
    return static_cast<AtomicShape>(kind == AtomicRmw ? code2 : code);
  }
  AtomicRmwOp rmw_op() const { return static_cast<AtomicRmwOp>(code); }
  bool is64() const { return code != 0; }
  ShiftOp shift_op() const { return static_cast<ShiftOp>(code); }
  SType type() const { return static_cast<SType>(code); }
  int32_t lane() const { return a; }
};

// Code mappings of the classification: a code past its range gives the
// range's last variant.
int32_t ssa_i8x16_binop(int32_t code);
int32_t ssa_i16x8_binop(int32_t code);
int32_t ssa_i32x4_binop(int32_t code);
int32_t ssa_v128_cmp_kind(int32_t code);
int32_t ssa_v128_extmul_kind(int32_t code);
int32_t ssa_float_unop_f64(int32_t code);
int32_t ssa_float_binop_f64(int32_t code);

// Module-wide facts that the scan and the translation look up per
// instruction, computed once so that those lookups take constant time.
struct ModuleFacts {
  std::vector<wasm::ValType> global_types;  // imported globals first
  std::vector<bool> global_mutable;
  std::optional<std::string> memory_gate;   // ssa_memory_gate's verdict
};
ModuleFacts ssa_module_facts(const wasm::WasmModule& module);

// The module-level memory verdict: "multi-memory", "memory64",
// "memory-absent", or none.
std::optional<std::string> ssa_memory_gate(const wasm::WasmModule& module);

inline SType to_stype(wasm::ValType t) { return static_cast<SType>(static_cast<uint8_t>(t)); }
std::vector<SType> to_stypes(std::span<const wasm::ValType> ts);

// The value type of global g (imported globals first), none when there is
// no such global.
std::optional<wasm::ValType> ssa_global_info(const wasm::WasmModule& module, int32_t g);
// The signature id and type of a call_indirect type index, none when any
// bound fails.
std::optional<std::pair<int32_t, const wasm::FuncType*>> ssa_call_indirect_sig(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, int32_t type_index);
std::pair<std::vector<SType>, std::vector<SType>> ssa_func_type_stypes(const wasm::FuncType& ft);

// Instruction counts of one build, by mnemonic, handed to the stats in bulk
// (when the table fills up and when the tally ends): a string-keyed hash
// lookup per instruction costs more than the instruction's translation.
// Mnemonics view static storage, so the text's address is the key.
class OpTally {
 public:
  explicit OpTally(plan::SsaBuildStats& stats) : stats_(stats) {}
  OpTally(const OpTally&) = delete;
  OpTally& operator=(const OpTally&) = delete;
  ~OpTally() { flush(); }

  void add(std::string_view mnemonic);
  void flush();

 private:
  struct Slot {
    const char* data = nullptr;
    uint32_t size = 0;
    int32_t count = 0;
  };
  static constexpr size_t kSlots = 256;
  plan::SsaBuildStats& stats_;
  Slot slots_[kSlots];
  uint8_t taken_[kSlots / 2];  // the filled slots, so a flush visits only them
  size_t used_ = 0;
};

// Emits a leaf instruction: false when `in` is no leaf (nothing is done),
// true when it was emitted and counted.
BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                Builder& builder, wasm::InstrRef in,
                                plan::SsaBuildStats& stats);
BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                const ModuleFacts& facts, Builder& builder, wasm::InstrRef in,
                                plan::SsaBuildStats& stats);
BuildResult<bool> ssa_emit_leaf(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                const ModuleFacts& facts, Builder& builder, wasm::InstrRef in,
                                OpTally& tally);

}  // namespace corvane::ssa
