// End-to-end runs of the corvane executable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>

#include "cli/cli_test_util.h"

namespace corvane::cli {
namespace {

using testing::fixture;
using testing::read_file;
using testing::scratch_dir;
namespace fs = std::filesystem;

// A status of -1 means that no exit code was obtained; real exit codes lie in 0..255, so it cannot
// be mistaken for one.
struct Outcome {
  int status = -1;
  std::vector<std::string> lines;
};

// Inside single quotes the shell takes every character literally, which keeps a pattern such as *
// from being expanded and an empty argument from vanishing. A single quote cannot be escaped
// there, so the string is closed, an escaped quote added and the string reopened: a'b becomes
// 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

Outcome run_binary(const std::vector<std::string>& args) {
  std::string cmd = shell_quote(CORVANE_BIN);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  // Left unquoted so that the shell acts on it: error output joins the same pipe, and lines holds
  // both streams.
  cmd += " 2>&1";
  Outcome o;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::string text;
  char buf[4096];
  // The pipe is drained to its end before pclose; waiting first could hang, with the child blocked
  // on a full pipe.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int raw = pclose(p);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Splits at line breaks without adding an empty entry for the final one. Inner empty lines stay,
  // and so does a last line without a break: "a\n\nb" gives a, an empty line and b.
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    o.lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return o;
}

// Every regular file under `dir`, by relative path.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // The map orders files by path, so two trees compare equal whatever order the folder is walked
  // in. A missing folder makes the iterator throw, which fails the test.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return files;
}

// The Generated line of a run that translates no function: the call, SSA and pass counts are fixed
// at zero. A test with live functions has to spell out its own line.
std::string summary(size_t files, const std::string& out_dir, const std::string& counts) {
  return "Generated " + std::to_string(files) + " files in " + out_dir + " (" + counts +
         ", direct_calls=0, indirect_calls=0, ssa_funcs=0, ssa_simplify=[r01=0,r02=0,r03=0,"
         "r04=0,r05=0,constprop=0,cse=0,dce=0,range=0,load-fwd=0,store-elim=0,licm=0,addr=0,"
         "bce=0,expr=0])";
}

// Runs a fixture that translates, and checks the three console lines and
// the fixed files; returns the output tree.
std::map<std::string, std::string> expect_success(const std::string& input,
                                                  const std::string& decoded,
                                                  const std::string& counts,
                                                  const std::vector<std::string>& extra = {}) {
  // The scratch folder is emptied on each call, so a second run of the same fixture starts afresh.
  // The out folder inside it is not created here; the executable has to do that.
  std::string out_dir = (scratch_dir(fs::path(input).stem().string()) / "out").string();
  std::vector<std::string> args = {input, out_dir};
  args.insert(args.end(), extra.begin(), extra.end());
  Outcome o = run_binary(args);
  EXPECT_EQ(o.status, 0);
  std::map<std::string, std::string> files = tree(out_dir);
  // The file count comes from the folder on disk, which ties the number in the message to what was
  // really written.
  EXPECT_EQ(o.lines,
            (std::vector<std::string>{
                "Read " + input + " (" + std::to_string(fs::file_size(input)) + " bytes)",
                "Decoded: " + decoded, summary(files.size(), out_dir, counts)}));
  for (const char* fixed : {"moon.mod", "rt/moon.pkg", "rt/memory.mbt", "rt/ops.mbt"}) {
    EXPECT_TRUE(files.count(fixed)) << fixed;
  }
  return files;
}

TEST(Binary, EmptyModule) {
  auto files = expect_success(fixture("empty"),
                              "types=0, import_funcs=0, defined_funcs=0, globals=0, exports=0, "
                              "data_segs=0 (0 bytes), custom_secs=0, func_names=0",
                              "chunks=0, live_funcs=0, dropped_funcs=0, overridden=0, sigs=0");
  // With nothing to import, the package file is a single line break rather than an empty file.
  EXPECT_EQ(files["rt/moon.pkg"], "\n");
}

TEST(Binary, V128Global) {
  auto files = expect_success(fixture("v128_global"),
                              "types=0, import_funcs=0, defined_funcs=0, globals=2, exports=1, "
                              "data_segs=0 (0 bytes), custom_secs=0, func_names=0",
                              "chunks=0, live_funcs=0, dropped_funcs=0, overridden=0, sigs=0");
  // 44 is the exact length of the expected import block, so the check covers the start of the file
  // and leaves what follows open.
  EXPECT_EQ(files["rt/moon.pkg"].substr(0, 44), "import {\n  \"moonbitlang/core/simd\" @simd,\n}\n");
}

// The result is unused: this checks that such names translate with the right counts, under a
// module name that mixes capitals, dash, dot, underscore and slash.
TEST(Binary, AwkwardImportAndExportNames) {
  expect_success(fixture("awkward_names"),
                 "types=5, import_funcs=6, defined_funcs=0, globals=0, exports=8, data_segs=0 "
                 "(0 bytes), custom_secs=0, func_names=0",
                 "chunks=0, live_funcs=0, dropped_funcs=0, overridden=0, sigs=5",
                 {"--mod-name", "Weird-Name.v2/x_y"});
}

// Overridden functions are counted apart from dropped_funcs, which holds the dead ones: 0 live, 2
// dropped and 2 overridden make up the 4 defined.
TEST(Binary, OverrideEverythingAndDrop) {
  // alpha and beta are overridden and dropped; gamma, reached only from the
  // dropped beta, and never_called are dead.
  auto files = expect_success(fixture("overrides"),
                              "types=2, import_funcs=1, defined_funcs=4, globals=0, exports=2, "
                              "data_segs=0 (0 bytes), custom_secs=0, func_names=5",
                              "chunks=0, live_funcs=0, dropped_funcs=2, overridden=2, sigs=2",
                              {"--override", "*", "--drop-overridden"});
  // Patterns and names accumulate over repeated options.
  expect_success(fixture("overrides"),
                 "types=2, import_funcs=1, defined_funcs=4, globals=0, exports=2, "
                 "data_segs=0 (0 bytes), custom_secs=0, func_names=5",
                 "chunks=0, live_funcs=0, dropped_funcs=2, overridden=2, sigs=2",
                 {"--override", "al*", "--override", "nothing,be*a", "--drop-overridden"});
}

TEST(Binary, OverrideFieldNamesStayDistinct) {
  // "a.b", "a-b" and "a_b_1" sanitise to a_b, a_b and a_b_1: the second
  // a_b becomes a_b_1, so the third takes a_b_1_1.
  auto files = expect_success(fixture("override_names"),
                              "types=6, import_funcs=1, defined_funcs=6, globals=0, exports=6, "
                              "data_segs=0 (0 bytes), custom_secs=0, func_names=0",
                              "chunks=0, live_funcs=0, dropped_funcs=0, overridden=6, sigs=6",
                              {"--override", "*", "--drop-overridden"});
  const std::string& runtime = files["rt/runtime.mbt"];
  // The leading blanks and the " : " delimit the whole field name; without them a_b would also be
  // found inside a_b_1.
  for (const char* field : {"  w_let : ", "  a_b : ", "  a_b_1 : ", "  a_b_1_1 : ",
                            "  w_fnalias : ", "  w_Caf_ : "}) {
    EXPECT_NE(runtime.find(field), std::string::npos) << field;
  }
}

TEST(Binary, LiveFunctionsAreTranslated) {
  // alpha is overridden but kept, beta calls gamma, never_called is dead.
  std::string out_dir = (scratch_dir("live") / "out").string();
  // Without --drop-overridden alpha stays live, so live_funcs is 3 with alpha, beta and gamma, and
  // the one dropped function is never_called.
  Outcome o = run_binary({fixture("overrides"), out_dir, "--override", "alpha"});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[2],
            "Generated 11 files in " + out_dir +
                " (chunks=1, live_funcs=3, dropped_funcs=1, overridden=1, sigs=2, direct_calls=1, "
                "indirect_calls=1, ssa_funcs=3, ssa_simplify=[r01=0,r02=0,r03=0,r04=0,r05=0,"
                "constprop=0,cse=0,dce=0,range=0,load-fwd=0,store-elim=0,licm=0,addr=0,bce=0,"
                "expr=0])");
  std::map<std::string, std::string> files = tree(out_dir);
  // Checked before the lookup below, as indexing the map with a missing path would add an empty
  // entry.
  EXPECT_EQ(files.size(), 11u);
  // rfind with position 0 matches just at the start, so this is a prefix test. Alpha is #1 because
  // WebAssembly numbers imported functions first and the module has one import.
  EXPECT_EQ(files["chunk_000/funcs.mbt"].rfind("// wasm func #1: alpha\n///|\npub fn f_1(", 0), 0u);
}

// Asking for help or giving no arguments is a success; a bad option, an unreadable input and an
// invalid module name all end with 1.
TEST(Binary, ExitStatuses) {
  fs::path dir = scratch_dir("status");
  EXPECT_EQ(run_binary({}).status, 0);
  EXPECT_EQ(run_binary({"-h"}).status, 0);
  EXPECT_EQ(run_binary({"--nope"}).status, 1);
  EXPECT_EQ(run_binary({(dir / "missing.wasm").string(), (dir / "o").string()}).status, 1);
  Outcome bad_arg = run_binary({fixture("empty"), (dir / "o").string(), "--mod-name", "a\xFF"});
  EXPECT_EQ(bad_arg.status, 1);
  // Fatal, since the first line is read next.
  ASSERT_FALSE(bad_arg.lines.empty());
  // A malformed byte reaches the message as U+FFFD.
  EXPECT_EQ(bad_arg.lines[0].rfind("error: invalid module name 'a\xEF\xBF\xBD'", 0), 0u);
}

// Runs the same input into two folders. The trees use relative paths and can be compared whole,
// file texts included.
TEST(Binary, SameInputSameBytes) {
  fs::path dir = scratch_dir("twice");
  std::vector<std::map<std::string, std::string>> trees;
  std::vector<std::vector<std::string>> outputs;
  for (const char* name : {"a", "b"}) {
    Outcome o = run_binary({fixture("awkward_names"), (dir / name).string(), "--override", "*"});
    EXPECT_EQ(o.status, 0);
    trees.push_back(tree(dir / name));
    outputs.push_back(o.lines);
  }
  EXPECT_EQ(trees[0], trees[1]);
  ASSERT_EQ(outputs[0].size(), 3u);
  ASSERT_EQ(outputs[1].size(), 3u);
  // Just the Decoded line is compared: the Generated line names the output folder, which differs
  // between the runs.
  EXPECT_EQ(outputs[0][1], outputs[1][1]);
}

TEST(Binary, ReadmeExample) {
  std::string input = std::string(CORVANE_SOURCE_DIR) + "/examples/hello.wasm";
  // The example is looked up in the source folder, and the test is skipped rather than failed
  // where it is absent.
  if (!fs::exists(input)) GTEST_SKIP() << "no " << input;
  // Two levels below the scratch folder do not exist yet, so the run also has to create nested
  // folders.
  std::string out_dir = (scratch_dir("readme") / "out/hello").string();
  Outcome o = run_binary({input, out_dir});
  EXPECT_EQ(o.status, 0);
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[1],
            "Decoded: types=5, import_funcs=2, defined_funcs=3, globals=2, exports=7, data_segs=1 "
            "(15 bytes), custom_secs=0, func_names=0");
  // The number of files is left open here; the two existence checks below cover the module file
  // and the first chunk.
  EXPECT_EQ(o.lines[2].rfind("Generated ", 0), 0u);
  EXPECT_TRUE(fs::exists(out_dir + "/moon.mod"));
  EXPECT_TRUE(fs::exists(out_dir + "/chunk_000/funcs.mbt"));
}

}  // namespace
}  // namespace corvane::cli
