// Reader: the cursor over the input bytes that the whole decoder reads
// through. Primitive reads of the binary format (bytes, LEB128 numbers,
// strings, value types, limits) and instruction lists. Every failure is a
// DecodeError whose message names what was read and, mostly, where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "wasm/instr.h"
#include "wasm/module.h"
#include "wasm/types.h"

namespace corvane::wasm {

template <class T>
using DecodeResult = support::Result<T, DecodeError>;

DecodeError eof_error(size_t pos);

// Maps a binary value-type code to its ValType; "unknown valtype: <b>".
DecodeResult<ValType> decode_valtype(uint8_t b);

// The 8 bytes from `start` as a little-endian number.
int64_t read_v128_word_le(std::span<const uint8_t> bytes, size_t start);

enum class LimitsOf : uint8_t { Table, Memory };

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data), pos_(0), end_(data.size()) {}

  size_t pos() const { return pos_; }
  size_t end() const { return end_; }
  size_t remaining() const { return end_ - pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  std::span<const uint8_t> data() const { return data_; }

  DecodeResult<uint8_t> read_byte() {
    if (pos_ < end_) return data_[pos_++];
    return support::Err{eof_error(pos_)};
  }
  // Unsigned LEB128, at most 5 bytes; the 32 bits in an int32_t. Bits of a
  // fifth byte that lie above bit 31 must be zero, else
  // "u32 LEB128 integer too large at <pos>".
  DecodeResult<int32_t> read_u32() {
    if (pos_ < end_ && data_[pos_] < 0x80) return static_cast<int32_t>(data_[pos_++]);
    return read_u32_slow();
  }
  // Signed LEB128, at most 5 and 10 bytes. Bits of the last possible byte
  // that lie above the width must repeat the sign bit, else
  // "i32 LEB128 integer too large at <pos>" ("i64 ...").
  DecodeResult<int32_t> read_i32();
  DecodeResult<int64_t> read_i64();
  // A copy of the next n bytes.
  DecodeResult<Bytes> read_bytes(int64_t n);
  // A length-prefixed name, decoded as lenient UTF-8.
  DecodeResult<std::string> read_string();
  DecodeResult<ValType> read_valtype();
  // Limits of a table or a memory: a flags byte (bit 0: a maximum follows;
  // bit 1: shared, memories only; any other bit is rejected with
  // "unknown <table|memory> limits flags <f> at <pos>", and a shared memory
  // without a maximum with "shared memory must have a maximum: limits flags
  // 2 at <pos>"), min, optional max.
  DecodeResult<Limits> read_limits(LimitsOf of);

  // A vector count: rejected when it is 2^31 or more, or larger than the
  // bytes left (every entry takes at least one byte), so that no count
  // reserves storage the input cannot fill.
  DecodeResult<uint32_t> read_count();

  // Whether instructions may name data segments (memory.init, data.drop);
  // when not, they fail with "<mnemonic> requires a data count section at
  // <pos>". The module decoder clears it for function bodies of a module
  // without a data count section; on by default.
  void set_data_count_known(bool known) { data_count_known_ = known; }

  // Instructions (instr_decoder.cpp).
  // An expression: instructions up to and including the matching end.
  DecodeResult<InstrList> read_expr();
  DecodeResult<BlockType> read_blocktype();
  DecodeResult<MemArg> read_memarg();
  // One lane byte below `lanes`; "<mnemonic> lane <b> out of range 0..<n-1> at <pos>".
  DecodeResult<int> read_lane(std::string_view mnemonic, int lanes);

 private:
  DecodeResult<int32_t> read_u32_slow();
  template <class U>
  DecodeResult<U> read_signed(const char* name);

  std::span<const uint8_t> data_;
  size_t pos_;
  size_t end_;
  bool data_count_known_ = true;
};

}  // namespace corvane::wasm
