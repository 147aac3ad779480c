// The module record: what `decode` makes of one WebAssembly binary module.
// A plain value, read-only once decoded. It keeps the sections almost one to
// one, except that body locals are expanded one entry per local, element
// items are reduced to function indices and the "name" section to a map from
// function index to name.
//
// Every unsigned 32-bit number of the binary format (counts, indices, sizes,
// limits, alignments, offsets) is held in an int32_t with the same bits, so
// 0xFFFFFFFF is -1. Index spaces count imports of a kind first, then the
// defined entries: funcs[i] and codes[i] describe function index
// (number of imported functions) + i; decode makes sure both lists have the
// same length. The decoder does not check indices against their index
// spaces; consumers that index with them must.
//
// Names and strings are std::string holding the decoded characters as UTF-8
// (generalised: surrogate code points appear as their three-byte forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wasm/instr.h"
#include "wasm/types.h"

namespace corvane::wasm {

using Bytes = std::vector<uint8_t>;

// One entry of the type section.
struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;

  friend bool operator==(const FuncType&, const FuncType&) = default;
};

// Limits of a table or memory.
struct Limits {
  int32_t min = 0;             // pages for memories, elements for tables
  std::optional<int32_t> max;  // present exactly when flags bit 0 is set
  bool memory64 = false;       // flags bit 2, which the decoder rejects
  bool shared = false;         // flags bit 1

  friend bool operator==(const Limits&, const Limits&) = default;
};

// What an import brings in; `kind` is the import kind byte.
struct ImportDesc {
  enum Kind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };
  Kind kind = Func;
  int32_t type_index = 0;       // Func
  ValType type = ValType::I32;  // Table: element type; Global: value type
  Limits limits;                // Table, Memory
  bool is_mutable = false;      // Global

  friend bool operator==(const ImportDesc&, const ImportDesc&) = default;
};

struct Import {
  std::string module;
  std::string name;
  ImportDesc desc;

  friend bool operator==(const Import&, const Import&) = default;
};

// One entry of the table section.
struct TableDef {
  ValType elem = ValType::FuncRef;
  Limits limits;

  friend bool operator==(const TableDef&, const TableDef&) = default;
};

// One entry of the global section.
struct GlobalDef {
  ValType type = ValType::I32;
  bool is_mutable = false;  // mutability byte 1 (0 is constant, others malformed)
  InstrList init;           // without the closing end

  friend bool operator==(const GlobalDef&, const GlobalDef&) = default;
};

struct Export {
  std::string name;
  int32_t kind = 0;  // 0 function, 1 table, 2 memory, 3 global
  int32_t index = 0;

  friend bool operator==(const Export&, const Export&) = default;
};

struct ElemMode {
  enum Kind : uint8_t { Passive = 0, Active = 1, Declarative = 2 };
  Kind kind = Passive;
  int32_t table = 0;   // Active
  InstrList offset;    // Active

  friend bool operator==(const ElemMode&, const ElemMode&) = default;
};

// One element segment. `funcs` has one entry per item: the function index of
// an index item or of an expression that is exactly one ref.func, else -1.
struct ElemSeg {
  ElemMode mode;
  ValType elem_type = ValType::FuncRef;
  std::vector<int32_t> funcs;

  friend bool operator==(const ElemSeg&, const ElemSeg&) = default;
};

struct DataMode {
  enum Kind : uint8_t { Passive = 0, Active = 1 };
  Kind kind = Passive;
  int32_t memory = 0;  // Active
  InstrList offset;    // Active

  friend bool operator==(const DataMode&, const DataMode&) = default;
};

struct DataSeg {
  DataMode mode;
  Bytes bytes;

  friend bool operator==(const DataSeg&, const DataSeg&) = default;
};

struct CustomSection {
  std::string name;
  Bytes bytes;  // the rest of the section after the name

  friend bool operator==(const CustomSection&, const CustomSection&) = default;
};

// One entry of the code section.
struct FuncBody {
  std::vector<ValType> locals;  // declared locals, one entry per local
  InstrList body;               // without the closing end

  friend bool operator==(const FuncBody&, const FuncBody&) = default;
};

// Function index to name, in insertion order: setting a name for an index
// already present replaces the name and keeps the index's place.
class FuncNames {
 public:
  using Entry = std::pair<int32_t, std::string>;

  void set(int32_t index, std::string name) {
    auto [it, inserted] = where_.try_emplace(index, entries_.size());
    if (inserted) {
      entries_.emplace_back(index, std::move(name));
    } else {
      entries_[it->second].second = std::move(name);
    }
  }
  const std::string* find(int32_t index) const {
    auto it = where_.find(index);
    return it == where_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(int32_t index) const { return where_.count(index) != 0; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Insertion order.
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const FuncNames& l, const FuncNames& r) { return l.entries_ == r.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<int32_t, size_t> where_;
};

struct WasmModule {
  std::vector<FuncType> types;
  std::vector<Import> imports;
  std::vector<int32_t> funcs;  // type index of each defined function
  std::vector<TableDef> tables;
  std::vector<Limits> memories;
  std::vector<GlobalDef> globals;
  std::vector<Export> exports;
  std::optional<int32_t> start;
  std::vector<ElemSeg> elems;
  std::vector<FuncBody> codes;
  std::vector<DataSeg> datas;
  std::vector<CustomSection> customs;  // every custom section except "name"
  FuncNames func_names;

  friend bool operator==(const WasmModule&, const WasmModule&) = default;
};

// The decoder's only error: one message, printed as it is.
struct DecodeError {
  std::string message;

  const std::string& text() const { return message; }
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace corvane::wasm
