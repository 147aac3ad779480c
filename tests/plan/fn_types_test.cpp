/*
 * Checks the text made for function types: a leading Runtime parameter, the mapped parameter
 * types, then Unit, a bare type or a tuple for zero, one or more results.
 */
#include "plan/fn_types.h"

#include <gtest/gtest.h>

namespace corvane::plan {
namespace {

using wasm::ValType;

TEST(FnTypes, Texts) {
  EXPECT_EQ(fn_type_to_mbt({{}, {}}), "(Runtime) -> Unit");
  EXPECT_EQ(fn_type_to_mbt({{ValType::I32, ValType::F64}, {ValType::I64, ValType::V128}}),
            "(Runtime, Int, Double) -> (Int64, V128)");
  EXPECT_EQ(fn_type_to_mbt({{}, {ValType::F32}}), "(Runtime) -> Float");
  // Both reference types are written as Int.
  EXPECT_EQ(fn_type_to_mbt({{ValType::FuncRef, ValType::ExternRef}, {ValType::ExternRef}}),
            "(Runtime, Int, Int) -> Int");
  EXPECT_EQ(results_to_mbt({ValType::I32, ValType::I32, ValType::I32}), "(Int, Int, Int)");
  EXPECT_EQ(results_to_mbt({}), "Unit");
}

}  // namespace
}  // namespace corvane::plan
