// MoonBit spellings of WebAssembly function types as the generated runtime
// package sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wasm/module.h"

namespace corvane::plan {

// Reference values are function indices (or -1), so both reference types
// share the text of i32.
inline std::string_view valtype_to_mbt(wasm::ValType t) {
  switch (t) {
    case wasm::ValType::I32: return "Int";
    case wasm::ValType::I64: return "Int64";
    case wasm::ValType::F32: return "Float";
    case wasm::ValType::F64: return "Double";
    case wasm::ValType::V128: return "V128";
    case wasm::ValType::FuncRef: return "Int";
    case wasm::ValType::ExternRef: return "Int";
  }
  return "Int";
}

// "Unit", the single type, or "(T1, T2, ...)".
inline std::string results_to_mbt(const std::vector<wasm::ValType>& results) {
  if (results.empty()) return "Unit";
  if (results.size() == 1) return std::string(valtype_to_mbt(results[0]));
  std::string out = "(";
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += ", ";
    out += valtype_to_mbt(results[i]);
  }
  out += ")";
  return out;
}

// "(Runtime, P1, ...) -> R": the type of a function value that takes the
// runtime first. Runtime is unqualified, as the runtime package names it.
inline std::string fn_type_to_mbt(const wasm::FuncType& type) {
  std::string out = "(Runtime";
  for (wasm::ValType p : type.params) {
    out += ", ";
    out += valtype_to_mbt(p);
  }
  out += ") -> ";
  out += results_to_mbt(type.results);
  return out;
}

}  // namespace corvane::plan
