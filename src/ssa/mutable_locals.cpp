#include "ssa/mutable_locals.h"

#include <algorithm>
#include <bit>

namespace corvane::ssa {

void collect_modified_locals(const wasm::InstrList& body, std::vector<int32_t>& out) {
  // The nodes hold the whole tree in pre-order, so one flat pass sees every
  // nested body without recursion.
  for (const wasm::Instr& in : body.nodes) {
    if (in.tag == wasm::Instr::LocalSet || in.tag == wasm::Instr::LocalTee) {
      out.push_back(in.local_index());
    }
  }
}

std::vector<int32_t> ssa_mutable_locals(const wasm::InstrList& body) {
  std::vector<int32_t> locals;
  collect_modified_locals(body, locals);
  if (locals.empty()) return locals;
  const auto [lo, hi] = std::minmax_element(locals.begin(), locals.end());
  const int64_t low = *lo;
  const auto span = static_cast<uint64_t>(int64_t{*hi} - low) + 1;
  // A giant function writes thousands of locals many times each: marking
  // them in a bit per index between the lowest and the highest is linear,
  // where sorting the writes is not. Indices spread far apart (only an
  // invalid body has them) are sorted, so the bits stay few.
  if (span > 64 * locals.size() + 4096) {
    std::sort(locals.begin(), locals.end());
    locals.erase(std::unique(locals.begin(), locals.end()), locals.end());
    return locals;
  }
  std::vector<uint64_t> bits((span + 63) / 64);
  for (int32_t l : locals) {
    const auto k = static_cast<uint64_t>(l - low);
    bits[k / 64] |= uint64_t{1} << (k % 64);
  }
  locals.clear();
  for (size_t w = 0; w < bits.size(); ++w) {
    for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
      locals.push_back(static_cast<int32_t>(low + static_cast<int64_t>(w * 64) + std::countr_zero(word)));
    }
  }
  return locals;
}

}  // namespace corvane::ssa
