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

TEST(Pages, TouchWritesOneZeroIntoEachPageOfItsRoomsAndNothingElse) {
  constexpr size_t kPage = 4096;
  constexpr std::byte kMark{0xab};
  struct Room {
    size_t offset;
    size_t size;
  };
  // Rooms that start and end inside a page or on one, one smaller than a
  // page, two in one call; one thread and several.
  struct Case {
    std::vector<Room> rooms;
    int32_t threads;
  };
  const Case cases[] = {{{{kPage + 123, (size_t{20} << 20) + 77}}, 4},
                        {{{3 * kPage, size_t{9} << 20}}, 1},
                        {{{5 * kPage - 1, 2}}, 3},
                        {{{100, 3 * kPage}, {(size_t{5} << 20) + 9, (size_t{18} << 20) + 1}}, 8}};
  for (const Case& c : cases) {
    std::vector<std::byte> buffer((size_t{24} << 20), kMark);
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
    std::vector<std::span<std::byte>> rooms;
    for (const Room& r : c.rooms) rooms.push_back(std::span(buffer).subspan(r.offset, r.size));
    touch_pages(rooms, c.threads);
    size_t zeros = 0, wrong = 0, pages = 0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      bool touched = false;
      for (const Room& r : c.rooms) {
        if (i >= r.offset && i < r.offset + r.size && (i == r.offset || (base + i) % kPage == 0)) touched = true;
      }
      if (buffer[i] == std::byte{0}) ++zeros;
      if (buffer[i] != (touched ? std::byte{0} : kMark)) ++wrong;
    }
    for (const Room& r : c.rooms) pages += r.size / kPage;
    EXPECT_EQ(wrong, 0u) << c.rooms.front().offset;
    EXPECT_GE(zeros, pages) << c.rooms.front().offset;
  }
}

}  // namespace
}  // namespace corvane::support
