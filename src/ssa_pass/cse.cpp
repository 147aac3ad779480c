/*
 * Lets a repeated computation reuse the result of its first occurrence in the same region. For
 * each op with a single output, the walk asks for a verdict: either a key that describes the
 * computation or a reason not to share it. The first op with a given key is remembered in the
 * region's map, and a later one has its output substituted by the remembered value. Operands are
 * resolved before they enter a key, so one substitution can make later ops match too. The walk
 * must run forward for that, and no op is erased here.
 */
#include "ssa_pass/cse.h"

#include <unordered_map>

namespace corvane::ssa_pass {

using ssa::Op;
using ssa::OpKind;
using ssa::SType;
using ssa::ValueId;

namespace {

constexpr std::string_view kPass = "cse";

CseDecision key(CseKey::Family family, uint8_t sub, int64_t a, int64_t b = 0, int64_t c = 0) {
  return {CseDecision::Key, CseKey{family, sub, a, b, c}, {}};
}
CseDecision reject(std::string_view reason) { return {CseDecision::Reject, {}, reason}; }

int64_t id_of(const RuleCtx& ctx, ValueId v) { return ctx.resolve(v).id; }

// Family and sub share the first word without overlap: Cmp with tag 3 gives 4 * 256 + 3 = 1027. A
// collision costs only time, as the map still compares whole keys.
struct CseKeyHash {
  size_t operator()(const CseKey& k) const {
    uint64_t h = (uint64_t{k.family} << 8) | k.sub;
    for (int64_t x : {k.a, k.b, k.c}) h = (h ^ static_cast<uint64_t>(x)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

std::string_view binop_cse_name(ssa::BinOp op) { return ssa::mnemonic(op); }

CseDecision cse_decision(const ssa::Func& func, const RuleCtx& ctx, const Op& op) {
  switch (op.kind) {
    case OpKind::Const: {
      const ssa::Lit l = op.lit();
      // Constants are keyed by value, and the family holds the type, so i32 5 and i64 5 stay
      // apart.
      if (l.kind == ssa::LitKind::I32) return key(CseKey::ConstI32, 0, l.i32_value());
      if (l.kind == ssa::LitKind::I64) return key(CseKey::ConstI64, 0, l.i64_value());
      if (l.kind == ssa::LitKind::F32 || l.kind == ssa::LitKind::F64) return reject("float-nan");
      return reject("unsupported-op");
    }
    case OpKind::Bin: {
      const int t = static_cast<int>(op.bin_op());
      if (t <= 29) {
        if (ssa::may_trap(op.bin_op())) return reject("trap-op");
        // Operand order is part of the key: an add of values 4 and 7 does not match an add of 7
        // and 4.
        return key(CseKey::Bin, static_cast<uint8_t>(t), id_of(ctx, ctx.operand(op, 0)),
                   id_of(ctx, ctx.operand(op, 1)));
      }
      if (t <= 43) return reject("float-nan");
      return reject("unsupported-op");
    }
    case OpKind::Un: {
      const int t = static_cast<int>(op.un_op());
      if (t <= 15) return key(CseKey::Un, static_cast<uint8_t>(t), id_of(ctx, ctx.operand(op, 0)));
      // Comes before the float range so that a trapping operator is reported as such and not as a
      // float case.
      if (ssa::may_trap(op.un_op())) return reject("trap-op");
      if (t <= 59) return reject("float-nan");
      return reject("unsupported-op");
    }
    case OpKind::Cmp: {
      const int t = static_cast<int>(op.cmp_op());
      if (t <= 19)
        return key(CseKey::Cmp, static_cast<uint8_t>(t), id_of(ctx, ctx.operand(op, 0)),
                   id_of(ctx, ctx.operand(op, 1)));
      return reject("float-nan");
    }
    case OpKind::Select: {
      const ValueId out = ctx.out(op);
      SType ty = SType::I32;
      // The select's type is read from its result's entry in the value table and becomes the key's
      // sub.
      if (out.id >= 0 && static_cast<size_t>(out.id) < func.values.size()) ty = func.values[static_cast<size_t>(out.id)];
      if (ty == SType::F32 || ty == SType::F64) return reject("float-nan");
      if (ty != SType::I32 && ty != SType::I64) return reject("unsupported-op");
      return key(CseKey::Select, static_cast<uint8_t>(ty), id_of(ctx, ctx.operand(op, 0)),
                 id_of(ctx, ctx.operand(op, 1)), id_of(ctx, ctx.operand(op, 2)));
    }
    case OpKind::LocalTee: return reject("state-op");
    case OpKind::RefIsNull:
    case OpKind::RefFunc: return reject("unsupported-op");
    default: {
      const int t = static_cast<int>(op.kind);
      // These ranges follow the numeric order of OpKind, so inserting or moving a kind there
      // changes the verdicts.
      if (t >= 17 && t <= 25) return reject("unsupported-op");
      if (t >= 26 && t <= 38) return reject("float-nan");
      return reject("effectful-op");
    }
  }
}

void cse_region(RuleCtx& ctx, const ssa::Func& func, ssa::RegionId region) {
  // One key map per region; the walk keeps them on a stack beside its own.
  std::vector<std::unordered_map<CseKey, ValueId, CseKeyHash>> maps;
  // A nested region starts with an empty map and sees no outer keys. Once it is left, the outer
  // map is on top again, so ops after the nested region still match those before it.
  auto enter = [&](ssa::RegionId) { maps.emplace_back(); };
  auto leave = [&](ssa::RegionId) { maps.pop_back(); };
  auto on_op = [&](ssa::RegionId r, size_t i) {
    const Op op = ctx.func.region(r).ops[i];
    if (op.pos < 0 || op.is_structured()) return;
    auto out = op_output(ctx.func, op);
    if (!out) return;
    const CseDecision d = cse_decision(func, ctx, op);
    if (d.kind == CseDecision::Reject) {
      ctx.reject_with(kPass, d.reason);
      return;
    }
    auto& m = maps.back();
    auto it = m.find(d.key);
    if (it == m.end()) {
      m.emplace(d.key, *out);
    } else {
      // The map keeps the first result, so a third repeat also goes to it. If value 8 repeats
      // value 5, a later op on 8 is keyed as an op on 5.
      ctx.substitute(*out, it->second);
      ctx.count += 1;
    }
  };
  walk_regions(ctx.func, region, enter, on_op, leave);
}

}  // namespace corvane::ssa_pass
