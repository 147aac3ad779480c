// Instruction decoding: one forward pass over the bytes of an expression or
// body into the flat pre-order node vector of an InstrList. Nesting is kept
// on an explicit stack, so deep input cannot exhaust the native stack here.
#include <array>
#include <vector>

#include "support/text.h"
#include "wasm/decoder.h"
#include "wasm/reader.h"

namespace corvane::wasm {

using support::Err;
using support::StrBuilder;

namespace {

// Which immediates follow an opcode.
enum class Imm : uint8_t {
  None,
  Block,
  If,
  U32,
  U32U32,
  Zero,
  U32Zero,
  ZeroZero,
  BrTable,
  SelectTyped,
  RefType,
  MemArg,
  I32,
  I64,
  F32,
  F64,
  V128,
  Shuffle,
  Lane,
  MemArgLane,
  Fence,
};

// One opcode's row: the tag and the preset k and x that read_expr copies into the node, and the
// imm kind that selects what it reads next. A default entry also carries the tag Unreachable, so
// only valid tells a defined opcode from a gap. For lane immediates, lanes is the exclusive upper
// bound.
struct OpInfo {
  Instr::Tag tag = Instr::Unreachable;
  uint8_t k = 0;
  uint8_t x = 0;
  Imm imm = Imm::None;
  uint8_t lanes = 0;
  bool valid = false;
  const char* mnemonic = "";
};

using OpTable = std::array<OpInfo, 256>;

// Picks the rows of one prefix out of the shared opcode list and stores each at its code; codes
// without a row keep valid == false. The tables are constexpr, so a selected row with a code past
// 255 stops the build.
constexpr OpTable build_table(int prefix) {
  OpTable t{};
#define CVN_OPCODE(p, code, Tag, k, op, imm, lanes, mnemonic) \
  if (p == prefix) t[code] = OpInfo{Instr::Tag, k, op, Imm::imm, lanes, true, mnemonic};
#include "wasm/opcodes.def"
#undef CVN_OPCODE
  return t;
}

// Prefix 0x00 selects the opcodes that are a single byte with no prefix.
constexpr OpTable kMain = build_table(0x00);
constexpr OpTable kPrefixFC = build_table(0xFC);
constexpr OpTable kPrefixFD = build_table(0xFD);
constexpr OpTable kPrefixFE = build_table(0xFE);

DecodeError unsupported_opcode(uint8_t opcode, size_t pos) {
  StrBuilder s;
  s << "unsupported opcode 0x";
  constexpr char hex[] = "0123456789ABCDEF";
  s << hex[opcode >> 4] << hex[opcode & 0xF] << " at " << pos;
  return DecodeError{s.take()};
}

DecodeError unsupported_sub(std::string_view prefix, int32_t sub, size_t pos) {
  StrBuilder s;
  s << "unsupported " << prefix << " sub-opcode " << sub << " at " << pos;
  return DecodeError{s.take()};
}

// The memory index of memory.size, memory.grow, memory.init, memory.copy and
// memory.fill: one byte that must be 0x00 (not a longer encoding of zero).
support::Status<DecodeError> read_zero_byte(Reader& r, std::string_view mnemonic) {
  CVN_TRY(uint8_t b, r.read_byte());
  if (b == 0) return {};
  StrBuilder s;
  s << mnemonic << " expects 0x00 memory byte, got " << static_cast<int>(b) << " at " << r.pos();
  return Err{DecodeError{s.take()}};
}

// An open block, loop or if while its body is being read.
struct Frame {
  // An index and not a pointer, because nodes may reallocate while the body is read.
  uint32_t node;  // index of the structured node
  bool then_arm;  // an if whose else has not been seen: else may end the arm
};

}  // namespace

// Tries three forms in turn: 0x40 for no result, a one-byte value type, then a signed number that
// must be a type index. The forms cannot collide, since the one-byte codes would read as negative
// numbers: 0x7F is i32 as a value type and -1 as a signed LEB128.
DecodeResult<BlockType> Reader::read_blocktype() {
  const size_t p = pos_;
  CVN_TRY(uint8_t b, read_byte());
  if (b == 0x40) return BlockType{};
  if (auto t = decode_valtype(b); t.ok()) return BlockType{BlockType::Value, t.value(), 0};
  // The byte already taken may be the first of a longer number, so the index is read again from
  // the start.
  pos_ = p;
  CVN_TRY(int32_t n, read_i32());
  if (n >= 0) return BlockType{BlockType::TypeIndex, ValType::I32, n};
  StrBuilder s;
  s << "invalid negative blocktype " << n << " at " << p;
  return Err{DecodeError{s.take()}};
}

DecodeResult<MemArg> Reader::read_memarg() {
  MemArg m;
  CVN_TRY(m.align, read_u32());
  CVN_TRY(m.offset, read_u32());
  return m;
}

// Accepts 0 to lanes - 1: with lanes == 4, byte 3 passes and byte 4 fails with "out of range
// 0..3". The result therefore fits the node's x byte.
DecodeResult<int> Reader::read_lane(std::string_view mnemonic, int lanes) {
  CVN_TRY(uint8_t b, read_byte());
  if (b < lanes) return static_cast<int>(b);
  StrBuilder s;
  s << mnemonic << " lane " << static_cast<int>(b) << " out of range 0.." << (lanes - 1) << " at "
    << pos_;
  return Err{DecodeError{s.take()}};
}

// Reads instructions until the end opcode that matches no open block, loop or if. Each pass takes
// one opcode, finds its table row, reads the immediates the row calls for and appends one node.
// end and else append nothing; they only patch the node on top of frames. Any error drops the
// partly built list.
DecodeResult<InstrList> Reader::read_expr() {
  InstrList list;
  std::vector<Frame> frames;
  auto& nodes = list.nodes;

  for (;;) {
    CVN_TRY(uint8_t opcode, read_byte());
    const OpInfo* info = nullptr;
    switch (opcode) {
      case 0x0B: {  // end
        // This end closes the expression itself. The reader stops just past it, and read_code
        // compares that position with the declared body size.
        if (frames.empty()) return list;
        Instr& n = nodes[frames.back().node];
        const auto here = static_cast<int32_t>(nodes.size());
        // The next free index is one past the subtree. An if at node 3 with two instructions in
        // its then arm and one after else gets c = 6 and b = 7.
        n.b = here;
        // No else was seen, so the else body becomes the empty range that starts and ends at the
        // subtree end.
        if (frames.back().then_arm) n.c = here;
        frames.pop_back();
        continue;
      }
      case 0x05: {  // else
        if (frames.empty() || !frames.back().then_arm) {
          StrBuilder s;
          s << "unexpected else opcode at " << pos_;
          return Err{DecodeError{s.take()}};
        }
        nodes[frames.back().node].c = static_cast<int32_t>(nodes.size());
        // Makes a second else in the same if an error and keeps the matching end from overwriting
        // c.
        frames.back().then_arm = false;
        continue;
      }
      case 0xFC: {
        CVN_TRY(int32_t sub, read_u32());
        // read_u32 returns the unsigned value's bits as int32_t, so numbers from 2^31 up appear
        // negative and need the lower test before indexing.
        if (sub < 0 || sub > 17) return Err{unsupported_sub("0xFC", sub, pos_)};
        info = &kPrefixFC[static_cast<size_t>(sub)];
        break;
      }
      case 0xFD: {
        CVN_TRY(int32_t sub, read_u32());
        if (sub < 0 || sub > 255 || !kPrefixFD[static_cast<size_t>(sub)].valid) {
          return Err{unsupported_sub("0xFD", sub, pos_)};
        }
        info = &kPrefixFD[static_cast<size_t>(sub)];
        break;
      }
      case 0xFE: {
        CVN_TRY(int32_t sub, read_u32());
        if (sub < 0 || sub > 78 || !kPrefixFE[static_cast<size_t>(sub)].valid) {
          return Err{unsupported_sub("0xFE", sub, pos_)};
        }
        info = &kPrefixFE[static_cast<size_t>(sub)];
        break;
      }
      default:
        // A one-byte opcode cannot index past the 256 entries, so only valid needs checking.
        info = &kMain[opcode];
        if (!info->valid) return Err{unsupported_opcode(opcode, pos_)};
        break;
    }

    // The flag is set by read_section around the code section. The test comes after the table
    // lookup because it needs the tag, and before any immediate is read.
    if (!data_count_known_ && (info->tag == Instr::MemoryInit || info->tag == Instr::DataDrop)) {
      StrBuilder s;
      s << info->mnemonic << " requires a data count section at " << pos_;
      return Err{DecodeError{s.take()}};
    }

    Instr n;
    n.tag = info->tag;
    n.k = info->k;
    n.x = info->x;
    switch (info->imm) {
      case Imm::None:
        break;
      case Imm::Block:
      case Imm::If: {
        // Tested before the push, so 4096 open levels are accepted and the next one is refused.
        if (frames.size() >= static_cast<size_t>(kMaxNestingDepth)) {
          StrBuilder s;
          s << "nesting of block, loop and if deeper than " << kMaxNestingDepth << " at " << pos_;
          return Err{DecodeError{s.take()}};
        }
        CVN_TRY(BlockType bt, read_blocktype());
        n.k = bt.kind;
        n.x = static_cast<uint8_t>(bt.value);
        n.a = bt.type_index;
        // The node is appended only at the bottom of the loop, but nothing else is added before
        // that, so the current size is the index it will get.
        frames.push_back(Frame{static_cast<uint32_t>(nodes.size()), info->imm == Imm::If});
        break;
      }
      case Imm::U32: {
        CVN_TRY(int32_t v, read_u32());
        const InstrPayload payload = instr_payload(n.tag);
        // table_index() and memory_index() read b, while the other single-number accessors read a.
        if (payload == InstrPayload::TableIndex || payload == InstrPayload::MemoryIndex) {
          n.b = v;
        } else {
          n.a = v;
        }
        break;
      }
      case Imm::U32U32: {
        CVN_TRY(n.a, read_u32());
        CVN_TRY(n.b, read_u32());
        break;
      }
      case Imm::Zero: {
        CVN_TRY_VOID(read_zero_byte(*this, info->mnemonic));
        n.b = 0;
        break;
      }
      case Imm::U32Zero: {
        CVN_TRY(n.a, read_u32());
        CVN_TRY_VOID(read_zero_byte(*this, info->mnemonic));
        n.b = 0;
        break;
      }
      case Imm::ZeroZero: {
        CVN_TRY_VOID(read_zero_byte(*this, info->mnemonic));
        CVN_TRY_VOID(read_zero_byte(*this, info->mnemonic));
        n.a = 0;
        n.b = 0;
        break;
      }
      case Imm::BrTable: {
        CVN_TRY(uint32_t count, read_count());
        // a is the start of this table's run in the shared labels vector and b its length;
        // br_table_labels() slices by them. The default label follows the counted ones in the
        // input and goes to c, outside the run.
        n.a = static_cast<int32_t>(list.labels.size());
        n.b = static_cast<int32_t>(count);
        for (uint32_t i = 0; i < count; ++i) {
          CVN_TRY(int32_t label, read_u32());
          list.labels.push_back(label);
        }
        CVN_TRY(n.c, read_u32());
        break;
      }
      case Imm::SelectTyped: {
        CVN_TRY(uint32_t count, read_count());
        // Same start and length scheme as br_table, over types. A count of zero is kept as an
        // empty list, which select_types() tells from the untyped form by k.
        n.a = static_cast<int32_t>(list.types.size());
        n.b = static_cast<int32_t>(count);
        for (uint32_t i = 0; i < count; ++i) {
          CVN_TRY(uint8_t b, read_byte());
          CVN_TRY(ValType t, decode_valtype(b));
          list.types.push_back(t);
        }
        break;
      }
      case Imm::RefType: {
        CVN_TRY(uint8_t b, read_byte());
        CVN_TRY(ValType t, decode_valtype(b));
        n.k = static_cast<uint8_t>(t);
        break;
      }
      case Imm::MemArg: {
        CVN_TRY(n.a, read_u32());
        CVN_TRY(n.b, read_u32());
        break;
      }
      case Imm::I32: {
        CVN_TRY(n.a, read_i32());
        break;
      }
      case Imm::I64: {
        CVN_TRY(int64_t v, read_i64());
        // Low half in a, high half in b, as f64_bits() joins them: -2 is stored as a = -2, b = -1.
        n.a = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        n.b = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
        break;
      }
      case Imm::F32:
      case Imm::F64: {
        const int size = info->imm == Imm::F32 ? 4 : 8;
        // The bytes are little-endian and kept as raw bits, never converted to a floating-point
        // value, so NaN payloads survive. For F32 the upper half stays zero and b is 0.
        uint64_t bits = 0;
        for (int i = 0; i < size; ++i) {
          CVN_TRY(uint8_t b, read_byte());
          bits |= static_cast<uint64_t>(b) << (8 * i);
        }
        n.a = static_cast<int32_t>(static_cast<uint32_t>(bits));
        n.b = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
        break;
      }
      case Imm::V128:
      case Imm::Shuffle: {
        // The copy below indexes data_ directly, without read_byte's end check, so all 16 bytes
        // must be known to be present first.
        if (remaining() < 16) {
          StrBuilder s;
          s << "unexpected EOF reading 16 bytes at " << pos_;
          return Err{DecodeError{s.take()}};
        }
        V128Bytes bytes;
        for (size_t i = 0; i < 16; ++i) bytes[i] = data_[pos_ + i];
        pos_ += 16;
        if (info->imm == Imm::Shuffle) {
          for (uint8_t lane : bytes) {
            if (lane > 31) {
              StrBuilder s;
              s << "i8x16.shuffle lane " << static_cast<int>(lane) << " out of range 0..31 at "
                << pos_;
              return Err{DecodeError{s.take()}};
            }
          }
        }
        // The node holds only an index into bytes16, which v128.const and shuffle share.
        n.a = static_cast<int32_t>(list.bytes16.size());
        list.bytes16.push_back(bytes);
        break;
      }
      case Imm::Lane: {
        CVN_TRY(int lane, read_lane(info->mnemonic, info->lanes));
        n.x = static_cast<uint8_t>(lane);
        break;
      }
      case Imm::MemArgLane: {
        CVN_TRY(n.a, read_u32());
        CVN_TRY(n.b, read_u32());
        CVN_TRY(int lane, read_lane(info->mnemonic, info->lanes));
        n.x = static_cast<uint8_t>(lane);
        break;
      }
      // The byte is checked but not stored.
      case Imm::Fence: {
        CVN_TRY(uint8_t b, read_byte());
        if (b != 0) {
          StrBuilder s;
          s << "atomic.fence expects 0x00 immediate, got " << static_cast<int>(b) << " at "
            << pos_;
          return Err{DecodeError{s.take()}};
        }
        break;
      }
    }
    // Appending before the nested instructions are read is what gives the pre-order layout: a
    // structured node's body starts at the next index.
    nodes.push_back(n);
  }
}

}  // namespace corvane::wasm
