// The small value types of the binary format that both the instruction tree
// and the module record use.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::wasm {

// The seven value types; the ordinals are shared with ssa::SType.
enum class ValType : uint8_t { I32 = 0, I64 = 1, F32 = 2, F64 = 3, V128 = 4, FuncRef = 5, ExternRef = 6 };

inline constexpr int kValTypeCount = 7;

// The binary code of a value type (0x7F i32 ... 0x6F externref).
constexpr uint8_t valtype_code(ValType t) {
  constexpr uint8_t codes[kValTypeCount] = {0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x70, 0x6F};
  return codes[static_cast<int>(t)];
}

// "i32", "i64", "f32", "f64", "v128", "funcref", "externref".
constexpr std::string_view valtype_name(ValType t) {
  constexpr std::string_view names[kValTypeCount] = {"i32",  "i64",     "f32",      "f64",
                                                     "v128", "funcref", "externref"};
  return names[static_cast<int>(t)];
}

// Immediate of block, loop and if.
struct BlockType {
  enum Kind : uint8_t { Empty = 0, Value = 1, TypeIndex = 2 };
  Kind kind = Empty;
  ValType value = ValType::I32;  // the one result when kind == Value
  int32_t type_index = 0;        // never negative, when kind == TypeIndex

  friend bool operator==(const BlockType&, const BlockType&) = default;
};

// Memory immediate of loads, stores, lane and atomic instructions.
struct MemArg {
  int32_t align = 0;   // alignment exponent exactly as encoded
  int32_t offset = 0;  // static offset (32 bits held in an Int)

  friend bool operator==(const MemArg&, const MemArg&) = default;
};

}  // namespace corvane::wasm
