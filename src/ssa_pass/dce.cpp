#include "ssa_pass/dce.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>

namespace corvane::ssa_pass {

using ssa::Func;
using ssa::Op;
using ssa::OpKind;
using ssa::RegionId;
using ssa::ValueId;

namespace {

// Every region of the tree under `root`, the root first.
std::vector<RegionId> regions_of(const Func& func, RegionId root) {
  std::vector<RegionId> out;
  walk_regions(
      func, root, [&](RegionId r) { out.push_back(r); }, [](RegionId, size_t) {}, NoRegionHook{});
  return out;
}

// Why a dead result that is not removed stays (removable kinds excluded).
const char* kept_reason(const Op& op) {
  switch (op.kind) {
    case OpKind::Bin:
    case OpKind::Un:
    case OpKind::Load:
    case OpKind::LoadLane:
    case OpKind::AtomicLoad:
    case OpKind::AtomicRmw:
    case OpKind::AtomicCmpxchg:
    case OpKind::AtomicWait:
    case OpKind::AtomicNotify:
    case OpKind::TableGet: return "dce:kept-trap";
    case OpKind::LocalTee: return "dce:kept-state";
    case OpKind::Call:
    case OpKind::CallIndirect: return "dce:kept-call";
    default: return "dce:kept-effect";
  }
}

// A drop the builder emitted (dce strips them).
bool is_strippable_drop(const Op& op) { return op.kind == OpKind::Drop && op.pos >= 0; }

}  // namespace

int32_t strip_drops_region(Func& func, RegionId region) {
  int32_t n = 0;
  for (RegionId r : regions_of(func, region)) {
    std::vector<Op>& ops = func.region(r).ops;
    auto end = std::remove_if(ops.begin(), ops.end(), is_strippable_drop);
    n += static_cast<int32_t>(ops.end() - end);
    ops.erase(end, ops.end());
  }
  return n;
}

void collect_def_order(const Func& func, RegionId region, IdMap<const Op*>& defs, std::vector<int32_t>& order) {
  walk_ops(func, region, [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) {
      defs[out->id] = &op;
      order.push_back(out->id);
    }
  });
}

void bump_use(UseCounts& uses, ValueId v) { uses.bump(v.id); }

namespace {

// Calls uses(list) with every operand list of every op (but the ops `skip`
// is true of) and every list of values a terminator reads, over the
// regions.
template <class Uses, class Skip>
void for_each_use_list(const Func& func, std::span<const RegionId> regions, Uses&& uses, Skip&& skip) {
  for (RegionId r : regions) {
    const ssa::Region& reg = func.region(r);
    // Every operand slot of every kind is a value use (op_inputs only
    // reorders two kinds), so the raw operand list counts the same.
    for (const Op& op : reg.ops)
      if (!skip(op)) uses(func.operands(op));
    const ssa::Terminator& t = reg.term;
    if (t.kind == ssa::TermKind::BrTable) uses(std::span<const ValueId>(&t.index, 1));
    if (t.kind != ssa::TermKind::Unreachable) uses(func.view(t.values));
  }
}

bool skip_none(const Op&) { return false; }

// The same over the tree under `region`.
template <class Uses>
void for_each_use_list(const Func& func, RegionId region, Uses&& uses) {
  const std::vector<RegionId> regions = regions_of(func, region);
  for_each_use_list(func, regions, uses, skip_none);
}

// Calls part(k, regions) for k below some n <= parts, with runs of
// `regions` that hold about equal numbers of use-list entries, on up to
// `parts` threads. The lists of a large function (the state values every
// branch carries) are long enough that reading them side by side pays.
template <class Part>
void for_each_region_part(const Func& func, const std::vector<RegionId>& regions, size_t parts, Part&& part) {
  auto entries = [&](size_t k) {
    const ssa::Region& reg = func.region(regions[k]);
    size_t w = 1 + reg.term.values.count;
    for (const Op& op : reg.ops) w += op.operands.count;
    return w;
  };
  for_each_even_run(regions.size(), parts, entries, [&](size_t run, size_t first, size_t end) {
    part(run, std::span<const RegionId>(regions.data() + first, end - first));
  });
}

}  // namespace

void count_uses_region(const Func& func, RegionId region, UseCounts& uses) {
  for_each_use_list(func, region, [&](std::span<const ValueId> vs) {
    for (ValueId v : vs) bump_use(uses, v);
  });
}

void enqueue_dead(IdSet& seen, std::vector<int32_t>& worklist, int32_t id) {
  if (seen.get(id) != 0) return;
  seen.set(id, 1);
  worklist.push_back(id);
}

namespace {

// One use of `u` is gone: a value whose last use went (or that had none)
// joins the worklist. Counts never go below zero.
template <class Counts>
void drop_use(Counts& uses, IdSet& seen, std::vector<int32_t>& worklist, ValueId u) {
  const int32_t was = uses.get(u.id);
  if (was > 0) uses.set(u.id, was - 1);
  if (was <= 1) enqueue_dead(seen, worklist, u.id);
}

// Use counts of the defined values only (the rest, negative ids among them,
// read as 0), by the number of their entry in the definitions' map: the
// counts take as little room as the definitions, which are few beside the
// state values, and the map's bits tell the entries of a list to count.
class DefUseCounts {
 public:
  explicit DefUseCounts(const IdMap<const Op*>& defs) : defs_(defs), counts_(defs.size(), 0) {}
  size_t size() const { return counts_.size(); }
  int32_t get(int32_t id) const {
    const int64_t s = defs_.index_of(id);
    return s < 0 ? 0 : counts_[static_cast<size_t>(s)];
  }
  void set(int32_t id, int32_t v) {
    if (const int64_t s = defs_.index_of(id); s >= 0) counts_[static_cast<size_t>(s)] = v;
  }
  // Counts the defined values of a list into `into` (size() long).
  void count_into(std::span<const ValueId> vs, std::vector<int32_t>& into) const {
    defs_.for_each_marked(vs.data(), vs.size(), [&](const ValueId& v) {
      if (const int64_t s = defs_.index_of(v.id); s >= 0) ++into[static_cast<size_t>(s)];
    });
  }
  void add(const std::vector<int32_t>& counts) {
    for (size_t k = 0; k < counts.size(); ++k) counts_[k] += counts[k];
  }

 private:
  const IdMap<const Op*>& defs_;
  std::vector<int32_t> counts_;
};

// Use counts of a few values (the rest read as 0).
class SparseCounts {
 public:
  int32_t get(int32_t id) const {
    const int32_t* n = counts_.find(id);
    return n == nullptr ? 0 : *n;
  }
  void set(int32_t id, int32_t v) { counts_[id] = v; }

 private:
  IdMap<int32_t> counts_;
};

}  // namespace

bool op_is_removable(const Op& op) {
  const int tag = static_cast<int>(op.kind);
  switch (op.kind) {
    case OpKind::Const:
    case OpKind::Cmp:
    case OpKind::Select:
    case OpKind::GlobalGet:
    case OpKind::MemorySize:
    case OpKind::RefIsNull:
    case OpKind::RefFunc:
    case OpKind::TableSize: return true;
    case OpKind::Bin: return !ssa::may_trap(op.bin_op());
    case OpKind::Un: return !ssa::may_trap(op.un_op());
    default: return tag >= 17 && tag <= 38;
  }
}

namespace {

// Whether an op's single result is in `removed`.
bool output_removed(const Func& func, const Op& op, const IdSet& removed) {
  auto out = op_output(func, op);
  return out && removed.get(out->id) != 0;
}

// Takes the drops and the `removed` ops (pointers into the regions' ops)
// out of the regions, in place: only the regions `with_drops` (in region
// order) and those that hold a removed op are visited, each once (a
// second visit would find nothing left to take).
void write_removals(Func& f, const std::vector<RegionId>& regions, const std::vector<RegionId>& with_drops,
                    std::vector<const Op*>& removed) {
  const std::less<const Op*> before;
  std::sort(removed.begin(), removed.end(), before);
  std::vector<bool> visited(f.regions.size(), false);
  size_t next_drops = 0;
  for (RegionId r : regions) {
    std::vector<Op>& ops = f.region(r).ops;
    const bool drops = next_drops < with_drops.size() && with_drops[next_drops] == r;
    if (drops) ++next_drops;
    const Op* const first = ops.data();
    const Op* const last = first + ops.size();
    auto at = std::lower_bound(removed.begin(), removed.end(), first, before);
    const bool holds_removed = at != removed.end() && before(*at, last);
    if (!drops && !holds_removed) continue;
    if (visited[static_cast<size_t>(r.id)]) continue;
    visited[static_cast<size_t>(r.id)] = true;
    // remove_if reads each op where it was before it moves any later one.
    auto end = std::remove_if(ops.begin(), ops.end(), [&](const Op& op) {
      return is_strippable_drop(op) || (holds_removed && std::binary_search(at, removed.end(), &op, before));
    });
    ops.erase(end, ops.end());
  }
}

}  // namespace

void filter_removed(Func& func, RegionId region, const IdSet& removed) {
  for (RegionId r : regions_of(func, region)) {
    std::vector<Op>& ops = func.region(r).ops;
    auto end = std::remove_if(ops.begin(), ops.end(), [&](const Op& op) { return output_removed(func, op, removed); });
    ops.erase(end, ops.end());
  }
}

StepResult run_dce(const Func& func) {
  Func f = func;
  StepResult res = run_dce_in_place(f);
  res.func = std::move(f);
  return res;
}

StepResult run_dce_in_place(Func& f, WriteGate* gate, int32_t threads, DefIndex* shared_defs,
                            DceRemoved* removed_out) {
  // Everything is decided on the function as it is, the builder's drops
  // passed over (they hold uses and define nothing); the function is only
  // written at the end, in one pass that takes the drops and the dead ops
  // out together.
  int32_t stripped = 0;
  DefIndex own_defs;
  DefIndex& index = shared_defs != nullptr ? *shared_defs : own_defs;
  // Made again for the order (the same map as DefIndex::build makes).
  index.clear();
  IdMap<const Op*>& defs = index.defs;
  std::vector<int32_t> order;
  collect_def_order(f, f.body, defs, order);
  index.ready = true;
  const bool one_def_each = order.size() == defs.size();
  const size_t nv = f.values.size();
  // Only the counts of definitions decide anything (a value without one is
  // never removed), so the many uses of other values (the state values the
  // regions thread) are passed over after a bit of the definitions.
  const std::vector<RegionId> regions = regions_of(f, f.body);
  // Every part counts into a table of its own, the counts are summed. The
  // regions that hold drops are noted on the way (in region order, as the
  // parts are runs of it), so the write visits only those and the ones
  // that lose an op.
  DefUseCounts uses(defs);
  std::vector<RegionId> with_drops;
  {
    const size_t parts = scan_parts(threads);
    std::vector<std::vector<int32_t>> part_counts(parts);
    std::vector<std::vector<RegionId>> part_drops(parts);
    std::vector<int32_t> part_stripped(parts, 0);
    for_each_region_part(f, regions, parts, [&](size_t k, std::span<const RegionId> rs) {
      std::vector<int32_t>& counts = part_counts[k];
      counts.assign(uses.size(), 0);
      int32_t& n = part_stripped[k];
      for (const RegionId& r : rs) {
        const int32_t before = n;
        for_each_use_list(
            f, std::span<const RegionId>(&r, 1), [&](std::span<const ValueId> vs) { uses.count_into(vs, counts); },
            [&](const Op& op) {
              if (!is_strippable_drop(op)) return false;
              ++n;
              return true;
            });
        if (n != before) part_drops[k].push_back(r);
      }
    });
    for (size_t k = 0; k < parts; ++k) {
      stripped += part_stripped[k];
      with_drops.insert(with_drops.end(), part_drops[k].begin(), part_drops[k].end());
      uses.add(part_counts[k]);
    }
  }
  IdSet inits(nv);
  for (const ssa::LocalInit& li : f.local_inits) inits.set(li.value.id, 1);

  IdSet seen(nv);
  std::vector<int32_t> worklist;
  for (int32_t id : order) {
    if (uses.get(id) == 0) enqueue_dead(seen, worklist, id);
  }
  IdSet removed(nv);
  // The removed ops themselves: with one definition per value (as in a
  // checked function), they are exactly the ops whose result is removed.
  std::vector<const Op*> removed_ops;
  int32_t removed_count = 0;
  Counters kept;
  for (size_t k = 0; k < worklist.size(); ++k) {
    const int32_t id = worklist[k];
    const Op* const* d = defs.find(id);
    if (d == nullptr) continue;
    const Op& op = **d;
    if (op.pos < 0 || inits.get(id) != 0) {
      kept["dce:kept-local-init"] += 1;
      continue;
    }
    if (!op_is_removable(op)) {
      kept[kept_reason(op)] += 1;
      continue;
    }
    removed.set(id, 1);
    removed_ops.push_back(&op);
    ++removed_count;
    for (ValueId u : op_inputs(f, op)) drop_use(uses, seen, worklist, u);
  }
  StepResult res;
  res.count = stripped + removed_count;
  res.rejected = rejected_list(kept);
  // The definitions stay those of the function until it is written.
  if (res.count > 0) index.clear();
  if (res.count > 0 && open_for_write(gate)) {
    if (one_def_each) {
      if (removed_out != nullptr) {
        removed_out->known = true;
        for (const Op* op : removed_ops) removed_out->ops.push_back(*op);
      }
      write_removals(f, regions, with_drops, removed_ops);
    } else {
      // A value defined twice: every op that defines a removed one goes.
      for (RegionId r : regions) {
        std::vector<Op>& ops = f.region(r).ops;
        auto end = std::remove_if(ops.begin(), ops.end(), [&](const Op& op) {
          if (is_strippable_drop(op)) return true;
          return removed_count > 0 && output_removed(f, op, removed);
        });
        ops.erase(end, ops.end());
      }
    }
  }
  return res;
}

void sweep_dead_from_seeds(Func& f, const std::vector<ValueId>& seeds, int32_t threads, DefIndex* shared_defs) {
  if (seeds.empty()) return;
  DefIndex own_defs;
  DefIndex& defs = shared_defs != nullptr ? *shared_defs : own_defs;
  defs.clear();
  defs.build(f);
  const size_t nv = f.values.size();
  IdSet keep(nv);
  for (const ssa::LocalInit& li : f.local_inits) keep.set(li.value.id, 1);
  auto removable = [&](int32_t v) -> const Op* {
    const Op* d = defs.find(ValueId(v));
    if (d == nullptr || d->pos < 0 || !op_is_removable(*d) || keep.get(v) != 0) return nullptr;
    return d;
  };
  // The sweep reads the use counts of the seeds and, through removable
  // definitions, of their inputs only: those few are counted, in one pass
  // that passes over every other use after a compare.
  IdSet wanted(nv);
  std::vector<int32_t> candidates;
  // A candidate's count is only told apart up to `cap`: one more than the
  // uses the removable candidates make of it, which is all the sweep can
  // take away. A count that reaches it stays there (the value stays
  // either way), and the candidate leaves `wanted`, so the common values
  // of many lists cost a bit each after their first few uses.
  IdMap<int32_t> cap;
  auto want = [&](ValueId v) {
    if (v.id < 0) return;
    cap[v.id] += 1;
    if (wanted.get(v.id) != 0) return;
    wanted.set(v.id, 1);
    candidates.push_back(v.id);
  };
  for (ValueId s : seeds) want(s);
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (const Op* d = removable(candidates[k]))
      for (ValueId u : f.operands(*d)) want(u);
  }
  // The seeds' own entries in `cap` count no use.
  for (ValueId s : seeds)
    if (s.id >= 0) cap[s.id] -= 1;
  for (int32_t c : candidates) cap[c] += 1;
  SparseCounts uses;
  if (!candidates.empty()) {
    // Each part counts with its own copy of the bits; their sums, held to
    // the caps, are the counts of one pass.
    const size_t parts = scan_parts(threads);
    std::vector<SparseCounts> part_uses(parts);
    for_each_region_part(f, regions_of(f, f.body), parts, [&](size_t part, std::span<const RegionId> rs) {
      SparseCounts& u = part_uses[part];
      IdSet own = wanted;
      // A candidate met: counted, and left out once it reaches its cap.
      auto met = [&](int32_t id) {
        const int32_t n = u.get(id) + 1;
        u.set(id, n);
        if (n >= *cap.find(id)) own.set(id, 0);
      };
      // The scan tests a stretch of ids a word of bits at a time.
      for_each_use_list(
          f, rs,
          [&](std::span<const ValueId> vs) {
            for_each_member(
                vs.data(), vs.size(), [&own](size_t w) { return own.word(w); }, own.word_reach(), 0,
                [](int32_t) { return false; }, [&](const ValueId& v) { met(v.id); });
          },
          skip_none);
    });
    for (int32_t c : candidates) {
      int32_t n = 0;
      for (const SparseCounts& u : part_uses) n += u.get(c);
      if (n > 0) uses.set(c, std::min(n, *cap.find(c)));
    }
  }
  IdSet seen(nv);
  std::vector<int32_t> worklist;
  for (ValueId s : seeds) enqueue_dead(seen, worklist, s.id);
  IdSet removed(nv);
  bool any = false;
  for (size_t k = 0; k < worklist.size(); ++k) {
    const int32_t v = worklist[k];
    if (uses.get(v) > 0) continue;
    const Op* d = removable(v);
    if (d == nullptr) continue;
    removed.set(v, 1);
    any = true;
    for (ValueId u : op_inputs(f, *d)) drop_use(uses, seen, worklist, u);
  }
  if (any) {
    defs.clear();
    filter_removed(f, f.body, removed);
  }
}

}  // namespace corvane::ssa_pass
