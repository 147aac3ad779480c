// The byte reader: LEB128 numbers, strings, byte runs, value types, limits.
#include <gtest/gtest.h>

#include "wasm/reader.h"
#include "wasm_writer.h"

namespace corvane::wasm {
namespace {

using ByteVec = std::vector<uint8_t>;

// One row shared by the three LEB128 tests. The value is 64 bits wide so the same struct can hold
// i32 and i64 results. When message is set, the loops check only the error text, so the zeros in
// value and end_pos of failing rows are never compared.
struct NumCase {
  ByteVec bytes;
  int64_t value;        // when message is empty
  size_t end_pos;
  std::string message;  // the failure, if any
};

TEST(Reader, U32) {
  // Each byte adds seven bits, lowest group first: 0xFF 0x01 is 0x7F + (1 << 7) = 255. Four bytes
  // supply 28 bits, so a fifth may add only its low four; 0x0F fits and 0x10 does not. A fifth
  // byte with the continuation bit set is an overflow instead. All 32 bits set is expected as -1
  // because read_u32 yields the bit pattern as a signed number.
  const NumCase cases[] = {
      {{0xFF, 0x01}, 255, 2, ""},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1, 5, ""},
      {{0x80, 0x00}, 0, 2, ""},                     // redundant encoding
      {{0x80, 0x80, 0x80, 0x80, 0x00}, 0, 5, ""},   // redundant, five bytes
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 0, 0, "u32 LEB128 overflow at 5"},
      // Bits of the fifth byte above bit 31 must be zero.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, 0, "u32 LEB128 integer too large at 5"},
      {{0x82, 0x80, 0x80, 0x80, 0x10}, 0, 0, "u32 LEB128 integer too large at 5"},
      {{0x82, 0x80, 0x80, 0x80, 0x40}, 0, 0, "u32 LEB128 integer too large at 5"},
      {{0x80, 0x80}, 0, 0, "unexpected EOF at 2"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto v = r.read_u32();
    if (c.message.empty()) {
      // ASSERT leaves the test at the first bad row, so value() is not reached on a failed result,
      // and later rows do not run.
      ASSERT_TRUE(v.ok()) << v.error().message;
      EXPECT_EQ(v.value(), c.value);
      EXPECT_EQ(r.pos(), c.end_pos);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message, c.message);
    }
  }
}

TEST(Reader, I32) {
  // Bit 6 of the last byte is the sign, so 0x7F alone is -1 and 64 needs a second byte: 0x40 alone
  // would be -64. In a fifth byte, bit 3 lands on bit 31 and bits 4 to 6 must equal it: 0x78 has
  // all four set and passes, while 0x70 has bit 3 clear and 0x0F has only the upper ones clear, so
  // both fail.
  const NumCase cases[] = {
      {{0x7F}, -1, 1, ""},
      {{0xC0, 0x00}, 64, 2, ""},
      {{0x80, 0x7F}, -128, 2, ""},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, INT32_MAX, 5, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x78}, INT32_MIN, 5, ""},  // fifth byte sign-extends bit 31
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -1, 5, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 0, 0, "i32 LEB128 overflow at 5"},
      // Bits of the fifth byte above bit 31 must repeat bit 31.
      {{0x80, 0x80, 0x80, 0x80, 0x70}, 0, 0, "i32 LEB128 integer too large at 5"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 0, "i32 LEB128 integer too large at 5"},
      {{0x80, 0x80, 0x80, 0x80, 0x1F}, 0, 0, "i32 LEB128 integer too large at 5"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x4F}, 0, 0, "i32 LEB128 integer too large at 5"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto v = r.read_i32();
    if (c.message.empty()) {
      ASSERT_TRUE(v.ok()) << v.error().message;
      EXPECT_EQ(v.value(), c.value);
      EXPECT_EQ(r.pos(), c.end_pos);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message, c.message);
    }
  }
}

TEST(Reader, I64) {
  // Nine bytes supply 63 bits, leaving just the lowest bit of the tenth for bit 63. The other six
  // must copy it, so 0x00 and 0x7F are the only valid tenth bytes.
  const NumCase cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -1, 10, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, INT64_MIN, 10, ""},
      {{0x40}, -64, 1, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0, 0,
       "i64 LEB128 overflow at 10"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 10, ""},
      // Bits of the tenth byte above bit 63 must repeat bit 63.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E}, 0, 0,
       "i64 LEB128 integer too large at 10"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0, 0,
       "i64 LEB128 integer too large at 10"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 0, 0,
       "i64 LEB128 integer too large at 10"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, 0, 0,
       "i64 LEB128 integer too large at 10"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto v = r.read_i64();
    if (c.message.empty()) {
      ASSERT_TRUE(v.ok()) << v.error().message;
      EXPECT_EQ(v.value(), c.value);
      EXPECT_EQ(r.pos(), c.end_pos);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message, c.message);
    }
  }
}

TEST(Reader, ByteAtEndAndEmptyRun) {
  const ByteVec bytes = {0x01, 0x02, 0x03};
  Reader r(bytes);
  // Position 3 equals the size, one past the last byte. It is a legal place to stand: reading a
  // byte there fails without moving, yet an empty run still succeeds.
  r.set_pos(3);
  auto b = r.read_byte();
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "unexpected EOF at 3");
  EXPECT_EQ(r.pos(), 3u);
  auto run = r.read_bytes(0);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->empty());
  r.set_pos(1);
  // Two bytes remain, so three are refused. The next message still says "at 1", which shows that
  // the failed read did not advance.
  auto too_long = r.read_bytes(3);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "unexpected EOF reading 3 bytes at 1");
  // Lengths are signed, so a negative one must be refused explicitly; a plain check against the
  // end of the input would let it through.
  auto negative = r.read_bytes(-2);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message, "unexpected EOF reading -2 bytes at 1");
}

TEST(Reader, LenientUtf8Strings) {
  struct Case {
    ByteVec contents;
    std::string text;
  };
  // Malformed input is replaced, not reported, with one '?' per bad byte: the cut-off sequence
  // 0xE2 0x82 gives two. The overlong 0xC1 0x81 decodes to (1 << 6) + 1 = 0x41, 'A'.
  const Case cases[] = {
      {{0x41, 0xC3, 0xA9}, "A\xC3\xA9"},
      {{0xC3}, "?"},
      {{0x41, 0xE2, 0x82}, "A??"},
      {{0xFF}, "?"},
      {{0x80, 0x41}, "?A"},
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{0xED, 0xA0, 0x80}, "\xED\xA0\x80"},  // a surrogate is kept
      {{0xC1, 0x81}, "A"},                   // overlong forms are decoded as they are
      {{0xF7, 0xBF, 0xBF, 0xBF}, "????"},    // above U+10FFFF
  };
  for (const auto& c : cases) {
    testing::ByteWriter w;
    // The trailing 0x99 lies outside the string but has the form of a UTF-8 continuation byte. A
    // decoder looking past the declared length would join it to a lone 0xC3 and miss the expected
    // '?'.
    w.u32(c.contents.size()).raw(c.contents).u8(0x99);
    Reader r(w.bytes());
    auto s = r.read_string();
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s.value(), c.text);
    // The reader must stop just before 0x99, whatever the length of the decoded text.
    EXPECT_EQ(r.pos(), w.size() - 1);
  }
}

TEST(Reader, StringPastTheEnd) {
  const ByteVec bytes = {0x04, 0x41, 0x42, 0x43};
  Reader r(bytes);
  auto s = r.read_string();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "unexpected EOF reading string of len 4");
  // The length prefix stays consumed after the failure; the position is not rewound to 0.
  EXPECT_EQ(r.pos(), 1u);
  // This length has all 32 bits set and comes back as -1, so it takes the negative-length path.
  const ByteVec huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  Reader h(huge);
  auto t = h.read_string();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "unexpected EOF reading string of len -1");
}

TEST(Reader, ValTypes) {
  const std::pair<uint8_t, ValType> codes[] = {
      {0x7F, ValType::I32},  {0x7E, ValType::I64},     {0x7D, ValType::F32},
      {0x7C, ValType::F64},  {0x7B, ValType::V128},    {0x70, ValType::FuncRef},
      {0x6F, ValType::ExternRef}};
  for (auto [code, type] : codes) {
    auto t = decode_valtype(code);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value(), type);
    EXPECT_EQ(valtype_code(type), code);
  }
  // The message prints the code in decimal, so 0x40 appears as 64.
  auto bad = decode_valtype(0x40);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "unknown valtype: 64");
}

TEST(Reader, Limits) {
  struct Case {
    LimitsOf of;
    ByteVec bytes;
    Limits limits;        // when message is empty
    std::string message;  // the failure, if any
  };
  // Flag bit 0 announces a maximum and bit 1 marks shared memory, so 0x03 is valid for a memory
  // but not for a table. The flags are a single plain byte: 0x81 0x00 is reported as 129, though
  // as LEB128 it would be 1 and pass. A maximum of 0 is distinct from no maximum.
  const Case cases[] = {
      {LimitsOf::Memory, {0x01, 0x01, 0x02}, {1, 2, false, false}, ""},
      {LimitsOf::Memory, {0x00, 0x05}, {5, std::nullopt, false, false}, ""},
      {LimitsOf::Memory, {0x03, 0x01, 0x02}, {1, 2, false, true}, ""},
      {LimitsOf::Table, {0x01, 0x00, 0x00}, {0, 0, false, false}, ""},
      {LimitsOf::Table, {0x00, 0x05}, {5, std::nullopt, false, false}, ""},
      // Shared needs a maximum; tables are never shared; no other flag bits.
      {LimitsOf::Memory, {0x02, 0x00}, {}, "shared memory must have a maximum: limits flags 2 at 1"},
      {LimitsOf::Memory, {0x04, 0x07}, {}, "unknown memory limits flags 4 at 1"},
      {LimitsOf::Memory, {0xF8, 0x07}, {}, "unknown memory limits flags 248 at 1"},
      {LimitsOf::Memory, {0x81, 0x00, 0x01}, {}, "unknown memory limits flags 129 at 1"},
      {LimitsOf::Table, {0x03, 0x01, 0x02}, {}, "unknown table limits flags 3 at 1"},
      {LimitsOf::Table, {0x02, 0x01}, {}, "unknown table limits flags 2 at 1"},
      // The numbers are read strictly too.
      {LimitsOf::Memory, {0x00, 0x82, 0x80, 0x80, 0x80, 0x70}, {},
       "u32 LEB128 integer too large at 6"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto l = r.read_limits(c.of);
    if (c.message.empty()) {
      ASSERT_TRUE(l.ok()) << l.error().message;
      EXPECT_EQ(l.value(), c.limits);
      // Successful rows must use up their whole input, so a maximum left unread would show here.
      EXPECT_EQ(r.pos(), c.bytes.size());
    } else {
      ASSERT_FALSE(l.ok());
      EXPECT_EQ(l.error().message, c.message);
    }
  }
}

TEST(Reader, CountsBeyondTheInputAreRejected) {
  // A count equal to the bytes left is the largest accepted: two, with two bytes after the prefix.
  const ByteVec ok = {0x02, 0xAA, 0xBB};
  Reader r(ok);
  auto n = r.read_count();
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 2u);
  const ByteVec too_many = {0x03, 0xAA, 0xBB};
  Reader r2(too_many);
  auto m = r2.read_count();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message, "count 3 exceeds the 2 remaining bytes at 1");
  // The fifth byte puts 0x08 << 28 on bit 31, giving the lowest 32-bit value. It is below the 0
  // bytes remaining, so a signed "greater than" test alone would accept it.
  const ByteVec negative = {0x80, 0x80, 0x80, 0x80, 0x08};
  Reader r3(negative);
  auto k = r3.read_count();
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().message, "count -2147483648 exceeds the 0 remaining bytes at 5");
}

}  // namespace
}  // namespace corvane::wasm
