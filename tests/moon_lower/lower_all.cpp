// Lowers every emitted function of every given module, with the plan
// switches off and on, and prints one line per failure:
//   moon_lower_all <module.wasm>...
// Modules that the decoder, the planner or the SSA build refuse are
// skipped (counted); a lowering failure of a built function fails the run.
#include <cstdio>
#include <string>

#include "lower_fixture.h"

namespace mb = corvane::moon_backend;

int main(int argc, char** argv) {
  int failures = 0, skipped = 0, lowered = 0;
  for (int a = 1; a < argc; ++a) {
    std::string error;
    auto m = mb::testing::load_module(argv[a], &error);
    if (!m) {
      ++skipped;
      continue;
    }
    for (int pass = 0; pass < 2; ++pass) {
      mb::LowerOptions opts = mb::testing::chunk_options(*m);
      opts.addr = opts.bce = opts.licm = opts.expr = opts.store_elim = pass == 1;
      opts.fast_memory = false;
      for (size_t i = 0; i < m->module.codes.size(); ++i) {
        // Functions the translator does not emit are not lowered.
        if (m->plan.funcs[static_cast<size_t>(m->plan.import_func_count) + i].chunk < 0) continue;
        auto func = mb::testing::build_func(*m, i, &error);
        if (!func) {
          ++skipped;
          continue;
        }
        auto r = mb::lower_func_with_opts("f_" + std::to_string(i), {}, std::move(*func), opts);
        if (!r) {
          ++failures;
          std::printf("%s func %zu (plans %s): %s\n", argv[a], i, pass ? "on" : "off", r.error().message.c_str());
          continue;
        }
        ++lowered;
      }
    }
  }
  std::printf("lowered %d, skipped %d, failed %d\n", lowered, skipped, failures);
  return failures == 0 ? 0 : 1;
}
