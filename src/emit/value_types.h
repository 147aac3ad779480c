// Per value type: the zero text of generated code and the snapshot schema
// code. The MoonBit type text is plan::valtype_to_mbt.
#pragma once

#include <cstdint>
#include <string_view>

#include "wasm/module.h"

namespace corvane::emit {

inline std::string_view zero_text(wasm::ValType t) {
  switch (t) {
    case wasm::ValType::I32: return "0";
    case wasm::ValType::I64: return "0L";
    case wasm::ValType::F32: return "0.0F";
    case wasm::ValType::F64: return "0.0";
    case wasm::ValType::V128: return "@simd.i32x4_const(0, 0, 0, 0)";
    case wasm::ValType::FuncRef: return "-1";
    case wasm::ValType::ExternRef: return "-1";
  }
  return "0";
}

// Codes of the snapshot schema hash; V128 comes after the reference types.
inline uint32_t schema_code(wasm::ValType t) {
  switch (t) {
    case wasm::ValType::I32: return 1;
    case wasm::ValType::I64: return 2;
    case wasm::ValType::F32: return 3;
    case wasm::ValType::F64: return 4;
    case wasm::ValType::FuncRef: return 5;
    case wasm::ValType::ExternRef: return 6;
    case wasm::ValType::V128: return 7;
  }
  return 0;
}

}  // namespace corvane::emit
