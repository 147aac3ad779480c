/*
 * Scans a function for one peephole rule at a time, testing each op as the root of a small pattern
 * and walking from it to the definitions of its operands. Operands are resolved before they are
 * looked up, so a match sees through substitutions recorded earlier in the same scan. A match
 * records either a new op for the same output or a substitution of that output, bumps the count
 * and seeds the values that may have lost a use. A near miss records a reason under the zero-based
 * rule index. Nothing is rebuilt until the scan has ended and the context commits, and the dead-op
 * sweep then starts from the seeds.
 */
#include "ssa_pass/peephole.h"

#include "ssa_pass/dce.h"

namespace corvane::ssa_pass {

using ssa::BinOp;
using ssa::CmpOp;
using ssa::Op;
using ssa::OpKind;
using ssa::SType;
using ssa::UnOp;
using ssa::ValueId;

namespace {

uint8_t tag(UnOp op) { return static_cast<uint8_t>(op); }
uint8_t tag(CmpOp op) { return static_cast<uint8_t>(op); }

// A null definition counts as no match, so callers can pass the result of def_kind unchecked.
bool is_un(const Op* d, UnOp op) { return d != nullptr && d->kind == OpKind::Un && d->un_op() == op; }
bool is_bin(const Op* d, BinOp op) { return d != nullptr && d->kind == OpKind::Bin && d->bin_op() == op; }

// A value whose type is unknown fails the test, which makes the rules skip the rewrite.
bool has_type(const RuleCtx& ctx, ValueId v, SType t) {
  auto ty = ctx.value_type(v);
  return ty && *ty == t;
}

// eq<->ne, lt<->ge, gt<->le, for the i32 rows and the i64 rows (+10).
uint8_t negated_cmp(int c) {
  // Indexed by the comparison tag, so c must lie in 0 to 19. For example 12 reads neg[2], which is
  // 8, and returns 18.
  static constexpr uint8_t neg[10] = {1, 0, 8, 9, 6, 7, 4, 5, 2, 3};
  return c < 10 ? neg[c] : static_cast<uint8_t>(neg[c - 10] + 10);
}

// The zero extension is essential: it adds no set bits, so the 64-bit count equals the 32-bit one.
// With z = -1 a sign extension would count 64 instead of 32.
void r01(RuleCtx& ctx, const Op& e) {
  const ValueId w = ctx.out(e);
  const ValueId x = ctx.resolve(ctx.operand(e, 0));
  const Op* pc = ctx.def_kind(x);
  if (!is_un(pc, UnOp::I64Popcnt)) return;
  const ValueId y = ctx.resolve(ctx.operand(*pc, 0));
  const Op* ext = ctx.def_kind(y);
  if (!is_un(ext, UnOp::I64ExtendI32U)) {
    ctx.reject(0, "popcnt-operand-not-zero-extended-i32");
    return;
  }
  const ValueId z = ctx.resolve(ctx.operand(*ext, 0));
  if (has_type(ctx, z, SType::I32) && has_type(ctx, w, SType::I32)) {
    // The new op keeps output w and the position of the wrap, so users of w stay as they are.
    ctx.set_kind(w, e.pos, ctx.make_op(OpKind::Un, tag(UnOp::I32Popcnt), {z}, w));
    ctx.count += 1;
    ctx.seed(x);
    ctx.seed(y);
  } else {
    ctx.reject(0, "type-mismatch");
  }
}

// Either extension leaves the low 32 bits equal to y, and the wrap keeps just those, so signedness
// does not matter here.
void r02(RuleCtx& ctx, const Op& e) {
  const ValueId w = ctx.out(e);
  const ValueId x = ctx.resolve(ctx.operand(e, 0));
  const Op* d = ctx.def_kind(x);
  if (d == nullptr || d->kind != OpKind::Un) return;
  switch (d->un_op()) {
    case UnOp::I64Extend8S:
    case UnOp::I64Extend16S:
    // These change the low 32 bits themselves: extending 0x80 from 8 bits wraps to 0xFFFFFF80, so
    // the wrap cannot simply take the operand.
    case UnOp::I64Extend32S: ctx.reject(1, "in-width-extend"); return;
    case UnOp::I64ExtendI32S:
    case UnOp::I64ExtendI32U: {
      const ValueId y = ctx.resolve(ctx.operand(*d, 0));
      if (has_type(ctx, y, SType::I32) && has_type(ctx, w, SType::I32)) {
        ctx.substitute(w, y);
        ctx.count += 1;
        ctx.seed(x);
      } else {
        ctx.reject(1, "type-mismatch");
      }
      return;
    }
    default: return;
  }
}

// Xor commutes, so -1 is looked for on both sides of the outer and the inner op. With x = 5 the
// inner xor gives -6 and the outer one 5 again.
void r03_try_double_complement(RuleCtx& ctx, const Op& e, bool is64) {
  const BinOp xor_op = is64 ? BinOp::I64Xor : BinOp::I32Xor;
  const SType ty = is64 ? SType::I64 : SType::I32;
  const ValueId r = ctx.out(e);
  const ValueId a = ctx.resolve(ctx.operand(e, 0));
  const ValueId b = ctx.resolve(ctx.operand(e, 1));
  ValueId outer_c, inner;
  if (ctx.is_minus_one(a, is64)) {
    outer_c = a;
    inner = b;
  } else if (ctx.is_minus_one(b, is64)) {
    outer_c = b;
    inner = a;
  } else {
    return;
  }
  const Op* d = ctx.def_kind(inner);
  if (!is_bin(d, xor_op)) return;
  const ValueId p = ctx.resolve(ctx.operand(*d, 0));
  const ValueId q = ctx.resolve(ctx.operand(*d, 1));
  ValueId x, inner_c;
  if (ctx.is_minus_one(p, is64)) {
    x = q;
    inner_c = p;
  } else if (ctx.is_minus_one(q, is64)) {
    x = p;
    inner_c = q;
  } else {
    return;
  }
  if (has_type(ctx, x, ty) && has_type(ctx, r, ty)) {
    ctx.substitute(r, x);
    ctx.count += 1;
    ctx.seed(inner);
    ctx.seed(outer_c);
    ctx.seed(inner_c);
  } else {
    ctx.reject(2, "type-mismatch");
  }
}

void r03_eqz(RuleCtx& ctx, const Op& e) {
  const ValueId z = ctx.out(e);
  const ValueId x = ctx.resolve(ctx.operand(e, 0));
  const Op* d = ctx.def_kind(x);
  if (d == nullptr) return;
  if (d->kind == OpKind::Un) {
    if (d->un_op() == UnOp::I32Eqz || d->un_op() == UnOp::I64Eqz) ctx.reject(2, "nested-eqz-without-const");
    return;
  }
  if (d->kind == OpKind::Cmp) {
    const int c = static_cast<int>(d->cmp_op());
    // Tags from 20 up are float comparisons. With a NaN operand both lt and ge are false, so the
    // opposite comparison is not the negation.
    if (c > 19) return;
    const ValueId lhs = ctx.resolve(ctx.operand(*d, 0));
    const ValueId rhs = ctx.resolve(ctx.operand(*d, 1));
    ctx.set_kind(z, e.pos, ctx.make_op(OpKind::Cmp, negated_cmp(c), {lhs, rhs}, z));
    ctx.count += 1;
    ctx.seed(x);
    return;
  }
  // A xor is zero exactly when its operands are equal, so the zero test becomes an equality. The
  // constant is placed second, whichever side it came from.
  if (is_bin(d, BinOp::I32Xor)) {
    const ValueId p = ctx.resolve(ctx.operand(*d, 0));
    const ValueId q = ctx.resolve(ctx.operand(*d, 1));
    ValueId var, c;
    if (ctx.const_i32(p)) {
      var = q;
      c = p;
    } else if (ctx.const_i32(q)) {
      var = p;
      c = q;
    } else {
      ctx.reject(2, "xor-without-const-operand");
      return;
    }
    ctx.set_kind(z, e.pos, ctx.make_op(OpKind::Cmp, tag(CmpOp::I32Eq), {var, c}, z));
    ctx.count += 1;
    ctx.seed(x);
  }
}

void r04_shift_to_lhs(RuleCtx& ctx, ValueId s, ValueId l, ValueId amt) {
  ctx.substitute(s, l);
  ctx.count += 1;
  ctx.seed(amt);
}

// A shift reads just the low 6 bits of a 64-bit amount, and wrapping then extending z keeps its
// low 32, so z can serve directly. Sign and zero extension differ only above those bits.
void r04_try_extend_rewrap(RuleCtx& ctx, const Op& e, bool is64, const Op& ext, ValueId l, ValueId amt) {
  const ValueId s = ctx.out(e);
  if (!is64) {
    ctx.reject(3, "type-mismatch");
    return;
  }
  const Op* wrap = ctx.def_kind(ctx.resolve(ctx.operand(ext, 0)));
  if (!is_un(wrap, UnOp::I32WrapI64)) {
    ctx.reject(3, "extend-operand-not-wrap");
    return;
  }
  const ValueId z = ctx.resolve(ctx.operand(*wrap, 0));
  if (!has_type(ctx, z, SType::I64)) {
    ctx.reject(3, "type-mismatch");
    return;
  }
  ctx.set_kind(s, e.pos, ctx.make_op(OpKind::Bin, e.sub, {l, z}, s));
  ctx.count += 1;
  ctx.seed(amt);
}

// WebAssembly takes shift amounts modulo the width, so each case asks only whether the low 5 or 6
// bits of the amount survive.
void r04(RuleCtx& ctx, const Op& e, bool is64) {
  const ValueId s = ctx.out(e);
  const ValueId l = ctx.resolve(ctx.operand(e, 0));
  const ValueId amt = ctx.resolve(ctx.operand(e, 1));
  const Op* d = ctx.def_kind(amt);
  if (d == nullptr) return;
  const uint64_t bits_mask = is64 ? 63 : 31;
  switch (d->kind) {
    case OpKind::Un:
      if (d->un_op() == UnOp::I64ExtendI32S || d->un_op() == UnOp::I64ExtendI32U)
        r04_try_extend_rewrap(ctx, e, is64, *d, l, amt);
      return;
    case OpKind::Bin: {
      if (d->bin_op() != (is64 ? BinOp::I64And : BinOp::I32And)) return;
      const ValueId p = ctx.resolve(ctx.operand(*d, 0));
      const ValueId q = ctx.resolve(ctx.operand(*d, 1));
      auto const_of = [&](ValueId v) -> std::optional<uint64_t> {
        if (is64) {
          auto c = ctx.const_i64(v);
          if (c) return static_cast<uint64_t>(*c);
          return std::nullopt;
        }
        auto c = ctx.const_i32(v);
        if (c) return static_cast<uint64_t>(static_cast<uint32_t>(*c));
        return std::nullopt;
      };
      // The first operand wins if both are constants; the second is not tried as a mask when the
      // first fails.
      std::optional<uint64_t> mask = const_of(p);
      ValueId other = q;
      if (!mask) {
        mask = const_of(q);
        other = p;
      }
      if (!mask) return;
      // For an i32 shift, mask 0xFF & 31 is 31, so the and is dropped; mask 15 & 31 is 15, which
      // would lose amount bit 4.
      if ((*mask & bits_mask) == bits_mask) {
        ctx.set_kind(s, e.pos, ctx.make_op(OpKind::Bin, e.sub, {l, other}, s));
        ctx.count += 1;
        ctx.seed(amt);
      } else {
        ctx.reject(3, "mask-does-not-preserve-low-bits");
      }
      return;
    }
    case OpKind::Const: {
      const ssa::Lit lit = d->lit();
      if (lit.kind != (is64 ? ssa::LitKind::I64 : ssa::LitKind::I32)) {
        ctx.reject(3, "type-mismatch");
        return;
      }
      // An amount of 32 on an i32 shift gives 32 & 31 = 0, a shift by nothing, while 33 gives 1
      // and is rejected.
      if ((lit.lo & bits_mask) != 0) {
        ctx.reject(3, "nonzero-constant-shift");
        return;
      }
      r04_shift_to_lhs(ctx, s, l, amt);
      return;
    }
    default: return;
  }
}

void r05(RuleCtx& ctx, const Op& e) {
  const ValueId ev = ctx.out(e);
  const ValueId x = ctx.resolve(ctx.operand(e, 0));
  const Op* wrap = ctx.def_kind(x);
  if (!is_un(wrap, UnOp::I32WrapI64)) return;
  const ValueId y = ctx.resolve(ctx.operand(*wrap, 0));
  if (has_type(ctx, y, SType::I64) && has_type(ctx, ev, SType::I64)) {
    // The round trip clears the upper half, so y may stand in only if that half is already zero:
    // 0x100000005 would come back as 5.
    if (ctx.upper32_zero(y, 0)) {
      ctx.substitute(ev, y);
      ctx.count += 1;
      ctx.seed(x);
    } else {
      ctx.reject(4, "upper32-not-proven");
    }
  } else {
    ctx.reject(4, "type-mismatch");
  }
}

// Tests the root op before calling a rule, since the rules assume its kind and operand count. Rule
// 2 has two kinds of root, and rule 3 passes on the shift's width.
void apply_rule(RuleCtx& ctx, int rule, const Op& e) {
  switch (rule) {
    case 0:
      if (e.kind == OpKind::Un && e.un_op() == UnOp::I32WrapI64) r01(ctx, e);
      return;
    case 1:
      if (e.kind == OpKind::Un && e.un_op() == UnOp::I32WrapI64) r02(ctx, e);
      return;
    case 2:
      if (e.kind == OpKind::Bin && (e.bin_op() == BinOp::I32Xor || e.bin_op() == BinOp::I64Xor))
        r03_try_double_complement(ctx, e, e.bin_op() == BinOp::I64Xor);
      else if (e.kind == OpKind::Un && e.un_op() == UnOp::I32Eqz)
        r03_eqz(ctx, e);
      return;
    case 3:
      if (e.kind == OpKind::Bin) {
        switch (e.bin_op()) {
          case BinOp::I32Shl:
          case BinOp::I32ShrS:
          case BinOp::I32ShrU: r04(ctx, e, false); return;
          case BinOp::I64Shl:
          case BinOp::I64ShrS:
          case BinOp::I64ShrU: r04(ctx, e, true); return;
          default: return;
        }
      }
      return;
    default:
      if (e.kind == OpKind::Un && e.un_op() == UnOp::I64ExtendI32U) r05(ctx, e);
      return;
  }
}

}  // namespace

// Visits the ops of the region through walk_ops, skipping those with a negative position.
void scan_rule_region(RuleCtx& ctx, int rule_index, ssa::RegionId region) {
  walk_ops(ctx.func, region, [&](ssa::RegionId r, size_t i) {
    const Op& op = ctx.func.region(r).ops[i];
    if (op.pos < 0) return;
    // A copy: the rule may record a replacement of this very op.
    const Op e = ctx.effective_op(op);
    apply_rule(ctx, rule_index, e);
  });
}

StepResult scan_rule_in_place(ssa::Func& func, int rule_index, DefIndex* defs, ListsApart* lists_apart, WriteGate* gate,
                              int32_t threads) {
  // The whole body is scanned before commit, so the rules only record changes while the walk is
  // reading the ops.
  RuleCtx ctx(&func, defs, lists_apart, gate, threads);
  scan_rule_region(ctx, rule_index, ctx.func.body);
  StepResult res;
  res.rejected = rejected_list(ctx.rejected);
  res.count = ctx.count;
  // The rebuild passed the gate already.
  if (ctx.commit() && ctx.count > 0) sweep_dead_from_seeds(func, ctx.seeds, threads, defs);
  return res;
}

StepResult scan_rule(const ssa::Func& func, int rule_index) {
  // Works on a copy so the caller's function stays unchanged, and hands that copy back in the
  // result even when nothing matched.
  ssa::Func f = func;
  StepResult res = scan_rule_in_place(f, rule_index);
  res.func = std::move(f);
  return res;
}

}  // namespace corvane::ssa_pass
