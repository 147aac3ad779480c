// Regrouping the live functions into chunks by call locality, so that
// functions that call each other, above all inside loops, share a chunk
// and can call each other directly.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "plan/plan.h"
#include "wasm/module.h"

namespace corvane::driver {

// Weights saturate here.
inline constexpr int32_t kMaxCallWeight = 1000000000;

inline int32_t add_weight(int32_t a, int32_t w) {
  return a < kMaxCallWeight - w ? a + w : kMaxCallWeight;
}

// Adds to `weights` (callee position -> weight) one entry per `call` of a
// live, non-dropped defined function other than the caller: 1 << min(3 *
// loop depth, 12), saturating. `position_of` maps defined index to
// position, -1 for functions outside the live list.
void collect_call_weights(const wasm::InstrList& body, int loop_depth, int32_t import_func_count,
                          const std::vector<int32_t>& position_of, int32_t self,
                          std::unordered_map<int32_t, int32_t>& weights);

// Reorders plan.live_defined and rewrites the chunk of every function in it;
// the number of chunks and their sizes stay. Runs with two or more chunks;
// the bodies are read on up to `threads` threads.
void pack_chunks_by_locality(plan::ModulePlan& plan, const wasm::WasmModule& module, int32_t threads = 1);

}  // namespace corvane::driver
