#pragma once

#include <string_view>

// The two fixed MoonBit sources of every generated `rt` package, embedded at
// build time from src/runtime/memory.mbt and src/runtime/ops.mbt.
namespace corvane::embedded {
extern const std::string_view rt_memory_mbt;
extern const std::string_view rt_ops_mbt;
}  // namespace corvane::embedded
