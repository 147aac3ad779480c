// The incremental SSA builder: builds the structured SSA form of one function
// while the translation walks its WebAssembly instructions.
//
// The builder mirrors the WebAssembly operand stack with a typed stack of
// values, keeps the current value of every mutable local, and opens one frame
// per block, loop and if. The region being built is always described by the
// fields stack, ops, term, local_state and unreachable; opening a region saves
// them in its frame and closing it restores them.
//
// Everything the finished function needs (value types, regions, pools) is
// collected in `out`, which finish() hands over.
//
// local_state holds one entry per entry of mutable_locals (the k-th mutable
// local's current value), not one per local: the value of a local that is
// never written is fixed for the whole function (its parameter value or its
// zero init), so only the written ones need saving and restoring per region,
// which keeps opening a region proportional to the state it threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ssa/ssa.h"
#include "support/result.h"

namespace corvane::ssa {

using BuildStatus = support::Status<BuildError>;
template <class T>
using BuildResult = support::Result<T, BuildError>;

enum class FrameKind : uint8_t { Block = 0, Loop = 1, If = 2 };

// One open block, loop or if.
//
// A frame keeps only the WebAssembly part of its signature and entry; the
// state part is the same for every frame (one slot per mutable local, the
// builder's state types) and is written straight into the pools when the
// region closes: the entry's state is the parent's local state, which stays
// untouched while the frame is open, and the arm's param values are
// consecutive fresh ids.
struct BuilderFrame {
  FrameKind kind = FrameKind::Block;
  Label label;
  int32_t pos = 0;
  std::optional<ValueId> cond;
  std::vector<ValueId> args;          // WebAssembly arguments (the entry before the state)
  std::vector<SType> value_params;    // WebAssembly params
  std::vector<SType> value_results;   // WebAssembly results
  int32_t first_param_value = 0;      // of the arm being built: WebAssembly params, then state
  int32_t value_param_count = 0;
  int32_t value_result_count = 0;
  std::vector<ValueId> parent_stack;
  std::vector<Op> parent_ops;
  std::optional<Terminator> parent_term;
  std::vector<ValueId> parent_local_state;
  bool parent_unreachable = false;
  std::optional<RegionId> then_region;
  bool then_completes = false;
  bool has_else = false;
};

// The label types of a frame: the WebAssembly params of a loop, the
// WebAssembly results of a block or if.
std::span<const SType> frame_wasm_types(const BuilderFrame& frame);

// Operand checks of immediates; each fails with E_SSA_BUILD_TYPE_MISMATCH.
BuildStatus check_lane_range(std::string_view name, int32_t count, int32_t lane);
BuildStatus check_lane(std::string_view name, LaneKind kind, int32_t lane);
BuildStatus check_atomic_memarg(std::string_view name, int32_t natural, MemArg memarg);
BuildStatus check_memory0(std::string_view name, int32_t index);
BuildStatus check_table_type(std::string_view name, SType type);

class Builder {
 public:
  static Builder new_with_mutable_locals(std::vector<SType> params, std::vector<SType> results,
                                         std::vector<SType> locals,
                                         std::vector<int32_t> mutable_locals);

  // ---- state (see the file comment)
  std::vector<SType> params;
  std::vector<SType> results;
  std::vector<SType> locals;
  std::vector<int32_t> mutable_locals;
  std::vector<ValueId> stack;
  std::vector<Op> ops;
  std::optional<Terminator> term;
  int32_t pos = 0;
  std::vector<ValueId> local_state;  // per mutable_locals entry
  std::vector<LocalInit> local_inits;
  std::vector<BuilderFrame> frames;
  std::vector<bool> frame_branched;
  int32_t next_region_id = 0;
  bool unreachable = false;
  // The function under construction: value types, regions and pools.
  Func out;

  const std::vector<SType>& value_types() const { return out.values; }
  SType type_of(ValueId v) const { return out.values[static_cast<size_t>(v.id)]; }
  int32_t local_count() const { return static_cast<int32_t>(params.size() + locals.size()); }
  // The type of local i (0 <= i < local_count()).
  SType local_type(int32_t i) const;
  // The mutable-locals entry of local i, or -1 when i is not mutable.
  int32_t mutable_slot(int32_t i) const;
  // The value a read of local i yields now, when it is bound.
  std::optional<ValueId> local_value(int32_t i) const;
  void set_local_value(int32_t slot, ValueId v);

  // ---- operand stack and values
  BuildResult<ValueId> pop_typed(SType ty);
  BuildResult<std::vector<ValueId>> pop_typed_list(std::span<const SType> types);
  BuildResult<std::vector<ValueId>> pop_results();
  void push_op(Op op) { ops.push_back(op); }
  ValueId fresh_value(SType ty) { return out.new_value(ty); }
  std::vector<ValueId> fresh_values(std::span<const SType> types);
  // Appends values, then the current state, to the value pool.
  ValueSpan add_values_and_state(std::span<const ValueId> values);
  std::optional<ValueId> init_value_for(int32_t local) const;
  ValueId materialize_zero(int32_t local, SType ty);
  BuildResult<SType> require_mutable_local(int32_t local, std::string_view what);
  // Takes the next position.
  int32_t take_pos() { return pos++; }
  // Fails with "instruction after terminator" once the region is terminated
  // or dead.
  BuildStatus check_live() const;

  // ---- body end and assembly
  BuildStatus fallthrough();
  BuildResult<Func> finish();

  // ---- frames and regions
  BuildStatus start_region(FrameKind kind, int32_t pos, std::optional<ValueId> cond,
                           std::span<const SType> params, std::span<const SType> results);
  BuildResult<BuilderFrame*> checked_frame(FrameKind kind, std::string_view what);
  BuildResult<std::pair<RegionId, bool>> finalize_region(const BuilderFrame& frame);
  BuilderFrame restore_parent();
  // Closes a block or loop: one region, one structured op.
  BuildStatus end_single_region(FrameKind kind, OpKind op_kind, std::string_view what);
  BuildStatus end_block();
  BuildStatus end_loop();
  BuildStatus else_();
  BuildStatus end_if();

  // Terminators and the branch op, as the translation sets them.
  void set_term(Terminator t) { term = t; }
  Terminator make_yield(std::span<const ValueId> values);
  Terminator make_return(std::span<const ValueId> values);
  Terminator make_br(Label label, std::span<const ValueId> args);
  Terminator make_br_table(ValueId index, std::span<const BranchTarget> targets,
                           std::span<const ValueId> args);

  // ---- one operation per non-structured instruction kind
  // The kinds whose operand and result types are fixed (vector families,
  // bulk memory, table size/copy/init, drops, fence, ref.func's op):
  // `sub` is the kind's enum member, `imm` its immediates in order. Lanes
  // and memory indices among them are tested first.
  BuildStatus fixed(OpKind kind, uint8_t sub = 0, std::initializer_list<int32_t> imm = {});
  BuildStatus bin(BinOp op);
  BuildStatus un(UnOp op);
  BuildStatus cmp(CmpOp op);
  BuildStatus load(LoadKind kind, MemArg memarg);
  BuildStatus store(StoreKind kind, MemArg memarg);
  BuildStatus load_lane(LaneMemKind kind, MemArg memarg, int32_t lane);
  BuildStatus store_lane(LaneMemKind kind, MemArg memarg, int32_t lane);
  BuildStatus atomic_load(AtomicShape shape, MemArg memarg);
  BuildStatus atomic_store(AtomicShape shape, MemArg memarg);
  BuildStatus atomic_rmw(AtomicRmwOp op, AtomicShape shape, MemArg memarg);
  BuildStatus atomic_cmpxchg(AtomicShape shape, MemArg memarg);
  BuildStatus atomic_wait(bool is64, MemArg memarg);
  BuildStatus atomic_notify(MemArg memarg);
  BuildStatus shuffle(std::span<const int32_t> lanes);
  BuildStatus v128_shift_w(ShiftShape shape, ShiftOp op);
  BuildStatus global_get(int32_t global, SType ty);
  BuildStatus global_set(int32_t global, SType ty);
  BuildStatus call(int32_t func, int32_t sig, int32_t slot, std::span<const SType> param_types,
                   std::span<const SType> result_types);
  BuildStatus call_indirect(int32_t table, int32_t type_index, int32_t sig,
                            std::span<const SType> param_types,
                            std::span<const SType> result_types);
  BuildStatus ref_null(SType ty);
  BuildStatus ref_is_null();
  BuildStatus ref_func(int32_t func);
  BuildStatus table_get(int32_t table, SType elem);
  BuildStatus table_set(int32_t table, SType elem);
  BuildStatus table_grow(int32_t table, SType elem);
  BuildStatus table_fill(int32_t table, SType elem);

 private:
  // The common shape of an operation after its state and immediate tests:
  // takes a position, pops the operands (typed, last first), makes the
  // results, appends the op and pushes the results.
  // `leading`: an operand on top of the stack that the op holds before the
  // others (a call_indirect's table index, a vector shift's count).
  BuildStatus emit(Op op, std::span<const SType> operand_types, std::span<const SType> result_types,
                   std::optional<SType> leading = std::nullopt);
  BuildStatus emit1(Op op, std::span<const SType> operand_types, std::optional<SType> result);
  BuildStatus emit1(Op op, std::initializer_list<SType> operand_types, std::optional<SType> result) {
    return emit1(op, std::span<const SType>(operand_types.begin(), operand_types.size()), result);
  }
  // A kind of the fixed-types table with its sub tag and immediates.
  BuildStatus emit_fixed(OpKind kind, uint8_t sub, std::initializer_list<int32_t> imm);

  // Per local index: its mutable-locals entry or -1; the value of its first
  // local init or -1.
  std::vector<int32_t> slot_of_;
  std::vector<int32_t> init_of_;
  // Per mutable-locals entry, the entry that carries its value (entries that
  // name the same local share one; -1 for an entry outside the locals).
  std::vector<int32_t> canon_;
  // canon_[k] == k for every entry (distinct locals, all in range): the
  // state is local_state itself, copied in bulk.
  bool canon_identity_ = true;
  // The type of every state slot, in mutable_locals order (I32 for an entry
  // outside the locals).
  std::vector<SType> state_types_;
  // Buffers of finished frames' stacks and states, handed to the next
  // frames opened so that a region opens without allocating.
  std::vector<std::vector<ValueId>> spare_;
  std::vector<ValueId> take_spare();

  // New values of the types, then of the state types (consecutive ids);
  // returns the first.
  int32_t fresh_state_values(std::span<const SType> head);
  // The span of the types, then the state types, in the type pool. The
  // pool is only ever read, so regions whose WebAssembly types are the same
  // share one span (of the first few such lists met): a region's params
  // and results are written once for all its like, not once per region.
  TypeSpan add_types_and_state(std::span<const SType> head);
  std::array<TypeSpan, 8> shared_type_spans_{};
  size_t shared_type_span_count_ = 0;
  // Grows the value pool by n entries and returns the first, for the caller
  // to write in bulk: the growth fills them with the default id in one
  // memset, where the pool's own insert constructs entry after entry.
  ValueId* extend_pool(size_t n);
  // Appends the ids first, first + 1, ... (count of them) to the value pool.
  ValueSpan add_value_run(int32_t first, size_t count);
  // Rebinds every carried entry to first + k, the k-th state value of a
  // run of consecutive ids.
  void bind_state_run(int32_t first);
  // Starts an arm whose params are the consecutive ids from `first`: the n
  // WebAssembly params become the stack, the rest rebind the state. `from`,
  // when set, is the state the arm starts from; otherwise it starts from the
  // current one.
  void enter_arm(int32_t first, size_t n, const std::vector<ValueId>* from);
  // A new region for the frame (label, params, param values from `first`,
  // results), without ops or terminator.
  RegionId add_frame_region(const BuilderFrame& frame, int32_t first);
  // Appends the structured op closing frame (its condition, arguments and
  // the current state, which is the parent's again; then fresh outs of the
  // frame's results) and binds its outs.
  void push_structured_op(const BuilderFrame& frame, OpKind kind, RegionId r0, RegionId r1, bool completes);
};

}  // namespace corvane::ssa
