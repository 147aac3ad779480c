// The command line as a function: scan, decide, read, decode, translate,
// write and summarise. Returns the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/console.h"

namespace corvane::cli {

// `args` are the process arguments without the program path, as UTF-8.
int run_main(const std::vector<std::string>& args, const LineSink& out);

// The thread count named by CORVANE_THREADS: a decimal from 1 to
// kMaxThreads; anything else (or no value) is 0, one per hardware thread.
constexpr int32_t kMaxThreads = 1024;
int32_t thread_count_from_env(const char* value);

// Translates and writes one accepted configuration (everything after the
// argument decision), on the threads CORVANE_THREADS names.
int run_config(const RunConfig& config, const LineSink& out);

}  // namespace corvane::cli
