// Chunk packages: per chunk, chunk_NNN/moon.pkg and chunk_NNN/funcs.mbt.
// funcs.mbt holds the private SIMD helpers its text calls, the chunk's
// functions in chunk order (from the per-function pipeline) and, in modules
// of 64 functions or more, the chunk's `register_chunk`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/pipeline.h"
#include "driver/run_extras.h"
#include "plan/plan.h"
#include "plan/records.h"
#include "plan/stats.h"
#include "ssa/leaf.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::driver {

// A private helper for a vector operation the SIMD package lacks.
struct SimdHelper {
  std::string_view marker;  // the name followed by "("
  std::string_view text;    // "///|" ... "}\n"
};
// In the fixed order in which they are placed.
extern const std::array<SimdHelper, 8> kSimdHelpers;

// True when the first character other than a blank, tab or carriage return
// is "/" and the next one is "/" too.
bool chunk_line_is_comment(std::string_view line);

// The text without its whole-line comments.
std::string chunk_without_line_comments(std::string_view text);

// The package file of a chunk, with the SIMD import when `simd`.
std::string chunk_moon_pkg_text(std::string_view mod_name, bool simd);

// For every chunk, the function numbers of its functions without an
// override: the callees its code may call by name. One pass over the plan.
std::vector<std::vector<int32_t>> chunk_direct_callees(const plan::ModulePlan& plan);

// What a text calls outside its comment lines: bit k for helper k of
// kSimdHelpers, kUsesSimdPackage for the SIMD package. A text made of
// pieces that each end in a line feed uses what its pieces use.
constexpr uint32_t kUsesAnyHelper = (1u << kSimdHelpers.size()) - 1;
constexpr uint32_t kUsesSimdPackage = 1u << kSimdHelpers.size();
uint32_t chunk_text_uses(std::string_view text);

// The `register_chunk` of chunk `c` (from its leading empty line), or ""
// in modules too small to register chunk by chunk.
std::string chunk_registration_text(const plan::ModulePlan& plan, int32_t c);

// The helpers named in `uses`, in their fixed order, then the body.
std::string chunk_with_helpers(uint32_t uses, std::string body);

// The funcs.mbt text of chunk `c`, its functions already printed into
// `functions` (in chunk order): helpers in front, registration behind.
std::string chunk_funcs_text(const plan::ModulePlan& plan, int32_t c, std::string functions);

// Appends the two files of every chunk, in chunk order, running the
// per-function pipeline for each member (on options.threads threads); the
// first failure in chunk order is returned and nothing of its chunk is
// appended. The statistics are complete only when nothing failed.
support::Status<plan::TranspileError> append_chunk_packages(const wasm::WasmModule& module,
                                                            const plan::ModulePlan& plan,
                                                            const plan::TranspileOptions& options,
                                                            const plan::SsaOptions& ssa_options,
                                                            plan::SsaBuildStats& stats,
                                                            std::vector<plan::GeneratedFile>& files);

// The module validation (as ssa_validate_module) and append_chunk_packages
// in one pass over the functions, each live function built once. The error
// is the first invalid function's; else `emit_fault` when set (the
// emission-input check, which runs between the two); else the first
// pipeline failure in chunk order.
support::Status<plan::TranspileError> validate_and_append_chunk_packages(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, const plan::TranspileOptions& options,
    const plan::SsaOptions& ssa_options, const std::optional<std::string>& emit_fault,
    plan::SsaBuildStats& stats, std::vector<plan::GeneratedFile>& files, const RunExtras& extras = {});

}  // namespace corvane::driver
