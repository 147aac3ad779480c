// Validation rules enforced on a whole function body (unreachable code
// included) before it is built: memory-access alignment and local indices.
// Both give the final "invalid wasm: ..." message themselves, ending with
// the function number (imported functions counted first).
#pragma once

#include <cstdint>
#include <string_view>

#include "plan/records.h"
#include "ssa/ssa.h"
#include "support/result.h"
#include "wasm/instr.h"

namespace corvane::ssa {

using PrebuildStatus = support::Status<plan::TranspileError>;

PrebuildStatus ssa_validate_alignment(const wasm::InstrList& body, int32_t func_number);
// Succeeds when the alignment exponent (unsigned) is at most the natural
// exponent of `width` bytes.
PrebuildStatus ssa_check_memarg_align(std::string_view mnemonic, MemArg memarg, int32_t width,
                                      int32_t func_number);
// Succeeds when the alignment exponent equals `natural`.
PrebuildStatus ssa_check_atomic_memarg_align(std::string_view mnemonic, MemArg memarg,
                                             int32_t natural, int32_t func_number);
PrebuildStatus ssa_validate_local_indices(const wasm::InstrList& body, int32_t local_count,
                                          int32_t func_number);

}  // namespace corvane::ssa
