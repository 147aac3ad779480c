// The module plan: the one description of a module's shape that every stage
// after decoding reads (signatures, function slots, live functions,
// overrides, chunks, and the memory, table, global and data summaries).
//
// Only the model lives here; `build_module_plan` belongs to the driver,
// which uses every stage that reads a plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plan/records.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::plan {

// Chunk codes of functions that no chunk holds.
inline constexpr int32_t kChunkImport = -1;
inline constexpr int32_t kChunkDead = -2;
inline constexpr int32_t kChunkDroppedOverride = -3;

// The limits of the packed function reference (signature id << 20 | slot).
inline constexpr int32_t kMaxSigs = 1024;
inline constexpr int32_t kMaxSlotsPerSig = 1048576;

// A module with at least this many functions (imports included) registers
// its functions chunk by chunk (`register_chunk`); the driver and the boot
// package must agree on it.
inline constexpr size_t kRegisterChunkMinFuncs = 64;

// The largest memory the generated runtime can hold, in 64 KiB pages.
inline constexpr int32_t kMaxRuntimePages = 32767;

struct FuncPlan {
  int32_t func_index = 0;
  // Canonical signature id.
  int32_t sig = 0;
  // Index in the function table fn_sig_<sig>; -1 for a dead function.
  int32_t slot = -1;
  // Chunk number, or kChunkImport, kChunkDead, kChunkDroppedOverride.
  int32_t chunk = kChunkDead;
  // "imp_<i>" for an import, "f_<i>" for a defined function.
  std::string ident;
  // Imports only: the Host field name.
  std::optional<std::string> import_ident;
  // Imports only: the import's module name and field name.
  std::optional<std::pair<std::string, std::string>> import_ref;
  // Live defined functions that match an override: the Overrides field name.
  std::optional<std::string> override_ident;
};

// An imported global: the Host field that supplies its value at
// instantiation.
struct GlobalImportPlan {
  std::string ident;
  // The import's module name and field name.
  std::pair<std::string, std::string> import_ref;
};

struct ModulePlan {
  std::string mod_name;
  // Functions per chunk, never below 1.
  int32_t chunk_size = 250;
  int32_t chunk_count = 0;
  // Defined functions found dead.
  int32_t dropped_funcs = 0;
  // Live defined functions that match an override, dropped ones included.
  int32_t overridden = 0;
  // Defined indices of the emitted functions, in chunk order: chunk c is
  // the slice [c * chunk_size, min((c + 1) * chunk_size, size)).
  std::vector<int32_t> live_defined;
  // Canonical signatures; index = signature id.
  std::vector<wasm::FuncType> sigs;
  // Per type-section index, its signature id.
  std::vector<int32_t> type_sig;
  // Per signature id, the slots handed out (its function table's length).
  std::vector<int32_t> sig_counts;
  // One entry per function index, imports first.
  std::vector<FuncPlan> funcs;
  int32_t import_func_count = 0;
  // Every global's type, imported globals first.
  std::vector<wasm::ValType> global_types;
  int32_t import_global_count = 0;
  // Per imported global, in global index order: its Host field.
  std::vector<GlobalImportPlan> global_imports;
  // The chosen memory (the last imported one, else the first defined one).
  int32_t mem_min = 0;
  int32_t mem_max = 65536;
  bool mem_shared = false;
  bool has_memory = false;
  // Per table, imported tables first.
  std::vector<wasm::ValType> table_elem_types;
  std::vector<int32_t> table_mins;
  std::vector<int32_t> table_maxs;  // -1 when absent
  // The data segments go into data.bin.
  bool external_data = false;
  // Total length of all data segments.
  int32_t data_bytes = 0;
};

}  // namespace corvane::plan
