// decode: one WebAssembly binary module (format version 1) to its module
// record, or the DecodeError that says what is wrong and where.
#pragma once

#include <cstdint>
#include <span>

#include "support/result.h"
#include "wasm/module.h"

namespace corvane::wasm {

// Deepest nesting of block, loop and if in one instruction list; deeper input
// fails with "nesting of block, loop and if deeper than 4096 at <pos>". The
// decoder itself keeps an explicit stack; the limit exists so that every
// later stage may walk nested bodies recursively: a walker that recurses once
// per level stays inside the default 8 MB stack while it uses less than
// about 1 KB of stack per level (mind sanitizer builds). Compilers emit one
// level per case of a lowered switch, so the limit is set well above what
// such code usually needs.
inline constexpr int32_t kMaxNestingDepth = 4096;

// Most locals one function body may declare (parameters not included), the
// limit of the major engines (V8, SpiderMonkey); more fail with
// "too many locals: more than 50000 declared at <pos>" before any is stored.
inline constexpr int64_t kMaxFunctionLocals = 50000;

// The function bodies are decoded on `threads` threads (1: on the calling
// thread only); the record and the error are the same for every count.
support::Result<WasmModule, DecodeError> decode(std::span<const uint8_t> bytes, int32_t threads = 1);

// Reads the contents of a "name" custom section into `names` (subsection 1,
// the function names). Never fails: a malformed entry ends the parse and
// keeps the names read before it.
void parse_name_section(std::span<const uint8_t> bytes, FuncNames& names);

}  // namespace corvane::wasm
