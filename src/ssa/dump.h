// The SSA text dump: a deterministic, line-oriented form of one function's
// structured SSA, written for every emitted function (`--dump-ssa`).
//
// A function's block is "// func #<n> <ident>" (written by the per-function
// pipeline, which knows the function's number and identifier), then the lines
// of `dump_func_lines`, then one empty line. `DumpState` writes op, region and
// terminator lines at a depth of two blanks per level; nested regions are
// written with an explicit stack.
#pragma once

#include <span>
#include <string>

#include "ssa/ssa.h"

namespace corvane::ssa {

std::string dump_value(ValueId v);                  // "v7"
std::string dump_values(std::span<const ValueId> vs);  // "v1, v2"
std::string_view dump_type(SType t);                // "i32"
std::string dump_types(std::span<const SType> ts);  // "i32, f64"
// "i32 : v3, i64 : v4"; a type without a value at its index prints alone.
std::string dump_typed_values(std::span<const SType> ts, std::span<const ValueId> vs);
std::string dump_target(BranchTarget t);            // "L2" or "fn"
std::string dump_lanes(std::span<const int32_t> lanes);  // "0, 1, 31"
std::string dump_lit(const Lit& lit);
std::string_view dump_bin(BinOp op);
std::string_view dump_un(UnOp op);
std::string_view dump_cmp(CmpOp op);
std::string hex_u64(uint64_t v);                    // 16 lower-case hex digits
std::string pad_left(std::string s, size_t width);  // left-padded with '0'

struct DumpState {
  const Func& func;
  std::string& out;

  // One op (Block, Loop and If with their regions one level deeper).
  void op(const Op& op, int depth);
  void term(const Terminator& term, int depth);
  // The region line, then its ops and terminator one level deeper.
  void region(const Region& region, int depth);
  void indent(int depth);

 private:
  void op_line(const Op& op, int depth);
  void region_line(const Region& region, int depth);
};

// The lines of a function's block after the pipeline's "// func #" line:
// the "func params=[...]" header, the parameter and local-init lines, the
// body's ops and its terminator. No trailing empty line.
void dump_func_lines(const Func& func, std::string& out);

}  // namespace corvane::ssa
