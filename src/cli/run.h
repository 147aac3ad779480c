// The command line as a function: scan, decide, read, decode, translate,
// write and summarise. Returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/console.h"

namespace corvane::cli {

// `args` are the process arguments without the program path, as UTF-8.
int run_main(const std::vector<std::string>& args, const LineSink& out);

// Translates and writes one accepted configuration (everything after the
// argument decision).
int run_config(const RunConfig& config, const LineSink& out);

}  // namespace corvane::cli
