// Literal forms of generated text: chunk package names, hexadecimal words,
// byte-string literals and quoted names. Needs nothing beyond the standard
// library, so every subsystem may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::emit {

// "chunk_" and the index zero-padded to at least three digits.
std::string chunk_pkg_name(int32_t index);

// "0x" and exactly eight lowercase hexadecimal digits.
std::string eval_const_hex32_u32(uint32_t value);

// A MoonBit byte-string literal of `len` bytes from `start`, every byte
// written as \xNN.
std::string emit_bytes_literal_slice(const uint8_t* bytes, size_t start, size_t len);

// A JSON string literal of a UTF-8 text. Quotes, backslashes and control
// characters are escaped; a lone surrogate (kept by the decoder as its
// three-byte form) becomes \uXXXX and a byte that is no UTF-8 at all
// becomes \ufffd, so the document stays valid UTF-8 JSON.
std::string json_escape_str(std::string_view text);

// The same quoting for a name shown in a MoonBit comment, but with every
// character outside printable ASCII escaped as \uXXXX (UTF-16 units), so no
// name can end the comment line or bring bytes the compiler refuses.
std::string mbt_comment_quote(std::string_view text);

}  // namespace corvane::emit
