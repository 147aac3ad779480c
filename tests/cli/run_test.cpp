/*
 * Drives run_main in-process on small wasm inputs and checks its exit code, the lines it reports
 * and the files it leaves on disk; a table test of the thread-count parser comes first. A run
 * reports in a fixed order: a Read line, a Decoded line, a data.bin line if that file was written,
 * then a Generated summary or an error. The number of captured lines therefore tells how far a run
 * got, which is why it is asserted before any line is indexed. The write tests pin the order in
 * which files reach the disk, and the closing tests run over a filled output folder to pin what
 * may be deleted from it.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

#include "cli/cli_test_util.h"

namespace corvane::cli {
namespace {

using testing::Captured;
using testing::fixture;
using testing::read_file;
using testing::scratch_dir;
using testing::write_file;
namespace fs = std::filesystem;

// Tail of the summary line when no rule has fired. It is appended straight after "ssa_funcs=0, ",
// so its last character closes the parenthesis opened before "chunks=". A rule added, renamed or
// reordered in the summary has to change here too.
const char* kNoRules =
    "ssa_simplify=[r01=0,r02=0,r03=0,r04=0,r05=0,constprop=0,cse=0,dce=0,range=0,load-fwd=0,"
    "store-elim=0,licm=0,addr=0,bce=0,expr=0])";

// A decimal from 1 to 1024 names the count; anything else means one thread
// per hardware thread (0).
TEST(Run, ThreadCountFromTheEnvironment) {
  struct Case {
    const char* value;
    int32_t threads;
  };
  // The rows sit on the edges of the rule: 1024 is the last accepted count and 1025 already falls
  // back to 0, leading zeros are fine ("007" is 7), while a sign, a leading blank or trailing text
  // voids the whole value. 99999999999 does not fit in 32 bits and must not wrap into a count. The
  // null row is an unset variable.
  const Case cases[] = {{"1", 1},  {"16", 16}, {"007", 7}, {"1024", 1024}, {"1025", 0},
                        {"0", 0},  {"", 0},    {"-2", 0},  {"+2", 0},      {" 2", 0},
                        {"2x", 0}, {"four", 0}, {"99999999999", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(thread_count_from_env(c.value), c.threads) << (c.value ? c.value : "(unset)");
  }
}

TEST(Run, ReadFailuresAreFailures) {
  // An empty file and a directory are treated like a missing file: the run ends before any Read
  // line, so the error is the only output. The output folder is looked at once, after all three
  // runs, because none of them may create it.
  fs::path dir = scratch_dir("read_fail");
  write_file(dir / "empty.wasm", "");
  for (std::string input : {(dir / "missing.wasm").string(), (dir / "empty.wasm").string(),
                            dir.string()}) {
    Captured out;
    EXPECT_EQ(run_main({input, (dir / "out").string()}, out.sink()), 1) << input;
    EXPECT_EQ(out.lines, (std::vector<std::string>{"error: failed to read " + input}));
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Run, DecodeFailure) {
  fs::path dir = scratch_dir("decode_fail");
  // The text is 8 bytes, as long as a wasm header, but does not start with the magic bytes.
  // Reading therefore succeeds and is reported, and the failure comes from the decoder.
  write_file(dir / "bad.wasm", "not wasm");
  Captured out;
  EXPECT_EQ(run_main({(dir / "bad.wasm").string(), (dir / "out").string()}, out.sink()), 1);
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0], "Read " + (dir / "bad.wasm").string() + " (8 bytes)");
  // rfind with position 0 can match only at the start, so this is a prefix test. It leaves the
  // decoder's wording after "error: " open.
  EXPECT_EQ(out.lines[1].rfind("error: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Run, TranslationFailureWritesNothing) {
  // The module decodes, since an i64 left where the type promises an i32 is a type error rather
  // than a format error; it fails only when SSA is built, after the Read and Decoded lines. The
  // literal needs its explicit length because it contains zero bytes: 8 for the header, 7 for the
  // type section, 4 for the function section and 8 for the code section make 27.
  fs::path dir = scratch_dir("translate_fail");
  std::string out_dir = (dir / "out").string();
  // One function of type [] -> [i32] whose body is i64.const 1.
  write_file(dir / "bad.wasm",
             std::string("\0asm\1\0\0\0"
                         "\x01\x05\x01\x60\x00\x01\x7f"
                         "\x03\x02\x01\x00"
                         "\x0a\x06\x01\x04\x00\x42\x01\x0b",
                         27));
  Captured out;
  EXPECT_EQ(run_main({(dir / "bad.wasm").string(), out_dir, "--dump-ssa", (dir / "d.txt").string()},
                     out.sink()),
            1);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2].rfind("error: invalid wasm: SSA build failed: ", 0), 0u) << out.lines[2];
  // Both outputs must be absent: a function that fails to build may leave neither a partial
  // package nor a dump behind.
  EXPECT_FALSE(fs::exists(out_dir));
  EXPECT_FALSE(fs::exists(dir / "d.txt"));
}

TEST(Run, LiveFunctionsWriteTheDumpFirst) {
  fs::path dir = scratch_dir("live_dump");
  std::string out_dir = (dir / "out").string();
  Captured out;
  EXPECT_EQ(run_main({fixture("live_funcs"), out_dir, "--dump-ssa", (dir / "d.txt").string()},
                     out.sink()),
            0);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2].rfind("Generated 11 files in " + out_dir + " (chunks=1, live_funcs=1, ", 0), 0u)
      << out.lines[2];
  // The whole dump is compared, including the blank line that closes a function's entry. The
  // summary above is matched only up to live_funcs, so later statistics can change without
  // touching this test.
  EXPECT_EQ(read_file(dir / "d.txt"),
            "// func #0 f_0\nfunc params=[] results=[i32] locals=[]\n  v0 = const 1 : i32\n  yield v0\n\n");
  EXPECT_EQ(read_file(fs::path(out_dir) / "chunk_000/funcs.mbt").rfind("///|\npub fn f_0(rt : @rt.Runtime) -> Int {\n", 0),
            0u);
}

// The input is a bare 8-byte header, so what lands in the output folder is the fixed part of a
// package: module file, runtime and metadata.
TEST(Run, EmptyModule) {
  fs::path dir = scratch_dir("empty");
  std::string out_dir = (dir / "out").string();
  std::string input = fixture("empty");
  Captured out;
  EXPECT_EQ(run_main({input, out_dir, "--dump-ssa", (dir / "dump.txt").string()}, out.sink()), 0);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0], "Read " + input + " (8 bytes)");
  EXPECT_EQ(out.lines[1],
            "Decoded: types=0, import_funcs=0, defined_funcs=0, globals=0, exports=0, data_segs=0 "
            "(0 bytes), custom_secs=0, func_names=0");
  // The expected count is taken from the disk, so adding a runtime file does not break the test.
  // Folders add 0 to the sum, and the dump path lies outside out_dir, so it could not distort the
  // count.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out_dir)) files += e.is_regular_file();
  EXPECT_EQ(out.lines[2], "Generated " + std::to_string(files) + " files in " + out_dir +
                              " (chunks=0, live_funcs=0, dropped_funcs=0, overridden=0, sigs=0, "
                              "direct_calls=0, indirect_calls=0, ssa_funcs=0, " + kNoRules);
  // With no third positional argument the module is named corvane/gen; TrailingSlashKeptInMessages
  // passes one and gets that name instead.
  EXPECT_EQ(read_file(out_dir + "/moon.mod"),
            "name = \"corvane/gen\"\nversion = \"0.1.0\"\npreferred_target = \"native\"\n");
  EXPECT_EQ(read_file(out_dir + "/rt/moon.pkg"), "\n");
  EXPECT_TRUE(fs::exists(out_dir + "/rt/memory.mbt"));
  EXPECT_TRUE(fs::exists(out_dir + "/rt/ops.mbt"));
  // Nothing was emitted, so there is no dump to write.
  EXPECT_FALSE(fs::exists(dir / "dump.txt"));
}

TEST(Run, TrailingSlashKeptInMessages) {
  fs::path dir = scratch_dir("slash");
  std::string out_dir = (dir / "out").string() + "/";
  Captured out;
  // The folder is echoed exactly as given, slash included, while the files still land in dir/out.
  EXPECT_EQ(run_main({fixture("empty"), out_dir, "my/mod"}, out.sink()), 0);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2].rfind("Generated ", 0), 0u);
  EXPECT_NE(out.lines[2].find(" files in " + out_dir + " (chunks=0"), std::string::npos);
  // 16 is the length of the expected first line, newline included: 7 characters up to the opening
  // quote, 8 for the quoted name and 1 for the newline.
  EXPECT_EQ(read_file(dir / "out/moon.mod").substr(0, 16), "name = \"my/mod\"\n");
}

TEST(Run, WriteFailureIsAFailure) {
  fs::path dir = scratch_dir("write_fail");
  // A regular file at the output path keeps the folder from being created, so the first file of
  // the package, moon.mod, is the one named in the error.
  write_file(dir / "blocker", "a file where the output folder should be");
  std::string out_dir = (dir / "blocker").string();
  Captured out;
  EXPECT_EQ(run_main({fixture("empty"), out_dir}, out.sink()), 1);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "error: failed to write " + out_dir + "/moon.mod (rc=-1)");
}

TEST(Run, DataBlob) {
  fs::path dir = scratch_dir("data");
  std::string out_dir = (dir / "out").string();
  std::string input = fixture("data");
  Captured out;
  // The fixture's two segments hold 13 bytes in total. The blob is used only when the total
  // exceeds the threshold: 13 > 12 writes data.bin here, while 13 > 13 is false in the second run
  // below.
  EXPECT_EQ(run_main({input, out_dir, "--data-threshold", "12"}, out.sink()), 0);
  // Writing the blob adds a line of its own, which moves the summary from index 2 to index 3.
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[1],
            "Decoded: types=0, import_funcs=0, defined_funcs=0, globals=0, exports=0, data_segs=2 "
            "(13 bytes), custom_secs=0, func_names=0");
  EXPECT_EQ(out.lines[2], "Wrote data.bin (13 bytes)");
  EXPECT_EQ(read_file(out_dir + "/data.bin"), "0123456789abc");
  // data.bin is not counted among the generated files.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out_dir)) files += e.is_regular_file();
  EXPECT_EQ(out.lines[3].rfind("Generated " + std::to_string(files - 1) + " files in ", 0), 0u);

  // At the threshold the data stays inline.
  fs::path inline_dir = scratch_dir("data_inline") / "out";
  Captured out2;
  EXPECT_EQ(run_main({input, inline_dir.string(), "--data-threshold", "13"}, out2.sink()), 0);
  EXPECT_EQ(out2.lines.size(), 3u);
  EXPECT_FALSE(fs::exists(inline_dir / "data.bin"));
}

TEST(Run, BlobWriteFailureIsAFailure) {
  fs::path dir = scratch_dir("data_fail");
  // A folder named data.bin makes opening the file fail while everything else stays writable.
  // Threshold 0 sends the 13 bytes to the blob, and moon.mod being there afterwards shows that the
  // blob is written after it.
  fs::create_directories(dir / "out/data.bin");
  std::string out_dir = (dir / "out").string();
  Captured out;
  EXPECT_EQ(run_main({fixture("data"), out_dir, "--data-threshold", "0"}, out.sink()), 1);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "error: failed to write " + out_dir + "/data.bin (rc=-1)");
  EXPECT_TRUE(fs::exists(out_dir + "/moon.mod"));
}

TEST(Run, WriteStopsAtTheFailingFile) {
  fs::path dir = scratch_dir("write_mid");
  // This creates out and out/rt as well, but no files, so moon.mod and rt/memory.mbt found later
  // must come from this run. Together the checks fix the order: those two before rt/ops.mbt,
  // data.bin and cvn_meta.json after it.
  fs::create_directories(dir / "out/rt/ops.mbt");
  std::string out_dir = (dir / "out").string();
  Captured out;
  EXPECT_EQ(run_main({fixture("data"), out_dir, "--data-threshold", "0"}, out.sink()), 1);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "error: failed to write " + out_dir + "/rt/ops.mbt (rc=-1)");
  // The files before it stay; nothing after it is written.
  EXPECT_TRUE(fs::exists(out_dir + "/moon.mod"));
  EXPECT_TRUE(fs::exists(out_dir + "/rt/memory.mbt"));
  EXPECT_FALSE(fs::exists(out_dir + "/data.bin"));
  EXPECT_FALSE(fs::exists(out_dir + "/cvn_meta.json"));
}

// The generated files an earlier run leaves behind, and files of the user's
// beside them.
struct EarlierFiles {
  std::vector<std::string> generated;
  std::vector<std::string> own;
};

// Checks paths relative to out_dir, files or folders alike. It uses EXPECT, so one wrong entry
// does not hide the others in the list.
void expect_present(const fs::path& out_dir, const std::vector<std::string>& rels, bool present,
                    const std::string& why) {
  for (const std::string& rel : rels) EXPECT_EQ(fs::exists(out_dir / rel), present) << rel << " " << why;
}

TEST(Run, RerunRemovesWhatTheEarlierRunGenerated) {
  fs::path dir = scratch_dir("rerun");
  fs::path out_dir = dir / "out";
  Captured first;
  ASSERT_EQ(run_main({fixture("rerun"), out_dir.string(), "--chunk-size", "1", "--data-threshold", "0"},
                     first.sink()),
            0);
  // These guard the test itself: had the first run not produced a third chunk and a blob, their
  // absence after the second run would prove nothing.
  ASSERT_TRUE(fs::exists(out_dir / "chunk_002/funcs.mbt"));
  ASSERT_TRUE(fs::exists(out_dir / "data.bin"));
  // The user's host package, and a note of theirs inside a chunk folder.
  fs::create_directories(out_dir / "main");
  write_file(out_dir / "main/moon.pkg", "import {\n  \"corvane/gen/boot\" @boot,\n}\n");
  write_file(out_dir / "main/main.mbt", "///|\nfn main {\n  ignore(@boot.Module::new())\n}\n");
  // This note must keep the chunk_002 folder alive although both generated files in it go.
  write_file(out_dir / "chunk_002/notes.txt", "mine");

  Captured second;
  ASSERT_EQ(run_main({fixture("live_funcs"), out_dir.string()}, second.sink()), 0);
  // Three lines as in any run without a blob: the removal is not reported.
  EXPECT_EQ(second.lines.size(), 3u);
  // chunk_001 is listed as a folder because it must vanish once emptied; for chunk_002 only the
  // generated files are listed, since the user's note still lives there.
  expect_present(out_dir, {"chunk_001", "chunk_002/moon.pkg", "chunk_002/funcs.mbt", "data.bin"}, false,
                 "was generated only by the earlier run");
  expect_present(out_dir, {"chunk_000/funcs.mbt", "cvn_meta.json"}, true, "is written again");
  EXPECT_EQ(read_file(out_dir / "main/moon.pkg"), "import {\n  \"corvane/gen/boot\" @boot,\n}\n");
  EXPECT_EQ(read_file(out_dir / "main/main.mbt"), "///|\nfn main {\n  ignore(@boot.Module::new())\n}\n");
  EXPECT_EQ(read_file(out_dir / "chunk_002/notes.txt"), "mine");
}

// Only a metadata file of this translator's shape, naming chunk packages by
// their own names, removes anything; a linked chunk folder is not followed.
TEST(Run, ForeignMetadataRemovesNothing) {
  // The single chunk of live_funcs is chunk_000, so the new run does not write to chunk_005 itself
  // and its fate depends on the metadata alone.
  const std::string assign = "[\"fn_sig_0\", 0, \"chunk_005\", \"f_0\", 0, false]";
  auto meta = [](const std::string& schema, const std::string& assigns, const std::string& writes) {
    return "{\n  \"schema\": " + schema + ",\n  \"chunkAssigns\": [" + assigns + "],\n  \"dataWrites\": [" +
           writes + "]\n}\n";
  };
  // The second row also names the linked chunk_006, whose files must survive while chunk_005 goes.
  // The rejected rows cover another schema, text cut off inside the name "chunk_005" (character
  // 60), trailing text, path steps, wrong digit counts, a short entry, a repeated or absent key
  // and an array around the object. The escaped name spells chunk_005 once unescaped, yet is
  // refused. The run of 100000 brackets must not exhaust the stack of a recursive parser.
  struct Case {
    std::string text;
    bool removes;
  } cases[] = {
      {meta("2", assign, "[0, 0, 1]"), true},
      {meta("2", assign + ", [\"fn_sig_0\", 1, \"chunk_006\", \"f_1\", 1, false]", "[0, 0, 1]"), true},
      {meta("1", assign, "[0, 0, 1]"), false},
      {meta("2", assign, "[0, 0, 1]").substr(0, 60), false},
      {meta("2", assign, "[0, 0, 1]") + "x", false},
      {meta("2", "[\"fn_sig_0\", 0, \"../chunk_005\", \"f_0\", 0, false]", "[0, 0, 1]"), false},
      {meta("2", "[\"fn_sig_0\", 0, \"chunk_005/..\", \"f_0\", 0, false]", "[0, 0, 1]"), false},
      {meta("2", "[\"fn_sig_0\", 0, \"chunk_5\", \"f_0\", 0, false]", "[0, 0, 1]"), false},
      {meta("2", "[\"fn_sig_0\", 0, \"chunk_0005\", \"f_0\", 0, false]", "[0, 0, 1]"), false},
      {meta("2", "[\"fn_sig_0\", 0, \"chunk\\u005f005\", \"f_0\", 0, false]", "[0, 0, 1]"), false},
      {meta("2", "[\"fn_sig_0\", 0]", "[0, 0, 1]"), false},
      {"{\"schema\": 2, \"schema\": 2, \"chunkAssigns\": [" + assign + "], \"dataWrites\": []}", false},
      {"{\"schema\": 2, \"chunkAssigns\": [" + assign + "]}", false},
      {"[" + meta("2", assign, "[0, 0, 1]") + "]", false},
      {std::string(100000, '['), false},
      {"", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The same name serves every case, so scratch_dir has to hand back an empty folder:
    // create_directory_symlink throws if chunk_006 already exists.
    fs::path dir = scratch_dir("foreign_meta");
    fs::path out_dir = dir / "out";
    fs::create_directories(out_dir / "chunk_005");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", out_dir / "chunk_006");
    std::vector<std::string> generated = {"chunk_005/moon.pkg", "chunk_005/funcs.mbt", "data.bin"};
    std::vector<std::string> linked = {"chunk_006/moon.pkg", "chunk_006/funcs.mbt"};
    for (const std::string& rel : generated) write_file(out_dir / rel, "old");
    // Written through the link, these files really lie in dir/elsewhere, outside the output
    // folder.
    for (const std::string& rel : linked) write_file(out_dir / rel, "not in the folder");
    write_file(out_dir / "cvn_meta.json", cases[i].text);
    Captured out;
    // Metadata that is not recognised is no error; the run still succeeds and merely keeps the old
    // files.
    ASSERT_EQ(run_main({fixture("live_funcs"), out_dir.string()}, out.sink()), 0) << i;
    expect_present(out_dir, generated, !cases[i].removes, "case " + std::to_string(i));
    expect_present(out_dir, linked, true, "case " + std::to_string(i));
    EXPECT_EQ(fs::exists(out_dir / "chunk_005"), !cases[i].removes) << i;
  }
}

}  // namespace
}  // namespace corvane::cli
