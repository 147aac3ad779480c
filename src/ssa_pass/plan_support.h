// Small helpers shared by the range analysis and the lowering plans (the
// def/use helpers and rejection lists come from the rewrite context).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ssa/ssa.h"
#include "ssa_pass/rewrite.h"

namespace corvane::ssa_pass {

// The type of a value, or I32 for an id outside func.values.
ssa::SType plan_value_type(const ssa::Func& func, ssa::ValueId v);

// Visits every op of a region tree in pre-order: an op, then the body of a
// block or loop, or the then arm and then the else arm of an if, then the
// following ops. An explicit stack keeps deep nesting off the call stack.
template <class Visit>
void plan_walk_ops(const ssa::Func& func, const ssa::Region& root, Visit&& visit) {
  struct Frame {
    const ssa::Region* region;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.region->ops.size()) {
      stack.pop_back();
      continue;
    }
    const ssa::Op& op = top.region->ops[top.next++];
    visit(op);
    if (op.kind == ssa::OpKind::Block || op.kind == ssa::OpKind::Loop) {
      stack.push_back({&func.region(op.region[0]), 0});
    } else if (op.kind == ssa::OpKind::If) {
      stack.push_back({&func.region(op.region[1]), 0});
      stack.push_back({&func.region(op.region[0]), 0});
    }
  }
}

}  // namespace corvane::ssa_pass
