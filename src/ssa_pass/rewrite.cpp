#include "ssa_pass/rewrite.h"

#include <algorithm>

namespace corvane::ssa_pass {

using ssa::Func;
using ssa::Op;
using ssa::OpKind;
using ssa::RegionId;
using ssa::ValueId;

bool rejected_key_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  // Keys are ASCII, so bytes compare like UTF-16 code units.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

RejectedList rejected_list(const Counters& counters) {
  RejectedList out;
  for (const auto& [key, n] : counters)
    if (n >= 1) out.emplace_back(key, n);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return rejected_key_less(a.first, b.first); });
  return out;
}

std::vector<ValueId> op_inputs(const Func& func, const Op& op) {
  auto ops = func.operands(op);
  std::vector<ValueId> out(ops.begin(), ops.end());
  if (op.kind == OpKind::V128Shift && out.size() == 2) {
    std::swap(out[0], out[1]);
  } else if (op.kind == OpKind::CallIndirect && !out.empty()) {
    std::rotate(out.begin(), out.begin() + 1, out.end());
  }
  return out;
}

std::optional<ValueId> op_output(const Func& func, const Op& op) {
  switch (op.kind) {
    case OpKind::LocalGet:
    case OpKind::LocalSet:
    case OpKind::Drop:
    case OpKind::GlobalSet:
    case OpKind::ExtractLane:
    case OpKind::ReplaceLane:
    case OpKind::Splat:
    case OpKind::Bitmask:
    case OpKind::AllTrue:
    case OpKind::AnyTrue:
    case OpKind::Store:
    case OpKind::StoreLane:
    case OpKind::AtomicStore:
    case OpKind::AtomicFence:
    case OpKind::MemoryInit:
    case OpKind::DataDrop:
    case OpKind::MemoryCopy:
    case OpKind::MemoryFill:
    case OpKind::TableSet:
    case OpKind::TableFill:
    case OpKind::TableCopy:
    case OpKind::TableInit:
    case OpKind::ElemDrop:
    case OpKind::Block:
    case OpKind::Loop:
    case OpKind::If:
    case OpKind::BrIf: return std::nullopt;
    case OpKind::Call:
    case OpKind::CallIndirect:
      if (op.outs.size() == 1) return func.out(op);
      return std::nullopt;
    default:
      if (op.outs.empty()) return std::nullopt;
      return func.out(op);
  }
}

void walk_regions(const Func& func, RegionId root, const RegionWalk& walk) {
  struct Frame {
    RegionId region;
    size_t next = 0;
    bool entered = false;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const RegionId r = top.region;
    if (!top.entered) {
      top.entered = true;
      if (walk.enter) walk.enter(r);
    }
    const ssa::Region& reg = func.region(r);
    if (top.next >= reg.ops.size()) {
      stack.pop_back();
      if (walk.leave) walk.leave(r);
      continue;
    }
    const size_t i = top.next++;
    const Op op = reg.ops[i];
    if (walk.on_op) walk.on_op(r, i);
    if (op.pos < 0) continue;
    if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
      stack.push_back({op.region[0], 0, false});
    } else if (op.kind == OpKind::If) {
      stack.push_back({op.region[1], 0, false});
      stack.push_back({op.region[0], 0, false});
    }
  }
}

void collect_defs(const Func& func, RegionId region, std::unordered_map<int32_t, Op>& defs) {
  RegionWalk w;
  w.on_op = [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) defs[out->id] = op;
  };
  walk_regions(func, region, w);
}

// ---------------------------------------------------------------- RuleCtx

RuleCtx::RuleCtx(const Func& f) : func(f) {
  note_sizes();
  collect_defs(func, func.body, defs);
}

RuleCtx::RuleCtx(Func&& f) : func(std::move(f)) {
  note_sizes();
  collect_defs(func, func.body, defs);
}

void RuleCtx::note_sizes() {
  values_at_start_ = func.values.size();
  value_pool_at_start_ = func.value_pool.size();
  type_pool_at_start_ = func.type_pool.size();
  int_pool_at_start_ = func.int_pool.size();
  target_pool_at_start_ = func.target_pool.size();
}

Func RuleCtx::release_unchanged() {
  func.values.resize(values_at_start_);
  func.value_pool.resize(value_pool_at_start_);
  func.type_pool.resize(type_pool_at_start_);
  func.int_pool.resize(int_pool_at_start_);
  func.target_pool.resize(target_pool_at_start_);
  return std::move(func);
}

Func RuleCtx::finish() { return count > 0 ? rebuild_func() : release_unchanged(); }

ValueId RuleCtx::resolve(ValueId v) const {
  if (subst.empty()) return v;
  for (int step = 0; step < 64; ++step) {
    auto it = subst.find(v.id);
    if (it == subst.end()) return v;
    v = it->second;
  }
  return v;
}

std::vector<ValueId> RuleCtx::resolve_array(std::span<const ValueId> vs) const {
  std::vector<ValueId> out;
  out.reserve(vs.size());
  for (ValueId v : vs) out.push_back(resolve(v));
  return out;
}

void RuleCtx::substitute(ValueId old_value, ValueId new_value) { subst[old_value.id] = resolve(new_value); }

void RuleCtx::set_kind(ValueId out, int32_t pos, Op op) {
  op.pos = pos;
  kinds[out.id] = op;
}

void RuleCtx::reject_with(std::string_view pass, std::string_view reason) {
  std::string key;
  key.reserve(pass.size() + 1 + reason.size());
  key.append(pass).append(":").append(reason);
  rejected[key] += 1;
}

void RuleCtx::reject(int rule_index, std::string_view reason) {
  static constexpr std::string_view names[] = {"r01", "r02", "r03", "r04", "r05"};
  reject_with(names[rule_index >= 0 && rule_index <= 3 ? rule_index : 4], reason);
}

Op RuleCtx::make_op(OpKind kind, uint8_t sub, std::initializer_list<ValueId> operands, ValueId out) {
  Op op = Op::make(kind, 0);
  op.sub = sub;
  op.operands = func.add_values(operands);
  op.outs = func.add_values({out});
  return op;
}

Op RuleCtx::make_const(ssa::Lit lit, ValueId out) {
  Op op = Op::make(OpKind::Const, 0);
  op.set_lit(lit);
  op.outs = func.add_values({out});
  return op;
}

const Op& RuleCtx::effective_op(const Op& op) const {
  if (auto key = op_output(func, op)) {
    auto it = kinds.find(key->id);
    if (it != kinds.end()) return it->second;
  }
  return op;
}

const Op* RuleCtx::def_kind(ValueId v) const {
  const ValueId r = resolve(v);
  if (auto it = kinds.find(r.id); it != kinds.end()) return &it->second;
  if (auto it = defs.find(r.id); it != defs.end()) return &it->second;
  return nullptr;
}

std::optional<ssa::SType> RuleCtx::value_type(ValueId v) const {
  const ValueId r = resolve(v);
  if (r.id < 0 || static_cast<size_t>(r.id) >= func.values.size()) return std::nullopt;
  return func.values[static_cast<size_t>(r.id)];
}

std::optional<int32_t> RuleCtx::const_i32(ValueId v) const {
  const Op* d = def_kind(v);
  if (d == nullptr || d->kind != OpKind::Const) return std::nullopt;
  const ssa::Lit l = d->lit();
  if (l.kind != ssa::LitKind::I32) return std::nullopt;
  return l.i32_value();
}

std::optional<int64_t> RuleCtx::const_i64(ValueId v) const {
  const Op* d = def_kind(v);
  if (d == nullptr || d->kind != OpKind::Const) return std::nullopt;
  const ssa::Lit l = d->lit();
  if (l.kind != ssa::LitKind::I64) return std::nullopt;
  return l.i64_value();
}

bool RuleCtx::is_minus_one(ValueId v, bool is64) const {
  if (is64) {
    auto c = const_i64(v);
    return c && *c == -1;
  }
  auto c = const_i32(v);
  return c && *c == -1;
}

std::optional<ssa::Lit> RuleCtx::const_lit_of(ValueId v) const {
  ValueId cur = v;
  for (int examined = 0; examined < 17; ++examined) {
    const Op* d = def_kind(cur);
    if (d == nullptr) return std::nullopt;
    if (d->kind == OpKind::Const) return d->lit();
    if (d->kind != OpKind::LocalTee) return std::nullopt;
    cur = func.operand(*d, 0);
  }
  return std::nullopt;
}

bool RuleCtx::upper32_zero(ValueId v, int depth) const {
  if (depth >= 7) return false;
  const Op* d = def_kind(v);
  if (d == nullptr) return false;
  auto const_amount = [&](ValueId a) -> std::optional<uint64_t> {
    auto c = const_i64(a);
    if (!c) return std::nullopt;
    return static_cast<uint64_t>(*c);
  };
  switch (d->kind) {
    case OpKind::Const: {
      const ssa::Lit l = d->lit();
      return l.kind == ssa::LitKind::I64 && l.lo < (uint64_t(1) << 32);
    }
    case OpKind::Bin: {
      const ValueId lhs = func.operand(*d, 0);
      const ValueId rhs = func.operand(*d, 1);
      switch (d->bin_op()) {
        case ssa::BinOp::I64And: return upper32_zero(lhs, depth + 1) || upper32_zero(rhs, depth + 1);
        case ssa::BinOp::I64Or:
        case ssa::BinOp::I64Xor: return upper32_zero(lhs, depth + 1) && upper32_zero(rhs, depth + 1);
        case ssa::BinOp::I64Shl: {
          auto c = const_amount(rhs);
          return c && (*c & 63) == 0 && upper32_zero(lhs, depth + 1);
        }
        case ssa::BinOp::I64ShrU: {
          if (upper32_zero(lhs, depth + 1)) return true;
          auto c = const_amount(rhs);
          return c && (*c & 32) != 0;
        }
        default: return false;
      }
    }
    case OpKind::Un:
      switch (d->un_op()) {
        case ssa::UnOp::I64Clz:
        case ssa::UnOp::I64Ctz:
        case ssa::UnOp::I64Popcnt:
        case ssa::UnOp::I64ExtendI32U: return true;
        default: return false;
      }
    case OpKind::LocalTee: return upper32_zero(func.operand(*d, 0), depth + 1);
    case OpKind::Select:
      return upper32_zero(func.operand(*d, 1), depth + 1) && upper32_zero(func.operand(*d, 2), depth + 1);
    default: return false;
  }
}

// ---------------------------------------------------------------- rebuild

namespace {

// Copies an op's pool lists from `from` into `to`, operands resolved by `map`.
// Appends the mapped values straight to the target pool (no list between).
template <class Map>
ssa::ValueSpan copy_values(Func& to, std::span<const ValueId> vs, Map&& map) {
  const ssa::ValueSpan s{static_cast<uint32_t>(to.value_pool.size()), static_cast<uint32_t>(vs.size())};
  for (ValueId v : vs) to.value_pool.push_back(map(v));
  return s;
}

template <class Map>
Op copy_op(const Func& from, Func& to, const Op& op, Map&& map) {
  Op n = op;
  n.operands = copy_values(to, from.operands(op), map);
  if (op.kind == OpKind::LocalGet) {
    // A local.get defines nothing: its output names the local's current
    // value, so it follows a substitution of that value like an operand.
    n.outs = copy_values(to, from.outs(op), map);
  } else {
    n.outs = to.add_values(from.outs(op));
  }
  if (op.kind == OpKind::Shuffle) {
    n.set_lanes(to.add_ints(from.lanes(op)));
  } else if (op.kind == OpKind::Call || op.kind == OpKind::CallIndirect) {
    n.set_param_types(to.add_types(from.param_types(op)));
    n.aux2 = to.add_types(from.result_types(op));
  }
  return n;
}

}  // namespace

Func RuleCtx::rebuild_func() {
  Func out;
  out.params = func.params;
  out.results = func.results;
  out.locals = func.locals;
  out.mutable_locals = func.mutable_locals;
  out.local_inits = func.local_inits;
  out.values = func.values;
  out.body = func.body;
  out.regions.resize(func.regions.size());
  // The rebuilt pools come out about as large as the old ones.
  out.value_pool.reserve(func.value_pool.size());
  out.type_pool.reserve(func.type_pool.size());
  auto same = [](ValueId v) { return v; };
  auto res = [this](ValueId v) { return resolve(v); };

  RegionWalk w;
  w.enter = [&](RegionId r) {
    const ssa::Region& old = func.region(r);
    ssa::Region& reg = out.region(r);
    reg.label = old.label;
    reg.params = out.add_types(func.view(old.params));
    reg.param_values = out.add_values(func.view(old.param_values));
    reg.results = out.add_types(func.view(old.results));
    reg.value_param_count = old.value_param_count;
    reg.value_result_count = old.value_result_count;
  };
  w.on_op = [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    std::vector<Op>& ops = out.region(r).ops;
    if (op.pos < 0) {
      ops.push_back(copy_op(func, out, op, same));
      return;
    }
    if (auto it = removed.find(op.pos); it != removed.end() && it->second) {
      for (ValueId v : op_inputs(func, op)) seeds.push_back(v);
      return;
    }
    const Op& e = effective_op(op);
    if (auto key = op_output(func, e); key && subst.count(key->id) != 0) {
      for (ValueId v : op_inputs(func, e)) seeds.push_back(v);
      return;
    }
    ops.push_back(copy_op(func, out, e, res));
  };
  w.leave = [&](RegionId r) {
    const ssa::Terminator& t = func.region(r).term;
    ssa::Terminator n = t;
    n.index = t.kind == ssa::TermKind::BrTable ? resolve(t.index) : t.index;
    n.targets = out.add_targets(func.view(t.targets));
    n.values = copy_values(out, func.view(t.values), res);
    out.region(r).term = n;
  };
  walk_regions(func, func.body, w);
  return out;
}

}  // namespace corvane::ssa_pass
