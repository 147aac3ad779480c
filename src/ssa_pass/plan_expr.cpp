#include "ssa_pass/plan_expr.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ssa_pass/plan_support.h"
#include "support/parallel.h"

namespace corvane::ssa_pass {

namespace {

constexpr int32_t kMaxCost = 13;     // a cost this high is rejected
constexpr int32_t kMaxDepth = 5;     // a depth this high is rejected
constexpr int32_t kBudget = 128;     // total cost of a function's inlined values
constexpr int32_t kNoDef = std::numeric_limits<int32_t>::min();

const char* classify(const ssa::Func& func, const ssa::Op& op) {
  using K = ssa::OpKind;
  int kind = static_cast<int>(op.kind);
  if (kind >= static_cast<int>(K::F32x4Splat) && kind <= static_cast<int>(K::V128Convert)) return "float-nan";
  switch (op.kind) {
    case K::Bin: {
      int tag = static_cast<int>(op.bin_op());
      if (ssa::may_trap(op.bin_op())) return "trap";
      if (tag >= 30 && tag <= 43) return "float-nan";
      return nullptr;
    }
    case K::Un: {
      int tag = static_cast<int>(op.un_op());
      if (ssa::may_trap(op.un_op())) return "trap";
      if ((tag >= 16 && tag <= 37) || (tag >= 54 && tag <= 59)) return "float-nan";
      return nullptr;
    }
    case K::Cmp:
      return static_cast<int>(op.cmp_op()) >= 20 ? "float-nan" : nullptr;
    case K::Select: {
      ssa::ValueId out = func.out(op);
      if (out.id >= 0 && static_cast<size_t>(out.id) < func.values.size()) {
        ssa::SType t = func.values[static_cast<size_t>(out.id)];
        if (t == ssa::SType::F32 || t == ssa::SType::F64) return "float-select";
      }
      return nullptr;
    }
    case K::LocalTee: return "state";
    case K::GlobalGet: return "global";
    case K::Load:
    case K::LoadLane:
    case K::MemorySize:
    case K::MemoryGrow:
      return "memory";
    case K::AtomicLoad:
    case K::AtomicRmw:
    case K::AtomicCmpxchg:
    case K::AtomicWait:
    case K::AtomicNotify:
      return "atomic";
    case K::TableGet:
    case K::TableSize:
    case K::TableGrow:
      return "table";
    case K::Call:
    case K::CallIndirect:
      return "call";
    default:
      return nullptr;
  }
}

struct Shape {
  int32_t base;
  int32_t step;
};

Shape cost_shape(const ssa::Op& op) {
  using K = ssa::OpKind;
  switch (op.kind) {
    case K::Cmp:
    case K::AllTrue:
    case K::AnyTrue:
    case K::RefIsNull:
      return {2, 2};
    case K::Un:
      if (op.un_op() == ssa::UnOp::I32Eqz || op.un_op() == ssa::UnOp::I64Eqz) return {2, 2};
      return {1, 1};
    case K::Select:
      return {3, 2};
    default:
      return {1, 1};
  }
}

// The uses of a value, summed up: how many times the generated code writes
// it, the region of the first use (kNoDef while none), whether another
// region uses it too, and the smallest index of a use in the first region
// (params 0, ops 1.., terminator ops+1).
// Weights are never negative and only 0, 1 and more matter,
// so the count stops at 2.
struct Uses {
  int32_t region = kNoDef;
  int32_t min_index = 0;
  uint8_t count = 0;
  bool multi_region = false;
};

// What the plan keeps of a candidate's output: its use summary and, once
// it is written inline, the cost and depth of its expression.
struct Cell {
  Uses uses;
  bool inlined = false;
  int8_t cost = 0;
  int8_t depth = 0;
};

struct Cand {
  int32_t pos;
  const ssa::Op* op;
  int32_t region;
  int32_t index;
  std::optional<ssa::ValueId> out;  // the single output (none for a call)
};

// Every operand of a candidate dominates it: the plan reads verified
// functions, and the verifier accepts a use only after its definition, in
// the same region or one enclosing it (fewer than 99999 levels up: the
// decoder bounds nesting). So the plan needs no definition sites, and the
// many params and outputs the regions define (a state value each per
// mutable local) are never read.
class Planner {
 public:
  Planner(const ssa::Func& func, ExprThreads spread) : func_(func), spread_(spread), cells_(func.values.size()) {}

  // `hoisted` gives the positions the hoisting plan moves; it is called
  // once, after the uses are summed.
  template <class Hoisted>
  ExprPlan run(Hoisted&& hoisted) {
    mark_summarized();
    cells_.seal();
    find_entry_hits();
    slot_of_local_.assign(static_cast<size_t>(std::max(func_.local_count(), 0)), -1);
    for (size_t k = 0; k < func_.mutable_locals.size(); ++k) {
      const int32_t m = func_.mutable_locals[k];
      if (m >= 0 && static_cast<size_t>(m) < slot_of_local_.size()) slot_of_local_[static_cast<size_t>(m)] = static_cast<int32_t>(k);
    }
    live_at_.assign(func_.mutable_locals.size(), -1);
    collect();
    const auto& hoisted_positions = hoisted();
    hoisted_ = &hoisted_positions;
    for (const Cand& c : cands_) decide(c);
    ExprPlan plan;
    plan.inline_values = std::move(inline_);
    plan.count = count_;
    plan.rejected = rejected_.list();
    return plan;
  }

 private:
  bool in_range(ssa::ValueId v) const { return v.id >= 0 && static_cast<size_t>(v.id) < func_.values.size(); }

  // The outputs whose uses are counted: the single output of every op
  // classify lets through (a decision on any other op ends before it reads
  // a use), but for the ops nested in one with a negative position. The
  // state values blocks thread (most of the values of a function with many
  // written locals) get none. The walk also lists the structured ops in
  // the order collect() meets them.
  void mark_summarized() {
    struct Frame {
      const ssa::Region* region;
      size_t next;
      bool marks;
    };
    std::vector<Frame> stack;
    stack.push_back({&func_.body_region(), 0, true});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.region->ops.size()) {
        stack.pop_back();
        continue;
      }
      const ssa::Op& op = f.region->ops[f.next++];
      if (op.is_structured()) {
        structured_.push_back(&op);
        const bool inner = f.marks && op.pos >= 0;
        if (op.kind == ssa::OpKind::If) stack.push_back({&func_.region(op.region[1]), 0, inner});
        stack.push_back({&func_.region(op.region[0]), 0, inner});
        continue;
      }
      if (!f.marks || op.pos < 0 || op.kind == ssa::OpKind::LocalGet) continue;
      if (classify(func_, op) != nullptr) continue;
      auto v = expr_single_output(func_, op);
      if (v && in_range(*v)) cells_.insert(*v);
    }
  }

  // The counted cells in the entry of every structured op, in entry order.
  // An entry holds a state value per mutable local, so these lists are
  // most of what the walk reads; they are scanned first, in chunks of
  // about equal size (a few per thread, so a slow thread holds up little)
  // spread over the threads, and joined in op order.
  void find_entry_hits() {
    const size_t n = structured_.size();
    size_t total = 0;
    for (const ssa::Op* op : structured_) total += func_.entry(*op).size() + 1;
    const size_t per_thread = std::max<size_t>(spread_.entries_per_thread, 1);
    const int32_t threads = static_cast<int32_t>(
        std::clamp<size_t>(total / per_thread, 1, static_cast<size_t>(std::max(spread_.threads, 1))));
    const size_t chunks = std::max<size_t>(1, std::min(n, static_cast<size_t>(threads) * 4));
    std::vector<size_t> first(chunks + 1, n);
    first[0] = 0;
    size_t c = 1, sum = 0;
    for (size_t k = 0; k < n && c < chunks; ++k) {
      sum += func_.entry(*structured_[k]).size() + 1;
      if (sum * chunks >= total * c) first[c++] = k + 1;
    }
    struct Found {
      std::vector<uint32_t> counts;  // per op of the chunk
      std::vector<Cell*> cells;
    };
    std::vector<Found> found(chunks);
    support::parallel_first_failure(chunks, threads, [&](size_t chunk, int32_t) {
      Found& out = found[chunk];
      for (size_t k = first[chunk]; k < first[chunk + 1]; ++k) {
        const size_t before = out.cells.size();
        cells_.for_each_entry_by_runs(func_.entry(*structured_[k]), [&](ssa::ValueId, Cell& cell) {
          out.cells.push_back(&cell);
        });
        out.counts.push_back(static_cast<uint32_t>(out.cells.size() - before));
      }
      return true;
    });
    hits_first_.reserve(n + 1);
    hits_first_.push_back(0);
    for (Found& chunk : found) {
      for (uint32_t count : chunk.counts) hits_first_.push_back(hits_first_.back() + count);
      if (hits_.empty()) {
        hits_ = std::move(chunk.cells);
      } else {
        hits_.insert(hits_.end(), chunk.cells.begin(), chunk.cells.end());
      }
    }
  }

  // The counted cells in the entry of the next structured op collect() meets.
  std::span<Cell* const> next_entry_hits() {
    const size_t k = next_structured_++;
    return std::span<Cell* const>(hits_).subspan(hits_first_[k], hits_first_[k + 1] - hits_first_[k]);
  }

  // The use summary of a value, or null when its uses are not counted.
  Uses* summary(ssa::ValueId v) {
    Cell* c = cells_.find(v);
    return c == nullptr ? nullptr : &c->uses;
  }

  void use(ssa::ValueId v, int32_t region, int32_t index, int32_t weight) {
    if (Uses* u = summary(v)) add_use(*u, region, index, weight);
  }

  // A use of weight 1 for every entry of a list. Only the few counted
  // values are looked up; every other entry costs one bit.
  void use_all(std::span<const ssa::ValueId> list, int32_t region, int32_t index) {
    cells_.for_each_entry_in(list, [&](ssa::ValueId, Cell& c) { add_use(c.uses, region, index, 1); });
  }

  // The current state values of the region being walked that are counted,
  // by mutable local: a branch or yield of a verified function passes the
  // current state value of every mutable local after its WebAssembly
  // values, so its uses of the state are these, however many locals it
  // threads. A region starts with its state params (the body with the
  // function's params and zero inits), a structured op leaves its state
  // outputs, and none of those is a counted output; only local.set and
  // local.tee put one there.
  void clear_state() {
    for (const Live& l : live_) live_at_[static_cast<size_t>(l.slot)] = -1;
    live_.clear();
  }
  void set_state(int32_t local, ssa::ValueId v) {
    if (local < 0 || static_cast<size_t>(local) >= slot_of_local_.size()) return;
    const int32_t slot = slot_of_local_[static_cast<size_t>(local)];
    if (slot < 0) return;
    int32_t& at = live_at_[static_cast<size_t>(slot)];
    Cell* c = cells_.find(v);
    if (at >= 0) {
      if (c != nullptr) {
        live_[static_cast<size_t>(at)].cell = c;
        return;
      }
      const Live moved = live_.back();
      live_[static_cast<size_t>(at)] = moved;
      live_at_[static_cast<size_t>(moved.slot)] = at;
      live_.pop_back();
      at = -1;
    } else if (c != nullptr) {
      at = static_cast<int32_t>(live_.size());
      live_.push_back({slot, c});
    }
  }
  // The uses of a branch or yield list with a weight per entry: its
  // WebAssembly values one by one, its state from the counted values in it.
  void branch_uses(std::span<const ssa::ValueId> list, int32_t region, int32_t index, int32_t w) {
    const size_t state = func_.mutable_locals.size();
    if (state == 0 || list.size() < state) {
      list_uses(list, region, index, w);
      return;
    }
    list_uses(list.first(list.size() - state), region, index, w);
    for (const Live& l : live_) add_use(l.cell->uses, region, index, w);
  }
  void list_uses(std::span<const ssa::ValueId> list, int32_t region, int32_t index, int32_t w) {
    if (w == 1) {
      use_all(list, region, index);
    } else {
      for (ssa::ValueId v : list) use(v, region, index, w);
    }
  }

  static void add_use(Uses& u, int32_t region, int32_t index, int32_t weight) {
    u.count = static_cast<uint8_t>(std::min<int64_t>(int64_t{u.count} + weight, 2));
    if (u.region == kNoDef) {
      u.region = region;
      u.min_index = index;
    } else if (u.region != region) {
      u.multi_region = true;
    } else {
      u.min_index = std::min(u.min_index, index);
    }
  }

  int32_t new_region() { return next_region_++; }

  // Region ids are taken when the walk meets the structured op (an if takes
  // two at once); an explicit stack walks the tree in program order.
  void collect() {
    struct Frame {
      const ssa::Region* region;
      int32_t id;
      size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({&func_.body_region(), new_region(), 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.region->ops.size()) {
        terminator(*f.region, f.id);
        stack.pop_back();
        // Back in the parent, whose state is now the op's state outputs;
        // or into the next region, which starts with its params.
        clear_state();
        continue;
      }
      const ssa::Op& op = f.region->ops[f.next++];
      int32_t id = f.id;
      int32_t index = static_cast<int32_t>(f.next);
      using K = ssa::OpKind;
      if (op.kind == K::If) {
        use(func_.operand(op, 0), id, index, 1);
        int32_t then_id = new_region(), else_id = new_region();
        for (Cell* c : next_entry_hits()) {
          add_use(c->uses, then_id, 0, 1);
          add_use(c->uses, else_id, 0, 1);
        }
        stack.push_back({&func_.region(op.region[1]), else_id, 0});
        stack.push_back({&func_.region(op.region[0]), then_id, 0});
        clear_state();
        continue;
      }
      if (op.kind == K::Loop || op.kind == K::Block) {
        int32_t body_id = new_region();
        for (Cell* c : next_entry_hits()) add_use(c->uses, body_id, 0, 1);
        stack.push_back({&func_.region(op.region[0]), body_id, 0});
        clear_state();
        continue;
      }
      if (op.kind == K::BrIf) {
        branch_uses(func_.operands(op), id, index, 1);
      } else if (op.kind != K::LocalGet && op.kind != K::Drop) {
        // Operand order: the uses of one op commute.
        auto operands = func_.operands(op);
        if (has_weights(op)) {
          for (size_t k = 0; k < operands.size(); ++k) use(operands[k], id, index, weight(op, k));
        } else {
          use_all(operands, id, index);
        }
        if ((op.kind == K::LocalSet || op.kind == K::LocalTee) && !operands.empty()) set_state(op.local(), operands[0]);
      }
      if (op.pos < 0 || op.kind == K::LocalGet) continue;
      if (op.kind == K::Call || op.kind == K::CallIndirect) {
        if (!op.outs.empty()) cands_.push_back({op.pos, &op, id, index, std::nullopt});
      } else if (auto single = expr_single_output(func_, op)) {
        cands_.push_back({op.pos, &op, id, index, single});
      }
    }
  }

  // Whether an operand of the op weighs other than 1.
  static bool has_weights(const ssa::Op& op) {
    using K = ssa::OpKind;
    return op.kind == K::LocalTee || op.kind == K::TableGet || op.kind == K::TableSet || op.kind == K::CallIndirect;
  }

  // The weight of operand k (the table index of an indirect call is its
  // first operand).
  static int32_t weight(const ssa::Op& op, size_t k) {
    using K = ssa::OpKind;
    switch (op.kind) {
      case K::LocalTee: return 2;
      case K::TableGet: return 2;
      case K::TableSet: return k == 0 ? 2 : 1;
      case K::CallIndirect: return k == 0 ? 2 : 1;
      default: return 1;
    }
  }

  void terminator(const ssa::Region& region, int32_t id) {
    const ssa::Terminator& t = region.term;
    int32_t index = static_cast<int32_t>(region.ops.size()) + 1;
    auto values = func_.view(t.values);
    switch (t.kind) {
      case ssa::TermKind::Yield:
        // The body yields the function's results, no state.
        if (&region == &func_.body_region()) {
          use_all(values, id, index);
        } else {
          branch_uses(values, id, index, 1);
        }
        break;
      case ssa::TermKind::Br:
        branch_uses(values, id, index, 1);
        break;
      case ssa::TermKind::Return:
        use_all(values, id, index);
        break;
      case ssa::TermKind::BrTable: {
        int32_t n = static_cast<int32_t>(t.targets.size());
        if (n >= 2) use(t.index, id, index, n - 1);
        branch_uses(values, id, index, n == 1 ? 1 : n);
        break;
      }
      case ssa::TermKind::Unreachable:
        break;
    }
  }

  void reject(const char* reason) { ++rejected_.at(reason); }

  void decide(const Cand& c) {
    const ssa::Op& op = *c.op;
    if (const char* reason = classify(func_, op)) {
      reject(reason);
      return;
    }
    // A call is rejected above, so `out` is the op's single output.
    const std::optional<ssa::ValueId>& v = c.out;
    if (!v || !in_range(*v)) return;
    Cell* const out_cell = cells_.find(*v);
    const Uses u = out_cell ? out_cell->uses : Uses{};
    const int64_t sum = u.count;
    const bool cross = u.region != kNoDef && (u.multi_region || u.region != c.region);
    // Read only when every use is in the candidate's region.
    const bool early = u.region != kNoDef && u.min_index <= c.index;
    if (sum == 0) return;
    if (hoisted_->count(c.pos) != 0) {
      reject("licm-hoisted");
      return;
    }
    if (sum != 1) {
      reject("multi-use");
      return;
    }
    if (cross) {
      reject("cross-region");
      return;
    }
    if (early) {
      reject("not-dominating");
      return;
    }
    Shape shape = cost_shape(op);
    int32_t cost = shape.base, deepest = 0;
    // Operand order: the sums below do not depend on it.
    for (ssa::ValueId x : func_.operands(op)) {
      const Cell* xc = cells_.find(x);
      const bool inlined = xc != nullptr && xc->inlined;
      cost += inlined ? xc->cost : 1;
      deepest = std::max<int32_t>(deepest, inlined ? xc->depth : 1);
    }
    int32_t depth = shape.step + deepest;
    if (cost >= kMaxCost) {
      reject("cost");
      return;
    }
    if (depth >= kMaxDepth) {
      reject("depth");
      return;
    }
    if (budget_ + cost > kBudget) {
      reject("budget");
      return;
    }
    inline_[v->id] = true;
    out_cell->inlined = true;
    out_cell->cost = static_cast<int8_t>(cost);
    out_cell->depth = static_cast<int8_t>(depth);
    ++count_;
    budget_ += cost;
  }

  const ssa::Func& func_;
  const ExprThreads spread_;
  const std::unordered_map<int32_t, bool>* hoisted_ = nullptr;
  ValueCells<Cell> cells_;  // the outputs whose uses count
  std::vector<const ssa::Op*> structured_;  // in the order collect() meets them
  std::vector<Cell*> hits_;                 // their entries' counted cells, op after op
  std::vector<uint32_t> hits_first_;        // per structured op: its first hit; then the end
  size_t next_structured_ = 0;
  struct Live {
    int32_t slot;  // the mutable local's index in Func::mutable_locals
    Cell* cell;
  };
  std::vector<Live> live_;
  std::vector<int32_t> live_at_;        // per slot: its entry of live_, or -1
  std::vector<int32_t> slot_of_local_;  // per local: its slot, or -1
  int32_t next_region_ = 0;
  std::vector<Cand> cands_;
  std::unordered_map<int32_t, bool> inline_;
  int32_t count_ = 0;
  int32_t budget_ = 0;
  PlanRejections rejected_{"expr"};
};

}  // namespace

std::optional<ssa::ValueId> expr_single_output(const ssa::Func& func, const ssa::Op& op) {
  using K = ssa::OpKind;
  switch (op.kind) {
    case K::ExtractLane:
    case K::ReplaceLane:
    case K::Splat:
    case K::Bitmask:
    case K::AllTrue:
    case K::AnyTrue:
      if (op.outs.size() >= 1) return func.out(op);
      return std::nullopt;
    default:
      return op_output(func, op);
  }
}

ExprPlan plan_expr(const ssa::Func& func, bool enabled, const std::unordered_map<int32_t, bool>& hoisted,
                   ExprThreads spread) {
  if (!enabled) return {};
  return Planner(func, spread).run([&]() -> const std::unordered_map<int32_t, bool>& { return hoisted; });
}

ExprPlan plan_expr_hoisted_later(const ssa::Func& func,
                                 const std::function<std::unordered_map<int32_t, bool>()>& hoisted,
                                 ExprThreads spread) {
  std::unordered_map<int32_t, bool> positions;
  return Planner(func, spread).run([&]() -> const std::unordered_map<int32_t, bool>& {
    positions = hoisted();
    return positions;
  });
}

}  // namespace corvane::ssa_pass
