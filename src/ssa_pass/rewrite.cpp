#include "ssa_pass/rewrite.h"

#include <algorithm>
#include <functional>
#include <type_traits>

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

int32_t& CounterSlots::at(Counters& counters, std::string_view pass, std::string_view reason) {
  for (const Slot& s : slots_)
    if (s.pass == pass && s.reason == reason) return *s.count;
  std::string key;
  key.reserve(pass.size() + 1 + reason.size());
  key.append(pass).append(":").append(reason);
  int32_t* count = &counters[key];
  slots_.push_back({std::string(pass), std::string(reason), count});
  return *count;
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

void collect_defs(const Func& func, RegionId region, std::unordered_map<int32_t, Op>& defs) {
  walk_ops(func, region, [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) defs[out->id] = op;
  });
}

// ---------------------------------------------------------------- RuleCtx

RuleCtx::RuleCtx(const Func& f) : func(f) { note_sizes(); }

RuleCtx::RuleCtx(Func&& f, DefIndex* shared_defs) : func(std::move(f)) {
  note_sizes();
  if (shared_defs != nullptr) defs_ = shared_defs;
}

void DefIndex::build(const Func& func) {
  walk_ops(func, func.body, [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) defs[out->id] = &op;
  });
  ready = true;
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
  reject_slots_.at(rejected, pass, reason) += 1;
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
  if (kinds.empty()) return op;
  if (auto key = op_output(func, op)) {
    if (const Op* k = kinds.find(key->id)) return *k;
  }
  return op;
}

const Op* RuleCtx::def_kind(ValueId v) const {
  const ValueId r = resolve(v);
  if (const Op* k = kinds.find(r.id)) return k;
  if (!defs_->ready) defs_->build(func);
  return defs_->find(r);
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

// How a rebuild writes the new function: into fresh pools and regions (a
// separate Func), over the old ones from the front (in place), or not at
// all, only checking that in place every list is read before it is
// overwritten.
enum class Mode { Fresh, InPlace, Check };

// The write position in each pool (in place and check), and whether every
// read so far came at or after it (check).
struct Cursor {
  size_t values = 0, types = 0, ints = 0, targets = 0;
  bool safe = true;
};

}  // namespace

template <int M>
bool RuleCtx::rebuild_walk(Func& out) {
  constexpr Mode mode = static_cast<Mode>(M);
  Cursor at;
  // A list of `from` written to `to` (the same pool in place): appended,
  // copied forwards over the front (a read at or after the write position
  // never meets an element written before it is read), or only checked.
  auto put = [&](auto& to, const auto& from, auto span, size_t& w, auto&& map) {
    using S = decltype(span);
    if constexpr (mode == Mode::Check) {
      if (span.count != 0 && span.first < w) at.safe = false;
      w += span.count;
      return S{};
    } else if constexpr (mode == Mode::InPlace) {
      auto* base = to.data();
      if constexpr (std::is_same_v<std::decay_t<decltype(map)>, std::identity>) {
        // An unchanged layout leaves most lists where they are.
        if (span.first != w) std::copy(base + span.first, base + span.first + span.count, base + w);
      } else if (span.first == w) {
        // Only the entries a substitution changes are written.
        for (auto* p = base + w, *end = p + span.count; p != end; ++p) {
          const auto v = map(*p);
          if (!(v == *p)) *p = v;
        }
      } else {
        for (uint32_t k = 0; k < span.count; ++k) base[w + k] = map(base[span.first + k]);
      }
      const S s{static_cast<uint32_t>(w), span.count};
      w += span.count;
      return s;
    } else {
      const S s{static_cast<uint32_t>(to.size()), span.count};
      to.insert(to.end(), from.begin() + span.first, from.begin() + span.first + span.count);
      if constexpr (!std::is_same_v<std::decay_t<decltype(map)>, std::identity>) {
        for (auto it = to.end() - span.count; it != to.end(); ++it) *it = map(*it);
      }
      return s;
    }
  };
  const bool resolving = !subst.empty();
  auto res = [this](ValueId v) { return resolve(v); };
  auto values = [&](ssa::ValueSpan span, bool resolved) {
    if (resolved && resolving) return put(out.value_pool, func.value_pool, span, at.values, res);
    return put(out.value_pool, func.value_pool, span, at.values, std::identity{});
  };
  auto types = [&](ssa::TypeSpan span) { return put(out.type_pool, func.type_pool, span, at.types, std::identity{}); };
  // A read that writes nothing (the decisions about an op): checked only.
  auto reads = [&](ssa::ValueSpan span) {
    if constexpr (mode == Mode::Check) {
      if (span.count != 0 && span.first < at.values) at.safe = false;
    }
  };
  auto new_op = [&](const Op& op, bool resolved) {
    Op n = op;
    n.operands = values(op.operands, resolved);
    // A local.get defines nothing: its output names the local's current
    // value, so it follows a substitution of that value like an operand.
    n.outs = values(op.outs, resolved && op.kind == OpKind::LocalGet);
    if (op.kind == OpKind::Shuffle) {
      n.set_lanes(put(out.int_pool, func.int_pool, op.lanes_span(), at.ints, std::identity{}));
    } else if (op.kind == OpKind::Call || op.kind == OpKind::CallIndirect) {
      n.set_param_types(types(op.param_types_span()));
      n.aux2 = types(op.aux2);
    }
    return n;
  };
  // In place: the next op slot of every region, and the regions the walk
  // reached (the others come out empty, as in a fresh rebuild).
  std::vector<uint32_t> next_op;
  std::vector<uint8_t> reached;
  if constexpr (mode == Mode::InPlace) {
    next_op.assign(func.regions.size(), 0);
    reached.assign(func.regions.size(), 0);
  }

  auto enter = [&](RegionId r) {
    const ssa::Region& old = func.region(r);
    const ssa::TypeSpan params = types(old.params);
    const ssa::ValueSpan param_values = values(old.param_values, false);
    const ssa::TypeSpan results = types(old.results);
    if constexpr (mode != Mode::Check) {
      // In place `reg` is `old` itself, whose other fields stay as they are.
      ssa::Region& reg = mode == Mode::Fresh ? out.region(r) : func.region(r);
      if constexpr (mode == Mode::Fresh) {
        reg.label = old.label;
        reg.value_param_count = old.value_param_count;
        reg.value_result_count = old.value_result_count;
      }
      reg.params = params;
      reg.param_values = param_values;
      reg.results = results;
    }
    if constexpr (mode == Mode::InPlace) reached[static_cast<size_t>(r.id)] = 1;
  };
  auto keep = [&](RegionId r, const Op& n) {
    if constexpr (mode == Mode::Fresh) {
      out.region(r).ops.push_back(n);
    } else if constexpr (mode == Mode::InPlace) {
      func.region(r).ops[next_op[static_cast<size_t>(r.id)]++] = n;
    }
  };
  auto drop = [&](const Op& op) {
    if constexpr (mode != Mode::Check) {
      for (ValueId v : op_inputs(func, op)) seeds.push_back(v);
    }
  };
  auto on_op = [&](RegionId r, size_t i) {
    if constexpr (mode == Mode::Check) {
      if (!at.safe) return;  // decided already
    }
    // A copy: in place, the slot may be written over below.
    const Op op = func.region(r).ops[i];
    reads(op.operands);
    reads(op.outs);
    if (op.pos < 0) {
      keep(r, new_op(op, false));
      return;
    }
    if (!removed.empty()) {
      if (auto it = removed.find(op.pos); it != removed.end() && it->second) {
        drop(op);
        return;
      }
    }
    const Op& e = effective_op(op);
    reads(e.operands);
    reads(e.outs);
    if (resolving) {
      if (auto key = op_output(func, e); key && subst.contains(key->id)) {
        drop(e);
        return;
      }
    }
    keep(r, new_op(e, true));
  };
  auto leave = [&](RegionId r) {
    const ssa::Terminator& t = func.region(r).term;
    ssa::Terminator n = t;
    n.index = t.kind == ssa::TermKind::BrTable ? resolve(t.index) : t.index;
    n.targets = put(out.target_pool, func.target_pool, t.targets, at.targets, std::identity{});
    n.values = values(t.values, true);
    if constexpr (mode == Mode::Fresh) {
      out.region(r).term = n;
    } else if constexpr (mode == Mode::InPlace) {
      ssa::Region& reg = func.region(r);
      reg.term = n;
      reg.ops.resize(next_op[static_cast<size_t>(r.id)]);
    }
  };
  walk_regions(func, func.body, enter, on_op, leave);
  if constexpr (mode == Mode::InPlace) {
    for (size_t k = 0; k < func.regions.size(); ++k)
      if (reached[k] == 0) func.regions[k] = ssa::Region{};
    func.value_pool.resize(at.values);
    func.type_pool.resize(at.types);
    func.int_pool.resize(at.ints);
    func.target_pool.resize(at.targets);
  }
  return at.safe;
}

Func RuleCtx::rebuild_func() {
  // The lists come out in walk order, so a function that was rebuilt once
  // is laid out that way already and is rewritten in place (no new pools,
  // no page faults) unless a longer replacement op would overtake a list
  // before it is read.
  Func out;
  if (rebuild_walk<static_cast<int>(Mode::Check)>(out)) {
    rebuild_walk<static_cast<int>(Mode::InPlace)>(func);
    return std::move(func);
  }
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
  rebuild_walk<static_cast<int>(Mode::Fresh)>(out);
  return out;
}

}  // namespace corvane::ssa_pass
