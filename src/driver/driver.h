// transpile_with_ssa: the whole translation of a decoded module as one call,
// returning every output file in memory.
#pragma once

#include <optional>
#include <string_view>

#include "driver/run_extras.h"
#include "plan/records.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::driver {

// Checks the rules, plans the module, rejects what cannot be translated,
// and builds the project files in writing order. Writes and prints nothing.
// `extras`: the caller's job run beside the functions, and where what is
// still to free once the last function is done goes (see RunExtras).
support::Result<plan::TranspileResult, plan::TranspileError> transpile_with_ssa(
    const wasm::WasmModule& module, const plan::TranspileOptions& options, const plan::SsaOptions& ssa_options,
    const RunExtras& extras = {});

// The mnemonic of the first SIMD instruction of `list` in instruction
// order (nested bodies included), or none.
std::optional<std::string_view> ssa_find_simd_mnemonic(const wasm::InstrList& list);

}  // namespace corvane::driver
