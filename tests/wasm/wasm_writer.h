// A tiny test-side writer for hand-made WebAssembly bytes: LEB128 numbers,
// names, sections and whole modules, including malformed ones that wat2wasm
// cannot produce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvane::wasm::testing {

using ByteVec = std::vector<uint8_t>;

class ByteWriter {
 public:
  ByteWriter() = default;
  ByteWriter(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}

  ByteWriter& u8(uint8_t b) { bytes_.push_back(b); return *this; }
  ByteWriter& raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  ByteWriter& raw(const ByteVec& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteWriter& raw(const ByteWriter& w) { return raw(w.bytes()); }
  // Unsigned LEB128 (any 64-bit value, so overlong counts can be written).
  ByteWriter& u32(uint64_t v) {
    do {
      uint8_t b = v & 0x7F;
      v >>= 7;
      if (v != 0) b |= 0x80;
      bytes_.push_back(b);
    } while (v != 0);
    return *this;
  }
  ByteWriter& s64(int64_t v) {
    for (;;) {
      uint8_t b = v & 0x7F;
      v >>= 7;
      const bool done = (v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0);
      if (!done) b |= 0x80;
      bytes_.push_back(b);
      if (done) return *this;
    }
  }
  ByteWriter& name(std::string_view s) {
    u32(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // A section: id, size of the contents, contents.
  ByteWriter& section(uint8_t id, const ByteWriter& contents) {
    u8(id);
    u32(contents.size());
    return raw(contents);
  }

  const ByteVec& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  ByteVec bytes_;
};

// The 8-byte header followed by `rest`.
inline ByteVec module_bytes(const ByteWriter& rest = {}) {
  ByteWriter w{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  w.raw(rest);
  return w.bytes();
}

// A module with one function type () -> (), one function, and one code body
// holding no locals and `body` (which must include the closing end).
inline ByteVec module_with_body(const ByteWriter& body) {
  ByteWriter code;
  code.u32(1).u32(body.size() + 1).u8(0).raw(body);
  ByteWriter s;
  s.section(1, ByteWriter{0x01, 0x60, 0x00, 0x00})
      .section(3, ByteWriter{0x01, 0x00})
      .section(10, code);
  return module_bytes(s);
}

}  // namespace corvane::wasm::testing
