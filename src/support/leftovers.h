// Objects a run no longer reads but that are costly to free, kept so that
// their freeing leaves the path everything else waits on: release_beside()
// frees them on threads of their own while the caller goes on, and the
// destructor waits for those threads (or frees them itself).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/pages.h"

namespace corvane::support {

class Leftovers {
 public:
  // Memory inside a kept object that nothing reads again.
  using Buffer = std::span<const std::byte>;

  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    if (freer_.joinable()) freer_.join();
  }

  // Takes `object` over; safe from several threads at once.
  template <class T>
  void keep(T&& object) {
    keep(std::forward<T>(object), [](const std::decay_t<T>&) { return std::vector<Buffer>{}; });
  }
  // The same, with `buffers(object)` naming its large buffers: their pages
  // are handed back to the system on several threads before the object is
  // freed, as one thread alone spends about a microsecond a page in the
  // kernel.
  template <class T, class Buffers>
  void keep(T&& object, Buffers&& buffers) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(object));
    std::vector<Buffer> bulk = buffers(*held);
    std::lock_guard<std::mutex> hold(lock_);
    kept_.push_back(std::move(held));
    bulk_.insert(bulk_.end(), bulk.begin(), bulk.end());
  }

  // Starts freeing what is kept on up to `threads` more threads; the count
  // it started (0 when nothing is kept, or when no thread could be started:
  // then it is freed here).
  int32_t release_beside(int32_t threads) {
    std::vector<std::shared_ptr<void>> kept;
    std::vector<Buffer> bulk;
    {
      std::lock_guard<std::mutex> hold(lock_);
      kept.swap(kept_);
      bulk.swap(bulk_);
    }
    if (kept.empty() || freer_.joinable() || threads < 1) return 0;
    size_t bytes = 0;
    for (Buffer b : bulk) bytes += b.size();
    // A part of at least 16 MiB each.
    const size_t parts = std::clamp<size_t>(bytes >> 24, 1, static_cast<size_t>(threads));
    const int32_t started = bulk.empty() ? 1 : static_cast<int32_t>(parts);
    try {
      freer_ = std::thread([objects = std::move(kept), bulk = std::move(bulk), parts]() mutable {
        discard_pages(bulk, static_cast<int32_t>(parts));
        objects.clear();
      });
    } catch (const std::system_error&) {
      return 0;
    }
    return started;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<Buffer> bulk_;
  std::thread freer_;
};

}  // namespace corvane::support
