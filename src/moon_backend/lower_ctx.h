// The per-function lowering context and the small checks and names the whole
// backend shares.
//
// Preparing one function for lowering runs, in this order, stopping at the
// first LowerError: make_ctx (the function shape the lowering supports),
// validate_body (moon_backend/validate.h), scan_labels_region
// of the body (moon_backend/control.h), the needed-values iterations and the
// memory-data mode (moon_backend/needed.h); prepare_lowering (needed.h) runs
// all but make_ctx.
//
// Messages end with the function's generated name, write values as "v_<id>"
// and call the lowering's limits "phase 4".
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "moon_ast/ast.h"
#include "ssa/ssa.h"
#include "ssa_pass/plan_expr.h"
#include "ssa_pass/plan_licm.h"
#include "ssa_pass/plan_memory.h"
#include "ssa_pass/plan_store_sink.h"
#include "support/result.h"

namespace corvane::moon_backend {

// The one error of context building, validation, analysis and lowering: a
// complete message; its text form is the message unchanged.
struct LowerError {
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using LowerResult = support::Result<T, LowerError>;
using LowerStatus = support::Status<LowerError>;

// A set of ints (labels, positions, function indices): every key present
// maps to true.
using IntFlags = std::unordered_map<int32_t, bool>;

// One flag per value id, 64 to a word. The state params of a region and the
// state outputs of its op are runs of consecutive ids, one per mutable
// local, so a scan for the set flags of a run reads a word at a time instead
// of one flag per local.
class ValueFlags {
 public:
  // n flags, all clear.
  void reset(size_t n) {
    size_ = n;
    words_.assign((n + 63) / 64, 0);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator[](size_t i) const { return ((words_[i >> 6] >> (i & 63)) & 1u) != 0; }
  // A writable flag, as std::vector<bool> gives one.
  class Ref {
   public:
    Ref(uint64_t& word, uint64_t bit) : word_(word), bit_(bit) {}
    operator bool() const { return (word_ & bit_) != 0; }
    Ref& operator=(bool on) {
      word_ = on ? (word_ | bit_) : (word_ & ~bit_);
      return *this;
    }

   private:
    uint64_t& word_;
    uint64_t bit_;
  };
  Ref operator[](size_t i) { return Ref(words_[i >> 6], uint64_t{1} << (i & 63)); }
  // Sets flag i; true when it was clear.
  bool set(size_t i) {
    uint64_t& w = words_[i >> 6];
    const uint64_t bit = uint64_t{1} << (i & 63);
    if ((w & bit) != 0) return false;
    w |= bit;
    return true;
  }
  // Sets the count flags from first on.
  void set_range(size_t first, size_t count) {
    size_t i = first;
    const size_t end = first + count;
    while (i < end && (i & 63) != 0) set(i++);
    for (; i + 64 <= end; i += 64) words_[i >> 6] = ~uint64_t{0};
    for (; i < end; ++i) set(i);
  }
  // Every flag in order, as bools.
  class Iter {
   public:
    Iter(const ValueFlags& flags, size_t i) : flags_(&flags), i_(i) {}
    bool operator*() const { return (*flags_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iter& o) const { return i_ != o.i_; }

   private:
    const ValueFlags* flags_;
    size_t i_;
  };
  Iter begin() const { return Iter(*this, 0); }
  Iter end() const { return Iter(*this, size_); }
  // Calls f(i - first) for every set flag i in [first, first + count), in
  // increasing order, while f returns true; false when f stopped the scan.
  template <class F>
  bool each_set(size_t first, size_t count, F&& f) const {
    const size_t end = first + count;
    size_t i = first;
    while (i < end) {
      const size_t w = i >> 6;
      uint64_t bits = words_[w] >> (i & 63);
      const size_t base = i;
      const size_t word_end = std::min(end, (w + 1) * 64);
      if (word_end - base < 64) bits &= (uint64_t{1} << (word_end - base)) - 1;
      while (bits != 0) {
        const auto k = static_cast<size_t>(__builtin_ctzll(bits));
        if (!f(base + k - first)) return false;
        bits &= bits - 1;
      }
      i = word_end;
    }
    return true;
  }

 private:
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

// The per-value tables of a function large enough to be prepared on
// several threads, zeroed on a thread of their own while the function is
// validated: each fresh page costs the kernel a fault, which would
// otherwise be paid on the critical path. LowerCtx::install_tables takes
// them over.
struct FreshTables {
  size_t count = 0;
  ValueFlags needed, defined, needed_read;
  std::vector<std::thread> pool;  // the one zeroing thread, or none when it could not start
  void fill() {
    needed.reset(count);
    defined.reset(count);
    needed_read.reset(count);
  }
  ~FreshTables() {
    for (std::thread& t : pool) t.join();
  }
};

// The mutable local that each synthetic zero-init value initialises. Only
// the few init values have one, so it is kept as a sorted list rather than a
// table over every value of the function.
class InitLocals {
 public:
  // Records value -> local; a later record of the same value wins.
  void add(int32_t value, int32_t local) { entries_.emplace_back(value, local); }
  // Sorts the records; before any lookup.
  void finish() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The local of value, or -1.
  int32_t operator[](size_t value) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), value,
                               [](size_t v, const auto& e) { return static_cast<int64_t>(v) < e.first; });
    if (it == entries_.begin() || static_cast<size_t>((it - 1)->first) != value) return -1;
    return (it - 1)->second;
  }

 private:
  std::vector<std::pair<int32_t, int32_t>> entries_;
};

// An expression node in the pool, or a node of its own without one.
template <class T, class... Args>
moon_ast::MExprPtr pooled_node(moon_ast::MExprPool* pool, Args&&... args) {
  if (pool != nullptr) return pool->make<T>(std::forward<Args>(args)...);
  return std::make_shared<const moon_ast::MExpr>(std::in_place_type<T>, std::forward<Args>(args)...);
}

// Whether the ids are first, first + 1, ... with every one below
// value_count (an empty list is one).
bool is_id_run(std::span<const ssa::ValueId> values, int32_t value_count);

// The lowering switches the per-function pipeline builds for every function.
struct LowerOptions {
  bool addr = false;       // "addr" selected: plain address additions where planned
  bool bce = false;        // "bce" selected: bounds checks dropped where planned
  bool licm = false;       // "licm" selected: loop-invariant hoisting plan
  bool expr = false;       // "expr" selected: expression inlining plan
  IntFlags direct_callees; // functions callable directly by name from the chunk
  bool store_elim = false; // "store-elim" selected: loop store sinking plan
  bool shared_memory = false;
  bool has_min_memory = false;  // the module has a memory, so its minimum is known
  int32_t min_pages = 0;
  bool fast_memory = false;
  // Threads one function's lowering may use (1: none started), and the
  // value-pool size from which it does: only a function far larger than
  // the rest is still lowered when the other threads have finished.
  int32_t threads = 1;
  size_t parallel_min_pool = size_t{1} << 24;
};

// Plans the simplifier already made for this very function with the same
// rule selection; make_ctx takes them instead of planning again. An absent
// plan is made by make_ctx.
struct ReadyPlans {
  std::optional<ssa_pass::MemoryPlan> memory;
  std::optional<ssa_pass::LicmPlan> licm;
  std::optional<ssa_pass::ExprPlan> expr;
};

// The lowering counters of one function.
struct LowerStats {
  int32_t mem_addr_count = 0;
  int32_t mem_bce_count = 0;
  int32_t licm_count = 0;
  int32_t expr_count = 0;
  int32_t direct_calls = 0;
  int32_t table_calls = 0;
  int32_t store_sink_count = 0;
  std::vector<std::pair<std::string, int32_t>> rejected;  // merged, sorted by key
};

// The checks the lowering validation leaves to workers (validate.cpp).
class DeferredChecks;

// Everything the lowering of one function reads and updates. Built by
// make_ctx; owned by that one lowering and dropped with it.
struct LowerCtx {
  ssa::Func func;
  std::string name;         // ends every message
  int32_t param_count = 0;  // value ids below it are the parameters
  int32_t value_count = 0;
  int32_t local_count = 0;  // parameters plus declared locals
  std::vector<ssa::SType> mutable_local_types;  // the state slot types, in mutable_locals order
  std::vector<ssa::SType> func_target_types;    // a branch to the function: its results, then the state types
  InitLocals init_local_of_value;               // per value: the mutable local it zero-initialises, or -1
  ValueFlags needed;               // per value: its result is used
  std::vector<bool> local_needed;  // per local: its variable exists
  std::vector<bool> mutable_local_flags;  // per local: listed in mutable_locals
  IntFlags targeted_labels;        // labels some reachable branch names
  ValueFlags defined;              // per value: already bound by the lowering
  IntFlags seen_labels;            // validation: labels registered so far
  IntFlags struct_positions;       // validation: positions of block, loop and if ops
  // validation: where the walk leaves its long list checks and plain ops
  // for workers, or null to check them at once (validate.cpp).
  DeferredChecks* deferred = nullptr;
  int32_t threads = 1;             // from the options
  size_t parallel_min_pool = 0;    // from the options
  // The needed-values fixpoint: an iteration must be followed by another
  // only when it set a flag that it had read while clear (every other read
  // saw the flag's final value, so the next iteration would decide alike).
  bool changed = false;            // a flag read while clear was set since
  ValueFlags needed_read;          // per value: its needed flag was read in this iteration
  std::vector<bool> local_read;    // per local: its local_needed flag was read in this iteration
  int32_t mem_data_mode = 0;       // 0 none, 1 cached once, 2 re-read after grow and calls
  ssa_pass::MemoryPlan memory_plan;  // per memory op position: plain address, no bounds check
  ssa_pass::LicmPlan licm_plan;      // per loop position: ops computed before the loop
  IntFlags emitted_positions;      // lowering: hoisted ops already emitted
  ssa_pass::ExprPlan expr_plan;      // values written at their single use
  std::unordered_map<int32_t, moon_ast::MExprPtr> pending_exprs;  // value id -> expression at its use
  // The chunk's direct callees, read in place from the options given to
  // make_ctx (they outlive the one lowering this context serves): a copy per
  // function would cost chunk size squared. Null when there are none.
  const IntFlags* direct_callees = nullptr;
  std::vector<moon_ast::MExprPtr> local_vars;  // lowering: per local, its variable node once made
  // lowering: the variable nodes of recently read values, by id modulo the
  // table size (a power of two), so that the reads of one value near each
  // other share a node.
  std::vector<std::pair<int32_t, moon_ast::MExprPtr>> value_vars;
  // lowering: where the tree's most frequent nodes are made, or null for
  // nodes of their own; it outlives the tree (the lowered function keeps it).
  moon_ast::MExprPool* pool = nullptr;
  bool made_if_exprs = false;      // lowering: some expression is an if expression
  int32_t direct_call_count = 0;
  int32_t table_call_count = 0;
  ssa_pass::LoopStoreSinkPlan loop_store_sink_plan;  // per loop position: the store done once after it
  IntFlags sunk_store_positions;   // stores a loop store sink performs after its loop
  bool fast_memory = false;
  bool shared_memory = false;

  // Per region (by RegionId): whether it can complete in the role its owner
  // gives it; filled by the label scan of the body so that the analysis and
  // the lowering ask in constant time. -1 where not computed.
  std::vector<int8_t> region_completes;

  // The value-pool slices {first, count} of the region param values and
  // structured op outputs that are runs (is_id_run), sorted: noted by the
  // validation, which reads every one of these lists anyway, so that the
  // many later scans of them do not read them again.
  std::vector<std::pair<uint32_t, uint32_t>> pool_runs;

  // The tables still being zeroed beside the validation (null once
  // installed, and for a function prepared on one thread).
  std::unique_ptr<FreshTables> fresh_tables;
  // Waits for fresh_tables and moves them into needed, defined and
  // needed_read; nothing when there are none. The analysis does it first.
  void install_tables();

  // is_id_run of a list, answered from pool_runs when the list lies within
  // one of them.
  bool is_run(std::span<const ssa::ValueId> values) const;
  // Calls f(i) for every i with values[i] needed, in increasing i, while f
  // returns true (an id outside the table counts as not needed); false when
  // f stopped the scan. A run is scanned a flag word at a time.
  template <class F>
  bool each_needed(std::span<const ssa::ValueId> values, F&& f) const {
    if (!values.empty() && is_run(values)) return needed.each_set(static_cast<size_t>(values[0].id), values.size(), f);
    for (size_t i = 0; i < values.size(); ++i) {
      const int32_t id = values[i].id;
      if (id >= 0 && id < value_count && needed[static_cast<size_t>(id)] && !f(i)) return false;
    }
    return true;
  }

  // The `l_<local>` variable node (local already checked). Nodes are
  // immutable, so one per local serves every read and write of it.
  moon_ast::MExprPtr local_var(int32_t local);
  // The `p_<id>` or `v_<id>` variable node of a value (id already checked).
  moon_ast::MExprPtr value_var(ssa::ValueId value);
  // An expression node, in the pool when there is one.
  template <class T, class... Args>
  moon_ast::MExprPtr node(Args&&... args) const {
    return pooled_node<T>(pool, std::forward<Args>(args)...);
  }
  moon_ast::MExprPtr var(std::string name) const { return node<moon_ast::ex::Var>(std::move(name)); }
  moon_ast::MExprPtr lit(moon_ast::MLit value) const { return node<moon_ast::ex::Lit>(std::move(value)); }

  // Flags a value as needed (and sets changed when it was clear and read
  // before); fails when the id is outside the value table.
  LowerStatus mark_needed(ssa::ValueId value, std::string_view what);
  // Whether an op can fall through, from region_completes (computed by
  // scan_labels_region of the body).
  bool falls_through(const ssa::Op& op) const;
};

// The context of one function, or the first shape violation. The plans are
// built for the function only after every check has passed.
LowerResult<LowerCtx> make_ctx(std::string name, ssa::Func func, const LowerOptions& opts,
                               ReadyPlans ready = {});

// "p_<id>" for a parameter (0 <= id < param_count), else "v_<id>".
std::string value_name(ssa::ValueId value, int32_t param_count);
// "l_<local>".
std::string local_name(int32_t local);
// The type of a local over params and declared locals (index already checked).
ssa::SType local_type_at(const ssa::Func& func, int32_t param_count, int32_t local);

LowerStatus check_local_index(std::string_view name, int32_t local, int32_t local_count);
// context is a complete phrase that already names the function.
LowerStatus check_value_id(ssa::ValueId value, int32_t value_count, std::string_view context);
// The id has passed check_value_id.
LowerStatus check_value_type(std::string_view name, const ssa::Func& func, ssa::ValueId value,
                             ssa::SType expected, std::string_view what);

// True for an exact zero literal (no negative zero); a null reference counts.
bool lower_zero_lit_ok(const ssa::Lit& lit);

// "func <name> params=[..] results=[..] locals=<n> mutable_locals=<m>".
std::string func_shape(std::string_view name, const ssa::Func& func);
// "region label=L<id>|none params=[..] param_values=<n> results=[..] value_params=<p> value_results=<r>".
std::string region_shape(const ssa::Func& func, const ssa::Region& region);
// "[i32, externref]"; "[]" for none.
std::string ssa_types_str(std::span<const ssa::SType> types);
// "i32" ... "externref"; any tag above 5 is "externref".
std::string_view ssa_type_name(ssa::SType t);

inline support::Err<LowerError> lower_err(std::string message) {
  return support::Err<LowerError>{LowerError{std::move(message)}};
}

}  // namespace corvane::moon_backend
