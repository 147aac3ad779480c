// Objects a run no longer reads but that are costly to free, kept so that
// their freeing leaves the path everything else waits on: release_beside()
// frees them on a thread of their own while the caller goes on, and the
// destructor waits for that thread (or frees them itself).
#pragma once

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::support {

class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    if (freer_.joinable()) freer_.join();
  }

  // Takes `object` over; safe from several threads at once.
  template <class T>
  void keep(T&& object) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(object));
    std::lock_guard<std::mutex> hold(lock_);
    kept_.push_back(std::move(held));
  }

  // Starts freeing what is kept on one more thread; false when nothing is
  // kept, or when no thread could be started (then it is freed here).
  bool release_beside() {
    std::vector<std::shared_ptr<void>> kept;
    {
      std::lock_guard<std::mutex> hold(lock_);
      kept.swap(kept_);
    }
    if (kept.empty() || freer_.joinable()) return false;
    try {
      freer_ = std::thread([objects = std::move(kept)]() mutable { objects.clear(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<void>> kept_;
  std::thread freer_;
};

}  // namespace corvane::support
