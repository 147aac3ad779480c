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

// The available set of the walk behaves like a copy per region: values a
// nested region adds are taken out again when it ends (an undo log per
// region). Each value carries the stamp of the moment it became available,
// so the outer set of a loop (the available set at the loop op) is
// "available with a stamp below the loop's snapshot". Only the inputs of
// the ops considered at the top level of a loop body are ever asked about,
// so only they carry a stamp; every other value passes through unrecorded.
class Planner {
 public:
  explicit Planner(const ssa::Func& func) : func_(func), cells_(func.values.size()) {}

  LicmPlan run() {
    mark_asked();
    cells_.seal();
    for (size_t i = 0; i < func_.params.size(); ++i) add(ssa::ValueId(static_cast<int32_t>(i)));
    for (const ssa::LocalInit& init : func_.local_inits) add(init.value);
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
    size_t undo_mark = 0;
    // Set for a loop body being planned.
    bool is_loop = false;
    int32_t loop_pos = 0;
    int32_t loop_id = -1;
    int32_t snapshot = 0;  // stamps below this are in the loop's outer set
    std::vector<int32_t> positions;
    // The structured op whose nested regions are being walked; its outputs
    // join this region's set once they all end.
    const ssa::Op* pending = nullptr;
    int pending_children = 0;
  };

  struct Cell {
    int32_t stamp = -1;       // -1 while not available
    int32_t hoisted_by = -1;  // the loop id that hoists its definition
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
  void add(ssa::ValueId v) {
    if (cells_.contains(v)) stamp(*cells_.find(v));
  }

  // add() for every entry of a list.
  void add_all(std::span<const ssa::ValueId> list) {
    cells_.for_each_in(list, [&](ssa::ValueId, Cell& c) { stamp(c); });
  }

  void stamp(Cell& c) {
    if (c.stamp >= 0) return;
    c.stamp = next_stamp_++;
    undo_.push_back(&c);
  }

  void mark_outputs(const ssa::Op& op) {
    using K = ssa::OpKind;
    if (op.kind == K::Call || op.kind == K::CallIndirect || op.is_structured()) {
      add_all(func_.outs(op));
      return;
    }
    // The definition key, when there is one, is the first out: most ops
    // have none or define a value no considered op reads.
    if (op.outs.empty() || !cells_.contains(func_.out(op))) return;
    if (auto out = op_output(func_, op)) add(*out);
  }

  bool invariant(const Frame& loop, ssa::ValueId v) const {
    const Cell* c = cells_.find(v);
    if (!c) return false;
    return (c->stamp >= 0 && c->stamp < loop.snapshot) || c->hoisted_by == loop.loop_id;
  }

  bool inputs_all_in(const Frame& loop, const ssa::Op& op) const {
    for (ssa::ValueId v : func_.operands(op)) {
      if (!invariant(loop, v)) return false;
    }
    return true;
  }

  void reject(const char* reason) { ++rejected_.at(reason); }

  void push(ssa::RegionId region, std::optional<int32_t> loop_pos) {
    Frame f;
    f.region = region;
    f.undo_mark = undo_.size();
    if (loop_pos) {
      f.is_loop = true;
      f.loop_pos = *loop_pos;
      f.loop_id = next_loop_id_++;
      f.snapshot = next_stamp_;
    }
    stack_.push_back(std::move(f));
    add_all(func_.view(func_.region(region).param_values));
  }

  void pop() {
    Frame& f = stack_.back();
    while (undo_.size() > f.undo_mark) {
      undo_.back()->stamp = -1;
      undo_.pop_back();
    }
    if (f.is_loop && !f.positions.empty()) loops_[f.loop_pos] = std::move(f.positions);
    stack_.pop_back();
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.pending && --parent.pending_children == 0) {
        const ssa::Op* op = parent.pending;
        parent.pending = nullptr;
        mark_outputs(*op);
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
      mark_outputs(op);
      return;
    }
    if (f.is_loop) consider(f, op);
    using K = ssa::OpKind;
    if (op.kind == K::If) {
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
      mark_outputs(op);
    }
  }

  // One op at the top level of a loop body being planned.
  void consider(Frame& loop, const ssa::Op& op) {
    Class c = classify(op);
    if (c.candidate) {
      if (!inputs_all_in(loop, op)) {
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
    if (c.reason && inputs_all_in(loop, op)) reject(c.reason);
  }

  const ssa::Func& func_;
  ValueCells<Cell> cells_;
  std::vector<Cell*> undo_;
  int32_t next_stamp_ = 0;  // counts the stamped values only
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
