// The executable's operator new: large blocks on transparent huge pages.
//
// A large function's pools, the verifier's tables and the chunk texts are
// written once, soon after they are allocated, so their cost is the
// kernel's first-touch faults: one per 4 KiB page, microseconds each,
// serialised among the threads that fault at once. A block of 1 MiB or more
// is therefore placed on 2 MiB boundaries, rounded up to whole 2 MiB steps,
// and marked for huge pages, so that it faults 2 MiB at a time. Where the
// system gives no huge pages the mark does nothing. Smaller blocks are
// plain malloc; every block is released with free.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargeFrom = size_t{1} << 20;

void* allocate(size_t size) {
  if (size < kLargeFrom) return std::malloc(size == 0 ? 1 : size);
  if (size > SIZE_MAX - kHugePage) return nullptr;
  const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void* operator new(size_t size) {
  for (;;) {
    if (void* p = allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
