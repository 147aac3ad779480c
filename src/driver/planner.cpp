// build_module_plan: signatures, host fields, overrides, liveness, slots,
// chunks and the module summaries.
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/chunk_pack.h"
#include "driver/planner.h"
#include "plan/ident.h"
#include "plan/plan.h"
#include "support/parallel.h"
#include "support/text.h"

namespace corvane::driver {

namespace {

using support::Err;
using support::StrBuilder;

plan::TranspileError plan_error(StrBuilder& msg) { return plan::TranspileError{msg.take()}; }

std::string_view short_name(wasm::ValType t) {
  switch (t) {
    case wasm::ValType::I32: return "i32";
    case wasm::ValType::I64: return "i64";
    case wasm::ValType::F32: return "f32";
    case wasm::ValType::F64: return "f64";
    case wasm::ValType::V128: return "v128";
    case wasm::ValType::FuncRef: return "fr";
    case wasm::ValType::ExternRef: return "er";
  }
  return "?";
}

// "i32_i32_to_i64", "to", "f64_to", "to_v128_fr": equal keys, equal types.
std::string signature_key(const wasm::FuncType& type) {
  std::string key;
  for (wasm::ValType p : type.params) {
    key += short_name(p);
    key += '_';
  }
  key += "to";
  for (wasm::ValType r : type.results) {
    key += '_';
    key += short_name(r);
  }
  return key;
}

// Overrides are exact names or patterns in which "*" matches any run.
struct OverrideSet {
  std::unordered_set<std::string> exact;
  std::vector<std::string> patterns;

  bool empty() const { return exact.empty() && patterns.empty(); }
};

// Anchored glob match with one backtrack point (the last "*"). Bytes of
// UTF-8 compare as code units would: a literal run of the pattern can only
// match at a character boundary of a well-formed name.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool matches_override_name(const OverrideSet& set, const std::string& name) {
  if (set.exact.count(name)) return true;
  for (const std::string& pattern : set.patterns) {
    if (glob_match(pattern, name)) return true;
  }
  return false;
}

// Unsigned view of a 32-bit field of the binary format.
uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// The generated runtime holds one memory of at most kMaxRuntimePages pages
// whose size never exceeds its maximum; anything else has no sound plan.
support::Result<void, plan::TranspileError> check_memory(const wasm::Limits& limits) {
  StrBuilder msg;
  if (u32(limits.min) > static_cast<uint32_t>(plan::kMaxRuntimePages)) {
    msg << "memory minimum of " << u32(limits.min) << " pages exceeds the runtime limit of "
        << plan::kMaxRuntimePages << " pages";
    return Err{plan_error(msg)};
  }
  if (limits.max) {
    if (u32(*limits.max) > 65536u) {
      msg << "memory maximum of " << u32(*limits.max) << " pages exceeds 65536 pages";
      return Err{plan_error(msg)};
    }
    if (u32(limits.min) > u32(*limits.max)) {
      msg << "memory minimum of " << u32(limits.min) << " pages exceeds its maximum of "
          << u32(*limits.max) << " pages";
      return Err{plan_error(msg)};
    }
  }
  return {};
}

}  // namespace

bool override_name_matches(const std::vector<std::string>& overrides, const std::string& name) {
  OverrideSet set;
  for (const std::string& o : overrides) {
    if (o.find('*') != std::string::npos) set.patterns.push_back(o);
    else set.exact.insert(o);
  }
  return matches_override_name(set, name);
}

// The nodes are stored in instruction order, nested ones included, so one
// pass over them meets every call and reference in order.
void collect_instr_refs(const wasm::InstrList& body, std::vector<int32_t>& out) {
  for (const wasm::Instr& in : body.nodes) {
    if (in.tag == wasm::Instr::Call || in.tag == wasm::Instr::RefFunc) out.push_back(in.func_index());
  }
}

// Below this many instructions in all bodies the planning reads them on one
// thread: starting more would cost more than it saves.
constexpr size_t kParallelPlanMinNodes = size_t{1} << 18;

support::Result<plan::ModulePlan, plan::TranspileError> build_module_plan(
    const wasm::WasmModule& module, const plan::TranspileOptions& options) {
  plan::ModulePlan plan;
  plan.mod_name = options.mod_name;
  StrBuilder msg;

  // Every defined function needs its type and its body; the decoder does
  // not compare the two sections.
  if (module.funcs.size() != module.codes.size()) {
    msg << "function and code section disagree (" << module.funcs.size()
        << " functions declared, " << module.codes.size() << " bodies)";
    return Err{plan_error(msg)};
  }

  // 1. Signatures, numbered in first-seen order over the type section.
  {
    std::unordered_map<std::string, int32_t> sig_ids;
    plan.type_sig.reserve(module.types.size());
    for (const wasm::FuncType& type : module.types) {
      auto [it, fresh] =
          sig_ids.try_emplace(signature_key(type), static_cast<int32_t>(plan.sigs.size()));
      if (fresh) plan.sigs.push_back(type);
      plan.type_sig.push_back(it->second);
    }
    plan.sig_counts.assign(plan.sigs.size(), 0);
  }
  const int64_t type_count = static_cast<int64_t>(module.types.size());

  // 2. Imports.
  plan::IdentNamespace host_fields;
  const wasm::Limits* memory = nullptr;
  for (const wasm::Import& imp : module.imports) {
    switch (imp.desc.kind) {
      case wasm::ImportDesc::Func: {
        int32_t t = imp.desc.type_index;
        if (t < 0 || t >= type_count) {
          msg << "invalid import type index " << t;
          return Err{plan_error(msg)};
        }
        plan::FuncPlan fp;
        fp.func_index = static_cast<int32_t>(plan.funcs.size());
        fp.sig = plan.type_sig[static_cast<size_t>(t)];
        fp.slot = plan.sig_counts[static_cast<size_t>(fp.sig)]++;
        fp.chunk = plan::kChunkImport;
        fp.ident = "imp_" + support::to_dec(fp.func_index);
        fp.import_ident = plan::unique_ident(host_fields, plan::sanitize_ident(imp.module + "_" + imp.name));
        fp.import_ref = std::make_pair(imp.module, imp.name);
        plan.funcs.push_back(std::move(fp));
        break;
      }
      case wasm::ImportDesc::Table:
        plan.table_elem_types.push_back(imp.desc.type);
        plan.table_mins.push_back(imp.desc.limits.min);
        plan.table_maxs.push_back(imp.desc.limits.max ? *imp.desc.limits.max : -1);
        break;
      case wasm::ImportDesc::Memory:
        // With several memory imports the last one counts.
        memory = &imp.desc.limits;
        break;
      case wasm::ImportDesc::Global:
        plan.global_types.push_back(imp.desc.type);
        plan.global_imports.push_back({std::string(), std::make_pair(imp.module, imp.name)});
        break;
    }
  }
  // Global fields are named after every function field, so adding them
  // never renames a function's field.
  for (plan::GlobalImportPlan& g : plan.global_imports) {
    g.ident = plan::unique_ident(host_fields, plan::sanitize_ident(g.import_ref.first + "_" + g.import_ref.second));
  }
  plan.import_func_count = static_cast<int32_t>(plan.funcs.size());
  plan.import_global_count = static_cast<int32_t>(plan.global_types.size());

  // 3. The memory: the last imported one, else the first defined one.
  if (!memory && !module.memories.empty()) memory = &module.memories[0];
  if (memory) {
    CVN_TRY_VOID(check_memory(*memory));
    plan.mem_min = memory->min;
    plan.mem_max = memory->max ? *memory->max : 65536;
    plan.mem_shared = memory->shared;
    plan.has_memory = true;
  }

  // 4. Defined globals and tables.
  for (const wasm::GlobalDef& g : module.globals) plan.global_types.push_back(g.type);
  for (const wasm::TableDef& t : module.tables) {
    plan.table_elem_types.push_back(t.elem);
    plan.table_mins.push_back(t.limits.min);
    plan.table_maxs.push_back(t.limits.max ? *t.limits.max : -1);
  }

  // 5. Chunk size.
  plan.chunk_size = options.chunk_size >= 1 ? options.chunk_size : 250;

  const size_t imports = static_cast<size_t>(plan.import_func_count);
  const size_t defined = module.funcs.size();
  const size_t total = imports + defined;

  // 6, 7. Overrides: the name-section name first, then the function's
  // export names in export order.
  OverrideSet override_set;
  for (const std::string& o : options.overrides) {
    if (o.find('*') != std::string::npos) override_set.patterns.push_back(o);
    else override_set.exact.insert(o);
  }
  std::vector<const std::string*> matched(defined, nullptr);
  if (!override_set.empty()) {
    std::vector<std::vector<const std::string*>> export_names(defined);
    for (const wasm::Export& e : module.exports) {
      if (e.kind != 0) continue;
      int64_t d = static_cast<int64_t>(e.index) - static_cast<int64_t>(imports);
      if (e.index < 0 || d < 0 || d >= static_cast<int64_t>(defined)) continue;
      export_names[static_cast<size_t>(d)].push_back(&e.name);
    }
    for (size_t k = 0; k < defined; ++k) {
      auto named = module.func_names.find(static_cast<int32_t>(imports + k));
      if (named != nullptr && matches_override_name(override_set, *named)) {
        matched[k] = named;
        continue;
      }
      for (const std::string* name : export_names[k]) {
        if (matches_override_name(override_set, *name)) {
          matched[k] = name;
          break;
        }
      }
    }
  }
  auto dropped = [&](size_t k) { return options.drop_overridden && matched[k] != nullptr; };

  size_t nodes = 0;
  for (const wasm::FuncBody& body : module.codes) nodes += body.body.nodes.size();
  const int32_t threads = nodes >= kParallelPlanMinNodes ? support::thread_count(options.threads) : 1;

  // 8. Liveness over calls and function references, from the exports, the
  // start function, the element segments and the global initialisers.
  std::vector<bool> live(total, !options.dce);
  if (options.dce) {
    // What each body calls or references, read on every thread first.
    std::vector<std::vector<int32_t>> body_refs(defined);
    support::parallel_first_failure(defined, threads, [&](size_t k, int32_t) {
      collect_instr_refs(module.codes[k].body, body_refs[k]);
      return true;
    });
    std::deque<int32_t> queue;
    auto mark = [&](int32_t f) {
      if (f < 0 || static_cast<size_t>(f) >= total || live[static_cast<size_t>(f)]) return;
      live[static_cast<size_t>(f)] = true;
      queue.push_back(f);
    };
    for (const wasm::Export& e : module.exports) {
      if (e.kind == 0) mark(e.index);
    }
    if (module.start) mark(*module.start);
    for (const wasm::ElemSeg& seg : module.elems) {
      for (int32_t f : seg.funcs) mark(f);
    }
    std::vector<int32_t> refs;
    for (const wasm::GlobalDef& g : module.globals) {
      refs.clear();
      collect_instr_refs(g.init, refs);
      for (int32_t f : refs) mark(f);
    }
    while (!queue.empty()) {
      int32_t f = queue.front();
      queue.pop_front();
      if (static_cast<size_t>(f) < imports) continue;
      size_t k = static_cast<size_t>(f) - imports;
      if (dropped(k)) continue;
      for (int32_t g : body_refs[k]) mark(g);
    }
  }

  // 9. Defined functions: slots, override fields and chunks.
  plan::IdentNamespace override_fields;
  plan.funcs.reserve(total);
  for (size_t k = 0; k < defined; ++k) {
    int32_t i = static_cast<int32_t>(imports + k);
    int32_t t = module.funcs[k];
    if (t < 0 || t >= type_count) {
      msg << "invalid function type index " << t << " (function #" << i << ")";
      return Err{plan_error(msg)};
    }
    plan::FuncPlan fp;
    fp.func_index = i;
    fp.sig = plan.type_sig[static_cast<size_t>(t)];
    fp.ident = "f_" + support::to_dec(i);
    if (!live[imports + k]) {
      fp.slot = -1;
      fp.chunk = plan::kChunkDead;
      plan.dropped_funcs += 1;
      plan.funcs.push_back(std::move(fp));
      continue;
    }
    fp.slot = plan.sig_counts[static_cast<size_t>(fp.sig)];
    plan.sig_counts[static_cast<size_t>(fp.sig)] = plan::add_wrapping(fp.slot, 1);
    if (matched[k]) {
      fp.override_ident = plan::unique_ident(override_fields, plan::sanitize_ident(*matched[k]));
      plan.overridden += 1;
    }
    if (dropped(k)) {
      fp.chunk = plan::kChunkDroppedOverride;
    } else {
      fp.chunk = static_cast<int32_t>(plan.live_defined.size() /
                                      static_cast<size_t>(plan.chunk_size));
      plan.live_defined.push_back(static_cast<int32_t>(k));
    }
    plan.funcs.push_back(std::move(fp));
  }

  // 10. Limits of the packed function reference.
  if (plan.sigs.size() >= static_cast<size_t>(plan::kMaxSigs)) {
    msg << "too many canonical signatures (" << plan.sigs.size() << " >= " << plan::kMaxSigs
        << ") for func_packed";
    return Err{plan_error(msg)};
  }
  for (size_t s = 0; s < plan.sig_counts.size(); ++s) {
    if (plan.sig_counts[s] >= plan::kMaxSlotsPerSig) {
      msg << "too many functions in signature " << s << " (" << plan.sig_counts[s]
          << " >= " << plan::kMaxSlotsPerSig << ") for func_packed";
      return Err{plan_error(msg)};
    }
  }

  // 11. Chunks.
  const size_t live_count = plan.live_defined.size();
  const size_t size = static_cast<size_t>(plan.chunk_size);
  plan.chunk_count = static_cast<int32_t>(live_count / size + (live_count % size != 0 ? 1 : 0));
  if (plan.chunk_count >= 2) pack_chunks_by_locality(plan, module, threads);

  // 12. Data.
  int64_t data_bytes = 0;
  for (const wasm::DataSeg& seg : module.datas) data_bytes += static_cast<int64_t>(seg.bytes.size());
  plan.data_bytes = static_cast<int32_t>(data_bytes);
  plan.external_data = options.data_threshold < plan.data_bytes;
  return plan;
}

}  // namespace corvane::driver
