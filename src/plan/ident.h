// Turning module-supplied names (import and export names, name-section
// entries) into MoonBit identifiers, and keeping the identifiers of one
// generated record or type distinct.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "support/text.h"

namespace corvane::plan {

// Words that may not stand as an identifier in MoonBit source: the
// keywords of the language and the words it reserves for future use.
inline bool is_reserved_ident(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      // Keywords.
      "and", "as", "async", "break", "catch", "const", "continue", "declare",
      "defer", "derive", "else", "enum", "enumview", "extenum", "extern",
      "false", "fn", "fnalias", "for", "guard", "if", "impl", "import", "in",
      "is", "let", "letrec", "lexmatch", "loop", "match", "mut", "nobreak",
      "noraise", "priv", "proof_assert", "proof_let", "pub", "raise",
      "readonly", "return", "struct", "suberror", "test", "throw", "trait",
      "traitalias", "true", "try", "type", "typealias", "using", "while",
      "with",
      // Reserved words and words with a fixed meaning in generated code.
      "export", "init", "interface", "local", "main", "module", "not", "open",
      "or", "package", "ref", "self", "super", "where",
  };
  for (std::string_view w : kWords) {
    if (w == word) return true;
  }
  return false;
}

// Maps any name to an identifier that starts with a lower-case ASCII letter
// or "_", holds only ASCII letters, digits and "_", and is never reserved.
// Each character that is not an ASCII letter, digit or "_" becomes one "_";
// the input is UTF-8, and a byte that does not start a well-formed sequence
// counts as one character.
inline std::string sanitize_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 1;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    if (len > 1) {
      if (i + len > name.size()) {
        len = 1;
      } else {
        for (size_t k = 1; k < len; ++k) {
          unsigned char cc = static_cast<unsigned char>(name[i + k]);
          if ((cc & 0xC0) != 0x80) {
            len = 1;
            break;
          }
        }
      }
    }
    // A surrogate pair written as two three-byte forms is one character.
    if (len == 3 && c == 0xED && static_cast<unsigned char>(name[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(name[i + 1]) <= 0xAF && i + 6 <= name.size() &&
        static_cast<unsigned char>(name[i + 3]) == 0xED &&
        static_cast<unsigned char>(name[i + 4]) >= 0xB0 &&
        static_cast<unsigned char>(name[i + 4]) <= 0xBF &&
        (static_cast<unsigned char>(name[i + 5]) & 0xC0) == 0x80) {
      len = 6;
    }
    out.push_back('_');
    i += len;
  }
  if (out.empty()) return "item";
  char first = out[0];
  if ((first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z') || out == "_" ||
      is_reserved_ident(out)) {
    return "w_" + out;
  }
  return out;
}

// The names handed out in one namespace (the fields of one generated record,
// the methods of one generated type). `claims` counts the claims per base;
// `taken` holds every name returned, so that a numbered name never repeats
// a name handed out before, whatever the bases.
struct IdentNamespace {
  std::unordered_map<std::string, int32_t> claims;
  std::unordered_set<std::string> taken;
};

// Claims `base` in the namespace and returns the name to use: the base
// itself on its first claim while it is still free, else the base followed
// by "_" and the lowest number from its claim count on that is still free.
inline std::string unique_ident(IdentNamespace& ns, const std::string& base) {
  auto [it, fresh] = ns.claims.try_emplace(base, 0);
  if (fresh && ns.taken.insert(base).second) {
    it->second = 1;
    return base;
  }
  int32_t n = it->second == 0 ? 1 : it->second;
  for (;;) {
    std::string candidate = base + "_" + support::to_dec(n);
    ++n;
    if (ns.taken.insert(candidate).second) {
      it->second = n;
      return candidate;
    }
  }
}

}  // namespace corvane::plan
