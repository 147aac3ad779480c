// Run statistics: the counters, counter maps and SSA dump text gathered over
// the functions emitted in one run.
#pragma once

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::plan {

// A text key with its count; exported counter maps are lists of these.
using CountEntry = std::pair<std::string, int32_t>;
using CountList = std::vector<CountEntry>;

// A map from a text key to a count. An absent key means 0; the iteration
// order never shows, because every export sorts.
// Looked up by string_view without building a key string.
struct CounterKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using CounterMap = std::unordered_map<std::string, int32_t, CounterKeyHash, std::equal_to<>>;

// Counters are 32-bit and wrap like the other integers of the system.
inline int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Adds `n` to the entry of `key` (creating it at 0 first).
inline void counter_add(CounterMap& map, std::string_view key, int32_t n) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::string(key), n);
  } else {
    it->second = add_wrapping(it->second, n);
  }
}

// Keys are UTF-8 here; the order compares them as UTF-16 code units.
// Decodes one code point at `i` (a malformed byte counts as itself).
inline uint32_t utf8_next(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  uint32_t cp = c;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  if (len > 1) {
    if (i + len > s.size()) {
      len = 1;
      cp = c;
    } else {
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          len = 1;
          cp = c;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
  }
  i += len;
  return cp;
}

// The UTF-16 code units of a UTF-8 key.
inline std::u16string utf16_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = utf8_next(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The order of exported counter maps: shorter keys first (in UTF-16 code
// units), keys of equal length by code unit value.
inline bool counter_key_less(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// All entries of `map`, sorted by key in the order above.
inline CountList ssa_map_to_sorted_array(const CounterMap& map) {
  std::vector<std::pair<std::u16string, const CountEntry*>> keyed;
  CountList entries(map.begin(), map.end());
  keyed.reserve(entries.size());
  for (const CountEntry& e : entries) keyed.emplace_back(utf16_units(e.first), &e);
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
    return counter_key_less(x.first, y.first);
  });
  CountList out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(*k.second);
  return out;
}

struct SsaBuildStats {
  // Functions that passed building, verification and simplification.
  int32_t ssa_funcs = 0;
  // Calls lowered as direct calls by name.
  int32_t direct_calls = 0;
  // Calls lowered through the per-signature function tables.
  int32_t indirect_calls = 0;
  // Instruction mnemonic -> times the SSA translation handled it.
  CounterMap ops;
  // Simplify rule name -> applications.
  CounterMap applied;
  // "pass:reason" -> rejections.
  CounterMap rejected;
  // The dump blocks of every emitted function, in emission order.
  std::string dump;

  void record_op(std::string_view mnemonic) { counter_add(ops, mnemonic, 1); }
};

}  // namespace corvane::plan
