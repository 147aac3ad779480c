#include "support/parallel.h"

#include "support/leftovers.h"
#include "support/pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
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

// Kept objects are freed whatever their buffers' sizes and alignments: the
// pages handed back first never include the allocator's own words around
// a buffer (a sanitizer build would catch a write to them).
TEST(Leftovers, FreesWhatItKeptAfterHandingBackTheirPages) {
  struct Counted {
    Counted(std::shared_ptr<std::atomic<int>> f, size_t entries)
        : freed(std::move(f)), big(entries, 7u), small(100, 1) {}
    Counted(Counted&&) = default;
    ~Counted() {
      if (freed) freed->fetch_add(1);
    }
    std::shared_ptr<std::atomic<int>> freed;
    std::vector<uint32_t> big;
    std::vector<uint8_t> small;
  };
  auto buffers = [](const Counted& c) {
    return std::vector<Leftovers::Buffer>{std::as_bytes(std::span(c.big)),
                                          std::as_bytes(std::span(c.small)),
                                          std::as_bytes(std::span(c.big).subspan(c.big.size() / 3, c.big.size() / 3))};
  };
  struct Case {
    int32_t threads;
    size_t big_entries;
    int32_t started;
  };
  const Case cases[] = {{3, size_t{40} << 20, 3}, {3, 1000, 1}, {1, size_t{20} << 20, 1}, {0, 1000, 0}};
  for (const Case& c : cases) {
    auto freed = std::make_shared<std::atomic<int>>(0);
    {
      Leftovers left;
      for (int k = 0; k < 2; ++k) left.keep(Counted(freed, c.big_entries), buffers);
      left.keep(Counted(freed, 0));
      EXPECT_EQ(left.release_beside(c.threads), c.started) << c.threads;
      EXPECT_EQ(left.release_beside(c.threads), 0);
    }
    EXPECT_EQ(freed->load(), 3) << c.threads;
  }
  Leftovers none;
  EXPECT_EQ(none.release_beside(4), 0);
}

TEST(Pages, TouchWritesOneZeroIntoEachPageOfItsRoomAndNothingElse) {
  constexpr size_t kPage = 4096;
  constexpr std::byte kMark{0xab};
  // Rooms that start and end inside a page, on a page, and one smaller
  // than a page; one thread and several.
  struct Case {
    size_t offset;
    size_t size;
    int32_t threads;
  };
  const Case cases[] = {{kPage + 123, (size_t{20} << 20) + 77, 4},
                        {3 * kPage, size_t{9} << 20, 1},
                        {5 * kPage - 1, 2, 3}};
  for (const Case& c : cases) {
    std::vector<std::byte> buffer((size_t{24} << 20), kMark);
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
    touch_pages(std::span(buffer).subspan(c.offset, c.size), c.threads);
    size_t zeros = 0, wrong = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.size;
      const bool page_start = (base + i) % kPage == 0;
      const std::byte want = inside && (i == c.offset || page_start) ? std::byte{0} : kMark;
      if (buffer[i] == std::byte{0}) ++zeros;
      if (buffer[i] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << c.offset << " " << c.size;
    EXPECT_GE(zeros, c.size / kPage) << c.offset << " " << c.size;
  }
}

}  // namespace
}  // namespace corvane::support
