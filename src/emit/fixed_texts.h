// The fixed MoonBit texts of rt/runtime.mbt, embedded from the .mbt files
// beside this header. Each text ends with the line feed of its last "}".
#pragma once

#include <string_view>

namespace corvane::embedded {
// The twelve table and segment methods of Runtime.
extern const std::string_view emit_table_ops_mbt;
// clone_int_arrays and clone_bytes_array.
extern const std::string_view emit_clone_arrays_mbt;
// The snapshot codec's integer readers and writers: i32, i64, v128.
extern const std::string_view emit_snap_i32_mbt;
extern const std::string_view emit_snap_i64_mbt;
extern const std::string_view emit_snap_v128_mbt;
}  // namespace corvane::embedded
