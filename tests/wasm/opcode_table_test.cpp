// One test over every opcode row: encode the opcode with sample immediates,
// decode it, and check the tag, the payload fields and the mnemonic.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wasm/mnemonic.h"
#include "wasm/reader.h"
#include "wasm_writer.h"

namespace corvane::wasm {
namespace {

using testing::ByteWriter;

// Layout of the bytes that follow an opcode. The names must match those used in opcodes.def,
// because the macro pastes them after Imm::. A new kind needs a case in both switches of the row
// test, one to write the sample and one to check the result.
enum class Imm {
  None, Block, If, U32, U32U32, Zero, U32Zero, ZeroZero, BrTable, SelectTyped, RefType, MemArg,
  I32, I64, F32, F64, V128, Shuffle, Lane, MemArgLane, Fence,
};

struct Row {
  // 0 marks a plain one-byte opcode. Otherwise this is the prefix byte, and code holds the
  // sub-opcode that follows it.
  int prefix;
  int code;
  Instr::Tag tag;
  int k;
  int op;
  Imm imm;
  // Read only for the two lane kinds, where lanes - 1 is the highest valid lane and is used as the
  // sample.
  int lanes;
  const char* mnemonic;
};

// Expands every table entry into a Row, so the macro's argument order must match the field order
// above. A tag or immediate name that does not exist stops the build.
constexpr Row kRows[] = {
#define CVN_OPCODE(p, c, Tag, k, op, imm, lanes, mnemonic) {p, c, Instr::Tag, k, op, Imm::imm, lanes, mnemonic},
#include "wasm/opcodes.def"
#undef CVN_OPCODE
};

// Takes three LEB128 bytes and does not fit in 16 bits, so a decoder that stops early or narrows
// the index is caught.
constexpr int32_t kIndex = 1234567;

std::string row_name(const Row& r) {
  return std::string(r.mnemonic) + " (" + std::to_string(r.prefix) + "/" + std::to_string(r.code) +
         ")";
}

// The index a single-index instruction carries, read by its own accessor.
int32_t single_index(const Instr& n) {
  // Dispatching on the payload class checks that as well: a tag with the wrong class ends up in
  // another accessor or in the default.
  switch (n.payload()) {
    case InstrPayload::Label: return n.depth();
    case InstrPayload::FuncIndex: return n.func_index();
    case InstrPayload::LocalIndex: return n.local_index();
    case InstrPayload::GlobalIndex: return n.global_index();
    case InstrPayload::TableIndex: return n.table_index();
    case InstrPayload::MemoryIndex: return n.memory_index();
    case InstrPayload::ElemIndex: return n.elem_index();
    case InstrPayload::DataIndex: return n.data_index();
    // Equals none of the expected values, which are kIndex and 0, so an unexpected payload class
    // fails the comparison.
    default: return -999;
  }
}

// Returns the two indices in the order in which they are encoded, for example destination before
// source in table.copy. The test relies on this when it writes 7 first and expects it first.
std::pair<int32_t, int32_t> index_pair(const Instr& n) {
  switch (n.payload()) {
    case InstrPayload::CallIndirect: return {n.type_index(), n.table_index()};
    case InstrPayload::TableInit: return {n.elem_index(), n.table_index()};
    case InstrPayload::TableCopy: return {n.dst_table(), n.src_table()};
    case InstrPayload::MemoryInit: return {n.data_index(), n.memory_index()};
    case InstrPayload::MemoryCopy: return {n.dst_memory(), n.src_memory()};
    default: return {-999, -999};
  }
}

TEST(OpcodeTable, EveryRowDecodesToItsTagPayloadAndMnemonic) {
  // Holds distinct decoded tags. Several rows may share one, so the final count is compared with
  // the number of tags and not of rows.
  std::set<int> tags_seen;
  for (const Row& r : kRows) {
    // All rows run through the same checks, so a failure needs this trace to tell which opcode it
    // belongs to.
    SCOPED_TRACE(row_name(r));
    ByteWriter w;
    if (r.prefix != 0) {
      // The sub-opcode is written as LEB128, so values from 128 on take two bytes.
      w.u8(static_cast<uint8_t>(r.prefix)).u32(static_cast<uint32_t>(r.code));
    } else {
      w.u8(static_cast<uint8_t>(r.code));
    }
    switch (r.imm) {
      case Imm::None: break;
      // The 0x0B here closes the block. The one that closes the expression is added after the
      // switch for every row.
      case Imm::Block: w.raw({0x7F, 0x0B}); break;
      case Imm::If: w.raw({0x40, 0x01, 0x05, 0x0B}); break;
      case Imm::U32: w.u32(kIndex); break;
      // The largest u32 shows how indices are stored: the accessor returns it as an int32_t, so -1
      // is expected back.
      case Imm::U32U32: w.u32(7).u32(0xFFFFFFFF); break;
      case Imm::Zero: w.u8(0); break;
      case Imm::U32Zero: w.u32(kIndex).u8(0); break;
      case Imm::ZeroZero: w.raw({0x00, 0x00}); break;
      case Imm::BrTable: w.raw({0x02, 0x03, 0x04, 0x05}); break;
      case Imm::SelectTyped: w.raw({0x01, 0x7E}); break;
      case Imm::RefType: w.u8(0x6F); break;
      // Alignment 3, then offset 2^31, which reads back as INT32_MIN because the offset is held as
      // a signed 32-bit number.
      case Imm::MemArg: w.u32(3).u32(0x80000000); break;
      // The 64-bit writer also serves i32, because -5 takes the same single byte, 0x7B, at either
      // width.
      case Imm::I32: w.s64(-5); break;
      case Imm::I64: w.s64(INT64_MIN); break;
      case Imm::F32: w.raw({0x00, 0x00, 0x80, 0x3F}); break;
      case Imm::F64: w.raw({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}); break;
      case Imm::V128:
        for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(i));
        break;
      case Imm::Shuffle:
        // Descending lanes 31 to 16 are all in range and all different, so swapped or reversed
        // bytes would be noticed.
        for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(31 - i));
        break;
      case Imm::Lane: w.u8(static_cast<uint8_t>(r.lanes - 1)); break;
      case Imm::MemArgLane: w.u32(0).u32(16).u8(static_cast<uint8_t>(r.lanes - 1)); break;
      case Imm::Fence: w.u8(0); break;
    }
    w.u8(0x0B);

    Reader reader(w.bytes());
    auto list = reader.read_expr();
    // A row that does not decode ends the whole test, since the checks below need a node to look
    // at.
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(reader.pos(), w.size());
    ASSERT_FALSE(list->nodes.empty());
    const InstrRef in = list->at(0);
    const Instr& n = *in;
    tags_seen.insert(n.tag);
    EXPECT_EQ(n.tag, r.tag);
    EXPECT_EQ(instr_mnemonic(n), r.mnemonic);
    // Nested instructions must not count as top-level siblings, which matters for the block and if
    // samples.
    EXPECT_EQ(list->seq().size(), 1u);

    switch (r.imm) {
      case Imm::Block:
        EXPECT_EQ(n.block_type(), (BlockType{BlockType::Value, ValType::I32, 0}));
        EXPECT_TRUE(in.body().empty());
        break;
      case Imm::If:
        EXPECT_EQ(n.block_type(), BlockType{});
        EXPECT_EQ(in.then_body().size(), 1u);
        EXPECT_EQ(in.then_body().front().tag(), Instr::Nop);
        EXPECT_TRUE(in.else_body().empty());
        break;
      case Imm::U32: EXPECT_EQ(single_index(n), kIndex); break;
      case Imm::U32U32: EXPECT_EQ(index_pair(n), std::make_pair(7, -1)); break;
      case Imm::Zero: EXPECT_EQ(single_index(n), 0); break;
      case Imm::U32Zero: EXPECT_EQ(index_pair(n), std::make_pair(kIndex, 0)); break;
      case Imm::ZeroZero: EXPECT_EQ(index_pair(n), std::make_pair(0, 0)); break;
      case Imm::BrTable:
        EXPECT_EQ(std::vector<int32_t>(in.br_table_labels().begin(), in.br_table_labels().end()),
                  (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(n.default_label(), 5);
        break;
      case Imm::SelectTyped: {
        auto types = in.select_types();
        ASSERT_TRUE(types.has_value());
        ASSERT_EQ(types->size(), 1u);
        EXPECT_EQ((*types)[0], ValType::I64);
        break;
      }
      case Imm::RefType: EXPECT_EQ(n.ref_type(), ValType::ExternRef); break;
      case Imm::MemArg: EXPECT_EQ(n.memarg(), (MemArg{3, INT32_MIN})); break;
      case Imm::I32: EXPECT_EQ(n.i32_value(), -5); break;
      case Imm::I64: EXPECT_EQ(n.i64_value(), INT64_MIN); break;
      case Imm::F32: EXPECT_EQ(n.f32_bits(), 0x3F800000u); break;
      case Imm::F64: EXPECT_EQ(n.f64_bits(), 0x3FF0000000000000u); break;
      case Imm::V128:
        EXPECT_EQ(in.v128_low(), 0x0706050403020100);
        EXPECT_EQ(in.v128_high(), 0x0F0E0D0C0B0A0908);
        break;
      case Imm::Shuffle:
        // The lanes start at index 2 of the written bytes, after the prefix and a sub-opcode that
        // fits in one byte.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(in.shuffle_lanes()[i], w.bytes()[2 + i]);
        break;
      case Imm::Lane: EXPECT_EQ(n.lane(), r.lanes - 1); break;
      case Imm::MemArgLane:
        EXPECT_EQ(n.memarg(), (MemArg{0, 16}));
        EXPECT_EQ(n.lane(), r.lanes - 1);
        break;
      case Imm::None:
      case Imm::Fence:
        break;
    }
    // The fixed small payloads the opcode stands for.
    if (r.imm != Imm::Block && r.imm != Imm::If && r.imm != Imm::RefType) {
      EXPECT_EQ(n.k, r.k);
    }
    if (r.imm != Imm::Block && r.imm != Imm::If && r.imm != Imm::Lane &&
        r.imm != Imm::MemArgLane) {
      EXPECT_EQ(n.x, r.op);
    }
  }
  // Fails when a tag exists that no row produces, so a new tag also needs an entry in opcodes.def.
  EXPECT_EQ(tags_seen.size(), static_cast<size_t>(kInstrTagCount));
}

// The counterpart of the row test: whatever the table does not list must be refused with the exact
// message and offset.
TEST(OpcodeTable, EveryOtherOpcodeIsUnsupported) {
  std::set<std::pair<int, int>> known;
  for (const Row& r : kRows) known.insert({r.prefix, r.code});
  for (int op = 0; op < 256; ++op) {
    // else and end shape the tree, and the three prefixes introduce sub-opcodes, so none of these
    // five has a row although the decoder gives them a meaning.
    if (known.count({0, op}) || op == 0x05 || op == 0x0B || op == 0xFC || op == 0xFD || op == 0xFE)
      continue;
    // The trailing 0x0B lets a wrongly accepted opcode without immediates decode completely, so it
    // is caught by the check on ok().
    const uint8_t bytes[] = {static_cast<uint8_t>(op), 0x0B};
    Reader r(bytes);
    auto list = r.read_expr();
    ASSERT_FALSE(list.ok()) << op;
    char expected[64];
    std::snprintf(expected, sizeof expected, "unsupported opcode 0x%02X at 1", op);
    EXPECT_EQ(list.error().message, expected);
  }
  for (int prefix : {0xFC, 0xFD, 0xFE}) {
    // Going past 255 covers two-byte sub-opcodes and catches narrowing: 256 cut to eight bits
    // would pass as 0.
    for (int sub = 0; sub < 300; ++sub) {
      if (known.count({prefix, sub})) continue;
      ByteWriter w;
      w.u8(static_cast<uint8_t>(prefix)).u32(static_cast<uint32_t>(sub)).u8(0x0B);
      Reader r(w.bytes());
      auto list = r.read_expr();
      ASSERT_FALSE(list.ok()) << prefix << "/" << sub;
      char expected[80];
      // The offset leaves out the final 0x0B, so it is 2 for sub-opcodes below 128 and 3 from
      // there on.
      std::snprintf(expected, sizeof expected, "unsupported 0x%02X sub-opcode %d at %zu", prefix,
                    sub, w.size() - 1);
      EXPECT_EQ(list.error().message, expected);
    }
  }
}

TEST(OpcodeTable, TagRangesAndFixedTexts) {
  // Consumers test these ranges.
  EXPECT_EQ(Instr::I32Load, 29);
  EXPECT_EQ(Instr::I64Store32, 51);
  EXPECT_EQ(Instr::I32Eqz, 62);
  EXPECT_EQ(Instr::I64Extend32s, 189);
  EXPECT_EQ(Instr::I32AtomicLoad, 202);
  EXPECT_EQ(Instr::I64AtomicRmw32CmpxchgU, 264);
  EXPECT_EQ(Instr::V128Const, 265);
  EXPECT_EQ(Instr::V128Convert, 311);
  EXPECT_EQ(instr_tag_name(Instr::I64AtomicRmw8CmpxchgU), "I64AtomicRmw8CmpxchgU");
  EXPECT_EQ(instr_payload(Instr::BrTable), InstrPayload::BrTable);
  Instr n;
  n.tag = Instr::I32Extend8s;
  // This text has no underscore before the final s, unlike i32.extend8_s in the WebAssembly text
  // format.
  EXPECT_EQ(instr_mnemonic(n), "i32.extend8s");
  n.tag = Instr::I64Extend32s;
  EXPECT_EQ(instr_mnemonic(n), "i64.extend32s");
}

}  // namespace
}  // namespace corvane::wasm
