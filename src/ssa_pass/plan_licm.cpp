#include "ssa_pass/plan_licm.h"

#include <optional>
#include <string>

#include "ssa_pass/plan_support.h"

namespace corvane::ssa_pass {

namespace {

// What the classification of an op kind inside a loop body gives.
struct Class {
  bool candidate = false;
  const char* reason = nullptr;  // when not a candidate; none: neither hoisted nor counted
};

Class classify(const ssa::Op& op) {
  using K = ssa::OpKind;
  int kind = static_cast<int>(op.kind);
  if (kind >= static_cast<int>(K::ExtractLane) && kind <= static_cast<int>(K::V128Dot)) return {true, nullptr};
  if (kind >= static_cast<int>(K::F32x4Splat) && kind <= static_cast<int>(K::V128Convert)) {
    return {false, "float-nan"};
  }
  switch (op.kind) {
    case K::Select:
    case K::RefIsNull:
    case K::RefFunc:
      return {true, nullptr};
    case K::Bin: {
      int tag = static_cast<int>(op.bin_op());
      if (ssa::may_trap(op.bin_op())) return {false, "trap"};
      if (tag >= 30 && tag <= 43) return {false, "float-nan"};
      return {true, nullptr};
    }
    case K::Un: {
      int tag = static_cast<int>(op.un_op());
      if (ssa::may_trap(op.un_op())) return {false, "trap"};
      if (tag < 16 || (tag >= 60 && tag <= 69)) return {true, nullptr};
      return {false, "float-nan"};
    }
    case K::Cmp:
      if (static_cast<int>(op.cmp_op()) <= 19) return {true, nullptr};
      return {false, "float-nan"};
    case K::LocalGet:
    case K::LocalSet:
    case K::LocalTee:
      return {false, "state"};
    case K::GlobalGet:
    case K::GlobalSet:
      return {false, "global"};
    case K::Load:
    case K::Store:
    case K::LoadLane:
    case K::StoreLane:
    case K::MemorySize:
    case K::MemoryGrow:
    case K::MemoryInit:
    case K::DataDrop:
    case K::MemoryCopy:
    case K::MemoryFill:
      return {false, "memory"};
    case K::AtomicLoad:
    case K::AtomicStore:
    case K::AtomicRmw:
    case K::AtomicCmpxchg:
    case K::AtomicWait:
    case K::AtomicNotify:
    case K::AtomicFence:
      return {false, "atomic"};
    case K::TableGet:
    case K::TableSet:
    case K::TableSize:
    case K::TableGrow:
    case K::TableFill:
    case K::TableCopy:
    case K::TableInit:
    case K::ElemDrop:
      return {false, "table"};
    case K::Call:
    case K::CallIndirect:
      return {false, "call"};
    default:  // Const, Drop, Block, Loop, If, BrIf
      return {false, nullptr};
  }
}

// An input of an op at the top level of a loop body is invariant when it
// was defined before the loop, outside its body. In a verified function
// every input is defined before its use, in the same region or one
// enclosing it, so an input of such an op is defined either in the loop
// body itself (its params, the outputs of its earlier ops) or in a region
// enclosing the loop, before it. The walk therefore records where values
// are defined only for the ops (by the depth of their region on the walk's
// stack), the params of loop bodies and the outputs of the structured ops
// at the top level of loop bodies; an input without a record is a param or
// output of an enclosing region. The other regions' params and outputs (a
// state value each per mutable local) are never read. Only the inputs of
// the ops considered are asked about, so only they have a cell.
class Planner {
 public:
  explicit Planner(const ssa::Func& func) : func_(func), cells_(func.values.size()) {}

  LicmPlan run() {
    mark_asked();
    cells_.seal();
    for (size_t i = 0; i < func_.params.size(); ++i) define(ssa::ValueId(static_cast<int32_t>(i)), 0);
    for (const ssa::LocalInit& init : func_.local_inits) define(init.value, 0);
    push(func_.body, /*loop_pos=*/std::nullopt);
    while (!stack_.empty()) step();
    LicmPlan plan;
    plan.loops = std::move(loops_);
    plan.count = count_;
    plan.rejected = rejected_.list();
    return plan;
  }

 private:
  struct Frame {
    ssa::RegionId region;
    size_t next = 0;
    // Set for a loop body being planned.
    bool is_loop = false;
    int32_t loop_pos = 0;
    int32_t loop_id = -1;
    std::vector<int32_t> positions;
    // The structured op whose nested regions are being walked; its outputs
    // are defined in this region once they all end.
    const ssa::Op* pending = nullptr;
    int pending_children = 0;
  };

  static constexpr int32_t kEnclosing = -1;  // no record: defined in an enclosing region

  struct Cell {
    int32_t depth = kEnclosing;  // the stack depth of the region defining it
    bool never = false;          // an output of a lane op or an if: never invariant
    int32_t hoisted_by = -1;     // the loop id that hoists its definition
  };

  bool in_range(ssa::ValueId v) const { return v.id >= 0 && static_cast<size_t>(v.id) < func_.values.size(); }

  // The inputs of every op `consider` may meet, over the same walk as
  // step(): ops with a negative position are not descended into.
  void mark_asked() {
    std::vector<uint8_t> loop_body(func_.regions.size(), 0);
    walk_ops(func_, func_.body, [&](ssa::RegionId r, size_t i) {
      const ssa::Op& op = func_.region(r).ops[i];
      if (op.pos < 0) return;
      if (op.kind == ssa::OpKind::Loop) loop_body[static_cast<size_t>(op.region[0].id)] = 1;
      if (loop_body[static_cast<size_t>(r.id)] == 0) return;
      const Class c = classify(op);
      if (!c.candidate && !c.reason) return;
      for (ssa::ValueId v : func_.operands(op)) cells_.insert(v);
    });
  }

  // The bit test first: it is all most values cost.
  void define(ssa::ValueId v, int32_t depth) {
    if (Cell* c = cells_.find(v)) c->depth = depth;
  }
  void define_all(std::span<const ssa::ValueId> list, int32_t depth) {
    cells_.for_each_in(list, [&](ssa::ValueId, Cell& c) { c.depth = depth; });
  }

  int32_t depth() const { return static_cast<int32_t>(stack_.size()) - 1; }

  // The depth of a definition tells only in the loop body that holds it:
  // any loop body that sees a value defined elsewhere lies deeper, as an
  // unrecorded value does. So outside loop bodies only the marks of the
  // outputs that are no definition key are made, and the outputs of most
  // ops are not read.
  void define_outputs(const ssa::Op& op) {
    using K = ssa::OpKind;
    const bool in_loop_body = stack_.back().is_loop;
    if (op.kind == K::Call || op.kind == K::CallIndirect) {
      if (in_loop_body) define_all(func_.outs(op), depth());
      return;
    }
    if (op.is_structured()) {
      // Only a loop body's own inputs can name them inside a loop body.
      if (in_loop_body) define_all(func_.outs(op), depth());
      return;
    }
    // The definition key, when there is one, is the first out: most ops
    // have none or define a value no considered op reads. The lane ops'
    // outputs are no definition key.
    if (op.outs.empty() || op.kind == K::LocalGet) return;
    const bool keyed = has_def_key(op);
    if (!in_loop_body && keyed) return;
    Cell* c = cells_.find(func_.out(op));
    if (c == nullptr) return;
    if (keyed) {
      c->depth = depth();
    } else {
      c->never = true;
    }
  }

  bool invariant(const Frame& loop, int32_t loop_depth, ssa::ValueId v) const {
    const Cell* c = cells_.find(v);
    if (!c) return false;
    if (c->hoisted_by == loop.loop_id) return true;
    return !c->never && c->depth < loop_depth;
  }

  bool inputs_all_in(const Frame& loop, int32_t loop_depth, const ssa::Op& op) const {
    for (ssa::ValueId v : func_.operands(op)) {
      if (!invariant(loop, loop_depth, v)) return false;
    }
    return true;
  }

  void reject(const char* reason) { ++rejected_.at(reason); }

  void push(ssa::RegionId region, std::optional<int32_t> loop_pos) {
    Frame f;
    f.region = region;
    if (loop_pos) {
      f.is_loop = true;
      f.loop_pos = *loop_pos;
      f.loop_id = next_loop_id_++;
    }
    stack_.push_back(std::move(f));
    if (loop_pos) define_all(func_.view(func_.region(region).param_values), depth());
  }

  void pop() {
    Frame& f = stack_.back();
    if (f.is_loop && !f.positions.empty()) loops_[f.loop_pos] = std::move(f.positions);
    stack_.pop_back();
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.pending && --parent.pending_children == 0) {
        const ssa::Op* op = parent.pending;
        parent.pending = nullptr;
        define_outputs(*op);
      }
    }
  }

  void step() {
    Frame& f = stack_.back();
    const ssa::Region& region = func_.region(f.region);
    if (f.next >= region.ops.size()) {
      pop();
      return;
    }
    const ssa::Op& op = region.ops[f.next++];
    if (op.pos < 0) {
      define_outputs(op);
      return;
    }
    if (f.is_loop) consider(f, depth(), op);
    using K = ssa::OpKind;
    if (op.kind == K::If) {
      // The end of the then arm is not counted towards its if, so an if's
      // outputs never become available: nothing that reads them is
      // invariant.
      cells_.for_each_in(func_.outs(op), [](ssa::ValueId, Cell& c) { c.never = true; });
      Frame& parent = stack_.back();
      parent.pending = &op;
      parent.pending_children = 2;
      push(op.region[1], std::nullopt);  // the else arm runs after the then arm
      push(op.region[0], std::nullopt);
    } else if (op.kind == K::Loop || op.kind == K::Block) {
      Frame& parent = stack_.back();
      parent.pending = &op;
      parent.pending_children = 1;
      push(op.region[0], op.kind == K::Loop ? std::optional<int32_t>(op.pos) : std::nullopt);
    } else {
      define_outputs(op);
    }
  }

  // One op at the top level of a loop body being planned.
  void consider(Frame& loop, int32_t loop_depth, const ssa::Op& op) {
    Class c = classify(op);
    if (c.candidate) {
      if (!inputs_all_in(loop, loop_depth, op)) {
        reject("not-invariant");
        return;
      }
      if (auto out = op_output(func_, op); out && in_range(*out)) {
        // A value no considered op reads needs no mark.
        if (Cell* cell = cells_.find(*out)) cell->hoisted_by = loop.loop_id;
        loop.positions.push_back(op.pos);
        ++count_;
      }
      return;
    }
    if (c.reason && inputs_all_in(loop, loop_depth, op)) reject(c.reason);
  }

  const ssa::Func& func_;
  ValueCells<Cell> cells_;
  int32_t next_loop_id_ = 0;
  std::vector<Frame> stack_;
  std::map<int32_t, std::vector<int32_t>> loops_;
  int32_t count_ = 0;
  PlanRejections rejected_{"licm"};
};

}  // namespace

std::unordered_map<int32_t, bool> LicmPlan::hoisted_positions() const {
  std::unordered_map<int32_t, bool> out;
  for (const auto& [loop, positions] : loops) {
    for (int32_t p : positions) out[p] = true;
  }
  return out;
}

LicmPlan plan_licm(const ssa::Func& func, bool enabled) {
  if (!enabled) return {};
  return Planner(func).run();
}

}  // namespace corvane::ssa_pass
