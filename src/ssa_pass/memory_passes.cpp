/*
 * Two walks over a region tree that cut redundant memory traffic: one replaces a load by a value
 * already stored or loaded at the same address, the other marks a store that a later one fully
 * overwrites. Both keep a stack with one set of facts per open region, so a nested body starts
 * with none, and both drop what they know of memory contents at an op that may disturb it. Address
 * equality comes from value ids or from exact i32 constants in the range analysis. Results go into
 * the shared RuleCtx as substitutions, removal marks, a count and rejection reasons.
 */
#include "ssa_pass/memory_passes.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace corvane::ssa_pass {

using ssa::Op;
using ssa::OpKind;
using ssa::ValueId;

namespace {

// Ops that neither touch memory nor trap nor branch: both passes step over
// them without forgetting anything.
bool leaves_memory_facts(const Op& op) {
  // Kinds not named in the switch are judged by their numeric tag, so reordering OpKind changes
  // the answer. Load and Store must stay outside that range, since load forwarding asks this
  // question before it looks for them.
  const int tag = static_cast<int>(op.kind);
  switch (op.kind) {
    case OpKind::Const:
    case OpKind::Cmp:
    case OpKind::LocalGet:
    case OpKind::LocalSet:
    case OpKind::LocalTee:
    case OpKind::Select:
    case OpKind::Drop:
    case OpKind::GlobalGet:
    case OpKind::GlobalSet:
    case OpKind::RefIsNull:
    case OpKind::RefFunc: return true;
    case OpKind::Bin: return !ssa::may_trap(op.bin_op());
    case OpKind::Un: return !ssa::may_trap(op.un_op());
    default: return tag >= 11 && tag <= 38;
  }
}

// The load kind a store of this kind forwards to, or -1.
int forwarded_load_kind(ssa::StoreKind k) {
  // Only stores of a full value qualify, each with the load of the same type. A narrower store
  // keeps just part of its operand, so the operand cannot stand in for what a load would read.
  switch (k) {
    case ssa::StoreKind::I32Store: return static_cast<int>(ssa::LoadKind::I32Load);
    case ssa::StoreKind::I64Store: return static_cast<int>(ssa::LoadKind::I64Load);
    case ssa::StoreKind::F32Store: return static_cast<int>(ssa::LoadKind::F32Load);
    case ssa::StoreKind::F64Store: return static_cast<int>(ssa::LoadKind::F64Load);
    case ssa::StoreKind::V128Store: return static_cast<int>(ssa::LoadKind::V128Load);
    default: return -1;
  }
}

// Addresses that phase10_addr_equal treats as the same get the same key:
// the i32 constant the ranges know, else the value id. With the offset it
// indexes the entries of a region, so lookups need no scan.
struct AddrKey {
  // `is_const` keeps the constant 7 apart from the value whose id is 7.
  int32_t offset = 0;
  bool is_const = false;
  uint64_t value = 0;
  friend bool operator==(const AddrKey&, const AddrKey&) = default;
};
struct AddrKeyHash {
  size_t operator()(const AddrKey& k) const {
    return std::hash<uint64_t>()(k.value * 0x9e3779b97f4a7c15ULL ^ static_cast<uint32_t>(k.offset)) ^
           (k.is_const ? 1u : 0u);
  }
};

AddrKey addr_key(const RangeAnalysis& ranges, ValueId addr, int32_t offset) {
  // Must stay in step with phase10_addr_equal: if the two disagreed, the map lookups would miss
  // equal addresses or merge different ones.
  if (auto f = ranges.get(addr); f && f->width == 0 && f->exact) return {offset, true, *f->exact};
  return {offset, false, static_cast<uint64_t>(static_cast<uint32_t>(addr.id))};
}

}  // namespace

// A false result means "not known to be equal", not "different", so callers may not conclude from
// it that two accesses do not overlap.
bool phase10_addr_equal(const RangeAnalysis& ranges, ValueId a, ValueId b) {
  if (a == b) return true;
  auto fa = ranges.get(a);
  auto fb = ranges.get(b);
  if (!fa || !fb) return false;
  if (fa->width != 0 || fb->width != 0) return false;
  if (!fa->exact || !fb->exact) return false;
  return *fa->exact == *fb->exact;
}

// Each load that is reached is either forwarded and counted, or rejected with one reason and
// recorded for later loads. Nothing is substituted across a region boundary.
void load_fwd_region(RuleCtx& ctx, ssa::RegionId region, const RangeAnalysis& ranges) {
  constexpr std::string_view kPass = "load-fwd";
  struct Lists {
    // The recorded loads by address key, each list in program order (at
    // most one load per kind: a repeat of a kind is forwarded instead).
    std::unordered_map<AddrKey, std::vector<LoadFwdLoad>, AddrKeyHash> loads;
    std::vector<LoadFwdStore> stores;
    void clear() {
      loads.clear();
      stores.clear();
    }
  };
  std::vector<Lists> stack;
  auto enter = [&](ssa::RegionId) { stack.emplace_back(); };
  auto leave = [&](ssa::RegionId) { stack.pop_back(); };
  auto on_op = [&](ssa::RegionId r, size_t i) {
    const Op op = ctx.func.region(r).ops[i];
    if (op.pos < 0) return;
    Lists& l = stack.back();
    if (leaves_memory_facts(op)) return;
    if (op.kind == OpKind::Load) {
      // This walk substitutes values as it goes, so the address is resolved first; a load whose
      // address is itself a forwarded result can then still match.
      const ValueId addr = ctx.resolve(ctx.operand(op, 0));
      const int32_t offset = op.memarg().offset;
      const int32_t kind = static_cast<int32_t>(op.load_kind());
      const ValueId out = ctx.out(op);
      bool mismatch = false;
      bool forwarded = false;
      for (const LoadFwdStore& s : l.stores) {
        if (s.offset != offset || !phase10_addr_equal(ranges, s.addr, addr)) continue;
        if (forwarded_load_kind(static_cast<ssa::StoreKind>(s.kind)) == kind) {
          // The load can go without losing a trap: the store before it accessed the same address
          // with the same width and did not trap.
          ctx.substitute(out, s.value);
          ctx.count += 1;
          forwarded = true;
          break;
        }
        // Same address but another kind, for example an I64Store read by an I32Load. The search
        // goes on, because an earlier load of the right kind may have been recorded since that
        // store.
        mismatch = true;
      }
      if (!forwarded) {
        auto it = l.loads.find(addr_key(ranges, addr, offset));
        const std::vector<LoadFwdLoad> none;
        for (const LoadFwdLoad& p : it == l.loads.end() ? none : it->second) {
          if (p.kind == kind) {
            ctx.substitute(out, ctx.resolve(p.out));
            ctx.count += 1;
            forwarded = true;
            break;
          }
          mismatch = true;
        }
      }
      if (!forwarded) {
        ctx.reject_with(kPass, mismatch ? "kind-mismatch" : "no-prior");
        l.loads[addr_key(ranges, addr, offset)].push_back({addr, offset, kind, out});
      }
      return;
    }
    if (op.kind == OpKind::Store) {
      const ValueId addr = ctx.resolve(ctx.operand(op, 0));
      const ValueId value = ctx.resolve(ctx.operand(op, 1));
      // Any store forgets all earlier facts, as it might overlap any of them; no attempt is made
      // to prove two addresses distinct. The list of stores therefore holds at most one entry.
      l.clear();
      l.stores.push_back({addr, op.memarg().offset, static_cast<int32_t>(op.store_kind()), value});
      return;
    }
    // Structured ops (whose bodies get lists of their own) and every op
    // that may touch memory, trap or branch.
    l.clear();
  };
  walk_regions(ctx.func, region, enter, on_op, leave);
}

// A store becomes pending once it is known not to trap, and is removed if the next store to memory
// covers it before anything can observe it. Pending stores that meet another fate are each
// rejected with a reason.
void store_elim_region(RuleCtx& ctx, ssa::RegionId region, const RangeAnalysis& ranges,
                       const MemPlanOptions& opts) {
  constexpr std::string_view kPass = "store-elim";
  struct Lists {
    std::vector<StoreElimPending> pending;
    // The guards of the region by address key: the widest access seen.
    std::unordered_map<AddrKey, uint64_t, AddrKeyHash> guards;
  };
  std::vector<Lists> stack;
  auto flush = [&](Lists& l, std::string_view reason) {
    for (size_t k = 0; k < l.pending.size(); ++k) ctx.reject_with(kPass, reason);
    l.pending.clear();
  };
  auto in_bounds = [&](ValueId addr, int32_t offset, uint64_t size) {
    auto fact = ranges.get(addr);
    // Without a known minimum memory size there is nothing to compare the end of the access with.
    if (!fact || opts.has_min_memory == 0) return false;
    if (opts.min_pages < 1 || opts.min_pages > 32767) return false;
    if (fact->width != 0) return false;
    // The offset passes through uint32_t so that a set top bit reads as a large offset, not a
    // negative one. With one page, umax 65528, offset 0 and size 8 end at 65536 and fit; umax
    // 65529 does not.
    const uint64_t end = fact->umax + static_cast<uint64_t>(static_cast<uint32_t>(offset)) + size;
    return end <= static_cast<uint64_t>(opts.min_pages) * 65536u;
  };
  auto guarded = [&](const Lists& l, ValueId addr, int32_t offset, uint64_t size) {
    // An earlier load of at least this width at the same key already ran without trapping, and
    // linear memory never shrinks, so the store cannot trap either.
    auto it = l.guards.find(addr_key(ranges, addr, offset));
    return it != l.guards.end() && it->second >= size;
  };
  auto enter = [&](ssa::RegionId) { stack.emplace_back(); };
  auto leave = [&](ssa::RegionId) {
    // Stores still pending at the end of a region stay, since code after the region may read them.
    flush(stack.back(), "not-overwritten");
    stack.pop_back();
  };
  auto on_op = [&](ssa::RegionId r, size_t i) {
    const Op op = ctx.func.region(r).ops[i];
    // The position later indexes `ctx.removed`, so a negative one could not be recorded.
    if (op.pos < 0) return;
    Lists& l = stack.back();
    switch (op.kind) {
      case OpKind::Load:
      case OpKind::LoadLane: {
        // Any load counts as a reader of all pending stores, whatever its address.
        flush(l, "observed");
        const uint64_t size = op.kind == OpKind::Load ? load_access_size(op.load_kind())
                                                      : lane_access_size(op.lane_mem_kind());
        // Guards outlive flushes: they state that an address is within bounds, not what memory
        // holds. A new key starts at 0, and a 4-byte load followed by an 8-byte one leaves 8.
        uint64_t& widest = l.guards[addr_key(ranges, ctx.operand(op, 0), op.memarg().offset)];
        if (size > widest) widest = size;
        return;
      }
      case OpKind::Store: {
        const ValueId addr = ctx.operand(op, 0);
        const int32_t offset = op.memarg().offset;
        const uint64_t size = store_access_size(op.store_kind());
        // If this store might trap, the earlier store's bytes would remain visible after the trap,
        // so earlier stores are kept. This one is rejected too and never becomes pending.
        if (!in_bounds(addr, offset, size) && !guarded(l, addr, offset, size)) {
          flush(l, "trap-preserved");
          ctx.reject_with(kPass, "trap-preserved");
          return;
        }
        for (size_t k = 0; k < l.pending.size(); ++k) {
          const StoreElimPending& p = l.pending[k];
          // The later store must cover the earlier one entirely. A pending 4-byte store is dropped
          // for an 8-byte one at the same place; the other way round, four of the old bytes would
          // survive.
          if (p.offset == offset && p.size <= size && phase10_addr_equal(ranges, p.addr, addr)) {
            ctx.removed[p.pos] = true;
            ctx.count += 1;
            // Erased before the flush so that a removed store is not also reported as rejected;
            // the loop must then stop, as `p` no longer refers to that entry.
            l.pending.erase(l.pending.begin() + static_cast<std::ptrdiff_t>(k));
            break;
          }
        }
        flush(l, "barrier");
        // The flush has emptied the list, so at most one store is pending at a time.
        l.pending.push_back({op.pos, addr, offset, size});
        return;
      }
      case OpKind::StoreLane:
        // A lane store ends the wait of earlier stores and is never a candidate for removal
        // itself.
        flush(l, "barrier");
        ctx.reject_with(kPass, "lane-unsupported");
        return;
      default:
        if (leaves_memory_facts(op)) return;
        // Structured ops (bodies walked with lists of their own) and every
        // other op that may read memory, trap, branch or have an effect.
        flush(l, "barrier");
        return;
    }
  };
  walk_regions(ctx.func, region, enter, on_op, leave);
}

}  // namespace corvane::ssa_pass
