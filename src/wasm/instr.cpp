/*
 * Maps an instruction tag to its payload kind and to its enumerator name. Both arrays are
 * generated from the rows of instr.def and indexed directly by tag, so the compile-time numbering
 * check is what keeps every entry under its own tag.
 */
#include "wasm/instr.h"

namespace corvane::wasm {
namespace {

constexpr InstrPayload kPayloads[kInstrTagCount] = {
#define CVN_INSTR(tag, Name, mnemonic, payload) InstrPayload::payload,
#include "wasm/instr.def"
#undef CVN_INSTR
};

constexpr std::string_view kTagNames[kInstrTagCount] = {
#define CVN_INSTR(tag, Name, mnemonic, payload) #Name,
#include "wasm/instr.def"
#undef CVN_INSTR
};

// The rows must be numbered 0..311 in order.
constexpr bool rows_in_order() {
  int expected = 0;
#define CVN_INSTR(tag, Name, mnemonic, payload) \
  if (tag != expected++) return false;
#include "wasm/instr.def"
#undef CVN_INSTR
  // Catches rows missing at the end, which the per-row comparison cannot notice.
  return expected == kInstrTagCount;
}
static_assert(rows_in_order(), "instr.def rows must be numbered 0..311 in order");

}  // namespace

InstrPayload instr_payload(Instr::Tag tag) { return kPayloads[tag]; }
InstrPayload Instr::payload() const { return kPayloads[tag]; }
std::string_view instr_tag_name(Instr::Tag tag) { return kTagNames[tag]; }

}  // namespace corvane::wasm
