// Stretches of consecutive value ids. Region and branch lists carry one
// entry per mutable local, and the builder hands those out as runs of
// fresh ids, so the scans of long lists look for such stretches first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ssa/ssa.h"

namespace corvane::ssa {

// The length of the longest prefix of the n ids at p, in whole blocks of 16,
// whose ids are first, first + 1, ... (mod 2^32), four ids compared at a
// time.
inline size_t run_prefix16(const ValueId* p, size_t n, uint32_t first) {
  static_assert(sizeof(ValueId) == 4);
  using U32x4 = uint32_t __attribute__((vector_size(16)));
  using U64x2 = uint64_t __attribute__((vector_size(16)));
  U32x4 e0 = {first, first + 1, first + 2, first + 3};
  U32x4 e1 = e0 + 4, e2 = e0 + 8, e3 = e0 + 12;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    U32x4 a, b, c, d;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + 4, 16);
    std::memcpy(&c, p + i + 8, 16);
    std::memcpy(&d, p + i + 12, 16);
    const auto x = reinterpret_cast<U64x2>((a ^ e0) | (b ^ e1) | (c ^ e2) | (d ^ e3));
    if ((x[0] | x[1]) != 0) break;
    e0 += 16;
    e1 += 16;
    e2 += 16;
    e3 += 16;
  }
  return i;
}

// How many of the n >= 1 ids at p, from the first on, go on by one each
// (mod 2^32); an id the next does not follow costs one compare.
inline size_t id_run_length(const ValueId* p, size_t n) {
  const uint32_t first = static_cast<uint32_t>(p[0].id);
  if (n < 2 || static_cast<uint32_t>(p[1].id) != first + 1) return 1;
  size_t i = 2 + run_prefix16(p + 2, n - 2, first + 2);
  while (i < n && static_cast<uint32_t>(p[i].id) == first + static_cast<uint32_t>(i)) ++i;
  return i;
}

}  // namespace corvane::ssa
