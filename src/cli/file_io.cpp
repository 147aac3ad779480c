#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "support/parallel.h"

namespace corvane::cli {

namespace {

// A NUL-terminated copy: the path ends, for the file system, at its first
// NUL byte.
std::string c_path(std::string_view path) {
  std::string s(path);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace

std::vector<uint8_t> cvn_read_file(std::string_view path) {
  std::string p = c_path(path);
  // Checked before opening too: opening a FIFO would wait for a writer.
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::vector<uint8_t> bytes;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return {};
  }
  if (std::fseek(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return {};
  }
  long size = std::ftell(f);
  if (size < 0 || size > std::numeric_limits<int32_t>::max() ||
      std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return {};
  }
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    bytes.clear();
  }
  std::fclose(f);
  return bytes;
}

namespace {

// Creates every missing parent directory of `p` (failures ignored).
void make_parents(std::string& p) {
  // Every prefix that ends just before a "/", from the second byte on, so
  // that the root of an absolute path is never a prefix.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    p[i] = '\0';
    mkdir(p.c_str(), 0755);
    p[i] = '/';
  }
}

// Creates the file or opens it as it is; write_and_close cuts a regular
// file to what it wrote, which leaves it as fopen's "wb" would. An existing
// file is overwritten in place: truncating it first would free its blocks
// only to allocate them again, and make the file system flush it on close.
int open_for_writing(const std::string& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }

// Writes all of `data` to `fd` from its start, cuts a regular file behind
// what was written, and closes it.
int write_and_close(int fd, std::string_view data) {
  int rc = kWriteOk;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = kWriteIncomplete;
      break;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, static_cast<off_t>(done)) != 0) {
    rc = kWriteIncomplete;
  }
  if (::close(fd) != 0) rc = kWriteIncomplete;
  return rc;
}

// Below this size a file is written at once: a thread would cost more.
constexpr size_t kParallelWriteMin = size_t{1} << 20;
constexpr size_t kMaxPendingWrites = 64;

}  // namespace

std::optional<WriteFailure> cvn_write_files(const std::vector<FileToWrite>& files, int32_t threads) {
  // Files are opened in order, and each is either written at once or, when
  // it is a large regular file whose whole size could be reserved (so that
  // no later write can run out of space), left for the parallel step. A
  // file that cannot be opened or written at once ends the batch before any
  // later file is opened, as a sequential loop would.
  struct Pending {
    size_t index;
    int fd;
  };
  std::vector<Pending> pending;
  // Writes what is pending; the first failure among it, in order.
  auto flush = [&]() -> std::optional<WriteFailure> {
    std::vector<int> rcs(pending.size(), kWriteOk);
    support::parallel_first_failure(pending.size(), threads, [&](size_t k, int32_t) {
      rcs[k] = write_and_close(pending[k].fd, files[pending[k].index].data);
      return true;
    });
    std::optional<WriteFailure> first;
    for (size_t k = 0; k < pending.size() && !first; ++k) {
      if (rcs[k] != kWriteOk) first = WriteFailure{pending[k].index, rcs[k]};
    }
    pending.clear();
    return first;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    // A bounded number of files stays open at a time.
    if (pending.size() == kMaxPendingWrites) {
      if (auto first = flush()) return first;
    }
    std::string p = c_path(files[i].path);
    make_parents(p);
    const int fd = open_for_writing(p);
    std::optional<WriteFailure> failure;
    if (fd < 0) {
      failure = WriteFailure{i, kWriteOpenFailed};
    } else {
      const std::string_view data = files[i].data;
      struct stat st;
      if (threads > 1 && data.size() >= kParallelWriteMin && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
          fallocate(fd, 0, 0, static_cast<off_t>(data.size())) == 0) {
        pending.push_back({i, fd});
        continue;
      }
      if (int rc = write_and_close(fd, data); rc != kWriteOk) failure = WriteFailure{i, rc};
    }
    if (failure) {
      // Pending files all come before it.
      if (auto first = flush()) return first;
      return failure;
    }
  }
  return flush();
}

int cvn_write_file(std::string_view path, std::string_view data) {
  std::string p = c_path(path);
  make_parents(p);
  const int fd = open_for_writing(p);
  if (fd < 0) return kWriteOpenFailed;
  return write_and_close(fd, data);
}

bool cvn_is_real_dir(std::string_view path) {
  std::string p = c_path(path);
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool cvn_remove_file(std::string_view path) {
  std::string p = c_path(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return unlink(p.c_str()) == 0;
}

void cvn_remove_empty_dir(std::string_view path) {
  if (cvn_is_real_dir(path)) rmdir(c_path(path).c_str());
}

std::string utf8_from_arg(std::string_view arg) {
  std::string out;
  out.reserve(arg.size());
  size_t i = 0;
  while (i < arg.size()) {
    unsigned char c = static_cast<unsigned char>(arg[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Well-formed sequences only (no overlongs, surrogates or values above
    // U+10FFFF); each maximal ill-formed prefix is one replacement.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    size_t good = 1;
    if (len > 0) {
      for (size_t k = 1; k < len && i + k < arg.size(); ++k) {
        unsigned char cc = static_cast<unsigned char>(arg[i + k]);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) break;
        ++good;
      }
    }
    if (len > 0 && good == len) {
      out.append(arg.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += good;
    }
  }
  return out;
}

}  // namespace corvane::cli
