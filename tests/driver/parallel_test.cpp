#include "support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::support {
namespace {

// Hand-out orders: increasing, and one that starts from the top (as the
// largest-first schedule may).
std::vector<std::vector<size_t>> orders(size_t count) {
  std::vector<size_t> reversed(count);
  for (size_t i = 0; i < count; ++i) reversed[i] = count - 1 - i;
  return {{}, reversed};
}

// The lowest failing index wins even when a higher one fails first: index
// 3 fails only after index 10 has failed, and every index below 3 runs.
TEST(Parallel, TheLowestFailureWinsWhateverFailsFirst) {
  for (const std::vector<size_t>& order : orders(40)) {
    for (int32_t threads : {1, 4, 16}) {
      std::atomic<bool> ten_failed{threads == 1};
      std::vector<std::atomic<int>> runs(40);
      const size_t failed = parallel_first_failure(runs.size(), threads, order, [&](size_t i, int32_t worker) {
        EXPECT_LT(worker, threads);
        runs[i].fetch_add(1);
        if (i == 10) {
          ten_failed = true;
          return false;
        }
        if (i == 3) {
          while (!ten_failed) std::this_thread::yield();
          return false;
        }
        return true;
      });
      EXPECT_EQ(failed, 3u) << threads;
      for (size_t i = 0; i <= 3; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      for (size_t i = 4; i < runs.size(); ++i) EXPECT_LE(runs[i].load(), 1) << i;
    }
  }
}

TEST(Parallel, EveryIndexOnceWithoutFailure) {
  for (const std::vector<size_t>& order : orders(1000)) {
    std::vector<std::atomic<int>> runs(1000);
    EXPECT_EQ(parallel_first_failure(runs.size(), 7, order, [&](size_t i, int32_t) {
                runs[i].fetch_add(1);
                return true;
              }),
              runs.size());
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
  }
  EXPECT_EQ(parallel_first_failure(0, 7, [](size_t, int32_t) { return false; }), 0u);
}

}  // namespace
}  // namespace corvane::support
