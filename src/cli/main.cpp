// The corvane executable.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/file_io.h"
#include "cli/run.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Worker heaps otherwise grow and shrink a few pages at a time, and each
  // change takes the address-space lock that every page fault of every
  // other thread waits for: thousands of them stall the thread that builds
  // a large function's pools. With 16 MiB of room kept at the top, a heap
  // rarely changes size.
  mallopt(M_TOP_PAD, 16 << 20);
#endif
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corvane::cli::utf8_from_arg(argv[i]));
  // Each line is flushed, so that the progress lines are out before an
  // invariant failure aborts the process.
  corvane::cli::LineSink out = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  int status = corvane::cli::run_main(args, out);
  std::fflush(stdout);
  return status;
}
