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

void append_op_inputs(OpKind kind, std::span<const ValueId> operands, std::vector<ValueId>& out) {
  const size_t at = out.size();
  out.insert(out.end(), operands.begin(), operands.end());
  const auto first = out.begin() + static_cast<std::ptrdiff_t>(at);
  if (kind == OpKind::V128Shift && operands.size() == 2) {
    std::swap(first[0], first[1]);
  } else if (kind == OpKind::CallIndirect && !operands.empty()) {
    std::rotate(first, first + 1, out.end());
  }
}

std::vector<ValueId> op_inputs(const Func& func, const Op& op) {
  std::vector<ValueId> out;
  append_op_inputs(op.kind, func.operands(op), out);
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
// place needs: an entry read once is never seen again after its write.
enum class Mode { Fresh, Stay, Check };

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

struct RuleCtx::InPlaceWrites {
  // An op slot of a region as the walk found it.
  struct Slot {
    RegionId region;
    uint32_t at;
    friend bool operator<(const Slot& a, const Slot& b) {
      return a.region.id != b.region.id ? a.region.id < b.region.id : a.at < b.at;
    }
  };
  std::vector<std::pair<size_t, ValueId>> entries;    // pool index, new entry
  std::vector<std::pair<Slot, Op>> ops;                // ops that change in their slot
  std::vector<Slot> dropped;                          // ops that go, the others closing up
  std::vector<std::pair<RegionId, ValueId>> indexes;  // br_table indexes that change
  std::vector<size_t> cleared;                        // regions the walk did not reach

  void make(Func& f) {
    for (const auto& [at, v] : entries) f.value_pool[at] = v;
    for (const auto& [s, op] : ops) f.region(s.region).ops[s.at] = op;
    // The walk meets a region's ops in order, but those of inner regions
    // in between.
    std::sort(dropped.begin(), dropped.end());
    for (size_t d = 0; d < dropped.size();) {
      const RegionId r = dropped[d].region;
      std::vector<Op>& rops = f.region(r).ops;
      size_t kept = dropped[d].at;
      for (size_t i = kept; i < rops.size(); ++i) {
        if (d < dropped.size() && dropped[d].region == r && dropped[d].at == i) {
          ++d;
          continue;
        }
        rops[kept++] = rops[i];
      }
      rops.resize(kept);
    }
    for (const auto& [r, v] : indexes) f.region(r).term.index = v;
    for (size_t k : cleared) f.regions[k] = ssa::Region{};
  }
};

template <int M>
bool RuleCtx::rebuild_walk(Func& out, const std::vector<std::pair<size_t, ValueId>>* found, InPlaceWrites* writes) {
  constexpr Mode mode = static_cast<Mode>(M);
  // No mode writes the function as it walks: the write in place gathers
  // its writes (but for the held lists, which are the context's own or
  // in the pool past the gate already), the other modes read it through
  // `func`.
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
  // The new entries of the pool as it came in may have been found before
  // (the replacement ops' own lists were held apart then): a list takes
  // those within it, found by a search where a bit per 64 entries says it
  // has any, instead of a scan of its entries. The write in place never
  // reads an entry of a list it resolves (an op's output is read only
  // where no substitution applies), so the writes may come after the walk.
  const bool found_before = mode == Mode::Stay && resolving && found != nullptr;
  constexpr unsigned kGrain = 6;
  std::vector<uint64_t> found_grains;
  if (found_before) {
    found_grains.assign(((value_pool_at_start_ >> kGrain) >> 6) + 1, 0);
    for (const auto& e : *found) found_grains[(e.first >> kGrain) >> 6] |= uint64_t{1} << ((e.first >> kGrain) & 63);
  }
  auto any_found = [&](size_t first, size_t end) {
    for (size_t g = first >> kGrain, last = (end - 1) >> kGrain; g <= last; ++g)
      if (((found_grains[g >> 6] >> (g & 63)) & 1) != 0) return true;
    return false;
  };
  auto first_found = [&](size_t at) {
    return std::lower_bound(found->begin(), found->end(), at, [](const auto& e, size_t a) { return e.first < a; });
  };
  // Whether the output of an op may be a key of a substitution or of a
  // replacement op. Found before, the keys in the pool as it came in are
  // known without a read of the entry, whose lines lie all over the pool.
  auto may_be_keyed = [&](const Op& op) {
    if (!found_before || op.outs.count == 0 || op.outs.first >= value_pool_at_start_) return true;
    if (!any_found(op.outs.first, size_t{op.outs.first} + 1)) return false;
    const auto it = first_found(op.outs.first);
    return it != found->end() && it->first == op.outs.first;
  };
  // Value lists: in check mode every one the walk reads is claimed.
  auto values = [&](ssa::ValueSpan span, bool resolved) {
    if constexpr (mode == Mode::Check) {
      if (!claims->claim(span)) safe = false;
      return span;
    } else if constexpr (mode == Mode::Stay) {
      if (resolved && resolving && span.count > 0) {
        const size_t end = size_t{span.first} + span.count;
        if (span.first >= value_pool_at_start_) {
          // A replacement op's own list, written where it is.
          subst.for_each_marked(list_at(span.first), span.count, [&](ValueId& v) { v = resolve(v); });
        } else if (!found_before) {
          // Most entries are ids no substitution names.
          const ValueId* pool = func.value_pool.data();
          subst.for_each_marked(pool + span.first, span.count, [&](const ValueId& v) {
            writes->entries.emplace_back(static_cast<size_t>(&v - pool), resolve(v));
          });
        } else if (any_found(span.first, end)) {
          // Entries found for a replacement op's key alone stay as they are.
          for (auto it = first_found(span.first); it != found->end() && it->first < end; ++it)
            if (!(it->second == func.value_pool[it->first])) writes->entries.push_back(*it);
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
  // Every mode but fresh notes the regions the walk reached (in place, the
  // others come out empty).
  std::vector<uint8_t> reached;
  if constexpr (mode == Mode::Stay || mode == Mode::Check) reached.assign(func.regions.size(), 0);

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
    } else {
      values(old.param_values, false);
      uint8_t& seen = reached[static_cast<size_t>(r.id)];
      if constexpr (mode == Mode::Check) {
        if (seen != 0) safe = false;
      }
      seen = 1;
    }
  };
  // `same`: n is the op of slot i as it was (in place, lists stay put), so
  // in place it is not written again.
  auto keep = [&](RegionId r, size_t i, const Op& n, bool same) {
    if constexpr (mode == Mode::Fresh) {
      out.region(r).ops.push_back(n);
    } else if constexpr (mode == Mode::Stay) {
      if (!same) writes->ops.push_back({{r, static_cast<uint32_t>(i)}, n});
    }
  };
  auto drop = [&](RegionId r, size_t i, const Op& op) {
    if constexpr (mode == Mode::Stay) writes->dropped.push_back({r, static_cast<uint32_t>(i)});
    if constexpr (mode == Mode::Fresh || mode == Mode::Stay) {
      // A replacement op's operands may still be held.
      if (op.operands.count > 0)
        append_op_inputs(op.kind, std::span<const ValueId>(list_at(op.operands.first), op.operands.count), seeds);
    }
  };
  auto on_op = [&](RegionId r, size_t i) {
    if constexpr (mode == Mode::Check) {
      if (!safe) return;  // decided already
    }
    const Op& op = func.region(r).ops[i];
    if (op.pos < 0) {
      keep(r, i, new_op(op, false), true);
      return;
    }
    if (!removed.empty()) {
      if (const bool* gone = removed.find(op.pos); gone != nullptr && *gone) {
        reads(op.operands);
        reads(op.outs);
        drop(r, i, op);
        return;
      }
    }
    const bool keyed = may_be_keyed(op);
    const Op& e = keyed ? effective_op(op) : op;
    if (&e != &op) {
      // The replaced op's lists are not read; the replacement's are its own.
      reads(op.operands);
      reads(op.outs);
    }
    if (resolving && keyed) {
      if (auto key = output_key(e); key && subst.contains(key->id)) {
        reads(e.operands);
        reads(e.outs);
        drop(r, i, e);
        return;
      }
    }
    keep(r, i, new_op(e, true), &e == &op);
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
      if (!(n.index == t.index)) writes->indexes.emplace_back(r, n.index);
    }
  };
  walk_regions(func, func.body, enter, on_op, leave);
  if constexpr (mode == Mode::Stay) {
    for (size_t k = 0; k < func.regions.size(); ++k)
      if (reached[k] == 0) writes->cleared.push_back(k);
  }
  return safe;
}

std::vector<std::pair<size_t, ValueId>> RuleCtx::marked_entries() const {
  // One scan of the whole pool in even stretches, with no walk to find the
  // lists: the few entries it finds outside the lists a rebuild resolves
  // (definitions, the entries of dropped ops) are never looked up. Few
  // entries are found (the substituted values among the many state
  // values), so each part keeps its own, in pool order.
  // Even a small pool is split when there are threads to spare (only
  // large functions have them, but for the tests that ask for them).
  const size_t n = value_pool_at_start_;
  const size_t parts = std::min(scan_parts(threads_), std::max<size_t>(n, 1));
  std::vector<std::vector<std::pair<size_t, ValueId>>> found(parts);
  const ValueId* pool = func.value_pool.data();
  // Negative ids go to the maps whenever they have entries.
  const bool negatives = !subst.empty() || !kinds.empty();
  support::parallel_first_failure(parts, static_cast<int32_t>(parts), [&](size_t part, int32_t) {
    const size_t first = n / parts * part, end = part + 1 == parts ? n : n / parts * (part + 1);
    for_each_member(
        pool + first, end - first, [&](size_t w) { return subst.marked_word(w) | kinds.marked_word(w); },
        std::max(subst.marked_reach(), kinds.marked_reach()), 0, [&](int32_t id) { return negatives && id < 0; },
        [&](const ValueId& v) { found[part].emplace_back(static_cast<size_t>(&v - pool), resolve(v)); });
    return true;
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
  bool apart = lists_apart_->settle();
  if (!apart) {
    // The check and the fresh rebuild read the replacement ops' lists in
    // the pool.
    if (!append_held()) return out;
    apart = rebuild_walk<static_cast<int>(Mode::Check)>(out);
  }
  if (apart) {
    // With threads to spare, the entries to substitute are found before the
    // gate (they are read only), beside a check that may still be reading.
    // The walk only reads the function too, so it goes before the gate as
    // well, and only its writes after it.
    std::optional<std::vector<std::pair<size_t, ValueId>>> found;
    if (!subst.empty() && threads_ > 1) found.emplace(marked_entries());
    InPlaceWrites writes;
    rebuild_walk<static_cast<int>(Mode::Stay)>(out, found ? &*found : nullptr, &writes);
    if (!append_held()) return out;
    writes.make(*func_);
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
  rebuild_walk<static_cast<int>(Mode::Fresh)>(out);
  return out;
}

bool RuleCtx::lists_apart_in(const Func& func) {
  // A context without decisions; its check walk only reads the function.
  RuleCtx ctx(const_cast<Func*>(&func), nullptr, nullptr);
  Func out;
  return ctx.rebuild_walk<static_cast<int>(Mode::Check)>(out);
}

}  // namespace corvane::ssa_pass
