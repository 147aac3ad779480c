// The corvane executable.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_io.h"
#include "cli/run.h"

int main(int argc, char** argv) {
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
