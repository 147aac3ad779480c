// Module decoding: the header, the section loop and the contents of the
// thirteen known section kinds. A reader, not a validator: beyond what is
// needed to read the bytes it checks what makes an encoding malformed (the
// section and body sizes, the counts, section order and repetition, the
// reserved and flag bytes, the function/code and data count agreement), but
// no index, type or limit against the rest of the module.
#include "wasm/decoder.h"

#include <cstring>
#include <optional>
#include <vector>

#include "support/parallel.h"
#include "support/text.h"
#include "wasm/reader.h"

namespace corvane::wasm {

using support::Err;
using support::StrBuilder;

namespace {

constexpr uint8_t kHeader[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};

DecodeError message_with_number(std::string_view text, int64_t n) {
  StrBuilder s;
  s << text << n;
  return DecodeError{s.take()};
}

DecodeError expected_at(std::string_view what, uint8_t got, size_t pos) {
  StrBuilder s;
  s << "expected " << what << ", got " << static_cast<int>(got) << " at " << pos;
  return DecodeError{s.take()};
}

// A global's mutability byte: 0 constant, 1 mutable.
DecodeResult<bool> read_mutability(Reader& r) {
  CVN_TRY(uint8_t mut, r.read_byte());
  if (mut > 1) return Err{expected_at("mutability 0x00 or 0x01", mut, r.pos())};
  return mut == 1;
}

DecodeResult<FuncType> read_functype(Reader& r) {
  CVN_TRY(uint8_t form, r.read_byte());
  if (form != 0x60) return Err{message_with_number("expected functype 0x60, got ", form)};
  FuncType ft;
  CVN_TRY(uint32_t params, r.read_count());
  ft.params.reserve(params);
  for (uint32_t i = 0; i < params; ++i) {
    CVN_TRY(ValType t, r.read_valtype());
    ft.params.push_back(t);
  }
  CVN_TRY(uint32_t results, r.read_count());
  ft.results.reserve(results);
  for (uint32_t i = 0; i < results; ++i) {
    CVN_TRY(ValType t, r.read_valtype());
    ft.results.push_back(t);
  }
  return ft;
}

DecodeResult<Import> read_import(Reader& r) {
  Import imp;
  CVN_TRY(imp.module, r.read_string());
  CVN_TRY(imp.name, r.read_string());
  CVN_TRY(uint8_t kind, r.read_byte());
  switch (kind) {
    case 0: {
      imp.desc.kind = ImportDesc::Func;
      CVN_TRY(imp.desc.type_index, r.read_u32());
      break;
    }
    case 1: {
      imp.desc.kind = ImportDesc::Table;
      CVN_TRY(imp.desc.type, r.read_valtype());
      CVN_TRY(imp.desc.limits, r.read_limits(LimitsOf::Table));
      break;
    }
    case 2: {
      imp.desc.kind = ImportDesc::Memory;
      CVN_TRY(imp.desc.limits, r.read_limits(LimitsOf::Memory));
      break;
    }
    case 3: {
      imp.desc.kind = ImportDesc::Global;
      CVN_TRY(imp.desc.type, r.read_valtype());
      CVN_TRY(imp.desc.is_mutable, read_mutability(r));
      break;
    }
    default:
      return Err{message_with_number("unknown import kind ", kind)};
  }
  return imp;
}

// An index list: function indices stored as read.
support::Status<DecodeError> read_index_list(Reader& r, std::vector<int32_t>& out) {
  CVN_TRY(uint32_t count, r.read_count());
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CVN_TRY(int32_t f, r.read_u32());
    out.push_back(f);
  }
  return {};
}

// An expression list: the function index of a lone ref.func, else -1.
support::Status<DecodeError> read_expr_list(Reader& r, std::vector<int32_t>& out) {
  CVN_TRY(uint32_t count, r.read_count());
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CVN_TRY(InstrList e, r.read_expr());
    const bool lone_ref_func = e.nodes.size() == 1 && e.nodes[0].tag == Instr::RefFunc;
    out.push_back(lone_ref_func ? e.nodes[0].func_index() : -1);
  }
  return {};
}

DecodeResult<ElemSeg> read_elem(Reader& r) {
  ElemSeg seg;
  CVN_TRY(int32_t flags, r.read_u32());
  if (flags < 0 || flags > 7) return Err{message_with_number("unknown elem segment flags ", flags)};
  const bool explicit_table = flags == 2 || flags == 6;
  switch (flags) {
    case 1: case 5: seg.mode.kind = ElemMode::Passive; break;
    case 3: case 7: seg.mode.kind = ElemMode::Declarative; break;
    default: seg.mode.kind = ElemMode::Active; break;
  }
  if (explicit_table) {
    CVN_TRY(seg.mode.table, r.read_u32());
  }
  if (seg.mode.kind == ElemMode::Active) {
    CVN_TRY(seg.mode.offset, r.read_expr());
  }
  if (flags < 4) {
    seg.elem_type = ValType::FuncRef;
    if (flags != 0) {
      // The element kind: 0x00 (funcref) is the only one.
      CVN_TRY(uint8_t elem_kind, r.read_byte());
      if (elem_kind != 0) return Err{expected_at("elem kind 0x00", elem_kind, r.pos())};
    }
    CVN_TRY_VOID(read_index_list(r, seg.funcs));
  } else {
    seg.elem_type = ValType::FuncRef;
    if (flags != 4) {
      CVN_TRY(seg.elem_type, r.read_valtype());
      if (seg.elem_type != ValType::FuncRef && seg.elem_type != ValType::ExternRef) {
        return Err{expected_at("reference type", valtype_code(seg.elem_type), r.pos())};
      }
    }
    CVN_TRY_VOID(read_expr_list(r, seg.funcs));
  }
  return seg;
}

DecodeResult<FuncBody> read_code(Reader& r) {
  FuncBody fb;
  CVN_TRY(int32_t body_size, r.read_u32());
  const size_t body_start = r.pos();
  const uint64_t body_end = body_start + static_cast<uint64_t>(static_cast<uint32_t>(body_size));
  CVN_TRY(uint32_t groups, r.read_count());
  uint64_t total = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    CVN_TRY(int32_t count, r.read_u32());
    CVN_TRY(ValType t, r.read_valtype());
    total += static_cast<uint32_t>(count);
    if (total > static_cast<uint64_t>(kMaxFunctionLocals)) {
      StrBuilder s;
      s << "too many locals: more than " << kMaxFunctionLocals << " declared at " << r.pos();
      return Err{DecodeError{s.take()}};
    }
    fb.locals.insert(fb.locals.end(), static_cast<uint32_t>(count), t);
  }
  CVN_TRY(fb.body, r.read_expr());
  if (r.pos() != body_end) {
    StrBuilder s;
    s << "function body size mismatch: pos=" << r.pos() << ", end=" << body_end;
    return Err{DecodeError{s.take()}};
  }
  return fb;
}

DecodeResult<DataSeg> read_data(Reader& r) {
  DataSeg seg;
  CVN_TRY(int32_t flags, r.read_u32());
  switch (flags) {
    case 0: {
      seg.mode.kind = DataMode::Active;
      CVN_TRY(seg.mode.offset, r.read_expr());
      break;
    }
    case 1:
      seg.mode.kind = DataMode::Passive;
      break;
    case 2: {
      seg.mode.kind = DataMode::Active;
      CVN_TRY(seg.mode.memory, r.read_u32());
      CVN_TRY(seg.mode.offset, r.read_expr());
      break;
    }
    default:
      return Err{message_with_number("unknown data segment flags ", flags)};
  }
  CVN_TRY(int32_t len, r.read_u32());
  CVN_TRY(seg.bytes, r.read_bytes(len));
  return seg;
}

// Reads `count` entries with `read_one` and appends them to `out`.
template <class T, class F>
support::Status<DecodeError> read_vec(Reader& r, std::vector<T>& out, F read_one) {
  CVN_TRY(uint32_t count, r.read_count());
  out.reserve(out.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    CVN_TRY(T entry, read_one(r));
    out.push_back(std::move(entry));
  }
  return {};
}

// The code section's bodies. Each body says its size, so the bodies that
// lie inside the section are found first and decoded on `threads` threads,
// each from a reader of its own; the first failing body's error is the one
// a body-by-body loop would stop at, since a body's decoding depends only
// on the bytes from its start. Bodies from the first one whose extent is not
// known that way on are read one by one, as before.
support::Status<DecodeError> read_codes(Reader& r, uint64_t section_end, int32_t threads,
                                        std::vector<FuncBody>& out) {
  CVN_TRY(uint32_t count, r.read_count());
  out.reserve(out.size() + count);
  std::vector<size_t> starts;
  size_t batch_end = r.pos();
  if (threads > 1) {
    Reader probe = r;
    while (starts.size() < count) {
      const size_t start = probe.pos();
      auto size = probe.read_u32();
      if (!size.ok()) break;
      const uint64_t end = probe.pos() + static_cast<uint64_t>(static_cast<uint32_t>(size.value()));
      if (end > section_end) break;
      starts.push_back(start);
      batch_end = static_cast<size_t>(end);
      probe.set_pos(batch_end);
    }
  }
  // A single body is not worth a thread.
  if (starts.size() == 1) starts.clear();
  if (!starts.empty()) {
    const size_t base = out.size();
    out.resize(base + starts.size());
    std::vector<std::optional<DecodeError>> errors(starts.size());
    const size_t failed = support::parallel_first_failure(starts.size(), threads, [&](size_t k, int32_t) {
      Reader own = r;
      own.set_pos(starts[k]);
      auto body = read_code(own);
      if (!body.ok()) {
        errors[k] = std::move(body).error();
        return false;
      }
      out[base + k] = std::move(body).value();
      return true;
    });
    if (failed < starts.size()) return Err{std::move(*errors[failed])};
    // Each body ended where its size said (read_code checks it).
    r.set_pos(batch_end);
  }
  for (size_t i = starts.size(); i < count; ++i) {
    CVN_TRY(FuncBody body, read_code(r));
    out.push_back(std::move(body));
  }
  return {};
}

// What the section loop keeps between sections.
struct SectionState {
  int32_t threads = 1;                 // for the code section's bodies
  int last_rank = 0;                   // rank of the last non-custom section
  std::optional<int32_t> data_count;   // the data count section's count
  std::optional<size_t> data_end;      // end of the data section
};

// The place of a non-custom section in the required order: ids 1 to 9, then
// the data count section (12), then code (10) and data (11).
int section_rank(uint8_t id) {
  switch (id) {
    case 12: return 10;
    case 10: return 11;
    case 11: return 12;
    default: return id;
  }
}

support::Status<DecodeError> read_section(Reader& r, uint8_t id, uint64_t section_end,
                                          SectionState& state, WasmModule& m) {
  switch (id) {
    case 0: {
      CVN_TRY(std::string name, r.read_string());
      const int64_t rest_len = static_cast<int64_t>(section_end) - static_cast<int64_t>(r.pos());
      CVN_TRY(Bytes rest, r.read_bytes(rest_len));
      if (name == "name") {
        parse_name_section(rest, m.func_names);
      } else {
        m.customs.push_back(CustomSection{std::move(name), std::move(rest)});
      }
      return {};
    }
    case 1: return read_vec(r, m.types, read_functype);
    case 2: return read_vec(r, m.imports, read_import);
    case 3: return read_vec(r, m.funcs, [](Reader& rr) { return rr.read_u32(); });
    case 4:
      return read_vec(r, m.tables, [](Reader& rr) -> DecodeResult<TableDef> {
        TableDef t;
        CVN_TRY(t.elem, rr.read_valtype());
        CVN_TRY(t.limits, rr.read_limits(LimitsOf::Table));
        return t;
      });
    case 5:
      return read_vec(r, m.memories, [](Reader& rr) { return rr.read_limits(LimitsOf::Memory); });
    case 6:
      return read_vec(r, m.globals, [](Reader& rr) -> DecodeResult<GlobalDef> {
        GlobalDef g;
        CVN_TRY(g.type, rr.read_valtype());
        CVN_TRY(g.is_mutable, read_mutability(rr));
        CVN_TRY(g.init, rr.read_expr());
        return g;
      });
    case 7:
      return read_vec(r, m.exports, [](Reader& rr) -> DecodeResult<Export> {
        Export e;
        CVN_TRY(e.name, rr.read_string());
        CVN_TRY(uint8_t kind, rr.read_byte());
        if (kind > 3) return Err{message_with_number("unknown export kind ", kind)};
        e.kind = kind;
        CVN_TRY(e.index, rr.read_u32());
        return e;
      });
    case 8: {
      CVN_TRY(int32_t start, r.read_u32());
      m.start = start;
      return {};
    }
    case 9: return read_vec(r, m.elems, read_elem);
    case 10: {
      // Function bodies may name data segments (memory.init, data.drop)
      // only when a data count section precedes them.
      r.set_data_count_known(state.data_count.has_value());
      auto status = read_codes(r, section_end, state.threads, m.codes);
      r.set_data_count_known(true);
      return status;
    }
    case 11: return read_vec(r, m.datas, read_data);
    case 12: {
      CVN_TRY(int32_t data_count, r.read_u32());
      state.data_count = data_count;
      return {};
    }
    default: break;
  }
  return Err{message_with_number("unsupported section id ", id)};
}

}  // namespace

support::Result<WasmModule, DecodeError> decode(std::span<const uint8_t> bytes, int32_t threads) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kHeader, 8) != 0) {
    return Err{DecodeError{"invalid WebAssembly magic/version header"}};
  }
  Reader r(bytes);
  r.set_pos(8);
  WasmModule m;
  SectionState state;
  state.threads = threads;
  while (r.pos() < r.end()) {
    CVN_TRY(uint8_t id, r.read_byte());
    CVN_TRY(int32_t size, r.read_u32());
    if (id > 12) return Err{message_with_number("unsupported section id ", id)};
    if (id != 0) {
      const int rank = section_rank(id);
      if (rank <= state.last_rank) {
        StrBuilder s;
        s << "section " << static_cast<int>(id) << " out of order or repeated at " << r.pos();
        return Err{DecodeError{s.take()}};
      }
      state.last_rank = rank;
    }
    const uint64_t section_end = r.pos() + static_cast<uint64_t>(static_cast<uint32_t>(size));
    CVN_TRY_VOID(read_section(r, id, section_end, state, m));
    // Contents that stop short of the declared size or run past it would
    // otherwise be re-read as (or skip into) the next section.
    if (r.pos() != section_end) {
      StrBuilder s;
      s << "section " << static_cast<int>(id) << " size mismatch: pos=" << r.pos()
        << ", end=" << section_end;
      return Err{DecodeError{s.take()}};
    }
    if (id == 11) state.data_end = r.pos();
  }
  if (m.funcs.size() != m.codes.size()) {
    StrBuilder s;
    s << "function and code section have inconsistent lengths: " << m.funcs.size()
      << " functions, " << m.codes.size() << " bodies";
    return Err{DecodeError{s.take()}};
  }
  // A data count section must count the data section's segments (none when
  // there is no data section).
  if (state.data_count.has_value() &&
      static_cast<uint32_t>(*state.data_count) != m.datas.size()) {
    StrBuilder s;
    s << "data count and data section have inconsistent lengths: " << *state.data_count
      << " counted, " << m.datas.size() << " segments at " << state.data_end.value_or(r.pos());
    return Err{DecodeError{s.take()}};
  }
  return m;
}

void parse_name_section(std::span<const uint8_t> bytes, FuncNames& names) {
  Reader r(bytes);
  if (bytes.empty()) return;
  for (;;) {
    auto id = r.read_byte();
    if (!id.ok()) return;
    auto size = r.read_u32();
    if (!size.ok()) return;
    const uint64_t start = r.pos();
    if (id.value() == 1) {
      auto count = r.read_count();
      if (!count.ok()) return;
      for (uint32_t i = 0; i < count.value(); ++i) {
        auto index = r.read_u32();
        if (!index.ok()) return;
        auto name = r.read_string();
        if (!name.ok()) return;
        names.set(index.value(), std::move(name).value());
      }
    }
    const uint64_t next = start + static_cast<uint32_t>(size.value());
    if (next >= r.end()) return;
    r.set_pos(static_cast<size_t>(next));
  }
}

}  // namespace corvane::wasm
