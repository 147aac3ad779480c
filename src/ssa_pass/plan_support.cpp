/*
 * Looks up a value's type by id, checking for negative and too large ids first.
 */
#include "ssa_pass/plan_support.h"

namespace corvane::ssa_pass {

ssa::SType plan_value_type(const ssa::Func& func, ssa::ValueId v) {
  if (v.id >= 0 && static_cast<size_t>(v.id) < func.values.size()) return func.values[static_cast<size_t>(v.id)];
  return ssa::SType::I32;
}

}  // namespace corvane::ssa_pass
