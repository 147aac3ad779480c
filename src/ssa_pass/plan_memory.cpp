/*
 * Decides, access by access, which memory ops get a plain address addition and which can drop
 * their bounds check. plan_memory sets up a MemPlanCtx, mem_plan_region walks the ops and picks
 * the address operand and byte size, and mem_plan_access compares them with the range fact of the
 * address. The context gathers plans and counters during the walk, and plan_memory then moves them
 * into the returned MemoryPlan.
 */
#include "ssa_pass/plan_memory.h"

namespace corvane::ssa_pass {

namespace {

constexpr uint64_t kAddrLimit = 0x7ffffff0ULL;

}  // namespace

uint64_t load_access_size(ssa::LoadKind k) {
  // Indexed by the kind's tag, so the entries must stay in enum order. The size feeds the bounds
  // proof: an entry that is too small would drop a check that is still needed.
  static constexpr uint64_t sizes[26] = {4, 8, 4, 8, 1, 1, 2, 2, 1, 1, 2, 2, 4,
                                         4, 16, 8, 8, 8, 8, 8, 8, 1, 2, 4, 8, 4};
  size_t tag = static_cast<size_t>(k);
  return tag < 26 ? sizes[tag] : 8;
}

uint64_t store_access_size(ssa::StoreKind k) {
  static constexpr uint64_t sizes[9] = {4, 8, 4, 8, 1, 2, 1, 2, 4};
  size_t tag = static_cast<size_t>(k);
  return tag < 9 ? sizes[tag] : 16;
}

uint64_t lane_access_size(ssa::LaneMemKind k) {
  static constexpr uint64_t sizes[3] = {1, 2, 4};
  size_t tag = static_cast<size_t>(k);
  return tag < 3 ? sizes[tag] : 8;
}

MemOpPlan MemoryPlan::get(int32_t pos) const {
  auto it = plans.find(pos);
  return it == plans.end() ? MemOpPlan{} : it->second;
}

void mem_plan_access(MemPlanCtx& ctx, int32_t pos, ssa::MemArg memarg, ssa::ValueId addr, uint64_t size) {
  ValueFact f = ctx.ranges->fact_or_top(*ctx.func, addr);
  // Zero-extended to 64 bits, so the sums below are not cut to 32 bits.
  uint64_t offset = static_cast<uint32_t>(memarg.offset);
  const MemPlanOptions& o = ctx.opts;
  bool min_known = o.has_min_memory != 0 && o.min_pages >= 1 && o.min_pages <= 32767;
  bool bce = false;
  if (o.bce) {
    // The access must end inside the minimum memory. With min_pages 1 and size 4, umax + offset
    // may reach 65532, since 65532 + 4 = 65536 still passes; 65533 is rejected.
    if (!min_known) {
      ++ctx.bce_rejected.at("no-min-memory");
    } else if (f.width != 0 || f.umax + offset + size > static_cast<uint64_t>(o.min_pages) * 65536ULL) {
      ++ctx.bce_rejected.at("not-provable");
    } else {
      bce = true;
      ++ctx.bce_count;
    }
  }
  bool addr_ok = false;
  if (o.addr) {
    if (f.width != 0) {
      addr_ok = false;
    } else if (offset != 0) {
      // Testing the offset first keeps the subtraction from wrapping below zero. With offset 16,
      // umax may be at most 0x7fffffe0.
      addr_ok = offset <= kAddrLimit && f.umax <= kAddrLimit - offset;
    } else {
      addr_ok = (!bce && o.has_min_memory != 0 && static_cast<uint32_t>(o.min_pages) < 32768U) ||
                f.umax < kAddrLimit + 1;
    }
    if (addr_ok) ++ctx.addr_count;
    else ++ctx.addr_rejected.at("unproven");
  }
  // Only accesses with a proven form get an entry; get() answers (false, false) for the others.
  if (addr_ok || bce) ctx.plans[pos] = MemOpPlan{addr_ok, bce};
}

void mem_plan_region(MemPlanCtx& ctx, const ssa::Region& region) {
  const ssa::Func& func = *ctx.func;
  plan_walk_ops(func, region, [&](const ssa::Op& op) {
    // The plan is keyed by position, so an op with a negative one is skipped.
    if (op.pos < 0) return;
    using K = ssa::OpKind;
    switch (op.kind) {
      case K::Load:
        mem_plan_access(ctx, op.pos, op.memarg(), func.operand(op, 0), load_access_size(op.load_kind()));
        break;
      case K::Store:
        mem_plan_access(ctx, op.pos, op.memarg(), func.operand(op, 0), store_access_size(op.store_kind()));
        break;
      case K::LoadLane:
      case K::StoreLane:
        mem_plan_access(ctx, op.pos, op.memarg(), func.operand(op, 0), lane_access_size(op.lane_mem_kind()));
        break;
      case K::AtomicLoad:
      case K::AtomicStore:
      case K::AtomicRmw:
      case K::AtomicCmpxchg:
      case K::AtomicWait:
      case K::AtomicNotify:
        if (ctx.opts.addr) ++ctx.addr_rejected.at("atomic");
        if (ctx.opts.bce) ++ctx.bce_rejected.at("atomic");
        break;
      default:
        break;
    }
  });
}

MemoryPlan plan_memory(const ssa::Func& func, const MemPlanOptions& opts) {
  if (!opts.addr && !opts.bce) return MemoryPlan{};
  return plan_memory(func, opts, analyze_ranges(func));
}

// `ranges` must come from this same `func`, because facts are looked up by its value ids.
MemoryPlan plan_memory(const ssa::Func& func, const MemPlanOptions& opts, const RangeAnalysis& ranges) {
  MemoryPlan plan;
  if (!opts.addr && !opts.bce) return plan;
  MemPlanCtx ctx;
  ctx.func = &func;
  ctx.ranges = &ranges;
  ctx.opts = opts;
  mem_plan_region(ctx, func.body_region());
  plan.plans = std::move(ctx.plans);
  plan.addr_count = ctx.addr_count;
  plan.bce_count = ctx.bce_count;
  Counters rejected;
  for (const RejectedList& list : {ctx.addr_rejected.list(), ctx.bce_rejected.list()}) {
    for (const auto& [key, n] : list) rejected[key] += n;
  }
  plan.rejected = rejected_list(rejected);
  return plan;
}

}  // namespace corvane::ssa_pass
