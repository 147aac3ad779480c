/*
 * Checks argument handling in-process, without starting the executable. Argument lines that end
 * early go through run_main, which returns a status and sends its console lines to a sink;
 * accepted ones go through scan_args and then decide, which yields the settings. Console lines are
 * compared whole and in order, so the wording of a message is part of the contract. The expected
 * usage text comes from usage_lines at run time, so a changed usage line affects just the first
 * test. The later tests call the list, number, summary and module-name helpers directly.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/cli_test_util.h"
#include "cli/run.h"

namespace corvane::cli {
namespace {

using testing::Captured;
using testing::usage_lines;

// Expected when the spec holds no piece at all, as with an empty value or ",,"; a piece that is
// present but not known gives unknown_rule instead.
const std::string kRequiresList =
    "error: --ssa-simplify requires none, all, or a comma-separated list of r01..r05, constprop, "
    "cse, dce, range, load-fwd, store-elim, licm, addr, bce, expr";

// The piece is quoted as it was split, with case and blanks kept, so "cse, dce" reports ' dce'.
// The word all counts just as the whole spec: in "cse,all" it is reported as unknown.
std::string unknown_rule(const std::string& piece) {
  return "error: unknown --ssa-simplify rule '" + piece +
         "' (expected r01..r05, constprop, cse, dce, range, load-fwd, store-elim, licm, addr, "
         "bce, expr, all, or none)";
}

TEST(Usage, TwelveLinesDescriptionsAtColumn29) {
  std::vector<std::string> lines = usage_lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Usage: corvane <input.wasm> <out_dir> [mod_name] [chunk_size] [options]");
  EXPECT_EQ(lines[1], "Options:");
  for (size_t i = 2; i < lines.size(); ++i) {
    // Fatal, because index 28 is read below. Index 27 must be the last blank of the gap and index
    // 28 the first character of the description, which is column 29 counted from 1.
    ASSERT_GT(lines[i].size(), 28u);
    EXPECT_EQ(lines[i][27], ' ') << lines[i];
    EXPECT_NE(lines[i][28], ' ') << lines[i];
  }
  EXPECT_EQ(lines[10],
            "  --ssa-simplify <spec>     SSA passes: all (default), none, or r01,r02,... / "
            "constprop,cse,dce,range,load-fwd,store-elim,licm,addr,bce,expr");
}

// Argument lines that end before anything is read: the lines printed
// (the usage text stands for itself) and the exit status.
TEST(CommandLine, EarlyOutcomes) {
  const std::string U = "<usage>";
  // Errors accumulate in argument order and the usage text follows once at the end, so one run can
  // report several mistakes. An error outweighs a help request: "-h" alone ends with 0, "-h
  // --mod-name" with 1.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {{}, {U}, 0},
      {{"only.wasm"}, {U}, 0},
      {{"-h"}, {U}, 0},
      {{"--help", "a.wasm", "out"}, {U}, 0},
      {{"-h", "--mod-name"}, {"error: --mod-name requires a value", U}, 1},
      {{"a", "b", "--override"}, {"error: --override requires a value", U}, 1},
      {{"a", "b", "--data-threshold"}, {"error: --data-threshold requires a value", U}, 1},
      {{"a", "b", "--chunk-size"}, {"error: --chunk-size requires a value", U}, 1},
      {{"a", "b", "--ssa-simplify"}, {"error: --ssa-simplify requires a value", U}, 1},
      {{"a", "b", "--dump-ssa"}, {"error: --dump-ssa requires a value", U}, 1},
      {{"--"}, {"error: unknown option --", U}, 1},
      {{"--bogus", "a", "--x=1", "b"},
       {"error: unknown option --bogus", "error: unknown option --x=1", U},
       1},
      {{"-x", "--help"}, {U}, 0},  // one dash is a positional
      // An empty folder would write the project at the file system's root.
      {{"a.wasm", ""}, {"error: empty output directory", U}, 1},
      {{"a", "b", "--ssa-simplify", "bad"}, {unknown_rule("bad"), U}, 1},
      {{"a", "b", "--ssa-simplify=cse,all"}, {unknown_rule("all"), U}, 1},
      {{"a", "b", "--ssa-simplify=CSE"}, {unknown_rule("CSE"), U}, 1},
      {{"a", "b", "--ssa-simplify=cse, dce"}, {unknown_rule(" dce"), U}, 1},
      {{"a", "b", "--ssa-simplify="}, {kRequiresList, U}, 1},
      {{"a", "b", "--ssa-simplify", ",,"}, {kRequiresList, U}, 1},
      {{"--bogus", "--ssa-simplify=x", "--dump-ssa"},
       {"error: unknown option --bogus", unknown_rule("x"), "error: --dump-ssa requires a value",
        U},
       1},
      // The module name goes verbatim into generated files.
      {{"a", "b", "--mod-name", "my pkg"},
       {"error: invalid module name 'my pkg' (expected parts of ASCII letters, digits, '_', '-' "
        "or '.' separated by '/')",
        U},
       1},
      {{"a", "b", "x\"y"},
       {"error: invalid module name 'x\"y' (expected parts of ASCII letters, digits, '_', '-' or "
        "'.' separated by '/')",
        U},
       1},
      {{"-h", "--mod-name", ""},
       {"error: invalid module name '' (expected parts of ASCII letters, digits, '_', '-' or '.' "
        "separated by '/')",
        U},
       1},
  };
  const std::vector<std::string> usage = usage_lines();
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) {
      // The marker expands to the full usage text, so the comparison below also catches a usage
      // text that is missing, printed twice or placed before the errors.
      if (l == U) expected.insert(expected.end(), usage.begin(), usage.end());
      else expected.push_back(l);
    }
    // A new capture for each case, since the sink appends; it must outlive the run because the
    // sink holds a pointer to it.
    Captured out;
    int status = run_main(c.args, out.sink());
    std::string joined;
    // Brackets keep empty and blank arguments visible in a failure message: {"a.wasm", ""} shows
    // as [a.wasm][].
    for (const std::string& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(status, c.status) << joined;
    EXPECT_EQ(out.lines, expected) << joined;
  }
}

// For argument lines that must be accepted without output. The expectations are not fatal, so a
// rejected line is reported with its first message and the caller still gets a config to compare.
RunConfig config_of(const std::vector<std::string>& args) {
  Captured out;
  Decision d = decide(scan_args(args, out.sink()), out.sink());
  EXPECT_FALSE(d.exit_status) << (out.lines.empty() ? "" : out.lines[0]);
  EXPECT_TRUE(out.lines.empty());
  return d.config;
}

TEST(CommandLine, Settings) {
  // Just the two required positionals, so the remaining values are the defaults, including all
  // fifteen passes in their fixed order.
  RunConfig c = config_of({"in.wasm", "out"});
  EXPECT_EQ(c.input_path, "in.wasm");
  EXPECT_EQ(c.out_dir, "out");
  EXPECT_EQ(c.options.mod_name, "corvane/gen");
  EXPECT_EQ(c.options.chunk_size, 250);
  EXPECT_EQ(c.options.data_threshold, 65536);
  EXPECT_TRUE(c.options.dce);
  EXPECT_FALSE(c.options.fast_memory);
  EXPECT_FALSE(c.options.drop_overridden);
  EXPECT_FALSE(c.dump_path);
  EXPECT_EQ(c.ssa_options.simplify,
            (std::vector<std::string>{"r01", "r02", "r03", "r04", "r05", "constprop", "cse", "dce",
                                      "range", "load-fwd", "store-elim", "licm", "addr", "bce",
                                      "expr"}));

  // A value may begin with "--": the module name is --fast-memory.
  c = config_of({"--mod-name", "--fast-memory", "a", "b"});
  EXPECT_EQ(c.options.mod_name, "--fast-memory");
  EXPECT_FALSE(c.options.fast_memory);
  EXPECT_EQ(c.input_path, "a");
  EXPECT_EQ(c.out_dir, "b");

  // The options win over positionals 3 and 4, even with an invalid number.
  c = config_of({"--chunk-size", "abc", "a", "b", "pos/name", "7", "ignored"});
  // The invalid "abc" falls back to the default 250, not to the positional 7, and the fifth
  // positional is dropped without an error.
  EXPECT_EQ(c.options.chunk_size, 250);
  EXPECT_EQ(c.options.mod_name, "pos/name");
  c = config_of({"a", "b", "pos/name", "7", "--mod-name", "opt/name", "--chunk-size", "12abc"});
  // The whole text must be digits: "12abc" is not read as 12.
  EXPECT_EQ(c.options.chunk_size, 250);
  EXPECT_EQ(c.options.mod_name, "opt/name");
  // Zero is a valid number and is kept, while the minus sign makes "-3" invalid and brings back
  // the default.
  EXPECT_EQ(config_of({"a", "b", "m", "7"}).options.chunk_size, 7);
  EXPECT_EQ(config_of({"a", "b", "m", "0"}).options.chunk_size, 0);
  EXPECT_EQ(config_of({"a", "b", "m", "-3"}).options.chunk_size, 250);
  // Digits beyond 32 bits wrap instead of falling back: 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(config_of({"a", "b", "--chunk-size", "4294967297"}).options.chunk_size, 1);
  EXPECT_EQ(config_of({"a", "b", "--chunk-size", "1", "--chunk-size", "9"}).options.chunk_size, 9);

  // Repeated overrides add to one list, and empty pieces vanish: "a,,b" gives a and b, then ",c,"
  // gives c.
  c = config_of({"a", "b", "--override", "a,,b", "--override", ",c,"});
  EXPECT_EQ(c.options.overrides, (std::vector<std::string>{"a", "b", "c"}));

  // Both options write the same setting, so the later one wins; --inline-data sets it to the
  // largest 32-bit signed number, 2^31 - 1.
  EXPECT_EQ(config_of({"a", "b", "--data-threshold", "10", "--inline-data"}).options.data_threshold,
            2147483647);
  EXPECT_EQ(config_of({"a", "b", "--inline-data", "--data-threshold", "10"}).options.data_threshold,
            10);
  EXPECT_EQ(config_of({"a", "b", "--data-threshold", ""}).options.data_threshold, 65536);
  EXPECT_EQ(config_of({"a", "b", "--data-threshold", "+5"}).options.data_threshold, 65536);

  // The last --dump-ssa wins, and its value "--weird" is taken as a path rather than reported as
  // an unknown option.
  c = config_of({"a", "b", "--no-dce", "--fast-memory", "--drop-overridden", "--dump-ssa", "x",
                 "--dump-ssa", "--weird"});
  EXPECT_FALSE(c.options.dce);
  EXPECT_TRUE(c.options.fast_memory);
  EXPECT_TRUE(c.options.drop_overridden);
  EXPECT_EQ(c.dump_path, "--weird");

  // Unlike overrides, a later spec replaces the earlier one. Within one spec, repeats collapse and
  // the given order stays, so "cse,r01,,cse" gives cse before r01.
  EXPECT_TRUE(config_of({"a", "b", "--ssa-simplify", "none"}).ssa_options.simplify.empty());
  EXPECT_TRUE(config_of({"a", "b", "--ssa-simplify=all", "--ssa-simplify=none"})
                  .ssa_options.simplify.empty());
  EXPECT_EQ(config_of({"a", "b", "--ssa-simplify", "cse,r01,,cse"}).ssa_options.simplify,
            (std::vector<std::string>{"cse", "r01"}));
  EXPECT_EQ(config_of({"a", "b", "--ssa-simplify=licm", "--ssa-simplify", "all"})
                .ssa_options.simplify.size(),
            15u);
}

TEST(CommandLine, PushCsvAndParseInt) {
  // The second call adds nothing and leaves the earlier entries in place; blanks around a piece
  // are kept.
  std::vector<std::string> list;
  push_csv(list, ",a,, b ,");
  push_csv(list, "");
  EXPECT_EQ(list, (std::vector<std::string>{"a", " b "}));
  EXPECT_EQ(parse_int_or("", 5), 5);
  EXPECT_EQ(parse_int_or("007", 5), 7);
  EXPECT_EQ(parse_int_or(" 7", 5), 5);
  EXPECT_EQ(parse_int_or("-1", 5), 5);
  EXPECT_EQ(parse_int_or("0x10", 5), 5);
  // 2^31 is all digits, so it wraps to -2^31 rather than giving the fallback 5. The expected value
  // is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(parse_int_or("2147483648", 5), -2147483647 - 1);
}

// The summary follows the fixed pass order, shows 0 for a pass without a count and leaves out
// unknown names. For a repeated name the last count stands: 1 then -2 gives -2, not the sum -1.
TEST(CommandLine, SimplifySummary) {
  EXPECT_EQ(ssa_simplify_summary({{"cse", 4}, {"r02", 1}, {"other", 9}}),
            "r01=0,r02=1,r03=0,r04=0,r05=0,constprop=0,cse=4,dce=0,range=0,load-fwd=0,"
            "store-elim=0,licm=0,addr=0,bce=0,expr=0");
  EXPECT_EQ(ssa_simplify_summary({{"dce", 1}, {"dce", -2}}),
            "r01=0,r02=0,r03=0,r04=0,r05=0,constprop=0,cse=0,dce=-2,range=0,load-fwd=0,"
            "store-elim=0,licm=0,addr=0,bce=0,expr=0");
}

TEST(CommandLine, ModNames) {
  for (const char* ok : {"corvane/gen", "my/pkg", "a", "A-b_c.d/e1", "x/y/z"}) {
    EXPECT_TRUE(is_valid_mod_name(ok)) << ok;
  }
  // Empty parts are refused, whether from a leading, trailing or doubled slash, as are quotes,
  // backslashes, line breaks and bytes outside ASCII.
  for (const char* bad : {"", "/a", "a/", "a//b", "a b", "a\"b", "a\\b", "caf\xC3\xA9", "a\nb"}) {
    EXPECT_FALSE(is_valid_mod_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::cli
