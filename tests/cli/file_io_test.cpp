#include "cli/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/cli_test_util.h"

namespace corvane::cli {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::write_file;
namespace fs = std::filesystem;

TEST(FileIo, WriteCreatesParentsAndTruncates) {
  fs::path dir = scratch_dir("write");
  std::string path = (dir / "out/rt/moon.pkg").string();
  EXPECT_EQ(cvn_write_file(path, "first text"), kWriteOk);
  EXPECT_EQ(cvn_write_file(path, "second"), kWriteOk);
  EXPECT_EQ(read_file(path), "second");
  struct stat st;
  ASSERT_EQ(stat((dir / "out/rt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(umask(umask(0))));
  EXPECT_EQ(cvn_write_file(path, ""), kWriteOk);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  // Doubled slashes name the same folders.
  EXPECT_EQ(cvn_write_file((dir / "a//b.txt").string(), "x"), kWriteOk);
  EXPECT_EQ(read_file(dir / "a/b.txt"), "x");
}

TEST(FileIo, WriteFailures) {
  fs::path dir = scratch_dir("write_fail");
  write_file(dir / "plain", "a regular file");
  // The parent is a regular file: the folders fail silently, the open fails.
  EXPECT_EQ(cvn_write_file((dir / "plain/x.txt").string(), "x"), kWriteOpenFailed);
  EXPECT_EQ(cvn_write_file(dir.string(), "x"), kWriteOpenFailed);
  // Data that does not reach the device is a failed write.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(cvn_write_file("/dev/full", "data"), kWriteIncomplete);
  }
}

TEST(FileIo, BatchStopsAtTheFirstFailureInOrder) {
  // Large files take the parallel path, small ones and devices the direct
  // one; either way nothing after the first failure is touched. Files that
  // exist already hold exactly the new text afterwards.
  const std::string big(3u << 20, 'b');
  const std::string other(2u << 20, 'o');
  const std::string longer((4u << 20) + 1, 'z');
  struct Case {
    const char* name;
    int fail_at;  // -1: none
    bool device;  // the failing file is a link to /dev/full, else a folder
    bool stale;   // the first and last files exist first, longer than their new texts
  } cases[] = {{"none", -1, false, false}, {"folder", 3, false, false}, {"device", 2, true, false},
               {"first", 0, false, false}, {"late", 97, false, false},  {"over_late", 97, false, true}};
  for (const Case& c : cases) {
    if (c.device && !fs::exists("/dev/full")) continue;
    fs::path dir = scratch_dir(std::string("batch_") + c.name);
    std::vector<FileToWrite> files;
    // More large files than are kept open at once.
    for (int i = 0; i < 100; ++i) {
      std::string_view data = "small";
      if (i % 3 == 1) data = big;
      if (i % 3 == 2) data = other;
      files.push_back({(dir / "out" / ("f" + std::to_string(i))).string(), data});
    }
    if (c.fail_at >= 0) {
      const fs::path at = files[static_cast<size_t>(c.fail_at)].path;
      fs::create_directories(at.parent_path());
      if (c.device) {
        fs::create_symlink("/dev/full", at);
      } else {
        fs::create_directories(at);
      }
    }
    for (int32_t threads : {1, 8}) {
      for (size_t i = 0; i < files.size(); ++i) {
        if (c.fail_at >= 0 && i == static_cast<size_t>(c.fail_at)) continue;
        fs::remove(files[i].path);
        if (c.stale && (i < 3 || i >= 98)) write_file(files[i].path, longer);
      }
      std::optional<WriteFailure> failed = cvn_write_files(files, threads);
      if (c.fail_at < 0) {
        EXPECT_FALSE(failed.has_value()) << c.name;
      } else {
        ASSERT_TRUE(failed.has_value()) << c.name;
        EXPECT_EQ(failed->index, static_cast<size_t>(c.fail_at)) << c.name;
        EXPECT_EQ(failed->rc, c.device ? kWriteIncomplete : kWriteOpenFailed) << c.name;
      }
      const size_t end = c.fail_at < 0 ? files.size() : static_cast<size_t>(c.fail_at);
      for (size_t i = 0; i < files.size(); ++i) {
        if (i < end) {
          EXPECT_EQ(read_file(files[i].path), files[i].data) << c.name << " file " << i << " threads " << threads;
        } else if (i > end && c.stale && i >= 98) {
          EXPECT_EQ(read_file(files[i].path), longer) << c.name << " file " << i << " threads " << threads;
        } else if (i > end) {
          EXPECT_FALSE(fs::exists(files[i].path)) << c.name << " file " << i << " threads " << threads;
        }
      }
    }
  }
}

TEST(FileIo, Read) {
  fs::path dir = scratch_dir("read");
  std::string bytes("\0\x01\xFFwasm", 7);
  write_file(dir / "f.bin", bytes);
  std::vector<uint8_t> got = cvn_read_file((dir / "f.bin").string());
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  write_file(dir / "empty", "");
  EXPECT_TRUE(cvn_read_file((dir / "empty").string()).empty());
  EXPECT_TRUE(cvn_read_file((dir / "missing").string()).empty());
  EXPECT_TRUE(cvn_read_file(dir.string()).empty());  // a folder
  // Not a regular file: nothing can be measured.
  if (fs::exists("/dev/zero")) {
    EXPECT_TRUE(cvn_read_file("/dev/zero").empty());
  }
  // Sizes beyond the 32-bit model are refused (a sparse file, no disk use).
  {
    std::filesystem::path big = dir / "big.bin";
    { std::ofstream touch(big, std::ios::binary); }
    std::error_code ec;
    fs::resize_file(big, uintmax_t{1} << 31, ec);
    if (!ec) {
      EXPECT_TRUE(cvn_read_file(big.string()).empty());
    }
    fs::remove(big);
  }
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(cvn_read_file((dir / "fifo").string()).empty());
  // The path ends, for the file system, at its first NUL.
  std::string with_nul = (dir / "f.bin").string() + std::string("\0junk", 5);
  EXPECT_EQ(cvn_read_file(with_nul).size(), 7u);
}

TEST(FileIo, ArgumentsAsUtf8) {
  EXPECT_EQ(utf8_from_arg("plain"), "plain");
  EXPECT_EQ(utf8_from_arg("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_from_arg("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_from_arg("\xC3"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_from_arg("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");  // truncated sequence: one
  EXPECT_EQ(utf8_from_arg("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(utf8_from_arg("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace corvane::cli
