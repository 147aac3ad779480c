// Indexed work spread over threads, with the outcome of a sequential loop:
// the lowest failing index wins, whatever the thread count or timing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::support {

// One worker per hardware thread (at least one).
inline int32_t hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(std::min<unsigned>(n, 1024));
}

// A requested thread count; below 1 means one per hardware thread.
inline int32_t thread_count(int32_t requested) {
  return requested >= 1 ? requested : hardware_threads();
}

// Lowers `value` to `candidate` when that is smaller, whatever other
// threads store meanwhile.
inline void atomic_lower_to(std::atomic<size_t>& value, size_t candidate) {
  size_t seen = value.load(std::memory_order_relaxed);
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

// Starts `extra` more threads into `pool`, thread w running work(w) for w =
// 1..extra; the caller joins them. A system out of threads gives fewer, and
// the work runs on the workers it gave.
template <class Work>
void start_workers(std::vector<std::thread>& pool, size_t extra, const Work& work) {
  pool.reserve(pool.size() + extra);
  for (size_t w = 1; w <= extra; ++w) {
    try {
      pool.emplace_back(work, static_cast<int32_t>(w));
    } catch (const std::system_error&) {
      break;
    }
  }
}

// Calls task(i, worker) for every i in [0, count) on up to `threads` workers
// (the calling thread is worker 0; workers are numbered below `threads`).
// Indices are handed out in the order of `order` (a permutation of
// [0, count); empty means increasing order). A task returns false when
// index i failed: no index above the lowest failure is handed out any more,
// and every index below it still runs, so the lowest failing index is the
// one a sequential loop would stop at. Returns it, or `count` when none
// failed. One worker runs the indices in increasing order.
template <class Task>
size_t parallel_first_failure(size_t count, int32_t threads, std::span<const size_t> order, Task&& task) {
  const size_t workers = std::min<size_t>(count, threads < 1 ? 1 : static_cast<size_t>(threads));
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (!task(i, int32_t{0})) return i;
    }
    return count;
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failure{count};
  auto work = [&](int32_t worker) {
    for (;;) {
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return;
      const size_t i = order.empty() ? k : order[k];
      // In increasing order nothing past a failure is left to run.
      if (i >= first_failure.load(std::memory_order_relaxed)) {
        if (order.empty()) return;
        continue;
      }
      if (!task(i, worker)) atomic_lower_to(first_failure, i);
    }
  };
  std::vector<std::thread> pool;
  start_workers(pool, workers - 1, work);
  work(0);
  for (std::thread& t : pool) t.join();
  return first_failure.load();
}

template <class Task>
size_t parallel_first_failure(size_t count, int32_t threads, Task&& task) {
  return parallel_first_failure(count, threads, std::span<const size_t>(), std::forward<Task>(task));
}

}  // namespace corvane::support
