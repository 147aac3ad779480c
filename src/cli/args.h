// The argument scan of the command line and what it decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "plan/records.h"
#include "plan/stats.h"

namespace corvane::cli {

// Splits `text` at every "," and appends the non-empty pieces, untrimmed.
void push_csv(std::vector<std::string>& list, std::string_view text);

// The decimal value of a text made only of ASCII digits (wrapping modulo
// 2^32), else `fallback`.
int32_t parse_int_or(std::string_view text, int32_t fallback);

// Applies one --ssa-simplify spec to `rules` ("none", "all" or a comma
// list); prints its own error line and returns false on a bad spec.
bool set_ssa_simplify_checked(std::string_view spec, std::vector<std::string>& rules,
                              const LineSink& out);

// "r01=<n>,r02=<n>,...": every rule in canonical order with its count.
std::string ssa_simplify_summary(const plan::CountList& counts);

void print_usage(const LineSink& out);

// Whether `name` may stand as a MoonBit module path: parts of ASCII
// letters, digits, "_", "-" and "." separated by single "/".
bool is_valid_mod_name(std::string_view name);

// The state built while the arguments are scanned.
struct ScanState {
  std::vector<std::string> positionals;
  std::optional<std::string> mod_name;
  std::optional<int32_t> chunk_size;
  int32_t data_threshold = 65536;
  bool dce = true;
  std::vector<std::string> overrides;
  bool drop_overridden = false;
  bool fast_memory = false;
  std::vector<std::string> simplify;
  bool simplify_given = false;
  std::optional<std::string> dump_path;
  bool help = false;
  bool option_error = false;
};

// Scans the arguments (the program path excluded), printing one error line
// per faulty argument as it goes.
ScanState scan_args(const std::vector<std::string>& args, const LineSink& out);

// What a run needs once the arguments are accepted.
struct RunConfig {
  std::string input_path;
  std::string out_dir;
  std::optional<std::string> dump_path;
  plan::TranspileOptions options;
  plan::SsaOptions ssa_options;
};

// The decision after the scan: either an exit status (after the usage text
// and any error lines) or the configuration of a run.
struct Decision {
  std::optional<int> exit_status;
  RunConfig config;
};

Decision decide(ScanState state, const LineSink& out);

}  // namespace corvane::cli
