// The fixed runtime texts: embedded byte for byte from the .mbt sources, and
// declared in the order generated code and reviewers rely on, each top-level
// declaration introduced by its own "///|" line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_files.h"

namespace {

struct Decl {
  std::string name;
  bool is_public;
};

// Binary mode keeps line endings as they are on disk, which a byte for byte comparison needs. A
// file that can't be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// getline drops each newline, and a newline at the very end adds no empty last line: "a\nb\n"
// gives two lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// substr shortens its count to what is there, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The declarations in file order. Every top-level declaration must follow a
// "///|" line directly, and every "///|" line must introduce one.
std::vector<Decl> declarations(std::string_view text) {
  std::vector<Decl> out;
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Only text at the very start of a line counts, so indented lines inside a body are passed
    // over.
    const bool is_decl = starts_with(line, "pub ") || starts_with(line, "pub(") ||
                         starts_with(line, "fn ") || starts_with(line, "struct ");
    if (line == "///|") {
      EXPECT_LT(i + 1, lines.size()) << "marker at the end of the file";
      continue;
    }
    if (!is_decl) continue;
    EXPECT_TRUE(i > 0 && lines[i - 1] == "///|") << "no marker before: " << line;
    Decl decl;
    decl.is_public = starts_with(line, "pub");
    std::string_view rest = line;
    // The first matching lead is cut off and the loop stops, so what remains starts with the
    // declared name.
    for (std::string_view kw : {"pub(all) struct ", "pub fn ", "fn "}) {
      if (starts_with(rest, kw)) {
        rest.remove_prefix(kw.size());
        break;
      }
    }
    // The name ends at the first parenthesis, space or brace: "Memory::size(" gives
    // "Memory::size". With none of these, find_first_of returns npos and the whole rest is the
    // name.
    decl.name = std::string(rest.substr(0, rest.find_first_of("( {")));
    out.push_back(decl);
  }
  size_t markers = 0;
  for (const std::string& line : lines) markers += line == "///|" ? 1 : 0;
  // Each declaration was checked for its own marker on the line before it, so equal totals mean
  // that no marker is left over. A marker before a line that isn't recognised as a declaration
  // shows up here.
  EXPECT_EQ(markers, out.size()) << "markers and declarations differ in number";
  return out;
}

// Builds the names in file order, since the test compares the lists position by position. The
// groups add up to 9 + 40 + 7 + 7 + 4 + 35 = 102.
std::vector<std::string> expected_memory_names() {
  std::vector<std::string> names = {"Memory",        "Memory::new",         "Memory::size",
                                    "mem_addr",      "Memory::grow",        "Memory::write_bytes",
                                    "Memory::write_slice", "Memory::copy",  "Memory::fill"};
  const std::vector<std::string> loads = {
      "load_i8_u",     "load_i8_s",     "load_i16_u",    "load_i16_s",    "load_i32",
      "load_i64",      "load_i64_8_u",  "load_i64_8_s",  "load_i64_16_u", "load_i64_16_s",
      "load_i64_32_u", "load_i64_32_s", "load_f32",      "load_f64"};
  const std::vector<std::string> stores = {"store_8",   "store_16",  "store_i32",
                                           "store_i64", "store_f32", "store_f64"};
  // One pass per suffix puts all twenty _unchecked accessors before the twenty plain ones, with
  // loads ahead of stores in both passes.
  for (const char* suffix : {"_unchecked", ""}) {
    for (const std::string& n : loads) names.push_back("Memory::" + n + suffix);
    for (const std::string& n : stores) names.push_back("Memory::" + n + suffix);
  }
  for (const char* n : {"Memory::check_v128", "Memory::check_bytes", "check_atomic_align",
                        "Memory::atomic_fence", "Memory::atomic_notify", "Memory::atomic_wait32",
                        "Memory::atomic_wait64"}) {
    names.push_back(n);
  }
  for (const char* n : {"i32", "i64", "i8_u", "i16_u", "i64_8_u", "i64_16_u", "i64_32_u"}) {
    names.push_back(std::string("Memory::atomic_load_") + n);
  }
  for (const char* n : {"i32", "i64", "8", "16"}) {
    names.push_back(std::string("Memory::atomic_store_") + n);
  }
  // Ordered by operation first and width second: the five forms of add come before the first form
  // of sub. op is a std::string so that + can join it to the literals.
  for (std::string op : {"add", "sub", "and", "or", "xor", "xchg", "cmpxchg"}) {
    names.push_back("Memory::atomic_rmw_" + op + "_i32");
    names.push_back("Memory::atomic_rmw_" + op + "_i64");
    names.push_back("Memory::atomic_rmw8_" + op + "_u");
    names.push_back("Memory::atomic_rmw16_" + op + "_u");
    names.push_back("Memory::atomic_rmw32_" + op + "_u");
  }
  return names;
}

// Also in file order: 1 + 28 + 1 + 15 + 8 + 5 = 58 names. Moving a declaration in ops.mbt means
// moving its name here.
std::vector<std::string> expected_ops_names() {
  std::vector<std::string> names = {"b2i"};
  for (const char* w : {"i32", "i64"}) {
    for (const char* n : {"div_s", "div_u", "rem_s", "rem_u", "shl", "shr_s", "shr_u", "rotl",
                          "rotr", "clz", "ctz", "popcnt", "extend8_s", "extend16_s"}) {
      names.push_back(std::string(w) + "_" + n);
    }
  }
  // Stands outside the loop because extending from 32 bits exists only for i64.
  names.push_back("i64_extend32_s");
  for (const char* n : {"f64_min", "f64_max", "f64_copysign", "f64_abs", "f64_neg", "f32_abs",
                        "f32_neg", "f64_ceil", "f64_floor", "f64_trunc", "f64_nearest", "f32_min",
                        "f32_max", "f32_copysign", "f32_nearest"}) {
    names.push_back(n);
  }
  for (const char* w : {"i32", "i64"}) {
    for (const char* n : {"trunc_f64_s", "trunc_f64_u", "trunc_sat_f64_s", "trunc_sat_f64_u"}) {
      names.push_back(std::string(w) + "_" + n);
    }
  }
  for (const char* n : {"f64_convert_i32_u", "f64_convert_i64_u", "f32_convert_i32_u",
                        "f32_convert_i64_u", "f32_convert_i64_s"}) {
    names.push_back(n);
  }
  return names;
}

std::vector<std::string> names_of(const std::vector<Decl>& decls) {
  std::vector<std::string> out;
  for (const Decl& d : decls) out.push_back(d.name);
  return out;
}

TEST(RuntimeLayout, EmbeddedTextsAreTheSourceFiles) {
  // The sources are read from the source tree when the test runs, so that tree must still be in
  // place.
  const std::string dir = std::string(CORVANE_SOURCE_DIR) + "/src/runtime/";
  EXPECT_EQ(read_file(dir + "memory.mbt"), corvane::embedded::rt_memory_mbt);
  EXPECT_EQ(read_file(dir + "ops.mbt"), corvane::embedded::rt_ops_mbt);
  for (std::string_view text : {corvane::embedded::rt_memory_mbt, corvane::embedded::rt_ops_mbt}) {
    // An assertion that ends the test, because back() on an empty view is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
  }
}

TEST(RuntimeLayout, MemoryDeclarationOrder) {
  const std::vector<Decl> decls = declarations(corvane::embedded::rt_memory_mbt);
  const std::vector<std::string> want = expected_memory_names();
  // Checks the expected list itself, so a slip in the loops that build it is told apart from a
  // change in the runtime text.
  EXPECT_EQ(want.size(), 102u);
  EXPECT_EQ(names_of(decls), want);
  for (const Decl& d : decls) {
    // check_atomic_align is the one declaration that must not be public. The comparison fails both
    // if it becomes public and if another one stops being so.
    EXPECT_EQ(d.is_public, d.name != "check_atomic_align") << d.name;
  }
  // Matches the whole struct text, so the order of the fields, their types and which of them are
  // mut are fixed. max_pages is the one field without mut, and the closing brace right after it
  // rules out a further field.
  EXPECT_NE(corvane::embedded::rt_memory_mbt.find("pub(all) struct Memory {\n"
                                                  "  mut data : FixedArray[Byte]\n"
                                                  "  mut pages : Int\n"
                                                  "  mut byte_len : Int\n"
                                                  "  max_pages : Int\n"
                                                  "}\n"),
            std::string_view::npos);
}

TEST(RuntimeLayout, OpsDeclarationOrder) {
  const std::vector<Decl> decls = declarations(corvane::embedded::rt_ops_mbt);
  const std::vector<std::string> want = expected_ops_names();
  EXPECT_EQ(want.size(), 58u);
  EXPECT_EQ(names_of(decls), want);
  for (const Decl& d : decls) EXPECT_TRUE(d.is_public) << d.name;
}

}  // namespace
