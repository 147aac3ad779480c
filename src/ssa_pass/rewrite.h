// The rewrite context every changing pass works through, the region rebuild,
// and the report helpers and def/use helpers the whole pass folder shares.
//
// A pass never edits the function it walks: it records substitutions,
// replacement ops (keyed by the output value of the op they replace) and
// removed op positions in a RuleCtx, counts applications and rejections, and
// asks the context for a rebuilt function at the end. Positions never change
// and effectful ops never move, so the verifier's order invariant survives.
//
// Replacement ops name their operands through spans that go on from the end
// of the value pool of the context's function (`RuleCtx::func`); the context
// holds those entries and appends them at the rebuild, so a recorded op reads
// through RuleCtx::operand like any op of that function.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ssa/id_runs.h"
#include "ssa/ssa.h"
#include "support/parallel.h"

namespace corvane::ssa_pass {

// Rejection counters, keyed by pass name, ":" and reason.
using Counters = std::unordered_map<std::string, int32_t>;
// (key, count) pairs, as every pass and plan reports them.
using RejectedList = std::vector<std::pair<std::string, int32_t>>;

// The entries with a count of 1 or more, sorted by key: a shorter key first,
// keys of equal length by code unit.
RejectedList rejected_list(const Counters& counters);
// Key order of rejected_list.
bool rejected_key_less(std::string_view a, std::string_view b);

// The entry "<pass>:<reason>" of a Counters map, without building and
// hashing the key on every count: a walk meets only a few distinct keys,
// each kept here with its entry (entries of the map never move).
class CounterSlots {
 public:
  int32_t& at(Counters& counters, std::string_view pass, std::string_view reason);

 private:
  struct Slot {
    std::string pass, reason;
    int32_t* count;
  };
  std::vector<Slot> slots_;
};

// What every rewriting step yields: the function after the step (a copy of
// the input when count is 0), the number of rewrites, its own rejections.
struct StepResult {
  ssa::Func func;
  int32_t count = 0;
  RejectedList rejected;
};

// The value operands of an op, in def/use order: the payload order except
// V128Shift (vector, then shift) and CallIndirect (args, then index).
std::vector<ssa::ValueId> op_inputs(const ssa::Func& func, const ssa::Op& op);
// The same for the operand list of an op of `kind`, appended to `out`.
void append_op_inputs(ssa::OpKind kind, std::span<const ssa::ValueId> operands, std::vector<ssa::ValueId>& out);
// Whether the op has a single output that is its definition key: not
// LocalGet, the lane/splat/mask ops (kinds 11-16), structured ops, calls
// without exactly one result and ops without a result. Inline: every walk
// asks it of every op.
inline bool has_def_key(const ssa::Op& op) {
  using ssa::OpKind;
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
    case OpKind::BrIf: return false;
    case OpKind::Call:
    case OpKind::CallIndirect: return op.outs.size() == 1;
    default: return !op.outs.empty();
  }
}
// That output (see has_def_key).
inline std::optional<ssa::ValueId> op_output(const ssa::Func& func, const ssa::Op& op) {
  if (!has_def_key(op)) return std::nullopt;
  return func.out(op);
}

// Adds the definitions of the region tree to the map (a later op with the
// same key wins). Ops with a negative position are not descended into.
void collect_defs(const ssa::Func& func, ssa::RegionId region,
                  std::unordered_map<int32_t, ssa::Op>& defs);

// Walks the region tree from `root` in program order: every op of a region
// in order, and right after a Block/Loop op its body, after an If its then
// arm and then its else arm. Explicit stack, so nesting costs no native
// stack. `enter`/`leave` bracket each region; `on_op` gets the region and
// the op index. Ops with a negative position are not descended into.
// Callables rather than std::function: the walk runs once per op of
// functions with hundreds of thousands of ops.
template <class Enter, class OnOp, class Leave>
void walk_regions(const ssa::Func& func, ssa::RegionId root, Enter&& enter, OnOp&& on_op, Leave&& leave) {
  struct Frame {
    ssa::RegionId region;
    size_t next = 0;
    bool entered = false;
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const ssa::RegionId r = top.region;
    if (!top.entered) {
      top.entered = true;
      enter(r);
    }
    const ssa::Region& reg = func.region(r);
    if (top.next >= reg.ops.size()) {
      stack.pop_back();
      leave(r);
      continue;
    }
    const size_t i = top.next++;
    // Read before on_op, which may grow the function's pools.
    const ssa::Op& op = reg.ops[i];
    const int32_t pos = op.pos;
    const ssa::OpKind kind = op.kind;
    const ssa::RegionId inner0 = op.region[0], inner1 = op.region[1];
    on_op(r, i);
    if (pos < 0) continue;
    if (kind == ssa::OpKind::Block || kind == ssa::OpKind::Loop) {
      stack.push_back({inner0, 0, false});
    } else if (kind == ssa::OpKind::If) {
      stack.push_back({inner1, 0, false});
      stack.push_back({inner0, 0, false});
    }
  }
}

// A region callback that does nothing.
struct NoRegionHook {
  void operator()(ssa::RegionId) const {}
};

// walk_regions with only the op callback.
template <class OnOp>
void walk_ops(const ssa::Func& func, ssa::RegionId root, OnOp&& on_op) {
  walk_regions(func, root, NoRegionHook{}, on_op, NoRegionHook{});
}

// Value ids in a set (get nonzero: member), a bit each. The sets span the
// ids of a whole function but mostly hold few of them, so the bits come in
// pages of 512 ids that are made when a first member falls in them: a set
// takes room (and fresh pages of memory) by its members, not by the
// function.
class IdSet {
 public:
  // Room in the table of pages for the ids below `reserve`.
  explicit IdSet(size_t reserve = 0) : page_of_((reserve + kPageIds - 1) >> kPageBits, 0) {}
  uint8_t get(int32_t id) const {
    return id < 0 ? 0 : static_cast<uint8_t>((word(static_cast<size_t>(id) >> 6) >> (id & 63)) & 1);
  }
  void set(int32_t id, uint8_t v) {
    if (id < 0) return;
    const size_t p = static_cast<size_t>(id) >> kPageBits;
    if (p >= page_of_.size()) {
      if (v == 0) return;
      page_of_.resize(p + 1, 0);
    }
    if (page_of_[p] == 0) {
      if (v == 0) return;
      words_.resize(words_.size() + kPageWords, 0);
      page_of_[p] = static_cast<uint32_t>(words_.size() / kPageWords);
    }
    uint64_t& w = words_[(page_of_[p] - 1) * kPageWords + ((static_cast<size_t>(id) >> 6) & (kPageWords - 1))];
    const uint64_t bit = uint64_t{1} << (id & 63);
    w = v != 0 ? (w | bit) : (w & ~bit);
  }
  // The bits of ids 64w .. 64w+63 (none past the pages).
  uint64_t word(size_t w) const {
    const size_t p = w / kPageWords;
    if (p >= page_of_.size() || page_of_[p] == 0) return 0;
    return words_[(page_of_[p] - 1) * kPageWords + (w & (kPageWords - 1))];
  }
  // The words word() may find a bit in: the ids below 64 times it.
  size_t word_reach() const { return page_of_.size() * kPageWords; }
  // No member left; the room is kept.
  void clear() {
    std::fill(page_of_.begin(), page_of_.end(), 0);
    words_.clear();
  }

 private:
  static constexpr size_t kPageBits = 9;
  static constexpr size_t kPageIds = size_t{1} << kPageBits;
  static constexpr size_t kPageWords = kPageIds / 64;
  std::vector<uint32_t> page_of_;  // by id / 512: the page's number + 1, or 0 while it has no member
  std::vector<uint64_t> words_;
};

// Calls f(entry), in list order, for the entries of the n at `first` whose
// id is in a set of a bit per id from `base` on (word(w) gives the bits of
// the offsets 64w .. 64w+63 for w below `nwords`), and for the entries
// with ids beyond the set's reach that `outside(id)` is true of. A stretch
// of consecutive ids is answered a word of bits at a time where it lies
// within reach, so the many state values of long lists that are no member
// cost little more than their read. `V` is ssa::ValueId, const or not; f
// may clear the bit of the id it is called for.
template <class V, class Words, class Outside, class F>
void for_each_member(V* first, size_t n, Words&& word, size_t nwords, uint32_t base, Outside&& outside, F&& f) {
  const uint64_t limit = uint64_t{nwords} * 64;
  // The offset of an id from `base`, mod 2^32.
  auto offset = [base](const V& v) -> uint64_t { return static_cast<uint32_t>(static_cast<uint32_t>(v.id) - base); };
  auto one = [&](V& v) {
    const uint64_t k = offset(v);
    if (k < limit ? ((word(k >> 6) >> (k & 63)) & 1) != 0 : outside(v.id)) f(v);
  };
  for (size_t i = 0; i < n;) {
    const size_t end = i + ssa::id_run_length(first + i, n - i);
    if (end - i < 4) {
      for (; i < end; ++i) one(first[i]);
      continue;
    }
    // The stretch in pieces within reach and beyond it (offsets wrap).
    while (i < end) {
      const uint64_t k0 = offset(first[i]);
      if (k0 >= limit) {
        const size_t m = static_cast<size_t>(std::min<uint64_t>(end - i, (uint64_t{1} << 32) - k0));
        for (V *p = first + i, *stop = p + m; p != stop; ++p)
          if (outside(p->id)) f(*p);
        i += m;
        continue;
      }
      const size_t m = static_cast<size_t>(std::min<uint64_t>(end - i, limit - k0));
      const uint64_t last = k0 + m - 1;
      for (uint64_t w = k0 >> 6; w <= last >> 6; ++w) {
        uint64_t b = word(w);
        if (w == k0 >> 6) b &= ~uint64_t{0} << (k0 & 63);
        if (w == last >> 6 && (last & 63) != 63) b &= (uint64_t{1} << ((last & 63) + 1)) - 1;
        for (; b != 0; b &= b - 1) f(first[i + (w * 64 + static_cast<uint64_t>(std::countr_zero(b)) - k0)]);
      }
      i += m;
    }
  }
}

// A map keyed by value id (or another small id, such as an op position)
// with a bit per id in front of it: the many ids without an entry (most of
// the state values a function threads) are answered from the bits, without
// hashing. The entries sit in one vector with an open-addressing index, so
// an insertion allocates nothing most of the time; entries move when the
// map grows (hold no pointer into it across an insertion).
template <class T>
class IdMap {
 public:
  T& operator[](int32_t id) {
    mark(id);
    if (const int64_t k = lookup(id); k >= 0) return entries_[static_cast<size_t>(k)].second;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    entries_.emplace_back(id, T{});
    place(id, static_cast<uint32_t>(entries_.size()));
    return entries_.back().second;
  }
  const T* find(int32_t id) const {
    if (!may_contain(id)) return nullptr;
    const int64_t k = lookup(id);
    return k < 0 ? nullptr : &entries_[static_cast<size_t>(k)].second;
  }
  bool contains(int32_t id) const { return find(id) != nullptr; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // The number of the entry of a non-negative id among the entries, in the
  // order they were made (0 .. size()-1); -1 when it has none.
  int64_t index_of(int32_t id) const { return id < 0 || !may_contain(id) ? -1 : lookup(id); }
  // Takes every entry out and keeps the room, so a map made again for a
  // function of the same size takes no fresh memory.
  void clear() {
    bits_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
    entries_.clear();
  }
  // Calls f(entry) for the entries of a value list whose id may have an
  // entry, in list order (see for_each_member), for scans of long lists.
  // `V` is ssa::ValueId, const or not.
  template <class V, class F>
  void for_each_marked(V* first, size_t n, F&& f) const {
    const bool negatives = !entries_.empty();
    for_each_member(
        first, n, [this](size_t w) { return bits_.word(w); }, bits_.word_reach(), 0,
        [&](int32_t id) { return negatives && id < 0; }, f);
  }

  // The bits of ids 64w .. 64w+63 that may have an entry, and the words
  // they may be found in (see IdSet::word).
  uint64_t marked_word(size_t w) const { return bits_.word(w); }
  size_t marked_reach() const { return bits_.word_reach(); }

  // False when the id has no entry; true means it may have one.
  bool may_contain(int32_t id) const {
    // Negative ids have no bit; they go to the map whenever it has entries.
    if (id < 0) return !entries_.empty();
    return bits_.get(id) != 0;
  }

 private:
  void mark(int32_t id) { bits_.set(id, 1); }
  // The first slot of an id: the top bits of a multiplicative hash.
  size_t home(int32_t id) const {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  // The index of the id's entry, or -1.
  int64_t lookup(int32_t id) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t s = home(id);; s = (s + 1) & mask) {
      const uint32_t e = slots_[s];
      if (e == 0) return -1;
      if (entries_[e - 1].first == id) return static_cast<int64_t>(e) - 1;
    }
  }
  // Puts entry number e (index + 1) of `id` into its first free slot.
  void place(int32_t id, uint32_t e) {
    const size_t mask = slots_.size() - 1;
    size_t s = home(id);
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = e;
  }
  // Doubles the index (at least 16 slots, at most half of them taken).
  void grow() {
    const size_t n = slots_.empty() ? 16 : slots_.size() * 2;
    shift_ = 64;
    for (size_t k = n; k > 1; k >>= 1) --shift_;
    slots_.assign(n, 0);
    for (size_t k = 0; k < entries_.size(); ++k) place(entries_[k].first, static_cast<uint32_t>(k + 1));
  }
  IdSet bits_;
  std::vector<std::pair<int32_t, T>> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1, 0 when free; a power of two long
  int shift_ = 64;
};

// Definitions by output value, pointing at the ops in a function's regions
// (a later op with the same key wins, as in collect_defs). It stays valid
// while that function is unchanged, moves included: the ops stay put.
struct DefIndex {
  IdMap<const ssa::Op*> defs;
  bool ready = false;
  void build(const ssa::Func& func);
  // Empty and not ready, its room kept for the next build.
  void clear() {
    defs.clear();
    ready = false;
  }
  const ssa::Op* find(ssa::ValueId v) const {
    const ssa::Op* const* d = defs.find(v.id);
    return d == nullptr ? nullptr : *d;
  }
};

// Another thread may be reading a function while a step walks it: every
// write to that function calls before_write first, which waits until that
// reader is done (and returns at once when none is left). False: the write
// must not go ahead, as the function failed a check it had to pass first.
class WriteGate {
 public:
  virtual bool before_write() = 0;

 protected:
  ~WriteGate() = default;
};

// The parts a scan of a large function's lists is spread over, for a run
// with `threads`: a few at most, as such a scan is mostly a read of memory.
inline size_t scan_parts(int32_t threads) {
  return threads > 1 ? std::min<size_t>(static_cast<size_t>(threads), 4) : 1;
}

// Calls part(run, first, end) for at most `parts` runs [first, end) of the
// items 0..n-1 (run numbers from 0), of about equal total weight(k), on up
// to `parts` threads (the caller's among them).
template <class Weight, class Part>
void for_each_even_run(size_t n, size_t parts, Weight&& weight, Part&& part) {
  if (parts <= 1) {
    part(size_t{0}, size_t{0}, n);
    return;
  }
  std::vector<size_t> w(n);
  size_t total = 0;
  for (size_t k = 0; k < n; ++k) total += (w[k] = weight(k));
  std::vector<size_t> ends;
  size_t seen = 0;
  for (size_t k = 0; k < n && ends.size() + 1 < parts; ++k) {
    seen += w[k];
    if (seen * parts >= total * (ends.size() + 1)) ends.push_back(k + 1);
  }
  ends.push_back(n);
  support::parallel_first_failure(ends.size(), static_cast<int32_t>(parts), [&](size_t run, int32_t) {
    part(run, run == 0 ? size_t{0} : ends[run - 1], ends[run]);
    return true;
  });
}

// Calls before_write of the gate, when there is one; whether the write may
// go ahead.
inline bool open_for_write(WriteGate* gate) { return gate == nullptr || gate->before_write(); }

// Whether the value lists of a function lie apart: no two share a pool
// entry, each lies in the pool and no region is reached twice, so a rebuild
// may write in place. `known` true: they do. The answer for the function as
// a run got it may be on its way from a helper thread: `pending` waits for
// it and gives it (once). It holds up to the first rebuild, as only the
// removal of ops may come before, which keeps lists apart.
struct ListsApart {
  bool known = false;
  std::function<bool()> pending;
  // Takes the pending answer, if any; then `known`.
  bool settle() {
    if (pending) known = std::exchange(pending, nullptr)() || known;
    return known;
  }
};

struct RuleCtx {
 private:
  std::optional<ssa::Func> owned_;  // the context's own copy, unless it edits the caller's
  ssa::Func* func_;

 public:
  // The function the walk reads. Only the context's own methods write it
  // (its pools grow by the replacement operands), each after the gate.
  const ssa::Func& func;
  IdMap<ssa::ValueId> subst;
  IdMap<ssa::Op> kinds;
  IdMap<bool> removed;  // by op position; true entries count
  std::vector<ssa::ValueId> seeds;
  int32_t count = 0;
  Counters rejected;

  explicit RuleCtx(const ssa::Func& f);
  // Works on the caller's function itself, which commit() leaves rebuilt
  // (or as it was when nothing was rewritten). With `shared_defs`,
  // definitions are looked up there (made there on the first lookup): the
  // caller keeps it for the next context while the function stays
  // unchanged (a rebuild clears it). With `lists_apart`, what is known of the function's lists
  // (the rebuild skips its check of them when they lie apart); the rebuild
  // sets it for its result. Every write to the function passes `gate`
  // first. With more than one of `threads`, the rebuild spreads its
  // substitutions in long lists over them.
  RuleCtx(ssa::Func* in_place, DefIndex* shared_defs, ListsApart* lists_apart, WriteGate* gate = nullptr,
          int32_t threads = 1);
  // The definitions point into `func`.
  RuleCtx(const RuleCtx&) = delete;
  RuleCtx& operator=(const RuleCtx&) = delete;

  // The final replacement of a value (at most 64 substitution steps).
  ssa::ValueId resolve(ssa::ValueId v) const {
    if (subst.empty()) return v;
    for (int step = 0; step < 64; ++step) {
      const ssa::ValueId* next = subst.find(v.id);
      if (next == nullptr) return v;
      v = *next;
    }
    return v;
  }
  std::vector<ssa::ValueId> resolve_array(std::span<const ssa::ValueId> vs) const;
  void substitute(ssa::ValueId old_value, ssa::ValueId new_value);
  // Records `op` (whose spans point into this context's pools) as the
  // replacement of the op defining `out`, at position `pos`.
  void set_kind(ssa::ValueId out, int32_t pos, ssa::Op op);
  void seed(ssa::ValueId v) { seeds.push_back(v); }
  void reject_with(std::string_view pass, std::string_view reason);
  // "r01".."r04" for index 0-3, "r05" for any other index.
  void reject(int rule_index, std::string_view reason);

  // Replacement-op builders. Their lists are held by the context until the
  // rebuild, so a walk never writes the function (another thread may be
  // reading it); they read through operand() and out().
  ssa::Op make_op(ssa::OpKind kind, uint8_t sub, std::initializer_list<ssa::ValueId> operands,
                  ssa::ValueId out);
  ssa::Op make_const(ssa::Lit lit, ssa::ValueId out);

  // Func::operand and Func::out that also read the lists of the
  // replacement ops made so far.
  ssa::ValueId operand(const ssa::Op& op, uint32_t i) const { return entry(op.operands.first + i); }
  ssa::ValueId out(const ssa::Op& op) const { return entry(op.outs.first); }
  // op_output of an op, replacement ops too.
  std::optional<ssa::ValueId> output_key(const ssa::Op& op) const {
    if (!has_def_key(op)) return std::nullopt;
    return out(op);
  }

  // The replacement of the op when one is recorded, else the op itself.
  const ssa::Op& effective_op(const ssa::Op& op) const;
  // The defining op (replacement first) of resolve(v); nullptr when none.
  const ssa::Op* def_kind(ssa::ValueId v) const;
  std::optional<ssa::SType> value_type(ssa::ValueId v) const;
  std::optional<int32_t> const_i32(ssa::ValueId v) const;
  std::optional<int64_t> const_i64(ssa::ValueId v) const;
  bool is_minus_one(ssa::ValueId v, bool is64) const;
  // The constant a value stands for, through substitutions, replacements and
  // up to 16 local.tee links.
  std::optional<ssa::Lit> const_lit_of(ssa::ValueId v) const;
  // Whether the upper 32 bits of an i64 value are provably zero (depth <= 7).
  bool upper32_zero(ssa::ValueId v, int depth) const;

  // A new function built from the recorded decisions; appends the inputs of
  // dropped ops to `seeds`. Operands, terminator values and the output of
  // local.get (the local's current value, not a definition) are resolved.
  // The context's function is used up (it may be rewritten in place), unless
  // the gate lets no write go ahead (see commit): then it is left as it came
  // in, and the result is empty.
  ssa::Func rebuild_func();
  // Whether the lists of `func` lie apart (the check a first rebuild makes).
  static bool lists_apart_in(const ssa::Func& func);
  // Leaves the result in the function the context works on: rebuilt when
  // anything was rewritten, else as it came in. False when the gate let no
  // write go ahead (the function is left as it came in).
  bool commit();

 private:
  // Definitions of func (whose regions no walk changes); made on the first
  // lookup, as many walks need none.
  mutable DefIndex own_defs_;
  DefIndex* defs_ = &own_defs_;
  ListsApart own_lists_apart_;
  ListsApart* lists_apart_ = &own_lists_apart_;
  WriteGate* gate_ = nullptr;
  int32_t threads_ = 1;
  // The entries of the pool as it came in whose id a substitution or a
  // replacement op is keyed by (pool index and resolved entry, by index),
  // found on up to threads_ threads.
  std::vector<std::pair<size_t, ssa::ValueId>> marked_entries() const;
  // The list at `first` of the pool, or of the held lists while they are
  // held.
  ssa::ValueId* list_at(size_t first) {
    return first < func.value_pool.size() ? func_->value_pool.data() + first
                                          : held_.data() + (first - value_pool_at_start_);
  }
  // The lists of the replacement ops, numbered on from the end of the
  // function's value pool as it came in, until they are appended to it.
  size_t value_pool_at_start_ = 0;
  std::vector<ssa::ValueId> held_;
  ssa::ValueSpan hold(std::initializer_list<ssa::ValueId> vs);
  ssa::ValueId entry(size_t at) const {
    return at < func.value_pool.size() ? func.value_pool[at] : held_[at - value_pool_at_start_];
  }
  // Appends the held lists to the function's pool, after the gate; false
  // (and `refused_` set) when the gate lets no write go ahead.
  bool append_held();
  bool refused_ = false;
  CounterSlots reject_slots_;
  // The writes of a rebuild in place to the function, gathered by a walk
  // that only reads it and made after the gate.
  struct InPlaceWrites;
  // One walk of rebuild_func in a mode of rewrite.cpp; true when the
  // writes may go in place. The walk in place gathers its writes to the
  // function in `writes` (the held lists it resolves where they are); with
  // `found`, it takes the new entries of the lists it resolves from there
  // (see marked_entries).
  template <int Mode>
  bool rebuild_walk(ssa::Func& out, const std::vector<std::pair<size_t, ssa::ValueId>>* found = nullptr,
                    InPlaceWrites* writes = nullptr);

};

}  // namespace corvane::ssa_pass
