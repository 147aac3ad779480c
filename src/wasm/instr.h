// The instruction tree: what function bodies and constant expressions decode
// to.
//
// Representation
//   An instruction list (`InstrList`) stores its whole tree flat: `nodes`
//   holds every instruction in pre-order, each a 16-byte POD `Instr`. A
//   `block`, `loop` or `if` is followed directly by its nested instructions;
//   the node records where its subtree ends, and an `if` also where its else
//   body begins. The closing `end` and the `else` separator are never stored.
//   Variable-length payloads live in side vectors of the same list:
//   br_table labels in `labels`, typed-select types in `types`, the 16 bytes
//   of a v128.const or an i8x16.shuffle in `bytes16`.
//
// Walking
//   `list.seq()` is an `InstrSeq`: the top-level instructions, iterated as
//   siblings (a nested subtree is skipped in one step). Each element is an
//   `InstrRef`, which gives the node (`->`/`*`: tag and fixed payloads) and
//   the payloads that need the list:
//
//     void walk(wasm::InstrSeq seq) {
//       for (wasm::InstrRef in : seq) {
//         switch (in.tag()) {
//           case wasm::Instr::Block:
//           case wasm::Instr::Loop: walk(in.body()); break;
//           case wasm::Instr::If: walk(in.then_body()); walk(in.else_body()); break;
//           case wasm::Instr::BrTable: use(in.br_table_labels(), in->default_label()); break;
//           case wasm::Instr::LocalGet: use(in->local_index()); break;
//           ...
//         }
//       }
//     }
//
//   Recursion depth is bounded by the decoder's nesting limit
//   (kMaxNestingDepth in wasm/decoder.h). A flat scan over every instruction,
//   nested ones included, can simply iterate `list.nodes`.
//
// Tags
//   `Instr::Tag` lists the 312 alternatives in their fixed order (wasm/instr.def);
//   the enumerators are reachable as `Instr::I32Add` and so on. Tag ranges are
//   interface: 29-51 scalar loads and stores, 62-189 numeric instructions
//   without immediates (in opcode order), 202-264 atomic loads, stores and
//   read-modify-writes, 265-311 SIMD.
//
// Payload fields by alternative (accessor names; raw field in brackets)
//   Block, Loop, If    block_type() [k kind, x valtype, a type index]; the
//                      nested bodies through InstrRef
//   Br, BrIf           depth() [a]
//   BrTable            br_table_labels() via InstrRef, default_label() [c]
//   Call, RefFunc      func_index() [a]
//   CallIndirect       type_index() [a], table_index() [b]
//   RefNull            ref_type() [k]
//   Select             select_typed() [k]; select_types() via InstrRef
//   LocalGet/Set/Tee   local_index() [a]
//   GlobalGet/Set      global_index() [a]
//   TableGet/Set/Grow/Size/Fill   table_index() [b]
//   TableInit          elem_index() [a], table_index() [b]
//   ElemDrop           elem_index() [a]
//   TableCopy          dst_table() [a], src_table() [b]
//   loads, stores, atomics, V128Load, V128Store   memarg() [a align, b offset]
//   MemorySize/Grow/Fill   memory_index() [b]
//   MemoryInit         data_index() [a], memory_index() [b]
//   DataDrop           data_index() [a]
//   MemoryCopy         dst_memory() [a], src_memory() [b]
//   I32Const           i32_value() [a];   I64Const i64_value() [a low, b high]
//   F32Const           f32_bits() [a];    F64Const f64_bits() [a low, b high]
//   V128Const          v128_low(), v128_high(), v128_bytes() via InstrRef
//   ExtractLane, ReplaceLane   lane_kind() [k], lane() [x]
//   Splat, Bitmask, AllTrue    lane_kind() [k]
//   V128LoadExtend     kind() [k], memarg()
//   V128LoadSplat, V128LoadZero   width() [k], memarg()
//   V128LoadLane, V128StoreLane   width() [k] (lane memory kind), lane() [x], memarg()
//   I8x16Shuffle       shuffle_lanes() via InstrRef
//   I8x16Un ... I64x2Bin (the Un, Shift and Bin families)   op() [x]
//   V128Cmp, V128Narrow, V128Extend, V128ExtMul, V128ExtAddPairwise,
//   V128Convert        kind() [k]
//   FSplat             shape() [k]
//   FExtractLane, FReplaceLane   shape() [k], lane() [x]
//   FUn, FBin, FCmp    shape() [k], op() [x]
// Numbers mean what the tags' families say: lane kind 0 i8x16 signed,
// 1 i8x16 unsigned, 2 i16x8 signed, 3 i16x8 unsigned, 4 i32x4, 5 i64x2;
// width 0..3 = 8, 16, 32, 64 bits; float shape 0 f32x4, 1 f64x2; the op and
// kind numbering of every family is listed in wasm/opcodes.def.
// Every 32-bit number of the binary format is held in an int32_t with the
// same bits (values of 2^31 and more are negative).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wasm/types.h"

namespace corvane::wasm {

// Which payload fields an alternative carries.
enum class InstrPayload : uint8_t {
  None,
  Block,
  If,
  Label,
  BrTable,
  FuncIndex,
  CallIndirect,
  RefType,
  Select,
  LocalIndex,
  GlobalIndex,
  TableIndex,
  TableInit,
  ElemIndex,
  TableCopy,
  MemArg,
  MemoryIndex,
  MemoryInit,
  DataIndex,
  MemoryCopy,
  I32Const,
  I64Const,
  F32Const,
  F64Const,
  V128Const,
  LaneKindLane,
  LaneKind,
  KindMemArg,
  LaneMemArg,
  Shuffle,
  Op,
  Kind,
  FShape,
  FShapeLane,
  FShapeOp,
};

inline constexpr int kInstrTagCount = 312;

struct Instr {
  enum Tag : uint16_t {
#define CVN_INSTR(tag, Name, mnemonic, payload) Name = tag,
#include "wasm/instr.def"
#undef CVN_INSTR
  };

  Tag tag = Unreachable;
  uint8_t k = 0;  // small payload: kind, lane kind, width, shape, value type
  uint8_t x = 0;  // small payload: family op or lane
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;

  friend bool operator==(const Instr&, const Instr&) = default;

  InstrPayload payload() const;
  // block, loop or if: the node is followed by its nested instructions.
  bool is_structured() const { return tag == Block || tag == Loop || tag == If; }

  BlockType block_type() const {
    return BlockType{static_cast<BlockType::Kind>(k), static_cast<ValType>(x), a};
  }
  int32_t depth() const { return a; }
  int32_t default_label() const { return c; }
  int32_t func_index() const { return a; }
  int32_t type_index() const { return a; }
  int32_t table_index() const { return b; }
  ValType ref_type() const { return static_cast<ValType>(k); }
  bool select_typed() const { return k != 0; }
  int32_t local_index() const { return a; }
  int32_t global_index() const { return a; }
  int32_t elem_index() const { return a; }
  int32_t dst_table() const { return a; }
  int32_t src_table() const { return b; }
  MemArg memarg() const { return MemArg{a, b}; }
  int32_t memory_index() const { return b; }
  int32_t data_index() const { return a; }
  int32_t dst_memory() const { return a; }
  int32_t src_memory() const { return b; }
  int32_t i32_value() const { return a; }
  int64_t i64_value() const { return static_cast<int64_t>(f64_bits()); }
  uint32_t f32_bits() const { return static_cast<uint32_t>(a); }
  uint64_t f64_bits() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(a)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32);
  }
  int lane_kind() const { return k; }
  int lane() const { return x; }
  int kind() const { return k; }
  int width() const { return k; }
  int shape() const { return k; }
  int op() const { return x; }

  // Structured nodes: index (in the list's nodes) one past the subtree, and
  // where the else body begins (an if without else: == subtree end).
  uint32_t subtree_end() const { return static_cast<uint32_t>(b); }
  uint32_t else_begin() const { return static_cast<uint32_t>(c); }
};
static_assert(sizeof(Instr) == 16, "Instr is a 16-byte POD node");

// Static facts about a tag.
InstrPayload instr_payload(Instr::Tag tag);
// The C++ name of the alternative ("I32Add"), for diagnostics and tests.
std::string_view instr_tag_name(Instr::Tag tag);

using V128Bytes = std::array<uint8_t, 16>;

class InstrSeq;
class InstrRef;

// One instruction list (a function body, a constant expression or an element
// item) with its nested lists.
struct InstrList {
  std::vector<Instr> nodes;        // every instruction, pre-order
  std::vector<int32_t> labels;     // br_table labels
  std::vector<ValType> types;      // typed-select type lists
  std::vector<V128Bytes> bytes16;  // v128.const immediates, shuffle lanes

  friend bool operator==(const InstrList&, const InstrList&) = default;

  bool empty() const { return nodes.empty(); }
  InstrSeq seq() const;  // the top-level instructions
  InstrRef at(uint32_t index) const;
};

// A handle on one node of a list.
class InstrRef {
 public:
  InstrRef(const InstrList* list, uint32_t index) : list_(list), index_(index) {}

  const Instr& instr() const { return list_->nodes[index_]; }
  const Instr& operator*() const { return instr(); }
  const Instr* operator->() const { return &instr(); }
  Instr::Tag tag() const { return instr().tag; }
  uint32_t index() const { return index_; }
  const InstrList& list() const { return *list_; }

  // Block and Loop.
  InstrSeq body() const;
  // If.
  InstrSeq then_body() const;
  InstrSeq else_body() const;
  // BrTable: the labels without the default (default_label() on the node).
  std::span<const int32_t> br_table_labels() const {
    const Instr& n = instr();
    return std::span<const int32_t>(list_->labels).subspan(static_cast<uint32_t>(n.a),
                                                           static_cast<uint32_t>(n.b));
  }
  // Select: absent for the untyped form, else the listed types (maybe none).
  std::optional<std::span<const ValType>> select_types() const {
    const Instr& n = instr();
    if (!n.select_typed()) return std::nullopt;
    return std::span<const ValType>(list_->types).subspan(static_cast<uint32_t>(n.a),
                                                          static_cast<uint32_t>(n.b));
  }
  // V128Const: the 16 immediate bytes; the halves are little-endian words of
  // bytes 0..7 and 8..15.
  const V128Bytes& v128_bytes() const { return list_->bytes16[static_cast<uint32_t>(instr().a)]; }
  int64_t v128_low() const { return word_le(0); }
  int64_t v128_high() const { return word_le(8); }
  // I8x16Shuffle: the 16 lane indices, each 0..31.
  std::span<const uint8_t, 16> shuffle_lanes() const {
    return std::span<const uint8_t, 16>(list_->bytes16[static_cast<uint32_t>(instr().a)]);
  }

  friend bool operator==(const InstrRef& l, const InstrRef& r) {
    return l.list_ == r.list_ && l.index_ == r.index_;
  }

 private:
  int64_t word_le(int start) const {
    const V128Bytes& bytes = v128_bytes();
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(start + i)];
    return static_cast<int64_t>(v);
  }

  const InstrList* list_;
  uint32_t index_;
};

// The instructions of one nesting level, iterated as siblings.
class InstrSeq {
 public:
  class iterator {
   public:
    using value_type = InstrRef;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    iterator(const InstrList* list, uint32_t index) : list_(list), index_(index) {}
    InstrRef operator*() const { return InstrRef(list_, index_); }
    iterator& operator++() {
      const Instr& n = list_->nodes[index_];
      index_ = n.is_structured() ? n.subtree_end() : index_ + 1;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& l, const iterator& r) { return l.index_ == r.index_; }

   private:
    const InstrList* list_ = nullptr;
    uint32_t index_ = 0;
  };

  InstrSeq() = default;
  InstrSeq(const InstrList* list, uint32_t begin, uint32_t end)
      : list_(list), begin_(begin), end_(end) {}

  iterator begin() const { return iterator(list_, begin_); }
  iterator end() const { return iterator(list_, end_); }
  bool empty() const { return begin_ == end_; }
  // Number of siblings (linear in the length of this level).
  size_t size() const;
  InstrRef front() const { return InstrRef(list_, begin_); }
  // The node range [first, last) covered by this level and its subtrees.
  uint32_t first_index() const { return begin_; }
  uint32_t last_index() const { return end_; }

 private:
  const InstrList* list_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

inline InstrSeq InstrList::seq() const {
  return InstrSeq(this, 0, static_cast<uint32_t>(nodes.size()));
}
inline InstrRef InstrList::at(uint32_t index) const { return InstrRef(this, index); }

inline InstrSeq InstrRef::body() const {
  const Instr& n = instr();
  return InstrSeq(list_, index_ + 1, n.subtree_end());
}
inline InstrSeq InstrRef::then_body() const {
  const Instr& n = instr();
  return InstrSeq(list_, index_ + 1, n.else_begin());
}
inline InstrSeq InstrRef::else_body() const {
  const Instr& n = instr();
  return InstrSeq(list_, n.else_begin(), n.subtree_end());
}

inline size_t InstrSeq::size() const {
  size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

}  // namespace corvane::wasm
