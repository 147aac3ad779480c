// Literal forms shared by the emitters, the driver and the printer.
#include "emit/literals.h"

#include "support/text.h"

namespace corvane::emit {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at `i` (1 to 4), or 0 when the
// byte there does not start one. Surrogate code points (ED A0..BF) count as
// well-formed three-byte sequences: the decoder keeps them in names.
size_t utf8_seq_len(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t len;
  uint32_t v;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
  *cp = v;
  return len;
}

void append_u_escape(std::string& out, uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(unit >> shift) & 0xF]);
}

// The escapes every quoted form shares; false when `c` has none.
bool append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '"': out += "\\\""; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: break;
  }
  if (c < 0x20) {
    append_u_escape(out, c);
    return true;
  }
  return false;
}

}  // namespace

std::string chunk_pkg_name(int32_t index) {
  std::string out = index < 10 ? "chunk_00" : index < 100 ? "chunk_0" : "chunk_";
  out += support::to_dec(index);
  return out;
}

std::string eval_const_hex32_u32(uint32_t value) { return support::hex32_literal(value); }

std::string emit_bytes_literal_slice(const uint8_t* bytes, size_t start, size_t len) {
  std::string out;
  out.reserve(len * 4 + 3);
  out += "b\"";
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = bytes[start + i];
    out += "\\x";
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  out.push_back('"');
  return out;
}

std::string json_escape_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!append_ascii_escape(out, c)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = utf8_seq_len(text, i, &cp);
    if (len == 0) {
      // Not UTF-8 at all: keep the document valid with a replacement character.
      out += "\\ufffd";
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form; JSON can still spell it.
      append_u_escape(out, cp);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
  return out;
}

std::string mbt_comment_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (append_ascii_escape(out, c)) {
      } else if (c == 0x7F) {
        append_u_escape(out, c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = utf8_seq_len(text, i, &cp);
    if (len == 0) {
      append_u_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      uint32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane::emit
