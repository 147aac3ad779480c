// Operand checks of immediates, run by the builder operations before they
// take any operand.
#include "ssa/builder.h"
#include "support/text.h"

namespace corvane::ssa {

namespace {

// Wraps the built message as a failed result, which converts to the BuildStatus that the checks
// return.
support::Err<BuildError> mismatch(const support::StrBuilder& s) {
  return support::Err<BuildError>{build_err(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str())};
}

}  // namespace

BuildStatus check_lane_range(std::string_view name, int32_t count, int32_t lane) {
  // The lane is signed, so both ends are tested: with count 4, lane 3 passes, while -1 and 4 fail
  // with "out of range 0..3".
  if (lane >= 0 && lane < count) return {};
  support::StrBuilder s;
  s << name << " lane " << lane << " out of range 0.." << (count - 1);
  return mismatch(s);
}

BuildStatus check_lane(std::string_view name, LaneKind kind, int32_t lane) {
  return check_lane_range(name, lane_count(kind), lane);
}

BuildStatus check_atomic_memarg(std::string_view name, int32_t natural, MemArg memarg) {
  // Atomic accesses need the exact alignment, unlike plain WebAssembly loads and stores, which
  // accept a smaller one: with natural 4, both 2 and 8 fail. Both values must use the same unit.
  if (memarg.align == natural) return {};
  support::StrBuilder s;
  s << name << " alignment " << memarg.align << " must equal natural alignment " << natural;
  return mismatch(s);
}

BuildStatus check_memory0(std::string_view name, int32_t index) {
  if (index == 0) return {};
  support::StrBuilder s;
  s << name << ": memory index " << index << " is out of range (only memory 0 is supported)";
  return mismatch(s);
}

BuildStatus check_table_type(std::string_view name, SType type) {
  // Only these two reference types pass; any other SType fails with its name in the message.
  if (type == SType::FuncRef || type == SType::ExternRef) return {};
  support::StrBuilder s;
  s << name << ": unsupported table element type " << stype_name(type)
    << " (funcref/externref only)";
  return mismatch(s);
}

}  // namespace corvane::ssa
