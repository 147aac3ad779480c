#include "ssa/mutable_locals.h"

#include <algorithm>

namespace corvane::ssa {

void collect_modified_locals(const wasm::InstrList& body, std::vector<int32_t>& out) {
  // The nodes hold the whole tree in pre-order, so one flat pass sees every
  // nested body without recursion.
  for (const wasm::Instr& in : body.nodes) {
    if (in.tag == wasm::Instr::LocalSet || in.tag == wasm::Instr::LocalTee) {
      out.push_back(in.local_index());
    }
  }
}

std::vector<int32_t> ssa_mutable_locals(const wasm::InstrList& body) {
  std::vector<int32_t> locals;
  collect_modified_locals(body, locals);
  std::sort(locals.begin(), locals.end());
  locals.erase(std::unique(locals.begin(), locals.end()), locals.end());
  return locals;
}

}  // namespace corvane::ssa
