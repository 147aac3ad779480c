// Whole pages of large buffers faulted in, or handed back, on several
// threads: one thread alone spends microseconds a page in the kernel, and
// the kernel takes different pages on different threads at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "support/parallel.h"

namespace corvane::support {

// Steps of at most 2 MiB over the pages of `bytes`, so that other threads'
// mapping changes get in between: with `whole`, only the pages wholly
// inside it; otherwise every page it reaches into, from its first byte.
inline std::vector<std::pair<uintptr_t, uintptr_t>> page_steps(std::span<const std::span<const std::byte>> bytes,
                                                               bool whole) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t kStep = uintptr_t{2} << 20;
  std::vector<std::pair<uintptr_t, uintptr_t>> steps;
  for (std::span<const std::byte> b : bytes) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(b.data());
    const uintptr_t first = whole ? (begin + page - 1) & ~(page - 1) : begin & ~(page - 1);
    const uintptr_t end = whole ? (begin + b.size()) & ~(page - 1) : begin + b.size();
    // Every step but a partial first one starts on a page.
    for (uintptr_t p = first; p < end; p += kStep) {
      const uintptr_t from = std::max(p, begin);
      steps.emplace_back(from, std::min(end, p + kStep) - from);
    }
  }
  return steps;
}

// Hands the whole pages inside `bytes` back to the system, on up to
// `threads` threads (this one included); their contents read as zero after.
inline void discard_pages(std::span<const std::span<const std::byte>> bytes, int32_t threads) {
  const auto steps = page_steps(bytes, true);
  parallel_first_failure(steps.size(), threads, [&](size_t k, int32_t) {
    madvise(reinterpret_cast<void*>(steps[k].first), steps[k].second, MADV_DONTNEED);
    return true;
  });
}

// Faults in every page of the buffers in `storage`, memory no one else
// reads or writes meanwhile, by writing a zero byte into each, on up to
// `threads` threads (this one included), about one for every 8 MiB.
inline void touch_pages(std::span<const std::span<std::byte>> storage, int32_t threads) {
  std::vector<std::span<const std::byte>> bytes(storage.begin(), storage.end());
  size_t total = 0;
  for (std::span<const std::byte> b : bytes) total += b.size();
  const auto steps = page_steps(bytes, false);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto parts = std::clamp<size_t>(total >> 23, 1, static_cast<size_t>(std::max(threads, 1)));
  parallel_first_failure(steps.size(), static_cast<int32_t>(parts), [&](size_t k, int32_t) {
    const auto [first, size] = steps[k];
    for (uintptr_t p = first; p < first + size; p = (p + page) & ~(page - 1)) {
      *reinterpret_cast<volatile std::byte*>(p) = std::byte{0};
    }
    return true;
  });
}

}  // namespace corvane::support
