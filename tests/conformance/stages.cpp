/*
 * Builds the list of stages in the order they run, decoding first, and prints the counts and
 * failures those stages left in the shared Report.
 */
#include "conformance/stages.h"

#include <cstdio>

namespace corvane::conformance {

std::vector<std::unique_ptr<Stage>> make_stages() {
  std::vector<std::unique_ptr<Stage>> stages;
  stages.push_back(make_decode_stage());
  stages.push_back(make_robustness_stage());
  stages.push_back(make_validate_stage());
  stages.push_back(make_ssa_verify_stage());
  stages.push_back(make_simplify_stage());
  stages.push_back(make_plans_stage());
  stages.push_back(make_lower_prepare_stage());
  stages.push_back(make_threads_stage());
  // Further stages go here, in running order, e.g.
  //   stages.push_back(make_validate_stage());
  return stages;
}

void Report::print_summary() const {
  for (const auto& stage : order_) {
    auto it = counts_.find(stage);
    // A stage that was noted but counted nothing gets no heading. Keys print in sorted order, not
    // in order of first use, because they sit in a std::map.
    if (it == counts_.end()) continue;
    std::printf("[%s]\n", stage.c_str());
    for (const auto& [key, n] : it->second) {
      std::printf("  %-72s %lld\n", key.c_str(), static_cast<long long>(n));
    }
  }
  if (!failures_.empty()) {
    std::printf("%zu failure(s):\n", failures_.size());
    for (const auto& f : failures_) std::printf("  %s\n", f.c_str());
  }
}

}  // namespace corvane::conformance
