// What a translation on several threads may do beside the functions'
// pipelines, for the stages around it.
#pragma once

#include <functional>

#include "support/leftovers.h"

namespace corvane::driver {

struct RunExtras {
  // Run once on one of the workers while the functions are translated;
  // not run on one thread, nor when the run is bound to fail before the
  // functions are done.
  std::function<void()> beside;
  // Takes what the pipeline that finishes last still holds, to be freed
  // off the run's critical path.
  support::Leftovers* leftovers = nullptr;
};

}  // namespace corvane::driver
