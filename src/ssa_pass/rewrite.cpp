#include "ssa_pass/rewrite.h"

#include <algorithm>
#include <optional>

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

void collect_defs(const Func& func, RegionId region, std::unordered_map<int32_t, Op>& defs) {
  walk_ops(func, region, [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) defs[out->id] = op;
  });
}

// ---------------------------------------------------------------- RuleCtx

RuleCtx::RuleCtx(const Func& f) : owned_(f), func_(&*owned_), func(*func_), value_pool_at_start_(func.value_pool.size()) {}

RuleCtx::RuleCtx(Func* in_place, DefIndex* shared_defs, ListsApart* lists_apart, WriteGate* gate, int32_t threads)
    : func_(in_place), func(*func_), gate_(gate), threads_(threads), value_pool_at_start_(func.value_pool.size()) {
  if (shared_defs != nullptr) defs_ = shared_defs;
  if (lists_apart != nullptr) lists_apart_ = lists_apart;
}

void DefIndex::build(const Func& func) {
  walk_ops(func, func.body, [&](RegionId r, size_t i) {
    const Op& op = func.region(r).ops[i];
    if (auto out = op_output(func, op)) defs[out->id] = &op;
  });
  ready = true;
}

bool RuleCtx::commit() {
  // Nothing was rewritten: the held lists go unused.
  if (count == 0) return true;
  // The definitions point at the ops the rebuild writes over.
  defs_->clear();
  Func rebuilt = rebuild_func();
  if (refused_ || !open_for_write(gate_)) return false;
  *func_ = std::move(rebuilt);
  return true;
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
  reject_slots_.at(rejected, pass, reason) += 1;
}

void RuleCtx::reject(int rule_index, std::string_view reason) {
  static constexpr std::string_view names[] = {"r01", "r02", "r03", "r04", "r05"};
  reject_with(names[rule_index >= 0 && rule_index <= 3 ? rule_index : 4], reason);
}

ssa::ValueSpan RuleCtx::hold(std::initializer_list<ValueId> vs) {
  const ssa::ValueSpan s{static_cast<uint32_t>(value_pool_at_start_ + held_.size()), static_cast<uint32_t>(vs.size())};
  held_.insert(held_.end(), vs.begin(), vs.end());
  return s;
}

bool RuleCtx::append_held() {
  if (!open_for_write(gate_)) {
    refused_ = true;
    return false;
  }
  func_->value_pool.insert(func_->value_pool.end(), held_.begin(), held_.end());
  held_.clear();
  return true;
}

Op RuleCtx::make_op(OpKind kind, uint8_t sub, std::initializer_list<ValueId> operands, ValueId out) {
  Op op = Op::make(kind, 0);
  op.sub = sub;
  op.operands = hold(operands);
  op.outs = hold({out});
  return op;
}

Op RuleCtx::make_const(ssa::Lit lit, ValueId out) {
  Op op = Op::make(OpKind::Const, 0);
  op.set_lit(lit);
  op.outs = hold({out});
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
    cur = operand(*d, 0);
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
      const ValueId lhs = operand(*d, 0);
      const ValueId rhs = operand(*d, 1);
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
    case OpKind::LocalTee: return upper32_zero(operand(*d, 0), depth + 1);
    case OpKind::Select:
      return upper32_zero(operand(*d, 1), depth + 1) && upper32_zero(operand(*d, 2), depth + 1);
    default: return false;
  }
}

// ---------------------------------------------------------------- rebuild

namespace {

// How a rebuild writes the new function: into fresh pools and regions (a
// separate Func), over the old one with every list left where it is (only
// the entries a substitution changes are written, the kept ops close up in
// their regions), or not at all, only checking that the lists the walk
// meets share no pool entry and no region is met twice, which the write in
// place needs: an entry read once is never seen again after its write. A
// fourth walk writes nothing either and only notes the lists the write in
// place substitutes in, so their new entries are found before the writes.
enum class Mode { Fresh, Stay, Check, Note };

// Bits over the value pool: the entries some list of the walk holds.
class PoolClaims {
 public:
  explicit PoolClaims(size_t n) : size_(n), words_((n + 63) / 64, 0) {}
  // False when an entry of the span was claimed before (or lies out of the
  // pool); the span is claimed either way.
  bool claim(ssa::ValueSpan s) {
    if (s.count == 0) return true;
    const size_t first = s.first, end = first + s.count;
    if (end > size_) return false;
    bool fresh = true;
    for (size_t w = first >> 6, last = (end - 1) >> 6; w <= last; ++w) {
      const size_t lo = w == (first >> 6) ? (first & 63) : 0;
      const size_t hi = w == last ? ((end - 1) & 63) : 63;
      const uint64_t mask = (hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1) & ~((uint64_t{1} << lo) - 1);
      if ((words_[w] & mask) != 0) fresh = false;
      words_[w] |= mask;
    }
    return fresh;
  }

 private:
  size_t size_;
  std::vector<uint64_t> words_;
};

}  // namespace

template <int M>
bool RuleCtx::rebuild_walk(Func& out, std::vector<ssa::ValueSpan>& noted) {
  constexpr Mode mode = static_cast<Mode>(M);
  // Only the write in place writes the function (`self`), after the gate;
  // the other modes read it through `func`.
  Func& self = *func_;
  bool safe = true;
  std::optional<PoolClaims> claims;
  if constexpr (mode == Mode::Check) claims.emplace(func.value_pool.size());
  // A list of `from` written to `to`: appended (fresh), left where it is
  // (stay) or only claimed (check).
  auto put = [&](auto& to, const auto& from, auto span) {
    if constexpr (mode == Mode::Fresh) {
      using S = decltype(span);
      const S s{static_cast<uint32_t>(to.size()), span.count};
      to.insert(to.end(), from.begin() + span.first, from.begin() + span.first + span.count);
      return s;
    } else {
      return span;
    }
  };
  const bool resolving = !subst.empty();
  // In place with threads to spare, the lists to substitute in were noted
  // by a walk before (and their new entries found then), all but the
  // replacement ops' own, held apart then: the write in place never reads an
  // entry of them (an op's output is read only where no substitution
  // applies), and the entries change after it.
  const bool noted_before = mode == Mode::Stay && resolving && threads_ > 1;
  // Value lists: in check mode every one the walk reads is claimed.
  auto values = [&](ssa::ValueSpan span, bool resolved) {
    if constexpr (mode == Mode::Check) {
      if (!claims->claim(span)) safe = false;
      return span;
    } else if constexpr (mode == Mode::Note) {
      // The replacement ops' own lists are held apart until the write.
      if (resolved && resolving && span.first < value_pool_at_start_) noted.push_back(span);
      return span;
    } else if constexpr (mode == Mode::Stay) {
      if (resolved && resolving) {
        if (!noted_before || span.first >= value_pool_at_start_) {
          // Most entries are ids no substitution names.
          subst.for_each_marked(self.value_pool.data() + span.first, span.count, [&](ValueId& v) { v = resolve(v); });
        }
      }
      return span;
    } else {
      const ssa::ValueSpan s = put(out.value_pool, func.value_pool, span);
      if (resolved && resolving)
        for (auto it = out.value_pool.end() - span.count; it != out.value_pool.end(); ++it) *it = resolve(*it);
      return s;
    }
  };
  auto types = [&](ssa::TypeSpan span) { return put(out.type_pool, func.type_pool, span); };
  // A read that writes nothing (the decisions about an op): claimed only.
  auto reads = [&](ssa::ValueSpan span) {
    if constexpr (mode == Mode::Check) {
      if (!claims->claim(span)) safe = false;
    }
  };
  auto new_op = [&](const Op& op, bool resolved) {
    Op n = op;
    n.operands = values(op.operands, resolved);
    // A local.get defines nothing: its output names the local's current
    // value, so it follows a substitution of that value like an operand.
    n.outs = values(op.outs, resolved && op.kind == OpKind::LocalGet);
    if (op.kind == OpKind::Shuffle) {
      n.set_lanes(put(out.int_pool, func.int_pool, op.lanes_span()));
    } else if (op.kind == OpKind::Call || op.kind == OpKind::CallIndirect) {
      n.set_param_types(types(op.param_types_span()));
      n.aux2 = types(op.aux2);
    }
    return n;
  };
  // In place: the next op slot of every region. Every mode but fresh notes
  // the regions the walk reached (the others come out empty).
  std::vector<uint32_t> next_op;
  std::vector<uint8_t> reached;
  if constexpr (mode == Mode::Stay || mode == Mode::Check) reached.assign(func.regions.size(), 0);
  if constexpr (mode == Mode::Stay) next_op.assign(func.regions.size(), 0);

  auto enter = [&](RegionId r) {
    const ssa::Region& old = func.region(r);
    if constexpr (mode == Mode::Fresh) {
      ssa::Region& reg = out.region(r);
      reg.label = old.label;
      reg.value_param_count = old.value_param_count;
      reg.value_result_count = old.value_result_count;
      reg.params = types(old.params);
      reg.param_values = values(old.param_values, false);
      reg.results = types(old.results);
      reg.ops.reserve(old.ops.size());
    } else if constexpr (mode != Mode::Note) {
      values(old.param_values, false);
      uint8_t& seen = reached[static_cast<size_t>(r.id)];
      if constexpr (mode == Mode::Check) {
        if (seen != 0) safe = false;
      }
      seen = 1;
    }
  };
  auto keep = [&](RegionId r, const Op& n) {
    if constexpr (mode == Mode::Fresh) {
      out.region(r).ops.push_back(n);
    } else if constexpr (mode == Mode::Stay) {
      self.region(r).ops[next_op[static_cast<size_t>(r.id)]++] = n;
    }
  };
  auto drop = [&](const Op& op) {
    if constexpr (mode == Mode::Fresh || mode == Mode::Stay) {
      for (ValueId v : op_inputs(func, op)) seeds.push_back(v);
    }
  };
  auto on_op = [&](RegionId r, size_t i) {
    if constexpr (mode == Mode::Check) {
      if (!safe) return;  // decided already
    }
    // A copy: in place, the slot may be written over below.
    const Op op = func.region(r).ops[i];
    if (op.pos < 0) {
      keep(r, new_op(op, false));
      return;
    }
    if (!removed.empty()) {
      if (const bool* gone = removed.find(op.pos); gone != nullptr && *gone) {
        reads(op.operands);
        reads(op.outs);
        drop(op);
        return;
      }
    }
    const Op& e = effective_op(op);
    if (&e != &op) {
      // The replaced op's lists are not read; the replacement's are its own.
      reads(op.operands);
      reads(op.outs);
    }
    if (resolving) {
      if (auto key = op_output(func, e); key && subst.contains(key->id)) {
        reads(e.operands);
        reads(e.outs);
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
    n.targets = put(out.target_pool, func.target_pool, t.targets);
    n.values = values(t.values, true);
    if constexpr (mode == Mode::Fresh) {
      out.region(r).term = n;
    } else if constexpr (mode == Mode::Stay) {
      ssa::Region& reg = self.region(r);
      reg.term = n;
      reg.ops.resize(next_op[static_cast<size_t>(r.id)]);
    }
  };
  walk_regions(func, func.body, enter, on_op, leave);
  if constexpr (mode == Mode::Stay) {
    for (size_t k = 0; k < func.regions.size(); ++k)
      if (reached[k] == 0) self.regions[k] = ssa::Region{};
  }
  return safe;
}

std::vector<std::pair<size_t, ValueId>> RuleCtx::substitutions_in(const std::vector<ssa::ValueSpan>& lists) const {
  // Few entries change (the substituted values among the many state
  // values), so each part keeps the ones it found.
  const size_t parts = scan_parts(threads_);
  std::vector<std::vector<std::pair<size_t, ValueId>>> found(parts);
  const ValueId* pool = func.value_pool.data();
  for_each_even_run(
      lists.size(), parts, [&](size_t k) { return size_t{lists[k].count}; },
      [&](size_t run, size_t first, size_t end) {
        for (size_t k = first; k < end; ++k)
          subst.for_each_marked(pool + lists[k].first, lists[k].count, [&](const ValueId& v) {
            found[run].emplace_back(static_cast<size_t>(&v - pool), resolve(v));
          });
      });
  for (size_t k = 1; k < parts; ++k) found[0].insert(found[0].end(), found[k].begin(), found[k].end());
  return std::move(found[0]);
}

Func RuleCtx::rebuild_func() {
  // Lists keep their pool entries (no new pools, no page faults): only the
  // substituted entries are written, and the entries of dropped ops stay
  // behind unused. Lists that share entries (no builder makes them) are
  // rebuilt into fresh pools instead.
  // A rebuild in place keeps the lists apart (replacement ops bring their
  // own), so the check is made once for a function and the results of its
  // rewrites.
  Func out;
  std::vector<ssa::ValueSpan> lists;
  bool apart = lists_apart_->settle();
  if (!apart) {
    // The check and the fresh rebuild read the replacement ops' lists in
    // the pool.
    if (!append_held()) return out;
    apart = rebuild_walk<static_cast<int>(Mode::Check)>(out, lists);
  }
  if (apart) {
    // With threads to spare, the entries to substitute are found before the
    // gate (they are read only), beside a check that may still be reading.
    std::vector<std::pair<size_t, ValueId>> changes;
    if (!subst.empty() && threads_ > 1) {
      rebuild_walk<static_cast<int>(Mode::Note)>(out, lists);
      changes = substitutions_in(lists);
    }
    if (!append_held()) return out;
    rebuild_walk<static_cast<int>(Mode::Stay)>(out, lists);
    for (const auto& [at, v] : changes) func_->value_pool[at] = v;
    lists_apart_->known = true;
    return std::move(*func_);
  }
  lists_apart_->known = false;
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
  rebuild_walk<static_cast<int>(Mode::Fresh)>(out, lists);
  return out;
}

bool RuleCtx::lists_apart_in(const Func& func) {
  // A context without decisions; its check walk only reads the function.
  RuleCtx ctx(const_cast<Func*>(&func), nullptr, nullptr);
  Func out;
  std::vector<ssa::ValueSpan> none;
  return ctx.rebuild_walk<static_cast<int>(Mode::Check)>(out, none);
}

}  // namespace corvane::ssa_pass
