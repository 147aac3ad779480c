/*
 * Builds the two small package texts as new strings and returns the fixed runtime sources as views
 * of embedded text, which the driver copies into its file list.
 */
#include "driver/fixed_files.h"

#include "runtime/runtime_files.h"

namespace corvane::driver {

std::string moon_mod_text(std::string_view mod_name) {
  std::string out = "name = \"";
  // Copied verbatim between the quotes, with no escaping.
  out += mod_name;
  out += "\"\nversion = \"0.1.0\"\npreferred_target = \"native\"\n";
  return out;
}

std::string rt_moon_pkg_text(const plan::ModulePlan& plan) {
  // The first v128 global settles the answer; an empty list, or one without v128, falls through to
  // the lone line feed.
  for (wasm::ValType t : plan.global_types) {
    if (t == wasm::ValType::V128) {
      return "import {\n"
             "  \"moonbitlang/core/simd\" @simd,\n"
             "}\n"
             "\n"
             "options(\n"
             "  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n"
             ")\n"
             "\n"
             "warnings = \"-alert_experimental\"\n";
    }
  }
  return "\n";
}

std::string_view rt_memory_text() { return embedded::rt_memory_mbt; }
std::string_view rt_ops_text() { return embedded::rt_ops_mbt; }

}  // namespace corvane::driver
