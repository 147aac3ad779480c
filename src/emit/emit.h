// Project emission: the module-specific files of a generated project
// (rt/runtime.mbt, the boot package, cvn_meta.json and data.bin).
//
// The emitters read the decoded module and its plan and never fail; they
// rely on the facts that `check_emit_inputs` establishes, which the driver
// checks before it builds any file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emit/literals.h"
#include "plan/plan.h"
#include "support/result.h"
#include "wasm/module.h"

namespace corvane::emit {

// The error of project emission's input checks: one message.
struct EmitError {
  std::string message;
};

// Rejects a module whose start function, exports or constant expressions
// the generated project cannot express: a start or export index that names
// no function or global, a start function that takes or returns values, a
// global initialiser or segment offset that is not one constant,
// `ref.null`, `ref.func` or `global.get` of the right type, an element
// segment naming a missing table or function, or a table whose minimum
// size the runtime cannot build. Everything the emitters index with is
// checked here.
support::Result<void, EmitError> check_emit_inputs(const wasm::WasmModule& module,
                                                   const plan::ModulePlan& plan);

// The whole text of rt/runtime.mbt.
std::string emit_rt_runtime(const wasm::WasmModule& module, const plan::ModulePlan& plan);

// The boot package and the data blob, in the order the driver places them.
struct BootFiles {
  std::string moon_pkg;      // boot/moon.pkg
  std::string register_mbt;  // boot/register.mbt
  std::string module_mbt;    // boot/module.mbt
  // The contents of data.bin; present exactly when plan.external_data.
  std::optional<std::vector<uint8_t>> data_bin;
};

BootFiles emit_boot_files(const wasm::WasmModule& module, const plan::ModulePlan& plan);

// The whole text of cvn_meta.json.
std::string emit_cvn_meta_json(const wasm::WasmModule& module, const plan::ModulePlan& plan);

// The snapshot schema hash of a module: FNV-1a over the global types and the
// numbers of tables, data segments and element segments, as a signed word.
int32_t snapshot_schema_hash(const wasm::WasmModule& module, const plan::ModulePlan& plan);

}  // namespace corvane::emit
