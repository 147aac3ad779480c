// Instruction decoding, the instruction tree and its walking API, and the
// composed mnemonics.
#include <gtest/gtest.h>

#include <string>

#include "wasm/decoder.h"
#include "wasm/mnemonic.h"
#include "wasm/reader.h"
#include "wasm_writer.h"

namespace corvane::wasm {
namespace {

using ByteVec = std::vector<uint8_t>;
using testing::ByteWriter;

// Decodes one expression and requires that the reader stops exactly at the end of the bytes, so a
// decoder that leaves trailing input behind fails here. ASSERT macros need a function returning
// void, so a failed decode is only recorded, and the caller receives an empty list.
InstrList expr_ok(const ByteVec& bytes) {
  Reader r(bytes);
  auto list = r.read_expr();
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(r.pos(), bytes.size());
  return list.ok() ? std::move(list).value() : InstrList{};
}

// Returns the decoder's message for bytes that should fail. If decoding succeeds, the text
// "(decoded)" comes back instead, which matches no expected message and so shows up in the
// comparison.
std::string expr_error(const ByteVec& bytes) {
  Reader r(bytes);
  auto list = r.read_expr();
  return list.ok() ? "(decoded)" : list.error().message;
}

// The tree as text: mnemonics, nested bodies in brackets.
std::string shape(InstrSeq seq) {
  std::string out;
  // Walking a sequence visits siblings only. Nested instructions are reached by the recursive
  // calls below, so the outer loop does not print them a second time.
  for (InstrRef in : seq) {
    if (!out.empty()) out += ' ';
    out += instr_mnemonic(*in);
    if (in.tag() == Instr::Block || in.tag() == Instr::Loop) {
      out += "[" + shape(in.body()) + "]";
    } else if (in.tag() == Instr::If) {
      // Both arms are printed even when empty: an if holding one nop and no else gives "if[nop|]".
      // An absent else and an empty one therefore look the same in this text.
      out += "[" + shape(in.then_body()) + "|" + shape(in.else_body()) + "]";
    }
  }
  return out;
}

TEST(InstrDecode, SimpleExpressions) {
  InstrList l = expr_ok({0x41, 0x05, 0x0B});
  // The closing 0x0B ends the expression and gets no node of its own, so three bytes leave one
  // node.
  ASSERT_EQ(l.nodes.size(), 1u);
  EXPECT_EQ(l.nodes[0].tag, Instr::I32Const);
  EXPECT_EQ(l.nodes[0].i32_value(), 5);

  // Nine 0x80 bytes supply zeros for bits 0 to 62. In the tenth byte, the lowest bit of 0x7F sets
  // bit 63 and the other six repeat that sign, which gives INT64_MIN.
  InstrList c = expr_ok({0x42, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F, 0x0B});
  EXPECT_EQ(c.nodes[0].i64_value(), INT64_MIN);
  // Bit 63 alone in the tenth byte would be 2^63, which no i64 holds.
  EXPECT_EQ(expr_error({0x42, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x0B}),
            "i64 LEB128 integer too large at 11");
  // The four bytes are little-endian, so they read as 0x3F800000, the pattern of 1.0f. Comparing
  // bits rather than floats keeps the check exact.
  InstrList f = expr_ok({0x43, 0x00, 0x00, 0x80, 0x3F, 0x0B});
  EXPECT_EQ(f.nodes[0].f32_bits(), 0x3F800000u);
  // The decoder accepts the byte for i32 as the operand of ref.null. Whether the type is a
  // reference type is not tested at this level.
  InstrList r = expr_ok({0xD0, 0x7F, 0x0B});
  EXPECT_EQ(r.nodes[0].tag, Instr::RefNull);
  EXPECT_EQ(r.nodes[0].ref_type(), ValType::I32);
}

TEST(InstrDecode, IfWithAndWithoutElse) {
  // i32.const 1; if (empty) nop end
  InstrList l = expr_ok({0x41, 0x01, 0x04, 0x40, 0x01, 0x0B, 0x0B});
  EXPECT_EQ(shape(l.seq()), "i32.const if[nop|]");
  // at() counts nodes in the flat list: the constant is 0 and the if is 1.
  const InstrRef in = l.at(1);
  EXPECT_EQ(in->block_type(), BlockType{});
  EXPECT_TRUE(in.else_body().empty());

  InstrList e = expr_ok({0x04, 0x40, 0x01, 0x05, 0x01, 0x0B, 0x0B});
  EXPECT_EQ(shape(e.seq()), "if[nop|nop]");

  // Error offsets count the bytes consumed when the error is raised. The second else is the byte
  // at index 4, so the message says 5.
  EXPECT_EQ(expr_error({0x04, 0x40, 0x01, 0x05, 0x05, 0x01, 0x0B, 0x0B}),
            "unexpected else opcode at 5");
  // else inside a block nested in a then arm
  EXPECT_EQ(expr_error({0x04, 0x40, 0x02, 0x40, 0x05, 0x0B, 0x0B, 0x0B}),
            "unexpected else opcode at 5");
  // At the top level no if is open, so else is rejected there too.
  EXPECT_EQ(expr_error({0x01, 0x05, 0x0B}), "unexpected else opcode at 2");
}

TEST(InstrDecode, NestedTreeAndWalk) {
  // block (result i32)
  //   loop
  //     br_table 0 1 2
  //   end
  //   if (type 3)  br 1  else  select  select (result)  end
  //   i32.const 7
  // end
  // nop
  ByteWriter w;
  w.raw({0x02, 0x7F});
  w.raw({0x03, 0x40, 0x0E, 0x02, 0x00, 0x01, 0x02, 0x0B});
  w.raw({0x04, 0x03, 0x0C, 0x01, 0x05, 0x1B, 0x1C, 0x00, 0x0B});
  w.raw({0x41, 0x07, 0x0B, 0x01, 0x0B});
  InstrList l = expr_ok(w.bytes());
  EXPECT_EQ(shape(l.seq()), "block[loop[br_table] if[br|select select] i32.const] nop");
  // The top level holds only block and nop, while the flat node list also counts the seven
  // instructions nested inside the block.
  EXPECT_EQ(l.seq().size(), 2u);
  EXPECT_EQ(l.nodes.size(), 9u);

  const InstrRef block = l.seq().front();
  EXPECT_EQ(block->block_type(), (BlockType{BlockType::Value, ValType::I32, 0}));
  auto it = block.body().begin();
  const InstrRef loop = *it;
  const InstrRef table = loop.body().front();
  // The encoded count of 2 covers the listed labels 0 and 1. The default label 2 follows them and
  // is kept apart, so it must not appear in this span.
  EXPECT_EQ(std::vector<int32_t>(table.br_table_labels().begin(), table.br_table_labels().end()),
            (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(table->default_label(), 2);
  // Incrementing the iterator steps over the whole subtree of the loop, including its br_table,
  // and lands on the if.
  const InstrRef if_node = *++it;
  EXPECT_EQ(if_node->block_type(), (BlockType{BlockType::TypeIndex, ValType::I32, 3}));
  EXPECT_EQ(if_node.then_body().front()->depth(), 1);
  auto else_it = if_node.else_body().begin();
  const InstrRef untyped = *else_it;
  const InstrRef typed = *++else_it;
  // An untyped select has no type list, while opcode 0x1C with a count of 0 has an empty one. The
  // optional keeps these two apart.
  EXPECT_FALSE(untyped.select_types().has_value());
  ASSERT_TRUE(typed.select_types().has_value());
  EXPECT_TRUE(typed.select_types()->empty());
}

TEST(InstrDecode, BlockTypes) {
  InstrList v = expr_ok({0x02, 0x7F, 0x0B, 0x0B});
  EXPECT_EQ(v.nodes[0].block_type(), (BlockType{BlockType::Value, ValType::I32, 0}));
  InstrList t = expr_ok({0x02, 0x05, 0x0B, 0x0B});
  EXPECT_EQ(t.nodes[0].block_type(), (BlockType{BlockType::TypeIndex, ValType::I32, 5}));
  // Four 0xFF bytes give 28 one bits and 0x07 adds three more, which makes 31 ones, or INT32_MAX.
  // Bit 6 of the last byte is clear, so the signed number stays positive and is read as a type
  // index.
  InstrList big = expr_ok({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x0B, 0x0B});
  EXPECT_EQ(big.nodes[0].block_type().type_index, INT32_MAX);
  // 0x60 as a one-byte signed number is 0x60 - 0x80 = -32, which names no block type. The offset 2
  // is the position after the block opcode, before the block type is read.
  EXPECT_EQ(expr_error({0x01, 0x02, 0x60, 0x0B, 0x0B}), "invalid negative blocktype -32 at 2");
}

// Table of malformed inputs with their exact messages. The offset depends on when the check runs:
// a lane is reported after its byte was read, but the 16-byte constant and the br_table count are
// checked before their data is consumed.
TEST(InstrDecode, Failures) {
  struct Case {
    ByteVec bytes;
    std::string message;
  };
  // Sub-opcodes are LEB128 numbers: 0x9A 0x01 is 26 + 128 = 154, and 0x80 0x02 is 256, which would
  // turn into 0 if cut to one byte. "Overflow" means the last permitted byte still asks for
  // another; "too large" means its surplus bits are wrong. For i32, 0x70 sets bits 32 to 34 while
  // sign bit 31 is clear, and 0x0F does the reverse.
  const Case cases[] = {
      {{0x06}, "unsupported opcode 0x06 at 1"},
      {{0x01, 0xC5}, "unsupported opcode 0xC5 at 2"},
      {{0xFC, 0x12}, "unsupported 0xFC sub-opcode 18 at 2"},
      {{0xFD, 0x9A, 0x01}, "unsupported 0xFD sub-opcode 154 at 3"},
      {{0xFD, 0x80, 0x02}, "unsupported 0xFD sub-opcode 256 at 3"},
      {{0xFE, 0x04}, "unsupported 0xFE sub-opcode 4 at 2"},
      {{0xFE, 0x4F}, "unsupported 0xFE sub-opcode 79 at 2"},
      {{0xFE, 0x03, 0x01}, "atomic.fence expects 0x00 immediate, got 1 at 3"},
      {{0xFD, 0x15, 0x10}, "i8x16.extract_lane_s lane 16 out of range 0..15 at 3"},
      {{0xFD, 0x5B, 0x00, 0x00, 0x02}, "v128.store64_lane lane 2 out of range 0..1 at 5"},
      {{0xFD, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20},
       "i8x16.shuffle lane 32 out of range 0..31 at 18"},
      {{0xFD, 0x0C, 1, 2, 3}, "unexpected EOF reading 16 bytes at 2"},
      {{0x41}, "unexpected EOF at 1"},
      {{0x02, 0x40, 0x01}, "unexpected EOF at 3"},
      {{0x44, 0x00, 0x00}, "unexpected EOF at 3"},
      {{0xD0, 0x40}, "unknown valtype: 64"},
      {{0x1C, 0x01, 0x41}, "unknown valtype: 65"},
      {{0x0E, 0x05, 0x00}, "count 5 exceeds the 1 remaining bytes at 2"},
      {{0x41, 0x80, 0x80, 0x80, 0x80, 0x80}, "i32 LEB128 overflow at 6"},
      // Unused bits of maximal-length numbers.
      {{0x41, 0x80, 0x80, 0x80, 0x80, 0x70}, "i32 LEB128 integer too large at 6"},
      {{0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "i32 LEB128 integer too large at 6"},
      {{0x42, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E},
       "i64 LEB128 integer too large at 11"},
      {{0x28, 0x02, 0x82, 0x80, 0x80, 0x80, 0x10}, "u32 LEB128 integer too large at 7"},
      {{0x20, 0x80, 0x80, 0x80, 0x80, 0x10}, "u32 LEB128 integer too large at 6"},
      // Memory indices that must be the single byte 0x00.
      {{0x3F, 0x01}, "memory.size expects 0x00 memory byte, got 1 at 2"},
      {{0x3F, 0x80, 0x00}, "memory.size expects 0x00 memory byte, got 128 at 2"},
      {{0x40, 0x01}, "memory.grow expects 0x00 memory byte, got 1 at 2"},
      {{0x40, 0x80, 0x80, 0x00}, "memory.grow expects 0x00 memory byte, got 128 at 2"},
      {{0xFC, 0x08, 0x00, 0x01}, "memory.init expects 0x00 memory byte, got 1 at 4"},
      {{0xFC, 0x0A, 0x01, 0x00}, "memory.copy expects 0x00 memory byte, got 1 at 3"},
      {{0xFC, 0x0A, 0x00, 0x01}, "memory.copy expects 0x00 memory byte, got 1 at 4"},
      {{0xFC, 0x0B, 0x02}, "memory.fill expects 0x00 memory byte, got 2 at 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr_error(c.bytes), c.message);
}

TEST(InstrDecode, MemoryIndexBytesAndIndicesThatStayIndices) {
  // Five instructions without nesting, so the node index equals the position in the expression. In
  // memory.init the data index 5 comes before the memory byte.
  InstrList l = expr_ok({0x3F, 0x00, 0x40, 0x00, 0xFC, 0x08, 0x05, 0x00, 0xFC, 0x0A, 0x00, 0x00,
                         0xFC, 0x0B, 0x00, 0x0B});
  EXPECT_EQ(shape(l.seq()), "memory.size memory.grow memory.init memory.copy memory.fill");
  EXPECT_EQ(l.nodes[0].memory_index(), 0);
  EXPECT_EQ(l.nodes[2].data_index(), 5);
  EXPECT_EQ(l.nodes[2].memory_index(), 0);
  // call_indirect's table and the table instructions' indices are plain
  // indices: any value, also in a longer encoding.
  InstrList t = expr_ok({0x11, 0x00, 0x81, 0x00, 0xFC, 0x0E, 0x02, 0x80, 0x00, 0x0B});
  EXPECT_EQ(t.nodes[0].table_index(), 1);
  EXPECT_EQ(t.nodes[1].dst_table(), 2);
  EXPECT_EQ(t.nodes[1].src_table(), 0);
}

TEST(InstrDecode, DataIndicesNeedTheDataCount) {
  const ByteVec init = {0xFC, 0x08, 0x00, 0x00, 0x0B};
  const ByteVec drop = {0x01, 0xFC, 0x09, 0x00, 0x0B};
  for (const ByteVec* bytes : {&init, &drop}) {
    Reader r(*bytes);
    // With the flag cleared, instructions that name a data segment fail right after their opcode,
    // before any index is read. The leading nop in drop moves the offset from 2 to 3.
    r.set_data_count_known(false);
    auto list = r.read_expr();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message, bytes == &init
                                        ? "memory.init requires a data count section at 2"
                                        : "data.drop requires a data count section at 3");
  }
  // The same bytes decode when the flag is left alone, so the failure above comes from the flag
  // and not from the encoding.
  EXPECT_EQ(expr_ok(drop).nodes.size(), 2u);
}

TEST(InstrDecode, LaneImmediatesAndConstants) {
  InstrList f = expr_ok({0xFD, 0x21, 0x01, 0x0B});
  // The tag covers more than one float shape, so the shape value has to be read with it: here 1
  // stands for f64x2.
  EXPECT_EQ(f.nodes[0].tag, Instr::FExtractLane);
  EXPECT_EQ(f.nodes[0].shape(), 1);
  EXPECT_EQ(f.nodes[0].lane(), 1);
  EXPECT_EQ(instr_mnemonic(f.nodes[0]), "f64x2.extract_lane");

  ByteWriter w;
  w.raw({0xFD, 0x0C});
  for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(i));
  w.u8(0x0B);
  InstrList v = expr_ok(w.bytes());
  // Byte 0 is the least significant byte of the low word, so the bytes 0 to 7 read as
  // 0x0706050403020100.
  EXPECT_EQ(v.at(0).v128_low(), 0x0706050403020100);
  EXPECT_EQ(v.at(0).v128_high(), 0x0F0E0D0C0B0A0908);
  // The second argument is a byte offset, not a word number: 8 selects the upper half.
  EXPECT_EQ(read_v128_word_le(v.at(0).v128_bytes(), 8), 0x0F0E0D0C0B0A0908);
  InstrList fence = expr_ok({0xFE, 0x03, 0x00, 0x0B});
  EXPECT_EQ(fence.nodes[0].tag, Instr::AtomicFence);
}

TEST(InstrDecode, NestingLimit) {
  // Builds depth empty blocks, one inside the other. The extra 0x0B closes the expression itself.
  auto nested = [](int depth) {
    ByteWriter w;
    for (int i = 0; i < depth; ++i) w.raw({0x02, 0x40});
    for (int i = 0; i < depth; ++i) w.u8(0x0B);
    w.u8(0x0B);
    return w.bytes();
  };
  InstrList deepest = expr_ok(nested(kMaxNestingDepth));
  EXPECT_EQ(deepest.nodes.size(), static_cast<size_t>(kMaxNestingDepth));
  // subtree_end is an exclusive node index. The outermost block contains all the others, so its
  // end equals the node count.
  EXPECT_EQ(deepest.nodes[0].subtree_end(), static_cast<uint32_t>(kMaxNestingDepth));
  // Each allowed level takes two bytes, so the opcode that goes too deep sits at index 2 * limit.
  // One more is added because it has been consumed, while its block type has not.
  const size_t at = 2 * static_cast<size_t>(kMaxNestingDepth) + 1;
  EXPECT_EQ(expr_error(nested(kMaxNestingDepth + 1)),
            "nesting of block, loop and if deeper than " + std::to_string(kMaxNestingDepth) +
                " at " + std::to_string(at));
}

TEST(Mnemonic, ComposedTexts) {
  struct Case {
    Instr::Tag tag;
    int k;
    int x;
    const char* text;
  };
  // Some rows go beyond the known names on purpose and must settle on the last one: 40 for
  // I32x4Bin gives max_u just as 6 does, and FUn with 7 and 99 gives f64x2.nearest.
  const Case cases[] = {
      {Instr::Select, 1, 0, "select"},
      {Instr::Block, 2, 0, "block"},
      {Instr::ExtractLane, 3, 0, "i16x8.extract_lane_u"},
      {Instr::ReplaceLane, 1, 0, "i8x16.replace_lane"},
      {Instr::ReplaceLane, 9, 0, "i64x2.replace_lane"},
      {Instr::V128LoadSplat, 1, 0, "v128.load16_splat"},
      {Instr::V128StoreLane, 3, 0, "v128.store64_lane"},
      {Instr::V128LoadZero, 2, 0, "v128.load32_zero"},
      {Instr::I16x8Bin, 0, 0, "i16x8.q15mulr_sat_s"},
      {Instr::I16x8Bin, 0, 12, "i16x8.avgr_u"},
      {Instr::I32x4Bin, 0, 6, "i32x4.max_u"},
      {Instr::I32x4Bin, 0, 40, "i32x4.max_u"},
      {Instr::I8x16Bin, 0, 10, "i8x16.avgr_u"},
      {Instr::FBin, 1, 6, "f64x2.pmin"},
      {Instr::FCmp, 0, 5, "f32x4.ge"},
      {Instr::FUn, 1, 6, "f64x2.nearest"},
      {Instr::FUn, 7, 99, "f64x2.nearest"},
      {Instr::V128Narrow, 3, 0, "i16x8.narrow_i32x4_u"},
      {Instr::V128ExtAddPairwise, 2, 0, "i32x4.extadd_pairwise_i16x8_s"},
      {Instr::V128Cmp, 35, 0, "i64x2.ge_s"},
      {Instr::V128Extend, 11, 0, "i64x2.extend_high_i32x4_u"},
      {Instr::V128ExtMul, 0, 0, "i16x8.extmul_low_i8x16_s"},
      {Instr::V128Convert, 9, 0, "f64x2.convert_low_i32x4_u"},
      {Instr::I8x16Un, 0, 2, "i8x16.popcnt"},
      {Instr::I64x2Shift, 0, 1, "i64x2.shr_s"},
  };
  for (const auto& c : cases) {
    // Nodes are built by hand here, which allows values that decoding would not yield and keeps
    // the naming code apart from the reader.
    Instr n;
    n.tag = c.tag;
    n.k = static_cast<uint8_t>(c.k);
    n.x = static_cast<uint8_t>(c.x);
    EXPECT_EQ(instr_mnemonic(n), c.text) << instr_tag_name(c.tag);
  }
  EXPECT_EQ(i8x16_bin_op_name(10), "avgr_u");
  // Out-of-range numbers are clamped at both ends: -3 gives the first name and 99 the last.
  EXPECT_EQ(i8x16_bin_op_name(-3), "add");
  EXPECT_EQ(i16x8_bin_op_name(99), "avgr_u");
  EXPECT_EQ(i32x4_bin_op_name(6), "max_u");
  EXPECT_EQ(float_un_op_name(2), "sqrt");
  EXPECT_EQ(float_bin_op_name(7), "pmax");
}

}  // namespace
}  // namespace corvane::wasm
