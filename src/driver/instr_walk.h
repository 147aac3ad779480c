// A flat walk over every instruction of a list, nested ones included, in
// instruction order (a block, loop or if before its body, a then-part
// before its else-part), with the number of enclosing loops.
#pragma once

#include <cstdint>
#include <vector>

#include "wasm/instr.h"

namespace corvane::driver {

// Calls visit(instr, loop_depth) for every node; loop_depth counts the
// loops around the node, starting from `base_depth`.
template <class Visit>
void walk_instrs_from_depth(const wasm::InstrList& list, int base_depth, Visit&& visit) {
  std::vector<uint32_t> loop_ends;
  const uint32_t count = static_cast<uint32_t>(list.nodes.size());
  for (uint32_t i = 0; i < count; ++i) {
    while (!loop_ends.empty() && loop_ends.back() <= i) loop_ends.pop_back();
    const wasm::Instr& node = list.nodes[i];
    visit(node, base_depth + static_cast<int>(loop_ends.size()));
    if (node.tag == wasm::Instr::Loop) loop_ends.push_back(node.subtree_end());
  }
}

template <class Visit>
void walk_instrs(const wasm::InstrList& list, Visit&& visit) {
  walk_instrs_from_depth(list, 0, visit);
}

}  // namespace corvane::driver
