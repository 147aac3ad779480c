// Small text helpers: a string builder over std::to_chars (g++ 12 has no
// std::format) and the fatal-invariant exit used where validation makes a
// condition impossible.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::support {

class StrBuilder {
 public:
  StrBuilder() = default;
  explicit StrBuilder(std::string initial) : s_(std::move(initial)) {}

  StrBuilder& operator<<(std::string_view text) { s_.append(text); return *this; }
  StrBuilder& operator<<(const char* text) { s_.append(text); return *this; }
  StrBuilder& operator<<(const std::string& text) { s_.append(text); return *this; }
  StrBuilder& operator<<(char c) { s_.push_back(c); return *this; }
  template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, char> &&
                                              !std::is_same_v<I, bool>>>
  StrBuilder& operator<<(I value) { append_int(value); return *this; }

  template <class I>
  void append_int(I value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    s_.append(buf, r.ptr);
  }
  void append_hex(uint64_t value, int min_digits = 1) {
    char buf[17];
    auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
    for (int n = static_cast<int>(r.ptr - buf); n < min_digits; ++n) s_.push_back('0');
    s_.append(buf, r.ptr);
  }

  std::string& str() { return s_; }
  const std::string& str() const { return s_; }
  std::string take() { return std::move(s_); }
  size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

// "0x" and exactly eight lowercase hexadecimal digits.
inline std::string hex32_literal(uint32_t value) {
  StrBuilder b("0x");
  b.append_hex(value, 8);
  return b.take();
}

template <class I>
std::string to_dec(I value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Writes one line to standard error and aborts: only for invariants that
// validation makes impossible ("internal error: ..." or "moon_ast: ...").
[[noreturn]] inline void fatal(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvane::support
