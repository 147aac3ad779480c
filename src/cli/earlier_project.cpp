/*
 * Parses metadata text with a small strict JSON reader and takes from it the chunk folders and the
 * data file of an earlier run. Parser builds a tree of Json values that own their text, and
 * read_earlier_project looks up three members of the root and checks their shape. Any deviation
 * gives no result instead of a partial one, because the names found decide what gets removed.
 */
#include "cli/earlier_project.h"

#include <cstdint>
#include <unordered_set>

namespace corvane::cli {

namespace {

// A parsed JSON value. Strings keep their escapes as written: the names
// looked for are plain ASCII, which the metadata writer never escapes.
struct Json {
  // Null is the default kind, so the parser sets nothing for a null. Bool does not record which of
  // the two words was read.
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Null;
  std::string text;                // Number and String
  std::vector<Json> items;         // Array items, Object values
  std::vector<std::string> keys;   // Object keys, one per value
};

// The metadata nests four levels deep; anything much deeper is not ours.
constexpr int kMaxDepth = 32;

// The methods share the position i_, which never passes the end of the text. There is no
// backtracking: after a failure i_ stays where it was, and document() drops the whole tree.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // The whole text as one value, or none when it is not JSON.
  std::optional<Json> document() {
    Json v;
    if (!value(v, 0)) return std::nullopt;
    skip_space();
    // Only white space may follow the value; "{} x" is refused.
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // The white space is consumed even when `c` does not follow, which does no harm where JSON
  // allows space.
  bool eat(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // substr stops at the end of the text, so a rest that is too short just compares unequal. What
  // follows the word is left to the caller: in "truex" the x fits neither a comma, a closing
  // bracket nor the end.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // Expects i_ on the opening quote and skips no space itself. An escaped quote does not end the
  // string: a\"b between quotes gives those four characters, backslash included.
  bool string(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    size_t start = ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || !is_hex(s_[i_])) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    if (i_ >= s_.size()) return false;
    out.assign(s_.substr(start, i_ - start));
    ++i_;
    return true;
  }

  bool number(std::string& out) {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    // A leading zero stands alone: of "01" only the 0 is read, and the 1 left over makes the
    // caller fail.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    out.assign(s_.substr(start, i_ - start));
    return true;
  }

  // `v` must be fresh, since items are appended to it and its kind is left alone for null.
  bool value(Json& v, int depth) {
    // Bounds the recursion, and with it the stack a deeply nested text can use. The root has depth
    // 0, so a value at depth 32 is still read and one at 33 is refused.
    if (depth > kMaxDepth) return false;
    skip_space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      bool object = c == '{';
      v.kind = object ? Json::Object : Json::Array;
      char close = object ? '}' : ']';
      // An empty container is settled here, so that the loop can demand a value after each comma;
      // "[1,]" fails for that reason.
      if (eat(close)) return true;
      do {
        if (object) {
          skip_space();
          std::string key;
          if (!string(key) || !eat(':')) return false;
          v.keys.push_back(std::move(key));
        }
        v.items.emplace_back();
        // The reference to the new item stays valid, because the nested call appends to that
        // item's own lists and not to v.items.
        if (!value(v.items.back(), depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    if (c == '"') {
      v.kind = Json::String;
      return string(v.text);
    }
    if (word("true") || word("false")) {
      v.kind = Json::Bool;
      return true;
    }
    if (word("null")) return true;
    v.kind = Json::Number;
    return number(v.text);
  }
};

// The value of `key` in an object; none when it is absent or repeated.
const Json* member(const Json& object, std::string_view key) {
  // The result points into `object` and lives no longer than it. A value that is not an object has
  // no keys and gives none.
  const Json* found = nullptr;
  for (size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] != key) continue;
    if (found) return nullptr;
    found = &object.items[i];
  }
  return found;
}

// The names chunk packages have: "chunk_" and the number, at least three
// digits, zero-padded only up to three.
bool is_chunk_name(std::string_view name) {
  constexpr std::string_view kPrefix = "chunk_";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view digits = name.substr(kPrefix.size());
  if (digits.size() < 3 || digits.size() > 10) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Accepts chunk_007 and chunk_1000 but not chunk_0100. With digits alone after the prefix, a
  // name can hold neither "/" nor "..", so it stays a single folder name.
  return digits.size() == 3 || digits[0] != '0';
}

}  // namespace

std::optional<EarlierProject> read_earlier_project(std::string_view meta_json) {
  std::optional<Json> doc = Parser(meta_json).document();
  if (!doc || doc->kind != Json::Object) return std::nullopt;
  const Json* schema = member(*doc, "schema");
  const Json* assigns = member(*doc, "chunkAssigns");
  const Json* writes = member(*doc, "dataWrites");
  // Compares the number as written, so 2.0 is refused like any other schema.
  if (!schema || schema->kind != Json::Number || schema->text != "2") return std::nullopt;
  if (!assigns || assigns->kind != Json::Array || !writes || writes->kind != Json::Array) return std::nullopt;

  // Each assignment names the package of one function: [signature, slot,
  // package, name, index, overridden].
  EarlierProject earlier;
  std::unordered_set<std::string> seen;
  for (const Json& a : assigns->items) {
    if (a.kind != Json::Array || a.items.size() < 3) return std::nullopt;
    const Json& pkg = a.items[2];
    if (pkg.kind != Json::String || !is_chunk_name(pkg.text)) return std::nullopt;
    // Many functions share a package; the set keeps each name once, in the order of first
    // appearance.
    if (seen.insert(pkg.text).second) earlier.chunks.push_back(pkg.text);
  }
  earlier.data_bin = !writes->items.empty();
  return earlier;
}

// The folder itself is not in the list.
std::vector<std::string> chunk_files(const std::string& chunk) {
  return {chunk + "/moon.pkg", chunk + "/funcs.mbt"};
}

}  // namespace corvane::cli
