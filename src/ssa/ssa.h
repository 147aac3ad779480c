// Structured SSA: the one in-memory form every emitted function passes
// through (built by the SSA builder, checked by the verifier, rewritten by
// the passes, dumped, and lowered by the backend).
//
// Shape
//   Control flow keeps the nesting of the WebAssembly body: a block, a loop
//   and each arm of an if is a nested Region owned by one op of its parent
//   region. Written locals ("mutable locals") are threaded as explicit state:
//   every region but the body has one extra param and result per mutable
//   local, and every branch and region exit passes their current values after
//   the WebAssembly values.
//
// Representation (compact, index based)
//   - ValueId, Label and RegionId are distinct 32-bit wrappers. ValueId
//     indexes Func::values; analyses use dense vectors indexed by it.
//   - Every list of a function lives in one of four pools of the Func:
//     value_pool (ValueId), type_pool (SType), int_pool (int32_t) and
//     target_pool (BranchTarget). A record holds a `Span` {first, count}
//     into its pool; read it with `func.view(span)`, append with
//     `func.add_values/add_types/add_ints/add_targets`. Pools only grow;
//     a finished function is not changed (a pass builds a new Func).
//     The builder gives every list of the value pool entries of its own,
//     while a span of the type pool may serve several regions of the same
//     types (the type pool is only read).
//   - Regions live in Func::regions; Func::body is the index of the body.
//     A Block, Loop or If op names its nested region(s) by RegionId, so a
//     region is always created before the op that owns it is appended.
//   - An Op is a trivially copyable record of at most 64 bytes. Which of
//     its fields a kind uses:
//
//     kind                 sub / sub2             imm[0..2]                  operands                  outs   other
//     Const                Lit tag / ref SType    bits (lit())               -                         [out]
//     Bin, Un, Cmp         BinOp / UnOp / CmpOp   -                          [lhs, rhs] / [input]      [out]
//     LocalGet             -                      local                      -                         [out]  (out is the current value, defines nothing)
//     LocalSet             -                      local                      [value]                   -
//     LocalTee             -                      local                      [value]                   [out]
//     Select               -                      -                          [cond, a, b]              [out]
//     Drop                 -                      -                          [value]                   -
//     GlobalGet/Set        ty SType               global                     - / [value]               [out]/-
//     ExtractLane          LaneKind               lane                       [vec]                     [out]
//     ReplaceLane          LaneKind               lane                       [vec, scalar]             [out]
//     Splat                LaneKind               -                          [scalar]                  [out]
//     Bitmask, AllTrue     LaneKind               -                          [input]                   [out]
//     AnyTrue              -                      -                          [input]                   [out]
//     Bitselect            -                      -                          [a, b, mask]              [out]
//     Shuffle              -                      -                          [a, b]                    [out]  aux: lanes (int_pool)
//     V128Shift            ShiftShape / ShiftOp   -                          [shift, vec]              [out]
//     V128Cmp .. V128Convert, F32x4Un .. F64x2Cmp
//                          the kind / op enum     -                          [a, b] or [input]         [out]
//     V128Dot              -                      -                          [a, b]                    [out]
//     F32x4Splat, F64x2Splat -                    -                          [scalar]                  [out]
//     F32x4/F64x2ExtractLane -                    lane                       [vec]                     [out]
//     F32x4/F64x2ReplaceLane -                    lane                       [vec, scalar]             [out]
//     Load                 LoadKind               align, offset              [addr]                    [out]
//     Store                StoreKind              align, offset              [addr, value]             -
//     LoadLane             LaneMemKind            align, offset, lane        [addr, vec]               [out]
//     StoreLane            LaneMemKind            align, offset, lane        [addr, vec]               -
//     AtomicLoad           AtomicShape            align, offset              [addr]                    [out]
//     AtomicStore          AtomicShape            align, offset              [addr, value]             -
//     AtomicRmw            AtomicRmwOp / Shape    align, offset              [addr, value]             [out]
//     AtomicCmpxchg        AtomicShape            align, offset              [addr, expected, repl]    [out]
//     AtomicWait           is64 (0/1)             align, offset              [addr, expected, timeout] [out]
//     AtomicNotify         -                      align, offset              [addr, count]             [out]
//     AtomicFence          -                      -                          -                         -
//     MemorySize           -                      mem                        -                         [out]
//     MemoryGrow           -                      mem                        [delta]                   [out]
//     MemoryInit           -                      data, mem                  [dst, src, len]           -
//     DataDrop             -                      data                       -                         -
//     MemoryCopy           -                      dst_mem, src_mem           [dst, src, len]           -
//     MemoryFill           -                      mem                        [dst, val, len]           -
//     RefIsNull            -                      -                          [input]                   [out]
//     RefFunc              -                      func                       -                         [out]
//     TableGet/Set         elem SType             table                      [index] / [index, value]  [out]/-
//     TableSize            -                      table                      -                         [out]
//     TableGrow            elem SType             table                      [init, delta]             [out]
//     TableFill            elem SType             table                      [dst, val, len]           -
//     TableCopy            -                      dst_table, src_table       [dst, src, len]           -
//     TableInit            -                      elem (segment), table      [dst, src, len]           -
//     ElemDrop             -                      elem (segment)             -                         -
//     Call                 -                      func, sig, slot            args                      outs   aux: param_types (type_pool), aux2: result_types
//     CallIndirect         -                      table, type_index, sig     [index, args...]          outs   aux, aux2 as Call
//     Block, Loop          -                      -                          entry                     outs   region[0]: body
//     If                   -                      -                          [cond, entry...]          outs   region[0]: then, region[1]: else
//     BrIf                 BranchTarget tag       label id (when Label)      [cond, args...]           -
//
//     Operands are in WebAssembly operand order (deepest stack entry first),
//     except V128Shift (shift count before the vector) and CallIndirect
//     (table index before the arguments). Use the named accessors below
//     (op.memarg(), op.lit(), func.args(op), func.entry(op), ...) rather
//     than the raw slots.
//   - Terminator: kind, label (Br), index (BrTable), targets (target_pool,
//     default first), values (Yield/Return values, Br/BrTable args).
//
// The verifier (ssa/verify.h) checks every invariant of a finished function;
// the ones every reader relies on: values 0..P-1 are the parameters; every other value
// is defined once; the k-th local init is defined by the body's k-th op, a
// zero Const at position -(k+1).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "ssa/ops.h"

namespace corvane::ssa {

// ---------------------------------------------------------------- ids

struct ValueId {
  int32_t id = -1;
  constexpr ValueId() = default;
  constexpr explicit ValueId(int32_t i) : id(i) {}
  friend constexpr bool operator==(ValueId, ValueId) = default;
};

struct Label {
  int32_t id = -1;
  constexpr Label() = default;
  constexpr explicit Label(int32_t i) : id(i) {}
  friend constexpr bool operator==(Label, Label) = default;
};

// Index of a region in Func::regions.
struct RegionId {
  int32_t id = -1;
  constexpr RegionId() = default;
  constexpr explicit RegionId(int32_t i) : id(i) {}
  friend constexpr bool operator==(RegionId, RegionId) = default;
};

// A range of one of the Func's pools; T is the element type.
template <class T>
struct Span {
  uint32_t first = 0;
  uint32_t count = 0;
  constexpr uint32_t size() const { return count; }
  constexpr bool empty() const { return count == 0; }
  friend constexpr bool operator==(Span, Span) = default;
};
using ValueSpan = Span<ValueId>;
using TypeSpan = Span<SType>;
using IntSpan = Span<int32_t>;
// A pool range whose pool depends on the op kind (Op::aux).
struct RawSpan {
  uint32_t first = 0;
  uint32_t count = 0;
};

// ---------------------------------------------------------------- literals and immediates

enum class LitKind : uint8_t { I32 = 0, I64 = 1, F32 = 2, F64 = 3, V128 = 4, RefNull = 5 };

// A constant; floats as bit patterns so NaN payloads and -0 survive.
struct Lit {
  LitKind kind = LitKind::I32;
  SType ref = SType::FuncRef;  // RefNull only
  uint64_t lo = 0;  // I32 (low 32 bits, as uint32), I64, F32 bits, F64 bits, v128 bytes 0-7
  uint64_t hi = 0;  // v128 bytes 8-15

  static constexpr Lit i32(int32_t v) { return {LitKind::I32, SType::FuncRef, static_cast<uint32_t>(v), 0}; }
  static constexpr Lit i64(int64_t v) { return {LitKind::I64, SType::FuncRef, static_cast<uint64_t>(v), 0}; }
  static constexpr Lit f32(uint32_t bits) { return {LitKind::F32, SType::FuncRef, bits, 0}; }
  static constexpr Lit f64(uint64_t bits) { return {LitKind::F64, SType::FuncRef, bits, 0}; }
  static constexpr Lit v128(uint64_t lo, uint64_t hi) { return {LitKind::V128, SType::FuncRef, lo, hi}; }
  static constexpr Lit ref_null(SType t) { return {LitKind::RefNull, t, 0, 0}; }

  constexpr int32_t i32_value() const { return static_cast<int32_t>(static_cast<uint32_t>(lo)); }
  constexpr int64_t i64_value() const { return static_cast<int64_t>(lo); }
  constexpr uint32_t f32_bits() const { return static_cast<uint32_t>(lo); }
  constexpr uint64_t f64_bits() const { return lo; }

  // The type of the value the literal makes (RefNull(t): t).
  constexpr SType type() const {
    switch (kind) {
      case LitKind::I32: return SType::I32;
      case LitKind::I64: return SType::I64;
      case LitKind::F32: return SType::F32;
      case LitKind::F64: return SType::F64;
      case LitKind::V128: return SType::V128;
      case LitKind::RefNull: return ref;
    }
    return SType::I32;
  }
  friend constexpr bool operator==(const Lit&, const Lit&) = default;
};

// The zero of a type: 0, +0.0 bits, v128 zero, or the null of a reference type.
constexpr Lit zero_lit(SType t) {
  switch (t) {
    case SType::I32: return Lit::i32(0);
    case SType::I64: return Lit::i64(0);
    case SType::F32: return Lit::f32(0);
    case SType::F64: return Lit::f64(0);
    case SType::V128: return Lit::v128(0, 0);
    case SType::FuncRef:
    case SType::ExternRef: return Lit::ref_null(t);
  }
  return Lit::i32(0);
}

// Copy of the decoder's memory immediate: alignment exponent as encoded, and
// the static offset (32 bits held in an int32_t).
struct MemArg {
  int32_t align = 0;
  int32_t offset = 0;
  friend constexpr bool operator==(const MemArg&, const MemArg&) = default;
};

struct LocalInit {
  int32_t local = 0;  // a declared local (index >= number of params)
  ValueId value;      // its value at function entry
  friend constexpr bool operator==(const LocalInit&, const LocalInit&) = default;
};

// Target of BrIf and of a BrTable entry: an enclosing (or the current loop)
// region by label, or the function itself (acts as a return).
struct BranchTarget {
  enum Kind : uint8_t { Label = 0, Func = 1 };
  Kind kind = Func;
  ssa::Label label;  // when kind == Label

  static constexpr BranchTarget to_label(ssa::Label l) { return {Label, l}; }
  static constexpr BranchTarget to_func() { return {Func, ssa::Label()}; }
  constexpr bool is_func() const { return kind == Func; }
  friend constexpr bool operator==(const BranchTarget&, const BranchTarget&) = default;
};
using TargetSpan = Span<BranchTarget>;

// ---------------------------------------------------------------- operations

struct Op {
  int32_t pos = 0;  // builder instruction counter; -1, -2, ... for the zero inits
  OpKind kind = OpKind::AtomicFence;
  uint8_t sub = 0;   // first enum of the payload (see the table above)
  uint8_t sub2 = 0;  // second enum of the payload
  uint8_t unused = 0;
  int32_t imm[4] = {0, 0, 0, 0};  // integer immediates; Const keeps its literal bits here
  ValueSpan operands;
  ValueSpan outs;
  RawSpan aux;             // Shuffle lanes (int_pool) or Call param types (type_pool)
  TypeSpan aux2;           // Call result types
  RegionId region[2];

  // A blank op of a kind; fill it through the setters or the Func helpers.
  static Op make(OpKind k, int32_t pos) {
    Op op;
    op.kind = k;
    op.pos = pos;
    return op;
  }

  // Immediates.
  int32_t local() const { return imm[0]; }      // LocalGet/Set/Tee
  int32_t global() const { return imm[0]; }     // GlobalGet/Set
  int32_t lane() const { return kind == OpKind::LoadLane || kind == OpKind::StoreLane ? imm[2] : imm[0]; }
  int32_t mem() const { return kind == OpKind::MemoryInit ? imm[1] : imm[0]; }  // MemorySize/Grow/Fill/Init
  int32_t data() const { return imm[0]; }       // MemoryInit, DataDrop
  int32_t dst_mem() const { return imm[0]; }    // MemoryCopy
  int32_t src_mem() const { return imm[1]; }
  int32_t table() const { return kind == OpKind::TableInit ? imm[1] : imm[0]; }  // table ops, CallIndirect
  int32_t dst_table() const { return imm[0]; }  // TableCopy
  int32_t src_table() const { return imm[1]; }
  int32_t elem_segment() const { return imm[0]; }  // TableInit, ElemDrop
  int32_t func() const { return imm[0]; }       // Call, RefFunc
  int32_t type_index() const { return imm[1]; } // CallIndirect
  int32_t sig() const { return kind == OpKind::Call ? imm[1] : imm[2]; }  // Call, CallIndirect
  int32_t slot() const { return imm[2]; }       // Call
  MemArg memarg() const { return {imm[0], imm[1]}; }
  bool is64() const { return sub != 0; }        // AtomicWait
  SType ty() const { return static_cast<SType>(sub); }    // GlobalGet/Set type, table elem type
  SType elem() const { return static_cast<SType>(sub); }

  Lit lit() const {
    Lit l;
    l.kind = static_cast<LitKind>(sub);
    l.ref = static_cast<SType>(sub2);
    std::memcpy(&l.lo, &imm[0], 8);
    std::memcpy(&l.hi, &imm[2], 8);
    return l;
  }
  void set_lit(const Lit& l) {
    sub = static_cast<uint8_t>(l.kind);
    sub2 = static_cast<uint8_t>(l.ref);
    std::memcpy(&imm[0], &l.lo, 8);
    std::memcpy(&imm[2], &l.hi, 8);
  }
  void set_memarg(MemArg m) { imm[0] = m.align; imm[1] = m.offset; }

  // The payload enums, by kind.
  BinOp bin_op() const { return static_cast<BinOp>(sub); }
  UnOp un_op() const { return static_cast<UnOp>(sub); }
  CmpOp cmp_op() const { return static_cast<CmpOp>(sub); }
  LaneKind lane_kind() const { return static_cast<LaneKind>(sub); }
  ShiftShape shift_shape() const { return static_cast<ShiftShape>(sub); }
  ShiftOp shift_op() const { return static_cast<ShiftOp>(sub2); }
  V128CmpKind v128_cmp_kind() const { return static_cast<V128CmpKind>(sub); }
  V128NarrowKind narrow_kind() const { return static_cast<V128NarrowKind>(sub); }
  V128ExtendKind extend_kind() const { return static_cast<V128ExtendKind>(sub); }
  V128ExtMulKind extmul_kind() const { return static_cast<V128ExtMulKind>(sub); }
  V128ExtAddKind extadd_kind() const { return static_cast<V128ExtAddKind>(sub); }
  V128ConvertKind convert_kind() const { return static_cast<V128ConvertKind>(sub); }
  F32UnOp f32_un_op() const { return static_cast<F32UnOp>(sub); }
  F64UnOp f64_un_op() const { return static_cast<F64UnOp>(sub); }
  F32BinOp f32_bin_op() const { return static_cast<F32BinOp>(sub); }
  F64BinOp f64_bin_op() const { return static_cast<F64BinOp>(sub); }
  FloatCmpOp float_cmp_op() const { return static_cast<FloatCmpOp>(sub); }
  LoadKind load_kind() const { return static_cast<LoadKind>(sub); }
  StoreKind store_kind() const { return static_cast<StoreKind>(sub); }
  LaneMemKind lane_mem_kind() const { return static_cast<LaneMemKind>(sub); }
  // AtomicLoad/Store/Cmpxchg keep the shape in sub; AtomicRmw has op, shape.
  AtomicShape atomic_shape() const {
    return static_cast<AtomicShape>(kind == OpKind::AtomicRmw ? sub2 : sub);
  }
  AtomicRmwOp rmw_op() const { return static_cast<AtomicRmwOp>(sub); }
  BranchTarget target() const {  // BrIf
    return {static_cast<BranchTarget::Kind>(sub), Label(imm[0])};
  }
  void set_target(BranchTarget t) { sub = t.kind; imm[0] = t.label.id; }

  // Shuffle lanes / Call param types, as spans of their pools.
  IntSpan lanes_span() const { return {aux.first, aux.count}; }
  TypeSpan param_types_span() const { return {aux.first, aux.count}; }
  void set_lanes(IntSpan s) { aux = {s.first, s.count}; }
  void set_param_types(TypeSpan s) { aux = {s.first, s.count}; }

  bool is_structured() const { return kind == OpKind::Block || kind == OpKind::Loop || kind == OpKind::If; }
};
static_assert(sizeof(Op) <= 64, "ops are kept small; lists go to the pools");
static_assert(std::is_trivially_copyable_v<Op>);

// ---------------------------------------------------------------- terminators and regions

enum class TermKind : uint8_t { Yield = 0, Br = 1, BrTable = 2, Return = 3, Unreachable = 4 };

struct Terminator {
  TermKind kind = TermKind::Unreachable;
  Label label;        // Br
  ValueId index;      // BrTable
  TargetSpan targets; // BrTable: default target first, then the target of index k at k+1
  ValueSpan values;   // Yield/Return values; Br/BrTable args
};

struct Region {
  std::optional<Label> label;  // absent only for the body
  TypeSpan params;             // WebAssembly params, then one state slot per mutable local
  ValueSpan param_values;      // bound to params on entry
  TypeSpan results;            // WebAssembly results, then one state slot per mutable local
  int32_t value_param_count = 0;
  int32_t value_result_count = 0;
  std::vector<Op> ops;
  Terminator term;
};

// ---------------------------------------------------------------- function

struct Func {
  std::vector<SType> params;
  std::vector<SType> results;
  std::vector<SType> locals;            // declared locals; local P+i has type locals[i]
  std::vector<int32_t> mutable_locals;  // strictly increasing local indices
  std::vector<LocalInit> local_inits;   // sorted by local
  std::vector<SType> values;            // type of every value, by id
  RegionId body;                        // index into regions

  std::vector<Region> regions;
  std::vector<ValueId> value_pool;
  std::vector<SType> type_pool;
  std::vector<int32_t> int_pool;
  std::vector<BranchTarget> target_pool;

  // Pool access.
  std::span<const ValueId> view(ValueSpan s) const { return {value_pool.data() + s.first, s.count}; }
  std::span<const SType> view(TypeSpan s) const { return {type_pool.data() + s.first, s.count}; }
  std::span<const int32_t> view(IntSpan s) const { return {int_pool.data() + s.first, s.count}; }
  std::span<const BranchTarget> view(TargetSpan s) const { return {target_pool.data() + s.first, s.count}; }

  ValueSpan add_values(std::span<const ValueId> vs) { return append(value_pool, vs); }
  ValueSpan add_values(std::initializer_list<ValueId> vs) { return append(value_pool, std::span<const ValueId>(vs.begin(), vs.size())); }
  TypeSpan add_types(std::span<const SType> ts) { return append(type_pool, ts); }
  TypeSpan add_types(std::initializer_list<SType> ts) { return append(type_pool, std::span<const SType>(ts.begin(), ts.size())); }
  IntSpan add_ints(std::span<const int32_t> xs) { return append(int_pool, xs); }
  TargetSpan add_targets(std::span<const BranchTarget> ts) { return append(target_pool, ts); }

  // A new value of type t (the next id).
  ValueId new_value(SType t) {
    values.push_back(t);
    return ValueId(static_cast<int32_t>(values.size() - 1));
  }
  // A new, empty region; returns its index. References to regions stay
  // valid only until the next add_region (the vector may grow).
  RegionId add_region() {
    regions.emplace_back();
    return RegionId(static_cast<int32_t>(regions.size() - 1));
  }

  Region& region(RegionId r) { return regions[static_cast<size_t>(r.id)]; }
  const Region& region(RegionId r) const { return regions[static_cast<size_t>(r.id)]; }
  Region& body_region() { return region(body); }
  const Region& body_region() const { return region(body); }

  // Operand views by payload field.
  std::span<const ValueId> operands(const Op& op) const { return view(op.operands); }
  std::span<const ValueId> outs(const Op& op) const { return view(op.outs); }
  ValueId operand(const Op& op, uint32_t i) const { return value_pool[op.operands.first + i]; }
  ValueId out(const Op& op) const { return value_pool[op.outs.first]; }  // single-output ops
  // Call args; CallIndirect args (after the table index); BrIf args (after cond).
  std::span<const ValueId> args(const Op& op) const {
    auto all = view(op.operands);
    return op.kind == OpKind::Call ? all : all.subspan(all.empty() ? 0 : 1);
  }
  // Block/Loop entry; If entry (after cond).
  std::span<const ValueId> entry(const Op& op) const {
    auto all = view(op.operands);
    return op.kind == OpKind::If ? all.subspan(all.empty() ? 0 : 1) : all;
  }
  std::span<const int32_t> lanes(const Op& op) const { return view(op.lanes_span()); }
  std::span<const SType> param_types(const Op& op) const { return view(op.param_types_span()); }
  std::span<const SType> result_types(const Op& op) const { return view(op.aux2); }

  // The type of a local (params, then declared locals).
  SType local_type(int32_t local) const {
    return local < static_cast<int32_t>(params.size()) ? params[static_cast<size_t>(local)]
                                                       : locals[static_cast<size_t>(local) - params.size()];
  }
  int32_t local_count() const { return static_cast<int32_t>(params.size() + locals.size()); }

  // True when local is in mutable_locals (a linear search).
  bool is_mutable_local(int32_t local) const;

 private:
  template <class T>
  static Span<T> append(std::vector<T>& pool, std::span<const T> xs) {
    Span<T> s{static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(xs.size())};
    pool.insert(pool.end(), xs.begin(), xs.end());
    return s;
  }
};

bool type_lists_equal(std::span<const SType> a, std::span<const SType> b);

// ---------------------------------------------------------------- build errors

enum class BuildCode : uint8_t {
  E_SSA_BUILD_STACK_UNDERFLOW = 0,
  E_SSA_BUILD_TYPE_MISMATCH = 1,
  E_SSA_BUILD_BAD_BRANCH = 2,
  E_SSA_BUILD_BAD_LOCAL = 3,
  E_SSA_BUILD_RET_ARITY = 4,
  E_SSA_BUILD_AFTER_TERMINATOR = 5,
  E_SSA_BUILD_TERM_MISSING = 6,
  E_SSA_BUILD_BAD_REGION = 7,
};
inline constexpr int kBuildCodeCount = 8;

// "E_SSA_BUILD_STACK_UNDERFLOW" ...
std::string_view build_code_name(BuildCode c);

struct BuildError {
  BuildCode code = BuildCode::E_SSA_BUILD_BAD_REGION;
  std::string message;
  // The printed form is the message alone.
  const std::string& text() const { return message; }
};

// An error whose message is the code's name, ": " and the detail.
BuildError build_err(BuildCode code, std::string_view detail);

}  // namespace corvane::ssa
