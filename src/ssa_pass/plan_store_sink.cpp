/*
 * Finds loops whose single store can be replaced by one store after the loop, writing the value
 * the last iteration yields. plan_loop_store_sink walks every region, and each loop goes through
 * analyze_loop_store_sink, which either fills a LoopStoreSink or returns the key of the first
 * condition that failed. The checks on the body's shape come first and the range proof last, so
 * the range analysis, shared by all loops through LoopRanges, is made only when a loop gets that
 * far.
 */
#include "ssa_pass/plan_store_sink.h"

#include <algorithm>

namespace corvane::ssa_pass {

namespace {

// The reason an op of the loop body stops the scan, or none when it passes.
const char* body_op_reason(const ssa::Op& op) {
  using K = ssa::OpKind;
  // Anything that could read or change memory between two iterations, or leave the loop midway,
  // stops the scan, since the delayed store would then be noticed. The caller handles Store and
  // BrIf before asking.
  switch (op.kind) {
    case K::Block:
    case K::Loop:
    case K::If:
      return "loop-store:nested-control";
    case K::MemorySize:
      return "loop-store:memory-op";
    case K::Load:
    case K::LoadLane:
    case K::StoreLane:
    case K::AtomicLoad:
    case K::AtomicStore:
    case K::AtomicRmw:
    case K::AtomicCmpxchg:
    case K::AtomicWait:
    case K::AtomicNotify:
    case K::AtomicFence:
    case K::MemoryGrow:
    case K::MemoryInit:
    case K::DataDrop:
    case K::MemoryCopy:
    case K::MemoryFill:
      return "loop-store:other-memory";
    case K::TableGet:
    case K::TableSet:
    case K::TableSize:
    case K::TableGrow:
    case K::TableFill:
    case K::TableCopy:
    case K::TableInit:
    case K::ElemDrop:
    case K::Call:
    case K::CallIndirect:
      return "loop-store:opaque-op";
    case K::Bin:
      // A trap in a later iteration would end the loop before the sunk store ran, losing what
      // earlier iterations had written.
      return ssa::may_trap(op.bin_op()) ? "loop-store:opaque-op" : nullptr;
    case K::Un:
      return ssa::may_trap(op.un_op()) ? "loop-store:opaque-op" : nullptr;
    default:
      return nullptr;
  }
}

// The loop op's sink, or the key of the first failing condition.
const char* analyze_loop_store_sink(const ssa::Func& func, LoopRanges& ranges, const MemPlanOptions& mem,
                         const ssa::Op& loop, LoopStoreSink& sink) {
  const ssa::Region& body = func.region(loop.region[0]);
  if (!body.label || body.label->id < 0) return "loop-store:unlabeled";
  const ssa::Op* store = nullptr;
  bool backedge = false;
  for (const ssa::Op& op : body.ops) {
    if (op.pos < 0) continue;
    if (op.kind == ssa::OpKind::Store) {
      if (store) return "loop-store:multiple-stores";
      store = &op;
      continue;
    }
    if (op.kind == ssa::OpKind::BrIf) {
      // A branch ahead of the store could start the next iteration without storing, so the store
      // must come before every branch.
      if (!store) return "loop-store:control-before-store";
      ssa::BranchTarget t = op.target();
      // Only branches back to this loop's own label pass. The loop is then left just through its
      // yield, where its outputs are set.
      if (t.is_func() || t.label != *body.label) return "loop-store:exit-branch";
      backedge = true;
      continue;
    }
    if (const char* reason = body_op_reason(op)) return reason;
  }
  if (!store) return "loop-store:no-store";
  if (!backedge) return "loop-store:no-backedge";
  if (body.term.kind != ssa::TermKind::Yield) return "loop-store:non-yield-exit";
  ssa::ValueId addr = func.operand(*store, 0), value = func.operand(*store, 1);
  auto outs = func.outs(loop);
  auto yielded = func.view(body.term.values);
  size_t n = std::min(outs.size(), yielded.size());
  std::optional<size_t> j;
  // Looks for the stored value among the yielded ones, from the last to the first. If the values
  // yielded are 7, 9, 7 and the store writes 7, j becomes 2. The bound n keeps j valid for both
  // lists.
  for (size_t k = n; k-- > 0;) {
    if (yielded[k] == value) {
      j = k;
      break;
    }
  }
  if (!j) return "loop-store:value-not-yielded";
  sink = LoopStoreSink{};
  for (const ssa::Op& op : body.ops) {
    // A constant defined in the body is not available after the loop, so its literal is carried in
    // the sink instead of its value id.
    if (op.kind == ssa::OpKind::Const && op.outs.size() == 1 && func.out(op) == addr) {
      sink.addr_const = op.lit();
      break;
    }
  }
  // Any other address must be defined outside the body: neither a body parameter, which may change
  // on each iteration, nor an op's output.
  if (!sink.addr_const) {
    for (ssa::ValueId p : func.view(body.param_values)) {
      if (p == addr) return "loop-store:addr-not-invariant";
    }
    for (const ssa::Op& op : body.ops) {
      auto out = op_output(func, op);
      if (out && *out == addr) return "loop-store:addr-not-invariant";
    }
    sink.addr = addr;
  }
  ValueFact f = ranges.get().fact_or_top(func, addr);
  uint64_t size = store_access_size(store->store_kind());
  uint64_t offset = static_cast<uint32_t>(store->memarg().offset);
  // The original store could trap in the first iteration, before the rest of the body ran, so
  // moving it needs proof that it never traps. With min_pages 1, size 8 and offset 8, umax may be
  // at most 65520.
  bool in_bounds = mem.has_min_memory != 0 && mem.min_pages >= 1 && mem.min_pages <= 32767 && f.width == 0 &&
                   size + offset + f.umax <= static_cast<uint64_t>(mem.min_pages) * 65536ULL;
  if (!in_bounds) return "loop-store:trap-preserved";
  sink.store_pos = store->pos;
  sink.kind = static_cast<int32_t>(store->store_kind());
  sink.memarg = store->memarg();
  // The loop's output at the yielded index holds the stored value of the final iteration once the
  // loop has ended.
  sink.value = outs[*j];
  return nullptr;
}

}  // namespace

void loop_sink_reject(Counters& rejected, const char* key) { ++rejected[key]; }

std::optional<LoopStoreSink> LoopStoreSinkPlan::get(int32_t loop_pos) const {
  auto it = sinks.find(loop_pos);
  if (it == sinks.end()) return std::nullopt;
  return it->second;
}

// Runs the analysis on the first call and keeps it, so a function whose loops all fail earlier
// checks never pays for it.
const RangeAnalysis& LoopRanges::get() {
  if (!ranges_) ranges_.emplace(analyze_ranges(func_));
  return *ranges_;
}

void walk_region_loop_store_sink(const ssa::Func& func, LoopRanges& ranges, const MemPlanOptions& mem,
                                 const ssa::Region& region, std::map<int32_t, LoopStoreSink>& sinks,
                                 Counters& rejected) {
  plan_walk_ops(func, region, [&](const ssa::Op& op) {
    if (op.kind != ssa::OpKind::Loop) return;
    LoopStoreSink sink;
    if (const char* key = analyze_loop_store_sink(func, ranges, mem, op, sink)) {
      loop_sink_reject(rejected, key);
    } else {
      sinks[op.pos] = sink;
    }
  });
}

LoopStoreSinkPlan plan_loop_store_sink(const ssa::Func& func, bool enabled, int32_t has_min_memory,
                                       int32_t min_pages, bool shared_memory) {
  LoopStoreSinkPlan plan;
  // With shared memory, another thread could see the intermediate stores, so nothing is planned.
  if (!enabled || has_min_memory == 0 || shared_memory) return plan;
  LoopRanges ranges(func);
  MemPlanOptions mem;
  mem.has_min_memory = has_min_memory;
  mem.min_pages = min_pages;
  Counters rejected;
  walk_region_loop_store_sink(func, ranges, mem, func.body_region(), plan.sinks, rejected);
  plan.count = static_cast<int32_t>(plan.sinks.size());
  plan.rejected = rejected_list(rejected);
  return plan;
}

}  // namespace corvane::ssa_pass
