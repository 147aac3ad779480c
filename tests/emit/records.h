// Small builders of module records and plans for the emitter tests, so each
// case states only what it is about.
#pragma once

#include <string>
#include <vector>

#include "plan/plan.h"
#include "wasm/module.h"

namespace corvane::emit::testing {

using wasm::Instr;
using wasm::ValType;

// Wraps one instruction in a fresh list. The constant builders below pack their value, or its
// bits, into the 32-bit a and b.
inline wasm::InstrList one(Instr::Tag tag, int32_t a = 0, int32_t b = 0, uint8_t k = 0) {
  wasm::InstrList list;
  Instr in;
  in.tag = tag;
  in.a = a;
  in.b = b;
  in.k = k;
  list.nodes.push_back(in);
  return list;
}

inline wasm::InstrList i32c(int32_t v) { return one(Instr::I32Const, v); }
// The value is split to fit two 32-bit operands, low half in a and high half in b: -2 is stored as
// -2 and -1.
inline wasm::InstrList i64c(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return one(Instr::I64Const, static_cast<int32_t>(static_cast<uint32_t>(u)),
             static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
}
// Takes raw bits instead of a float, so a NaN payload or the sign of zero is kept exactly.
inline wasm::InstrList f32c(uint32_t bits) { return one(Instr::F32Const, static_cast<int32_t>(bits)); }
inline wasm::InstrList f64c(uint64_t bits) {
  return one(Instr::F64Const, static_cast<int32_t>(static_cast<uint32_t>(bits)),
             static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}
// The bytes go into the list's bytes16, where the first entry has index 0, the same number passed
// as operand a.
inline wasm::InstrList v128c(std::array<uint8_t, 16> bytes) {
  wasm::InstrList list = one(Instr::V128Const, 0);
  list.bytes16.push_back(bytes);
  return list;
}

// An empty name means the imported name equals field: import_fn(0, 1, 2, "log") gives ident
// "imp_0" and import_ref {"env", "log"}.
inline plan::FuncPlan import_fn(int32_t index, int32_t sig, int32_t slot, std::string field,
                                std::string module = "env", std::string name = "") {
  plan::FuncPlan p;
  p.func_index = index;
  p.sig = sig;
  p.slot = slot;
  p.chunk = plan::kChunkImport;
  p.ident = "imp_" + std::to_string(index);
  p.import_ident = field;
  p.import_ref = std::make_pair(module, name.empty() ? field : name);
  return p;
}

inline plan::FuncPlan defined_fn(int32_t index, int32_t sig, int32_t slot, int32_t chunk) {
  plan::FuncPlan p;
  p.func_index = index;
  p.sig = sig;
  p.slot = slot;
  p.chunk = chunk;
  p.ident = "f_" + std::to_string(index);
  return p;
}

inline plan::ModulePlan empty_plan() {
  plan::ModulePlan plan;
  plan.mod_name = "corvane/gen";
  return plan;
}

inline wasm::FuncType sig(std::vector<ValType> params, std::vector<ValType> results = {}) {
  return wasm::FuncType{std::move(params), std::move(results)};
}

}  // namespace corvane::emit::testing
