// Which locals of a function body are written (local.set or local.tee
// anywhere, dead code included): those are threaded as explicit state
// through the structured SSA form.
#pragma once

#include <cstdint>
#include <vector>

#include "wasm/instr.h"

namespace corvane::ssa {

// Appends the index of every local.set and local.tee in the list's whole
// tree, in pre-order, repeats included.
void collect_modified_locals(const wasm::InstrList& body, std::vector<int32_t>& out);

// The written locals, strictly increasing. Indices are not range-checked:
// an out-of-range one is rejected later by the eligibility scan or by
// Builder::finish.
std::vector<int32_t> ssa_mutable_locals(const wasm::InstrList& body);

}  // namespace corvane::ssa
