// The constant expressions of global initialisers and segment offsets, read
// as the forms the generated code can express.
#pragma once

#include <cstdint>
#include <optional>

#include "wasm/module.h"

namespace corvane::emit {

// An initialiser that is exactly one constant instruction.
struct ConstForm {
  enum Kind { I32, I64, F32, F64, V128, RefNull, RefFunc, GlobalGet };
  Kind kind = I32;
  // The value or bit pattern (V128: the low word).
  uint64_t bits = 0;
  // V128: the high word.
  uint64_t bits_hi = 0;
  // RefFunc: function index; GlobalGet: global index.
  int32_t index = 0;
  // RefNull: the reference type.
  wasm::ValType ref_type = wasm::ValType::FuncRef;
};

inline std::optional<ConstForm> const_form(const wasm::InstrList& expr) {
  if (expr.nodes.size() != 1) return std::nullopt;
  wasm::InstrRef in = expr.at(0);
  ConstForm f;
  switch (in.tag()) {
    case wasm::Instr::I32Const:
      f.kind = ConstForm::I32;
      f.bits = static_cast<uint32_t>(in->i32_value());
      return f;
    case wasm::Instr::I64Const:
      f.kind = ConstForm::I64;
      f.bits = static_cast<uint64_t>(in->i64_value());
      return f;
    case wasm::Instr::F32Const:
      f.kind = ConstForm::F32;
      f.bits = in->f32_bits();
      return f;
    case wasm::Instr::F64Const:
      f.kind = ConstForm::F64;
      f.bits = in->f64_bits();
      return f;
    case wasm::Instr::V128Const:
      f.kind = ConstForm::V128;
      f.bits = static_cast<uint64_t>(in.v128_low());
      f.bits_hi = static_cast<uint64_t>(in.v128_high());
      return f;
    case wasm::Instr::RefNull:
      f.kind = ConstForm::RefNull;
      f.ref_type = in->ref_type();
      return f;
    case wasm::Instr::RefFunc:
      f.kind = ConstForm::RefFunc;
      f.index = in->func_index();
      return f;
    case wasm::Instr::GlobalGet:
      f.kind = ConstForm::GlobalGet;
      f.index = in->global_index();
      return f;
    default: return std::nullopt;
  }
}

// The offset of an active segment: the value of a single i32.const, else 0
// (a global.get reads an imported global, which the generated runtime
// holds at 0 while the segments are placed).
inline int64_t segment_offset(const wasm::InstrList& expr) {
  if (expr.nodes.size() == 1 && expr.nodes[0].tag == wasm::Instr::I32Const) {
    return expr.nodes[0].i32_value();
  }
  return 0;
}

}  // namespace corvane::emit
