/*
 * Decodes the primitive values of the WebAssembly binary format: LEB128 integers, byte runs,
 * strings, value types, limits and element counts. The Reader methods consume input by advancing
 * the shared position pos_, and the larger ones are built from read_byte and read_u32. A failure
 * comes back as a DecodeError value, which CVN_TRY passes up to the caller. Lengths and counts are
 * compared with remaining() before they are used, so an oversized number is refused before any
 * copy or allocation.
 */
#include "wasm/reader.h"

#include "support/text.h"

namespace corvane::wasm {

using support::Err;
using support::StrBuilder;

namespace {

DecodeError error_at(std::string_view what, size_t pos) {
  StrBuilder s;
  s << what << " at " << pos;
  return DecodeError{s.take()};
}

// Appends one code point (surrogates included) as UTF-8.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits go into the lead byte, then two groups
    // of 6.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Joins the 3 + 6 + 6 + 6 payload bits. The result can reach 0x1FFFFF, beyond the last code point,
// hence the limit test in read_string.
constexpr uint32_t four_byte(uint32_t c, uint32_t b1, uint32_t b2, uint32_t b3) {
  return ((c & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
}

}  // namespace

DecodeError eof_error(size_t pos) { return error_at("unexpected EOF", pos); }

// Only the byte is known here, not where it was read, so the message carries no position.
DecodeResult<ValType> decode_valtype(uint8_t b) {
  switch (b) {
    case 0x7F: return ValType::I32;
    case 0x7E: return ValType::I64;
    case 0x7D: return ValType::F32;
    case 0x7C: return ValType::F64;
    case 0x7B: return ValType::V128;
    case 0x70: return ValType::FuncRef;
    case 0x6F: return ValType::ExternRef;
    default: break;
  }
  StrBuilder s;
  s << "unknown valtype: " << static_cast<int>(b);
  return Err{DecodeError{s.take()}};
}

// Walks from the highest byte down, so bytes 01 02 followed by six zeros give 0x0201. The caller
// must ensure that start + 8 does not exceed the size of bytes.
int64_t read_v128_word_le(std::span<const uint8_t> bytes, size_t start) {
  uint64_t v = 0;
  for (size_t i = 8; i-- > 0;) v = (v << 8) | bytes[start + i];
  return static_cast<int64_t>(v);
}

// Each byte adds 7 bits, lowest first: E5 8E 26 is 0x65 + (0x0E << 7) + (0x26 << 14) = 624485.
// Values from 2^31 up come back negative with the same bits.
DecodeResult<int32_t> Reader::read_u32_slow() {
  uint32_t result = 0;
  for (int k = 0; k < 5; ++k) {
    CVN_TRY(uint8_t b, read_byte());
    if (k < 4) {
      result |= static_cast<uint32_t>(b & 0x7F) << (7 * k);
    } else {
      // Four bytes have filled 28 bits, so only 4 bits of the fifth still fit.
      result |= static_cast<uint32_t>(b & 0x0F) << 28;
      // Bits 4 to 6 of the fifth byte lie above bit 31: they must be zero.
      if ((b & 0x70) != 0 && (b & 0x80) == 0) {
        return Err{error_at("u32 LEB128 integer too large", pos_)};
      }
    }
    if ((b & 0x80) == 0) return static_cast<int32_t>(result);
  }
  // Reached when the fifth byte still has its continuation bit set; the test above leaves that
  // case to this message.
  return Err{error_at("u32 LEB128 overflow", pos_)};
}

// Signed LEB128 into the unsigned type U: at most ceil(bits / 7) bytes, and
// the bits of the last byte that lie above the top bit must repeat the sign
// bit.
template <class U>
DecodeResult<U> Reader::read_signed(const char* name) {
  // For 32 bits: 5 bytes, 4 bits in the last, kLastMask 0x0F, kAbove 0x70, kSign 0x08. For 64
  // bits: 10 bytes, 1 bit in the last, and 0x01, 0x7E, 0x01.
  constexpr int kBits = static_cast<int>(sizeof(U) * 8);
  constexpr int kMaxBytes = (kBits + 6) / 7;
  constexpr int kLastBits = kBits - 7 * (kMaxBytes - 1);  // bits the last byte carries
  constexpr uint8_t kLastMask = static_cast<uint8_t>((1u << kLastBits) - 1);
  constexpr uint8_t kAbove = static_cast<uint8_t>(0x7F & ~kLastMask);
  constexpr uint8_t kSign = static_cast<uint8_t>(1u << (kLastBits - 1));
  U result = 0;
  for (int k = 0; k < kMaxBytes; ++k) {
    CVN_TRY(uint8_t b, read_byte());
    if (k < kMaxBytes - 1) {
      result |= static_cast<U>(b & 0x7F) << (7 * k);
    } else {
      result |= static_cast<U>(b & kLastMask) << (7 * k);
      // With 32 bits, a last byte of 0x78 passes, as its sign bit 0x08 is repeated in 0x70; 0x08
      // alone is refused.
      if ((b & 0x80) == 0 && (b & kAbove) != ((b & kSign) != 0 ? kAbove : 0)) {
        return Err{error_at(std::string(name) + " LEB128 integer too large", pos_)};
      }
    }
    if ((b & 0x80) == 0) {
      // A short encoding is sign-extended from bit 6 of its final byte: 0x7F becomes -1. A
      // full-length one already reaches the top bit, and shifting by 7 * kMaxBytes would exceed
      // the width of U.
      if (k < kMaxBytes - 1 && (b & 0x40) != 0) result |= ~U{0} << (7 * (k + 1));
      return result;
    }
  }
  return Err{error_at(std::string(name) + " LEB128 overflow", pos_)};
}

DecodeResult<int32_t> Reader::read_i32() {
  CVN_TRY(uint32_t v, read_signed<uint32_t>("i32"));
  return static_cast<int32_t>(v);
}

DecodeResult<int64_t> Reader::read_i64() {
  CVN_TRY(uint64_t v, read_signed<uint64_t>("i64"));
  return static_cast<int64_t>(v);
}

DecodeResult<Bytes> Reader::read_bytes(int64_t n) {
  // Comparing with remaining() avoids a sum with pos_ that could wrap. On failure pos_ stays where
  // it was.
  if (n < 0 || static_cast<uint64_t>(n) > remaining()) {
    StrBuilder s;
    s << "unexpected EOF reading " << n << " bytes at " << pos_;
    return Err{DecodeError{s.take()}};
  }
  const uint8_t* start = data_.data() + pos_;
  pos_ += static_cast<size_t>(n);
  return Bytes(start, start + n);
}

DecodeResult<std::string> Reader::read_string() {
  CVN_TRY(int32_t len, read_u32());
  // A negative len is an unsigned length of 2^31 or more.
  if (len < 0 || static_cast<uint32_t>(len) > remaining()) {
    StrBuilder s;
    s << "unexpected EOF reading string of len " << len;
    return Err{DecodeError{s.take()}};
  }
  const size_t e = pos_ + static_cast<size_t>(len);
  std::string out;
  // Enough for the whole result, since no branch below writes more bytes than it consumes.
  out.reserve(static_cast<size_t>(len));
  while (pos_ < e) {
    const uint32_t c = data_[pos_];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      pos_ += 1;
    } else if ((c & 0xE0) == 0xC0 && pos_ + 1 < e) {
      append_utf8(out, ((c & 0x1F) << 6) | (data_[pos_ + 1] & 0x3Fu));
      pos_ += 2;
    } else if ((c & 0xF0) == 0xE0 && pos_ + 2 < e) {
      append_utf8(out, ((c & 0x0F) << 12) | ((data_[pos_ + 1] & 0x3Fu) << 6) |
                           (data_[pos_ + 2] & 0x3Fu));
      pos_ += 3;
    } else if ((c & 0xF8) == 0xF0 && pos_ + 3 < e &&
               four_byte(c, data_[pos_ + 1], data_[pos_ + 2], data_[pos_ + 3]) <= 0x10FFFF) {
      append_utf8(out, four_byte(c, data_[pos_ + 1], data_[pos_ + 2], data_[pos_ + 3]));
      pos_ += 4;
    } else {
      // A stray continuation byte, a lead byte 0xF8..0xFF, a sequence that
      // would run past the string, or a value above U+10FFFF.
      out.push_back('?');
      // Moves on by a single byte, so F4 90 80 80, which would be 0x110000, yields four question
      // marks.
      pos_ += 1;
    }
  }
  return out;
}

DecodeResult<ValType> Reader::read_valtype() {
  CVN_TRY(uint8_t b, read_byte());
  return decode_valtype(b);
}

DecodeResult<Limits> Reader::read_limits(LimitsOf of) {
  CVN_TRY(uint8_t flags, read_byte());
  // Bit 0: a maximum follows; bit 1: shared, for memories only.
  const uint8_t known = of == LimitsOf::Memory ? 0x03 : 0x01;
  // Flag bit 2 is refused here for both kinds, so memory64 keeps its default of false.
  if ((flags & ~known) != 0) {
    StrBuilder s;
    s << "unknown " << (of == LimitsOf::Memory ? "memory" : "table") << " limits flags "
      << static_cast<int>(flags) << " at " << pos_;
    return Err{DecodeError{s.take()}};
  }
  // Flags 2 would be a shared memory without a maximum, which no module
  // may declare; the unshared core encoding already calls it malformed.
  if (flags == 0x02) {
    StrBuilder s;
    s << "shared memory must have a maximum: limits flags 2 at " << pos_;
    return Err{DecodeError{s.take()}};
  }
  Limits limits;
  CVN_TRY(limits.min, read_u32());
  if (flags & 0x01) {
    CVN_TRY(int32_t max, read_u32());
    limits.max = max;
  }
  // True only for a memory with flags 3, so a shared memory always has its maximum set.
  limits.shared = (flags & 0x02) != 0;
  return limits;
}

DecodeResult<uint32_t> Reader::read_count() {
  CVN_TRY(int32_t n, read_u32());
  // Every counted element takes at least one byte, so a count above the bytes left cannot be met.
  // Refusing it here lets callers size containers by the result.
  if (n < 0 || static_cast<uint32_t>(n) > remaining()) {
    StrBuilder s;
    s << "count " << n << " exceeds the " << remaining() << " remaining bytes at " << pos_;
    return Err{DecodeError{s.take()}};
  }
  return static_cast<uint32_t>(n);
}

}  // namespace corvane::wasm
