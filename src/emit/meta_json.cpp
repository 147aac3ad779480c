// cvn_meta.json: how the generated project is wired, for tools outside the
// translator.
#include <algorithm>

#include "emit/const_expr.h"
#include "emit/emit.h"
#include "plan/fn_types.h"
#include "support/text.h"

namespace corvane::emit {

namespace {

using support::StrBuilder;

// Shorter texts first, equal lengths by code units (symbols are ASCII, so
// bytes and UTF-16 units order alike).
bool text_less(const std::string& a, const std::string& b) {
  // Length decides before content, so names that differ in a decimal suffix come out in numeric
  // order: "f9" precedes "f10", where a plain comparison would reverse them. Equal strings still
  // end up adjacent, which the std::unique call on the sorted lists needs.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Gives the name under which generated code reaches a function: "host." plus the field name for an
// import, the plain identifier otherwise. An index out of range or a dead function yields nullopt,
// and the dead test runs first, so a dead import gets no name either.
std::optional<std::string> func_ref_symbol(const plan::ModulePlan& plan, int32_t func) {
  if (func < 0 || static_cast<size_t>(func) >= plan.funcs.size()) return std::nullopt;
  const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(func)];
  if (p.chunk == plan::kChunkDead) return std::nullopt;
  if (p.import_ident) return "host." + *p.import_ident;
  return p.ident;
}

// Marks by module-wide function index and ignores an index outside the plan, so callers can pass
// raw operands without testing them.
void add_taken(std::vector<char>& taken, int32_t f) {
  if (f >= 0 && static_cast<size_t>(f) < taken.size()) taken[static_cast<size_t>(f)] = 1;
}

// The calls, indirect-call signatures and function references of one body.
// Order does not matter (the results are sorted), so the flat node list is
// scanned instead of the tree.
void collect_fn_meta_edges(const wasm::InstrList& body, const plan::ModulePlan& plan,
                           std::vector<std::string>& direct, std::vector<int32_t>& indirect,
                           std::vector<char>& taken) {
  for (const wasm::Instr& in : body.nodes) {
    switch (in.tag) {
      case wasm::Instr::Call:
        if (auto sym = func_ref_symbol(plan, in.func_index())) direct.push_back(std::move(*sym));
        break;
      case wasm::Instr::CallIndirect: {
        int32_t t = in.type_index();
        if (t >= 0 && static_cast<size_t>(t) < plan.type_sig.size()) {
          // Stores the signature number, not the type index. Two type indices that map to the same
          // signature therefore collapse into one entry once the caller removes duplicates.
          indirect.push_back(plan.type_sig[static_cast<size_t>(t)]);
        }
        break;
      }
      // Marks pile up in `taken` across bodies, while the caller clears `direct` and `indirect`
      // before each function.
      case wasm::Instr::RefFunc: add_taken(taken, in.func_index()); break;
      default: break;
    }
  }
}

void append_quoted_list(StrBuilder& b, const std::vector<std::string>& items) {
  b << "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) b << ", ";
    b << json_escape_str(items[i]);
  }
  b << "]";
}

// Writes an initialiser as one JSON value. Numbers stand for i32 values and function indices, with
// -1 for a null reference; the other kinds carry their meaning in a string, such as "g_2" for a
// read of global 2.
void append_global_init(StrBuilder& b, const wasm::GlobalDef& g) {
  std::optional<ConstForm> form = const_form(g.init);
  if (!form) {
    b << "0";
    return;
  }
  switch (form->kind) {
    case ConstForm::I32: b << static_cast<int32_t>(form->bits); return;
    case ConstForm::RefFunc: b << form->index; return;
    case ConstForm::RefNull: b << "-1"; return;
    case ConstForm::GlobalGet: b << json_escape_str("g_" + support::to_dec(form->index)); return;
    // A 64-bit value goes out as a string with an "n" suffix, because JSON readers that use
    // doubles lose exactness above 2^53.
    case ConstForm::I64: b << json_escape_str(support::to_dec(static_cast<int64_t>(form->bits)) + "n"); return;
    case ConstForm::F32:
      // The bit pattern is written as a signed decimal, since JSON has no NaN or infinity. The
      // bits 0x3f800000, which are 1.0, become "f32:1065353216".
      b << json_escape_str("f32:" + support::to_dec(static_cast<int32_t>(form->bits)));
      return;
    case ConstForm::F64:
      b << json_escape_str("f64:" + support::to_dec(static_cast<int64_t>(form->bits)));
      return;
    case ConstForm::V128: b << "0"; return;
  }
}

}  // namespace

// Writes the document section by section in a fixed order. It indexes the plan directly in several
// places, so check_emit_inputs must have accepted the module first. The call graph must be written
// before addressTakenBySig, because scanning the bodies completes the `taken` marks.
std::string emit_cvn_meta_json(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  StrBuilder b;
  size_t nfuncs = plan.funcs.size();
  b << "{\n";
  b << "  \"schema\": 2,\n";
  b << "  \"module\": " << json_escape_str(plan.mod_name) << ",\n";
  // Both limits are 0 without a memory. A negative mem_max, which the snapshot limits treat as no
  // declared maximum, is passed on unchanged.
  b << "  \"memInitial\": " << (plan.has_memory ? plan.mem_min : 0) << ",\n";
  b << "  \"memMax\": " << (plan.has_memory ? plan.mem_max : 0) << ",\n";
  b << "  \"memShared\": " << (plan.mem_shared ? "true" : "false") << ",\n";

  b << "  \"sigLengths\": {";
  for (size_t k = 0; k < plan.sigs.size(); ++k) {
    if (k > 0) b << ", ";
    // The same sig_counts value sizes the fn_sig_ array in Runtime::new, so the slots listed
    // further down index arrays of this length.
    b << "\"fn_sig_" << k << "\": " << plan.sig_counts[k];
  }
  b << "},\n";

  b << "  \"imports\": [";
  bool first = true;
  for (const plan::FuncPlan& p : plan.funcs) {
    if (!p.import_ident || !p.import_ref) continue;
    if (!first) b << ", ";
    first = false;
    b << "[" << json_escape_str(p.import_ref->first) << ", " << json_escape_str(p.import_ref->second)
      << ", " << json_escape_str(*p.import_ident) << ", " << p.sig << ", " << p.slot << "]";
  }
  b << "],\n";

  b << "  \"hostAssigns\": [";
  first = true;
  for (const plan::FuncPlan& p : plan.funcs) {
    if (!p.import_ident) continue;
    if (!first) b << ", ";
    first = false;
    b << "[\"fn_sig_" << p.sig << "\", " << p.slot << ", " << json_escape_str(*p.import_ident) << "]";
  }
  b << "],\n";

  b << "  \"chunkAssigns\": [";
  first = true;
  for (const plan::FuncPlan& p : plan.funcs) {
    // A negative chunk number names no chunk package, so there is nothing to assign. Dead
    // functions and imports must not reach chunk_pkg_name.
    if (p.chunk < 0) continue;
    if (!first) b << ", ";
    first = false;
    b << "[\"fn_sig_" << p.sig << "\", " << p.slot << ", \"" << chunk_pkg_name(p.chunk) << "\", \""
      << p.ident << "\", " << p.func_index << ", " << (p.override_ident ? "true" : "false") << "]";
  }
  b << "],\n";

  b << "  \"funcPacked\": [";
  for (size_t i = 0; i < nfuncs; ++i) {
    const plan::FuncPlan& p = plan.funcs[i];
    if (i > 0) b << ",";
    if (p.chunk == plan::kChunkDead) {
      b << "-1";
    } else {
      // The signature sits above bit 20 and the slot below it: signature 3 with slot 5 gives
      // 3145733. The two can be split again while the slot stays below 1048576, and a signature
      // below 2048 keeps the word clear of the negative dead mark.
      b << static_cast<int32_t>((static_cast<uint32_t>(p.sig) << 20) | static_cast<uint32_t>(p.slot));
    }
  }
  b << "],\n";

  b << "  \"table0\": [";
  if (!plan.table_mins.empty() && plan.table_mins[0] > 0) {
    size_t n = static_cast<size_t>(plan.table_mins[0]);
    // Cells start at -1, the empty entry. Active segments for table 0 are then laid over them in
    // module order, so a later segment wins where two overlap.
    std::vector<int32_t> cells(n, -1);
    for (const wasm::ElemSeg& seg : module.elems) {
      if (seg.mode.kind != wasm::ElemMode::Active || seg.mode.table != 0) continue;
      int64_t o = segment_offset(seg.mode.offset);
      for (size_t k = 0; k < seg.funcs.size(); ++k) {
        int64_t at = o + static_cast<int64_t>(k);
        // The position is computed in 64 bits and cells outside the initial size are dropped. With
        // four cells and offset 3, the first function lands in cell 3 and the second, at 4, is
        // skipped.
        if (at >= 0 && at < static_cast<int64_t>(n)) cells[static_cast<size_t>(at)] = seg.funcs[k];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) b << ",";
      b << cells[i];
    }
  }
  b << "],\n";

  b << "  \"dataWrites\": [";
  if (plan.external_data) {
    int64_t at = 0;
    first = true;
    for (const wasm::DataSeg& seg : module.datas) {
      if (seg.mode.kind == wasm::DataMode::Active) {
        if (!first) b << ", ";
        first = false;
        b << "[" << segment_offset(seg.mode.offset) << ", " << at << ", " << seg.bytes.size() << "]";
      }
      // The position advances past passive segments too, since it counts through the bytes of all
      // segments in module order. A passive segment of 10 bytes followed by an active one of 6
      // gives a write with source position 10 and length 6.
      at += static_cast<int64_t>(seg.bytes.size());
    }
  }
  b << "],\n";

  b << "  \"globalsInit\": {";
  for (size_t i = 0; i < module.globals.size(); ++i) {
    if (i > 0) b << ", ";
    // module.globals holds the defined globals alone, so their numbers begin after the imported
    // ones: with two imports the first key is g_2.
    b << "\"g_" << (static_cast<size_t>(plan.import_global_count) + i) << "\": ";
    append_global_init(b, module.globals[i]);
  }
  b << "},\n";

  b << "  \"globalsTypes\": {";
  for (size_t i = 0; i < plan.global_types.size(); ++i) {
    if (i > 0) b << ", ";
    b << "\"g_" << i << "\": \"" << plan::valtype_to_mbt(plan.global_types[i]) << "\"";
  }
  b << "},\n";

  b << "  \"startCall\": ";
  if (module.start) {
    // The index is used without a test here; check_emit_inputs has already refused a start that
    // names no function.
    const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(*module.start)];
    b << "[\"fn_sig_" << p.sig << "\", " << p.slot << "]";
  } else {
    b << "null";
  }
  b << ",\n";

  b << "  \"exportsFn\": {";
  first = true;
  for (const wasm::Export& e : module.exports) {
    // Kind 0 is a function export in the binary format and kind 3, used below, a global. Dead
    // functions are skipped before `first` changes, which keeps the commas right.
    if (e.kind != 0) continue;
    const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(e.index)];
    if (p.chunk == plan::kChunkDead) continue;
    if (!first) b << ", ";
    first = false;
    b << json_escape_str(e.name) << ": [\"fn_sig_" << p.sig << "\", " << p.slot << ", " << p.func_index
      << "]";
  }
  b << "},\n";

  b << "  \"exportsGlobal\": {";
  first = true;
  for (const wasm::Export& e : module.exports) {
    if (e.kind != 3) continue;
    if (!first) b << ", ";
    first = false;
    b << json_escape_str(e.name) << ": \"g_" << e.index << "\"";
  }
  b << "},\n";

  // Function references count from element segments of any mode, global
  // initialisers and the bodies of emitted functions.
  std::vector<char> taken(nfuncs, 0);
  for (const wasm::ElemSeg& seg : module.elems) {
    for (int32_t f : seg.funcs) add_taken(taken, f);
  }
  for (const wasm::GlobalDef& g : module.globals) {
    std::optional<ConstForm> form = const_form(g.init);
    if (form && form->kind == ConstForm::RefFunc) add_taken(taken, form->index);
  }

  std::vector<std::pair<int32_t, const plan::FuncPlan*>> emitted;
  emitted.reserve(plan.live_defined.size());
  for (int32_t d : plan.live_defined) {
    // live_defined counts from the first defined function, while plan.funcs also holds the imports
    // in front: with 3 imports, defined function 4 is entry 7.
    emitted.emplace_back(d, &plan.funcs[static_cast<size_t>(d) + static_cast<size_t>(plan.import_func_count)]);
  }
  std::sort(emitted.begin(), emitted.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });

  b << "  \"callGraph\": {\n";
  std::vector<std::string> direct;
  std::vector<int32_t> indirect;
  for (size_t e = 0; e < emitted.size(); ++e) {
    auto [d, p] = emitted[e];
    direct.clear();
    indirect.clear();
    if (d >= 0 && static_cast<size_t>(d) < module.codes.size()) {
      collect_fn_meta_edges(module.codes[static_cast<size_t>(d)].body, plan, direct, indirect, taken);
    }
    // Sorting has to come before std::unique, which removes adjacent duplicates only. It also
    // makes the output independent of the order of calls in the body.
    std::sort(direct.begin(), direct.end(), text_less);
    direct.erase(std::unique(direct.begin(), direct.end()), direct.end());
    std::sort(indirect.begin(), indirect.end());
    indirect.erase(std::unique(indirect.begin(), indirect.end()), indirect.end());
    b << "    \"" << p->ident << "\": {\"chunk\": \"" << chunk_pkg_name(p->chunk) << "\", \"sig\": \"fn_sig_"
      << p->sig << "\", \"slot\": " << p->slot << ", \"direct\": ";
    append_quoted_list(b, direct);
    b << ", \"indirectSigs\": [";
    for (size_t i = 0; i < indirect.size(); ++i) {
      if (i > 0) b << ", ";
      b << "\"fn_sig_" << indirect[i] << "\"";
    }
    b << "]}";
    if (e + 1 < emitted.size()) b << ",";
    b << "\n";
  }
  b << "  },\n";

  // Built after the loop above, when `taken` is complete. Each function index is visited once, so
  // no duplicates need removing, and dead functions drop out because func_ref_symbol gives them no
  // name.
  std::vector<std::vector<std::string>> by_sig(plan.sigs.size());
  for (size_t f = 0; f < nfuncs; ++f) {
    if (!taken[f]) continue;
    auto sym = func_ref_symbol(plan, static_cast<int32_t>(f));
    if (!sym) continue;
    size_t sig = static_cast<size_t>(plan.funcs[f].sig);
    if (sig < by_sig.size()) by_sig[sig].push_back(std::move(*sym));
  }
  b << "  \"addressTakenBySig\": {";
  first = true;
  for (size_t k = 0; k < by_sig.size(); ++k) {
    if (by_sig[k].empty()) continue;
    std::sort(by_sig[k].begin(), by_sig[k].end(), text_less);
    if (!first) b << ", ";
    first = false;
    b << "\"fn_sig_" << k << "\": ";
    append_quoted_list(b, by_sig[k]);
  }
  b << "}\n";
  b << "}\n";
  return b.take();
}

}  // namespace corvane::emit
