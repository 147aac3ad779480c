// The records that pass between the command line and the translation
// driver, and the one error type of the translation phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plan/stats.h"

namespace corvane::plan {

// The options of one run, built by the command line and read-only after.
struct TranspileOptions {
  // Generated MoonBit module name (moon.mod and the packages' imports).
  std::string mod_name = "corvane/gen";
  // Live functions per chunk package as requested; the planner replaces
  // values below 1 by 250.
  int32_t chunk_size = 250;
  // Data-segment bytes above which the data goes to data.bin.
  int32_t data_threshold = 65536;
  // Dead-function elimination.
  bool dce = true;
  // Override names and "*" patterns.
  std::vector<std::string> overrides;
  // Overridden functions lose their generated bodies.
  bool drop_overridden = false;
  // Passed to every call of the per-function pipeline.
  bool fast_memory = false;
  // Threads for the validation and the per-function pipeline; below 1: one
  // per hardware thread. The output is the same for every count.
  int32_t threads = 0;
};

// The SSA side of the options: the requested simplify rule names, in the
// order and with the repeats the command line produced.
struct SsaOptions {
  std::vector<std::string> simplify;
  // Compose the SSA dump text; a run that writes no dump file skips it.
  bool dump = true;
};

// One output file: a path relative to the output directory, with "/"
// separators, and its whole text.
struct GeneratedFile {
  std::string path;
  std::string content;
};

struct TranspileStats {
  int32_t import_funcs = 0;
  // Emitted (live, not dropped) defined functions.
  int32_t live_funcs = 0;
  // Defined functions removed as dead.
  int32_t dropped_funcs = 0;
  // Live defined functions matched by an override.
  int32_t overridden = 0;
  int32_t chunks = 0;
  // Canonical signatures.
  int32_t sigs = 0;
  int32_t data_bytes = 0;
  int32_t direct_calls = 0;
  int32_t indirect_calls = 0;
  int32_t ssa_funcs = 0;
  // Sorted as counter maps export (stats.h).
  CountList op_counts;
  CountList simplify_counts;
  CountList rejected_counts;
};

struct TranspileResult {
  // In writing order.
  std::vector<GeneratedFile> files;
  // Present exactly when the plan puts the data segments into data.bin.
  std::optional<std::vector<uint8_t>> data_bin;
  TranspileStats stats;
  // The SSA dump of every emitted function, "" when none was emitted.
  std::string ssa_dump;
};

// The translation phase's error. Its text is the message alone.
struct TranspileError {
  std::string message;

  const std::string& text() const { return message; }
};

}  // namespace corvane::plan
