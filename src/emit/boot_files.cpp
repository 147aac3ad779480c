// The boot package (boot/register.mbt, boot/module.mbt, boot/moon.pkg) and
// the data blob.
#include <algorithm>

#include "emit/const_expr.h"
#include "emit/emit.h"
#include "emit/value_types.h"
#include "plan/fn_types.h"
#include "plan/ident.h"
#include "support/text.h"

namespace corvane::emit {

namespace {

using support::StrBuilder;
using wasm::ValType;

// Up to this many entries a function table or an element segment is filled
// one statement per entry; from here on through byte literals.
constexpr size_t kPerEntryLimit = 64;
// Entries per byte literal (4 bytes each).
constexpr size_t kEntriesPerLiteral = 512;
// Bytes per data literal.
constexpr size_t kDataPiece = 2048;
// Functions per register_funcs_<g> item.
constexpr size_t kFuncsPerGroup = 500;

// Offsets are 32-bit values; a piece past 2^31 is written as the Int with
// the same bits, which the runtime reads as unsigned and refuses.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Packs a function's signature id and slot into one Int: the slot in the low 20 bits, the
// signature above it. Signature 3 with slot 5 gives 3 * 1048576 + 5 = 3145733. A slot has to stay
// below 1048576, or it would run into the signature bits. The value -1 marks a function that is
// not emitted.
int32_t packed_entry(const plan::FuncPlan& p) {
  if (p.chunk == plan::kChunkDead) return -1;
  return static_cast<int32_t>((static_cast<uint32_t>(p.sig) << 20) | static_cast<uint32_t>(p.slot));
}

// Writes the low byte first: 258 becomes the bytes 2, 1, 0, 0, and -1 becomes four bytes of 255.
// The unsigned copy keeps the shifts free of sign bits.
void append_le32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Turns a run of Ints into one byte literal that the runtime's init functions unpack. Callers pass
// at most kEntriesPerLiteral values, so a literal holds up to 2048 bytes.
std::string int_list_literal(const int32_t* values, size_t count) {
  std::vector<uint8_t> bytes;
  bytes.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) append_le32(bytes, values[i]);
  return emit_bytes_literal_slice(bytes.data(), 0, bytes.size());
}

// The statement that fills p's function-table cell, or nothing for a
// function that is not emitted. `chunk_lines` says whether functions of
// chunks are filled here (below 64 functions) or by register_chunk.
void append_table_line(StrBuilder& b, const plan::ModulePlan& plan, const plan::FuncPlan& p,
                       bool chunk_lines) {
  if (p.chunk == plan::kChunkDead) return;
  // This test comes before the chunk tests, so a function with an import identifier is bound to
  // the host's field and never to a chunk or a stub.
  if (p.import_ident) {
    b << "  rt.fn_sig_" << p.sig << "[" << p.slot << "] = rt.host." << *p.import_ident << "\n";
  } else if (p.chunk == plan::kChunkDroppedOverride) {
    // The stub must have the arity of the cell it fills: the runtime plus one ignored parameter
    // per wasm parameter, so two parameters give fn(_rt, _p0, _p1). It stays in place, and aborts
    // when called, unless apply_overrides puts a host function there.
    b << "  rt.fn_sig_" << p.sig << "[" << p.slot << "] = fn(_rt";
    for (size_t k = 0; k < plan.sigs[p.sig].params.size(); ++k) b << ", _p" << k;
    b << ") { abort(\"unimplemented override: " << (p.override_ident ? *p.override_ident : p.ident)
      << "\") }\n";
  } else if (chunk_lines) {
    b << "  rt.fn_sig_" << p.sig << "[" << p.slot << "] = @" << chunk_pkg_name(p.chunk) << "."
      << p.ident << "\n";
  }
}

// Writes the code that fills the packed table and the function cells, in one of two layouts. A
// small module gets plain statements, split into functions of at most kFuncsPerGroup entries. A
// larger one gets byte literals for the packed table and leaves the cells of chunk functions to
// each chunk's register_chunk.
void emit_registration(StrBuilder& b, const plan::ModulePlan& plan) {
  size_t n = plan.funcs.size();
  if (n < plan::kRegisterChunkMinFuncs) {
    size_t groups = (n + kFuncsPerGroup - 1) / kFuncsPerGroup;
    for (size_t g = 0; g < groups; ++g) {
      b << "///|\nfn register_funcs_" << g << "(rt : @rt.Runtime) -> Unit {\n";
      size_t end = std::min(kFuncsPerGroup * g + kFuncsPerGroup, n);
      for (size_t i = kFuncsPerGroup * g; i < end; ++i) {
        const plan::FuncPlan& p = plan.funcs[i];
        // Nothing is written for a dead function in this layout, while the byte literals of the
        // larger layout carry an explicit -1 for it.
        if (p.chunk == plan::kChunkDead) continue;
        b << "  rt.func_packed[" << p.func_index << "] = " << packed_entry(p) << "\n";
        append_table_line(b, plan, p, true);
      }
      b << "}\n\n";
    }
    return;
  }
  b << "///|\nfn register_imports_and_packed(rt : @rt.Runtime) -> Unit {\n";
  // The literals address entries by position, so this list must keep the order of plan.funcs and
  // include the dead functions. For 1200 functions the pieces start at 0, 512 and 1024 and hold
  // 512, 512 and 176 entries.
  std::vector<int32_t> packed;
  packed.reserve(n);
  for (const plan::FuncPlan& p : plan.funcs) packed.push_back(packed_entry(p));
  for (size_t s = 0; s < n; s += kEntriesPerLiteral) {
    size_t count = std::min(kEntriesPerLiteral, n - s);
    b << "  rt.init_func_packed_bytes(" << s << ", " << int_list_literal(packed.data() + s, count)
      << ")\n";
  }
  // Passing false leaves out the functions that live in chunks; imports and dropped overrides
  // belong to no register_chunk call in this code and are still written here.
  for (const plan::FuncPlan& p : plan.funcs) append_table_line(b, plan, p, false);
  for (int32_t c = 0; c < plan.chunk_count; ++c) {
    b << "  @" << chunk_pkg_name(c) << ".register_chunk(rt)\n";
  }
  b << "}\n\n";
}

// Generates one match per overridable function. A supplied function replaces the cell, and None
// leaves whatever registration put there, either the translated body or the aborting stub.
void emit_apply_overrides(StrBuilder& b, const plan::ModulePlan& plan) {
  b << "///|\nfn apply_overrides(rt : @rt.Runtime, overrides : @rt.Overrides) -> Unit {\n";
  bool any = false;
  for (const plan::FuncPlan& p : plan.funcs) {
    if (!p.override_ident) continue;
    any = true;
    b << "  match overrides." << *p.override_ident << " {\n";
    b << "    Some(f) => rt.fn_sig_" << p.sig << "[" << p.slot << "] = f\n";
    b << "    None => ()\n  }\n";
  }
  // Without overrides the generated body would use neither parameter, so both are passed to
  // ignore.
  if (!any) b << "  ignore(rt)\n  ignore(overrides)\n";
  b << "}\n\n";
}

// The initial value of a defined global in generated code.
std::string global_init_text(const wasm::GlobalDef& g) {
  // check_emit_inputs refuses an initialiser that has no constant form, so the zero text is only a
  // fallback.
  std::optional<ConstForm> form = const_form(g.init);
  if (!form) return std::string(zero_text(g.type));
  switch (form->kind) {
    // const_form stores an i32 zero-extended. The cast restores the sign, so the bits 0xFFFFFFFF
    // are written as -1.
    case ConstForm::I32: return support::to_dec(static_cast<int32_t>(form->bits));
    case ConstForm::RefFunc: return support::to_dec(form->index);
    case ConstForm::RefNull: return "-1";
    // The assignments run in index order and an initialiser may read only an earlier global, so
    // the global named here already has its value.
    case ConstForm::GlobalGet: return "rt.g_" + support::to_dec(form->index);
    case ConstForm::I64: return support::to_dec(static_cast<int64_t>(form->bits)) + "L";
    case ConstForm::F32:
      // Floats are written through their bit pattern, which keeps NaN payloads and the sign of
      // zero that decimal text could lose. The value 1.0 is written as 1065353216.
      return "Float::reinterpret_from_int(" + support::to_dec(static_cast<int32_t>(form->bits)) + ")";
    case ConstForm::F64:
      return "(" + support::to_dec(static_cast<int64_t>(form->bits)) + "L).reinterpret_as_double()";
    case ConstForm::V128: {
      // The 128 bits are split into four 32-bit lanes, lowest first: a low word of
      // 0x0000000200000001 gives 1 as the first lane and 2 as the second.
      uint64_t lo = form->bits;
      uint64_t hi = form->bits_hi;
      return "@simd.i32x4_const(" + eval_const_hex32_u32(static_cast<uint32_t>(lo)) + ", " +
             eval_const_hex32_u32(static_cast<uint32_t>(lo >> 32)) + ", " +
             eval_const_hex32_u32(static_cast<uint32_t>(hi)) + ", " +
             eval_const_hex32_u32(static_cast<uint32_t>(hi >> 32)) + ")";
    }
  }
  return std::string(zero_text(g.type));
}

// Where an active segment starts: a constant, or an imported global whose
// value the host supplied at instantiation.
struct SegmentStart {
  // When this is set, the start is known only when the generated code runs, and value stays 0 and
  // unused.
  std::optional<int32_t> global;
  int64_t value = 0;

  explicit SegmentStart(const wasm::InstrList& expr) {
    std::optional<ConstForm> form = const_form(expr);
    if (form && form->kind == ConstForm::GlobalGet) {
      global = form->index;
    } else {
      value = segment_offset(expr);
    }
  }

  // The start plus `delta`, as an Int expression.
  std::string at(int64_t delta) const {
    // A constant start is folded now: start 65536 with a delta of 2048 is written as 67584. An
    // imported global stays an expression, so global 2 with a delta of 64 becomes rt.g_2 + 64.
    if (!global) return support::to_dec(wrap32(value + delta));
    std::string g = "rt.g_" + support::to_dec(*global);
    return delta == 0 ? g : g + " + " + support::to_dec(delta);
  }

  // Whether `len` entries from here are known to fit in `size` entries.
  bool known_to_fit(size_t len, int64_t size) const {
    // The start is read as unsigned and added in 64 bits, so -16 counts as 4294967280 and cannot
    // wrap into range. Start 5 with 10 entries fits a size of 15 exactly. A start held in a global
    // is never known to fit.
    return !global && static_cast<int64_t>(static_cast<uint32_t>(value)) + static_cast<int64_t>(len) <= size;
  }
};

// A segment that may not fit its table or memory is checked whole before
// any of it is written, so a trapping segment writes nothing.
constexpr std::string_view kCheckSegment =
    "\n"
    "///|\n"
    "fn check_segment(offset : Int, len : Int, size : Int, trap : String) -> Unit {\n"
    "  if offset.reinterpret_as_uint().to_uint64() + len.to_uint64() > size.to_uint64() {\n"
    "    abort(\"wasm trap: \" + trap)\n"
    "  }\n"
    "}\n";

// Writes register_all, whose statements follow the order of wasm instantiation: function cells,
// overrides, globals, element segments, data segments, and the start function last. Each step may
// rely on those before it; segment offsets, for example, can read globals.
void emit_register_all(StrBuilder& b, const wasm::WasmModule& module, const plan::ModulePlan& plan,
                       const std::vector<std::pair<size_t, size_t>>& placements) {
  size_t n = plan.funcs.size();
  b << "///|\nfn register_all(rt : @rt.Runtime, data_bin : Bytes, overrides : @rt.Overrides) -> Unit {\n";
  // When the data is embedded as literals, nothing else in the function reads this parameter.
  b << "  ignore(data_bin)\n";
  if (plan.external_data) {
    // The segments index data_bin directly: a short blob would fail on an
    // index somewhere in the middle of the registration.
    b << "  if data_bin.length() < " << plan.data_bytes << " {\n";
    b << "    abort(\"data_bin holds \" + data_bin.length().to_string() + \" bytes, but the "
         "module's data (data.bin) needs "
      << plan.data_bytes << "\")\n  }\n";
  }
  // This threshold and the group count below must match those in emit_registration, or the code
  // would call functions that were not generated or leave some uncalled.
  if (n >= plan::kRegisterChunkMinFuncs) {
    b << "  register_imports_and_packed(rt)\n";
  } else {
    size_t groups = (n + kFuncsPerGroup - 1) / kFuncsPerGroup;
    for (size_t g = 0; g < groups; ++g) b << "  register_funcs_" << g << "(rt)\n";
  }
  // Overrides go in after registration, because registration would otherwise overwrite the host's
  // functions, and before the start function, which may call them.
  b << "  apply_overrides(rt, overrides)\n";

  for (size_t i = 0; i < module.globals.size(); ++i) {
    // Defined globals are numbered after the imported ones: with 2 imported globals the first one
    // here is rt.g_2.
    b << "  rt.g_" << (static_cast<size_t>(plan.import_global_count) + i) << " = "
      << global_init_text(module.globals[i]) << "\n";
  }

  // Tables and the memory have their initial sizes while the segments are
  // written; segments go in order, and one that does not fit traps before
  // the ones after it.
  bool checks = false;
  // Emits a runtime check only when the fit cannot be proved now, and records that the helper
  // function is needed. An empty segment is judged too: start 11 in a table of 10 entries gets a
  // check although it writes nothing.
  auto check = [&](const SegmentStart& start, size_t len, int64_t size, std::string_view size_expr,
                   std::string_view trap) {
    if (start.known_to_fit(len, size)) return;
    checks = true;
    b << "  check_segment(" << start.at(0) << ", " << len << ", " << size_expr << ", \"" << trap
      << "\")\n";
  };
  // Pages are widened before the multiplication, since 65536 pages make 4294967296 bytes, which
  // does not fit 32 bits.
  const int64_t mem_bytes = plan.has_memory ? static_cast<int64_t>(plan.mem_min) * 65536 : 0;

  for (size_t i = 0; i < module.elems.size(); ++i) {
    const wasm::ElemSeg& seg = module.elems[i];
    switch (seg.mode.kind) {
      case wasm::ElemMode::Passive: {
        // A passive segment touches no table here; its function indices are kept by segment number
        // for later use.
        b << "  rt.elem_segs[" << i << "] = [";
        for (size_t k = 0; k < seg.funcs.size(); ++k) {
          if (k > 0) b << ", ";
          b << seg.funcs[k];
        }
        b << "]\n";
        break;
      }
      case wasm::ElemMode::Active: {
        SegmentStart start(seg.mode.offset);
        size_t m = seg.funcs.size();
        int32_t t = seg.mode.table;
        check(start, m, plan.table_mins[static_cast<size_t>(t)],
              "rt.table_size(" + support::to_dec(t) + ")", "out of bounds table access");
        // A segment of 63 entries becomes 63 statements, while one of 64 becomes a single literal.
        if (m < kPerEntryLimit) {
          for (size_t k = 0; k < m; ++k) {
            b << "  rt.table_set(" << t << ", " << start.at(static_cast<int64_t>(k)) << ", " << seg.funcs[k]
              << ")\n";
          }
        } else {
          // Each piece starts at the segment's start plus s: 1000 entries give 512 at the start
          // and 488 at the start plus 512.
          for (size_t s = 0; s < m; s += kEntriesPerLiteral) {
            size_t count = std::min(kEntriesPerLiteral, m - s);
            b << "  rt.init_table_bytes(" << t << ", " << start.at(static_cast<int64_t>(s)) << ", "
              << int_list_literal(seg.funcs.data() + s, count) << ")\n";
          }
        }
        break;
      }
      case wasm::ElemMode::Declarative: break;
    }
  }

  for (size_t i = 0; i < module.datas.size(); ++i) {
    const wasm::DataSeg& seg = module.datas[i];
    size_t len = seg.bytes.size();
    bool active = seg.mode.kind == wasm::DataMode::Active;
    // This is built for passive segments as well, but only the active branches read it.
    SegmentStart start(seg.mode.offset);
    if (active) check(start, len, mem_bytes, "rt.mem.byte_len", "out of bounds memory access");
    if (plan.external_data) {
      // placements is filled only for external data and in the order of module.datas, so the
      // segment number indexes both.
      size_t p = placements[i].first;
      if (active) {
        b << "  rt.mem.write_slice(" << start.at(0) << ", data_bin, " << p << ", " << len << ")\n";
      } else {
        // The block gives each segment a buf of its own. The bytes are copied out of the blob so
        // that the segment is indexed from 0.
        b << "  {\n";
        b << "    let buf = FixedArray::make(" << len << ", b'\\x00')\n";
        b << "    for k = 0; k < " << len << "; k = k + 1 { buf[k] = data_bin[" << p << " + k] }\n";
        b << "    rt.data_segs[" << i << "] = Bytes::from_array(buf)\n";
        b << "  }\n";
      }
      continue;
    }
    if (active) {
      // A segment of 5000 bytes is written as 2048, 2048 and 904 bytes. An empty one produces no
      // write, though its check above may remain.
      for (size_t s = 0; s < len; s += kDataPiece) {
        size_t piece = std::min(kDataPiece, len - s);
        b << "  rt.mem.write_bytes(" << start.at(static_cast<int64_t>(s)) << ", "
          << emit_bytes_literal_slice(seg.bytes.data(), s, piece) << ")\n";
      }
    } else if (len <= kDataPiece) {
      b << "  rt.data_segs[" << i << "] = " << emit_bytes_literal_slice(seg.bytes.data(), 0, len)
        << "\n";
    } else {
      // A long passive segment must end up as one Bytes value, so its literals are copied piece by
      // piece into a buffer of the full length.
      b << "  {\n";
      b << "    let buf = FixedArray::make(" << len << ", b'\\x00')\n";
      for (size_t s = 0; s < len; s += kDataPiece) {
        size_t piece = std::min(kDataPiece, len - s);
        b << "    let c = " << emit_bytes_literal_slice(seg.bytes.data(), s, piece)
          << "; for k = 0; k < " << piece << "; k = k + 1 { buf[" << s << " + k] = c[k] }\n";
      }
      b << "    rt.data_segs[" << i << "] = Bytes::from_array(buf)\n";
      b << "  }\n";
    }
  }

  // The start function runs once all segments are in place. It is called through its cell, so an
  // import or an override is honoured, and with the runtime as sole argument because
  // check_emit_inputs demands an empty signature.
  if (module.start) {
    const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(*module.start)];
    b << "  (rt.fn_sig_" << p.sig << "[" << p.slot << "])(rt)\n";
  }
  b << "}\n";
  // The helper is added once, and only if some statement above calls it.
  if (checks) b << kCheckSegment;
}

// The fixed beginning of module.mbt. Module::new finishes register_all before it returns, so a
// trapping segment or start function aborts the construction and the caller gets no half-filled
// Module.
constexpr std::string_view kModuleHead =
    "///|\n"
    "pub(all) struct Module {\n"
    "  rt : @rt.Runtime\n"
    "}\n"
    "\n"
    "///|\n"
    "pub fn Module::new(\n"
    "  host? : @rt.Host = @rt.Host::stub(),\n"
    "  overrides? : @rt.Overrides = @rt.Overrides::none(),\n"
    "  data_bin? : Bytes = b\"\",\n"
    ") -> Module {\n"
    "  let rt = @rt.Runtime::new(host)\n"
    "  register_all(rt, data_bin, overrides)\n"
    "  { rt, }\n"
    "}\n"
    "\n"
    "///|\n"
    "pub fn Module::snapshot(self : Module) -> @rt.Snapshot {\n"
    "  self.rt.snapshot()\n"
    "}\n"
    "\n"
    "///|\n"
    "pub fn Module::restore(self : Module, snap : @rt.Snapshot) -> Unit {\n"
    "  self.rt.restore(snap)\n"
    "}\n";

std::string emit_module_mbt(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  StrBuilder b{std::string(kModuleHead)};
  plan::IdentNamespace names;
  // The names of the fixed methods are claimed first, so an export called new, snapshot or restore
  // receives a different name instead of clashing.
  for (const char* fixed : {"new", "snapshot", "restore"}) (void)plan::unique_ident(names, fixed);
  for (const wasm::Export& e : module.exports) {
    std::string name = plan::unique_ident(names, plan::sanitize_ident(e.name));
    switch (e.kind) {
      case 0: {
        const plan::FuncPlan& p = plan.funcs[static_cast<size_t>(e.index)];
        const wasm::FuncType& sig = plan.sigs[p.sig];
        b << "\n///|\npub fn Module::" << name << "(self : Module";
        for (size_t i = 0; i < sig.params.size(); ++i) {
          b << ", p_" << i << " : " << plan::valtype_to_mbt(sig.params[i]);
        }
        b << ") -> " << plan::results_to_mbt(sig.results) << " {\n";
        // The wrapper looks up the cell on each call and passes the runtime ahead of the wasm
        // arguments, so it reaches the override if one was installed.
        b << "  (self.rt.fn_sig_" << p.sig << "[" << p.slot << "])(self.rt";
        for (size_t i = 0; i < sig.params.size(); ++i) b << ", p_" << i;
        b << ")\n}\n";
        break;
      }
      case 2:
        b << "\n///|\npub fn Module::" << name << "(self : Module) -> @rt.Memory {\n  self.rt.mem\n}\n";
        break;
      case 3:
        // An exported global becomes a method that reads its current value; no setter is
        // generated.
        b << "\n///|\npub fn Module::" << name << "(self : Module) -> "
          << plan::valtype_to_mbt(plan.global_types[static_cast<size_t>(e.index)]) << " {\n";
        b << "  self.rt.g_" << e.index << "\n}\n";
        break;
      // Table exports (kind 1) produce no method, although their name has been claimed in the
      // namespace by then.
      default: break;
    }
  }
  return b.take();
}

std::string emit_moon_pkg(const plan::ModulePlan& plan, const std::string& register_mbt) {
  StrBuilder b;
  b << "import {\n";
  b << "  \"" << plan.mod_name << "/rt\" @rt,\n";
  for (int32_t c = 0; c < plan.chunk_count; ++c) {
    std::string pkg = chunk_pkg_name(c);
    b << "  \"" << plan.mod_name << "/" << pkg << "\" @" << pkg << ",\n";
  }
  // The finished registration text decides whether the SIMD package is imported, which is the case
  // once a v128 global's initial value is written with @simd.i32x4_const.
  bool simd = register_mbt.find("@simd.") != std::string::npos;
  if (simd) b << "  \"moonbitlang/core/simd\" @simd,\n";
  b << "}\n";
  if (simd) {
    b << "\noptions(\n"
         "  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n"
         ")\n"
         "\n"
         "warnings = \"-alert_experimental\"\n";
  }
  return b.take();
}

}  // namespace

BootFiles emit_boot_files(const wasm::WasmModule& module, const plan::ModulePlan& plan) {
  BootFiles out;
  std::vector<std::pair<size_t, size_t>> placements;
  if (plan.external_data) {
    size_t total = 0;
    for (const wasm::DataSeg& seg : module.datas) total += seg.bytes.size();
    // The blob is sized in full first and then filled in segment order. Segments of 10, 0 and 5
    // bytes are placed at 0, 10 and 10 in a blob of 15.
    std::vector<uint8_t> blob(total);
    size_t at = 0;
    placements.reserve(module.datas.size());
    for (const wasm::DataSeg& seg : module.datas) {
      placements.emplace_back(at, seg.bytes.size());
      std::copy(seg.bytes.begin(), seg.bytes.end(), blob.begin() + static_cast<std::ptrdiff_t>(at));
      at += seg.bytes.size();
    }
    out.data_bin = std::move(blob);
  }
  StrBuilder reg;
  emit_registration(reg, plan);
  emit_apply_overrides(reg, plan);
  emit_register_all(reg, module, plan, placements);
  out.register_mbt = reg.take();
  out.module_mbt = emit_module_mbt(module, plan);
  // This comes after register_mbt is complete, because the package imports depend on its text.
  out.moon_pkg = emit_moon_pkg(plan, out.register_mbt);
  return out;
}

}  // namespace corvane::emit
