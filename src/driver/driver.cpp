#include "driver/driver.h"

#include <optional>
#include <string>
#include <utility>

#include "driver/chunk_pkg.h"
#include "driver/fixed_files.h"
#include "driver/planner.h"
#include "driver/rules.h"
#include "driver/validate.h"
#include "emit/emit.h"
#include "plan/plan.h"
#include "plan/stats.h"
#include "support/text.h"
#include "wasm/mnemonic.h"

namespace corvane::driver {

namespace {

using support::Err;

bool is_simd(const wasm::Instr& in) { return in.tag >= 265 && in.tag <= 311; }

// Initialisers of globals that are not v128 may not produce vectors.
support::Result<void, plan::TranspileError> check_global_inits(const wasm::WasmModule& module,
                                                               const plan::ModulePlan& plan) {
  for (size_t i = 0; i < module.globals.size(); ++i) {
    const wasm::GlobalDef& g = module.globals[i];
    if (g.type == wasm::ValType::V128) continue;
    if (auto mnemonic = ssa_find_simd_mnemonic(g.init)) {
      support::StrBuilder msg;
      msg << "SSA build failed: global #"
          << static_cast<int64_t>(plan.import_global_count) + static_cast<int64_t>(i)
          << " initializer uses " << *mnemonic << " for non-v128 global";
      return Err{plan::TranspileError{msg.take()}};
    }
  }
  return {};
}

// The files that depend only on the module and its plan.
struct ModuleFiles {
  std::string runtime;
  emit::BootFiles boot;
  std::string meta;
};

ModuleFiles module_files(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  return ModuleFiles{emit::emit_rt_runtime(module, plan), emit::emit_boot_files(module, plan),
                     emit::emit_cvn_meta_json(module, plan)};
}

}  // namespace

std::optional<std::string_view> ssa_find_simd_mnemonic(const wasm::InstrList& list) {
  // The nodes are stored in instruction order, so the first SIMD node is
  // the first SIMD instruction of a depth-first walk.
  for (const wasm::Instr& in : list.nodes) {
    if (is_simd(in)) return wasm::instr_mnemonic(in);
  }
  return std::nullopt;
}

support::Result<plan::TranspileResult, plan::TranspileError> transpile_with_ssa(
    const wasm::WasmModule& module, const plan::TranspileOptions& options, const plan::SsaOptions& ssa_options,
    const RunExtras& extras) {
  // An unknown rule name is reported before anything else; the list itself
  // is computed again for every emitted function.
  CVN_TRY_VOID(ssa_simplify_rules(ssa_options));
  CVN_TRY(plan::ModulePlan plan, build_module_plan(module, options));
  CVN_TRY_VOID(check_global_inits(module, plan));

  // The module-specific files rely on the start, export, table and
  // constant-expression facts that check_emit_inputs establishes. A fault
  // there is reported after the functions' own.
  std::optional<std::string> emit_fault;
  if (auto checked = emit::check_emit_inputs(module, plan); !checked.ok()) {
    emit_fault = std::move(checked).error().message;
  }

  // Every defined function, in code-section order, before any file is
  // produced; per chunk, <chunk>/moon.pkg and then <chunk>/funcs.mbt, whose
  // functions come from the per-function pipeline. A failure drops the
  // whole list.
  plan::SsaBuildStats stats;
  std::vector<plan::GeneratedFile> chunk_files;
  // The module's own files are made beside the functions when they would be
  // made at all (the inputs they rely on are sound); a failing run drops them.
  std::optional<ModuleFiles> made;
  RunExtras chunk_extras;
  chunk_extras.leftovers = extras.leftovers;
  if (!emit_fault) {
    chunk_extras.beside = [&] {
      made = module_files(module, plan);
      if (extras.beside) extras.beside();
    };
  }
  CVN_TRY_VOID(validate_and_append_chunk_packages(module, plan, options, ssa_options, emit_fault, stats,
                                                  chunk_files, chunk_extras));
  if (!made) made = module_files(module, plan);

  plan::TranspileResult result;
  std::vector<plan::GeneratedFile>& files = result.files;
  files.reserve(chunk_files.size() + 9);
  files.push_back({"moon.mod", moon_mod_text(options.mod_name)});
  files.push_back({"rt/moon.pkg", rt_moon_pkg_text(plan)});
  files.push_back({"rt/memory.mbt", std::string(rt_memory_text())});
  files.push_back({"rt/ops.mbt", std::string(rt_ops_text())});
  files.push_back({"rt/runtime.mbt", std::move(made->runtime)});
  for (plan::GeneratedFile& file : chunk_files) files.push_back(std::move(file));

  emit::BootFiles& boot = made->boot;
  files.push_back({"boot/moon.pkg", std::move(boot.moon_pkg)});
  files.push_back({"boot/register.mbt", std::move(boot.register_mbt)});
  files.push_back({"boot/module.mbt", std::move(boot.module_mbt)});
  result.data_bin = std::move(boot.data_bin);
  files.push_back({"cvn_meta.json", std::move(made->meta)});

  result.ssa_dump = std::move(stats.dump);
  plan::TranspileStats& s = result.stats;
  s.import_funcs = plan.import_func_count;
  s.live_funcs = static_cast<int32_t>(plan.live_defined.size());
  s.dropped_funcs = plan.dropped_funcs;
  s.overridden = plan.overridden;
  s.chunks = plan.chunk_count;
  s.sigs = static_cast<int32_t>(plan.sigs.size());
  s.data_bytes = plan.data_bytes;
  s.direct_calls = stats.direct_calls;
  s.indirect_calls = stats.indirect_calls;
  s.ssa_funcs = stats.ssa_funcs;
  s.op_counts = plan::ssa_map_to_sorted_array(stats.ops);
  s.simplify_counts = plan::ssa_map_to_sorted_array(stats.applied);
  s.rejected_counts = plan::ssa_map_to_sorted_array(stats.rejected);
  return result;
}

}  // namespace corvane::driver
