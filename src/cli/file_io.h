// The translator's only contact with the file system: reading the input
// whole, writing each output file whole after creating its parent
// directories, and removing what an earlier translation into the same
// folder generated. Paths and contents are UTF-8 byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {

// Write results.
inline constexpr int kWriteOk = 0;
inline constexpr int kWriteOpenFailed = -1;
// Fewer bytes written than given, or the data did not reach the file when
// it was closed.
inline constexpr int kWriteIncomplete = -2;

// The whole file, or an empty byte string when it cannot be read: not a
// regular file, a size that cannot be measured or does not fit a 32-bit
// size, or fewer bytes read than measured.
std::vector<uint8_t> cvn_read_file(std::string_view path);

// Creates the missing parent directories of `path` (mode 0755, failures
// ignored), then creates the file or replaces its contents with `data`.
int cvn_write_file(std::string_view path, std::string_view data);

// One file of a batch for cvn_write_files.
struct FileToWrite {
  std::string path;
  std::string_view data;
};
// The first file of a batch that could not be written, and why.
struct WriteFailure {
  size_t index;
  int rc;
};

// Writes the files as cvn_write_file would, one after another, stopping at
// the first failure: the files before it stay written and none after it is
// touched. Large regular files whose space could be reserved are written on
// up to `threads` threads once every file is open.
std::optional<WriteFailure> cvn_write_files(const std::vector<FileToWrite>& files, int32_t threads);

// Whether `path` is a directory itself, not a symbolic link to one.
bool cvn_is_real_dir(std::string_view path);

// Removes `path` when it is a regular file; a symbolic link or anything
// else stays. False only when a regular file could not be removed.
bool cvn_remove_file(std::string_view path);

// Removes the directory `path` when it is empty; a symbolic link or a
// folder that still holds anything stays.
void cvn_remove_empty_dir(std::string_view path);

// Arguments arrive as bytes: every malformed UTF-8 sequence becomes U+FFFD.
std::string utf8_from_arg(std::string_view arg);

}  // namespace corvane::cli
