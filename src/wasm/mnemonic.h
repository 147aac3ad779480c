// instr_mnemonic: the text-format name of an instruction, without immediates
// ("i32.add", "br_table", "i16x8.extract_lane_u"). The texts are part of the
// translator's messages and statistics. Every result views static storage.
#pragma once

#include <string_view>

#include "wasm/instr.h"

namespace corvane::wasm {

// Total over all alternatives; looks at the tag and the small payload fields
// only (never at nested bodies). A kind or op outside its family's range
// names the family's last member.
std::string_view instr_mnemonic(const Instr& instr);

// Name tables of the composed SIMD texts: total; an index outside the table
// gives the last name.
std::string_view i8x16_bin_op_name(int op);
std::string_view i16x8_bin_op_name(int op);
std::string_view i32x4_bin_op_name(int op);
std::string_view float_un_op_name(int op);
std::string_view float_bin_op_name(int op);

}  // namespace corvane::wasm
