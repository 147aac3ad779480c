/*
 * Checks an SSA function's shape and builds the context that lowering to MoonBit works from.
 * make_ctx tests the parameters, the body region, the mutable locals and their zero constants, and
 * only then moves the function into the context and attaches the memory, hoisting, inlining and
 * store-sinking plans. The context's own methods mark needed values, share variable nodes, and
 * answer whether ids are consecutive or an op lets control continue. With several threads a worker
 * may still be filling the flag tables when make_ctx returns, so install_tables has to run before
 * they are used.
 */
#include "moon_backend/lower_ctx.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "moon_backend/control.h"
#include "ssa/id_runs.h"
#include "support/parallel.h"

namespace corvane::moon_backend {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

}  // namespace

namespace {

// "<letter>_<n>", written at once: names are made for every use.
std::string prefixed_name(char letter, int32_t n) {
  // An int32 takes at most 11 characters, as in -2147483648, so with the letter and underscore it
  // fits in 16 and the conversion cannot run out of room.
  char buf[16] = {letter, '_'};
  const auto r = std::to_chars(buf + 2, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

}  // namespace

// Parameters take the first ids of the value table, so the id alone decides the letter. With two
// parameters, id 1 gives "p_1" and id 2 gives "v_2".
std::string value_name(ssa::ValueId value, int32_t param_count) {
  return prefixed_name(value.id >= 0 && value.id < param_count ? 'p' : 'v', value.id);
}

std::string local_name(int32_t local) { return prefixed_name('l', local); }

// Local indexes count the parameters first and the declared locals after them: with 2 parameters,
// local 3 is func.locals[1]. The index is not tested here, so it must have passed
// check_local_index.
ssa::SType local_type_at(const ssa::Func& func, int32_t param_count, int32_t local) {
  if (local < param_count) return func.params[static_cast<size_t>(local)];
  return func.locals[static_cast<size_t>(local - param_count)];
}

LowerStatus check_local_index(std::string_view name, int32_t local, int32_t local_count) {
  if (local >= 0 && local < local_count) return {};
  return lower_err("local index " + num(local) + " is out of range (locals = " + num(local_count) +
                   ") in " + std::string(name));
}

LowerStatus check_value_id(ssa::ValueId value, int32_t value_count, std::string_view context) {
  if (value.id >= 0 && value.id < value_count) return {};
  return lower_err(std::string(context) + ": value v_" + num(value.id) + " is out of range (values=" +
                   num(value_count) + ")");
}

// Indexes func.values directly, so the id must already be known to be in range.
LowerStatus check_value_type(std::string_view name, const ssa::Func& func, ssa::ValueId value,
                             ssa::SType expected, std::string_view what) {
  ssa::SType actual = func.values[static_cast<size_t>(value.id)];
  if (actual == expected) return {};
  return lower_err(std::string(what) + " v_" + num(value.id) + " has type " +
                   std::string(ssa_type_name(actual)) + ", expected " +
                   std::string(ssa_type_name(expected)) + " (in " + std::string(name) + ")");
}

bool lower_zero_lit_ok(const ssa::Lit& lit) {
  switch (lit.kind) {
    case ssa::LitKind::I32:
    // Only the low 32 bits matter for the 32-bit kinds. Floats are tested by their stored bits, so
    // a negative zero, whose sign bit is set, does not pass.
    case ssa::LitKind::F32: return static_cast<uint32_t>(lit.lo) == 0;
    case ssa::LitKind::I64:
    case ssa::LitKind::F64: return lit.lo == 0;
    case ssa::LitKind::V128: return lit.lo == 0 && lit.hi == 0;
    case ssa::LitKind::RefNull: return true;
  }
  return false;
}

std::string_view ssa_type_name(ssa::SType t) {
  // The order has to match the SType enumerators, since the tag is the index. The table covers
  // tags 0 to 5, and any higher tag reads as "externref".
  constexpr std::string_view names[] = {"i32", "i64", "f32", "f64", "v128", "funcref"};
  auto tag = static_cast<size_t>(t);
  return tag < std::size(names) ? names[tag] : std::string_view("externref");
}

std::string ssa_types_str(std::span<const ssa::SType> types) {
  std::string s = "[";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) s += ", ";
    s += ssa_type_name(types[i]);
  }
  s += "]";
  return s;
}

std::string func_shape(std::string_view name, const ssa::Func& func) {
  return "func " + std::string(name) + " params=" + ssa_types_str(func.params) +
         " results=" + ssa_types_str(func.results) + " locals=" + num(static_cast<int64_t>(func.locals.size())) +
         " mutable_locals=" + num(static_cast<int64_t>(func.mutable_locals.size()));
}

std::string region_shape(const ssa::Func& func, const ssa::Region& region) {
  return "region label=" + (region.label ? "L" + num(region.label->id) : std::string("none")) +
         " params=" + ssa_types_str(func.view(region.params)) +
         " param_values=" + num(region.param_values.size()) +
         " results=" + ssa_types_str(func.view(region.results)) +
         " value_params=" + num(region.value_param_count) +
         " value_results=" + num(region.value_result_count);
}

// Reports an id outside the value table as an error before touching the flags.
LowerStatus LowerCtx::mark_needed(ssa::ValueId value, std::string_view what) {
  if (auto ok = check_value_id(value, value_count, std::string(what) + " in " + name); !ok) return ok;
  const auto i = static_cast<size_t>(value.id);
  // changed goes up only when the value was not marked before and its needed_read flag is set, so
  // marking it again has no effect. The size test covers a needed_read table that has not been
  // given a size.
  if (needed.set(i) && i < needed_read.size() && needed_read[i]) changed = true;
  return {};
}

// Moves the separately prepared flag tables into the context. Later calls return at once because
// fresh_tables is gone, and so does a context whose tables were set up directly.
void LowerCtx::install_tables() {
  if (!fresh_tables) return;
  // The worker writes to these tables, so it must have finished before they are moved.
  for (std::thread& t : fresh_tables->pool) t.join();
  // An empty pool means no worker was started, so the tables are filled here. This test has to
  // come before the pool is cleared.
  if (fresh_tables->pool.empty()) fresh_tables->fill();
  fresh_tables->pool.clear();
  needed = std::move(fresh_tables->needed);
  defined = std::move(fresh_tables->defined);
  needed_read = std::move(fresh_tables->needed_read);
  fresh_tables.reset();
}

// Hands out one shared node per local, made on first use. The same node can therefore appear at
// many places in the tree and must not be changed in place.
moon_ast::MExprPtr LowerCtx::local_var(int32_t local) {
  const auto i = static_cast<size_t>(local);
  // The first call makes room for all locals at once: asking for local 5 of 12 gives 12 entries.
  if (local_vars.size() <= i) local_vars.resize(std::max(i + 1, static_cast<size_t>(local_count)));
  if (!local_vars[i]) local_vars[i] = var(local_name(local));
  return local_vars[i];
}

moon_ast::MExprPtr LowerCtx::value_var(ssa::ValueId value) {
  if (value_vars.empty()) {
    // Room for the reads within a few thousand values of each other; a
    // small function takes little.
    size_t n = 64;
    while (n < 4096 && n < static_cast<size_t>(value_count)) n *= 2;
    // The size is always a power of two from 64 to 4096: 50 values give 64 and 1000 give 1024. The
    // key -1 marks an empty slot, as no valid value has that id.
    value_vars.assign(n, {-1, nullptr});
  }
  // The mask picks the slot by the id's low bits, which works only because the size is a power of
  // two. In a cache of 4096, values 5 and 4101 share slot 5 and replace each other; a miss costs a
  // new node, never a wrong name.
  auto& slot = value_vars[static_cast<size_t>(value.id) & (value_vars.size() - 1)];
  if (slot.first != value.id) slot = {value.id, var(value_name(value, param_count))};
  return slot.second;
}

// Tells whether the values are consecutive ids, trying the recorded runs of the pool before
// scanning.
bool LowerCtx::is_run(std::span<const ssa::ValueId> values) const {
  // The span may point outside the pool, so the addresses are compared as integers and the whole
  // span must lie inside before its offset is used.
  const auto at = reinterpret_cast<uintptr_t>(values.data());
  const auto base = reinterpret_cast<uintptr_t>(func.value_pool.data());
  const size_t n = values.size();
  if (at >= base && (at - base) / sizeof(ssa::ValueId) + n <= func.value_pool.size()) {
    const auto first = static_cast<uint32_t>((at - base) / sizeof(ssa::ValueId));
    // The last slice starting at or before first.
    auto it = std::upper_bound(pool_runs.begin(), pool_runs.end(), std::pair<uint32_t, uint32_t>{first, UINT32_MAX});
    if (it != pool_runs.begin()) {
      --it;
      // A recorded run of length 6 at offset 10 covers offsets 10 to 15. A slice of 3 at offset 12
      // ends at 15, within the limit of 16, and is accepted; a slice of 5 ends at 17 and is not.
      // The sums are 64 bits wide so that they cannot wrap.
      if (static_cast<uint64_t>(first) + n <= static_cast<uint64_t>(it->first) + it->second) return true;
    }
  }
  // Finding no covering run does not settle the question, so the ids themselves are compared.
  return is_id_run(values, value_count);
}

bool is_id_run(std::span<const ssa::ValueId> values, int32_t value_count) {
  if (values.empty()) return true;
  const int64_t first = values[0].id;
  const size_t n = values.size();
  // The whole run must lie inside the value table. The sum is 64 bits wide, so a large first id
  // does not overflow.
  if (first < 0 || first + static_cast<int64_t>(n) > value_count) return false;
  const auto f = static_cast<uint32_t>(first);
  size_t i = ssa::run_prefix16(values.data(), n, f);
  // The helper matches in groups of 16, so a full group left over means that group broke the run.
  // Of 40 values, 32 matched leaves 8 for the loop below, while 16 matched leaves 24 and the
  // answer is no.
  if (n - i >= 16) return false;
  for (; i < n; ++i) {
    if (static_cast<uint32_t>(values[i].id) != f + static_cast<uint32_t>(i)) return false;
  }
  return true;
}

// Tells whether control can go on to the op after this one. Only blocks, loops and ifs are
// examined; every other kind counts as continuing.
bool LowerCtx::falls_through(const ssa::Op& op) const {
  auto known = [&](ssa::RegionId r) {
    auto i = static_cast<size_t>(r.id);
    return i < region_completes.size() && region_completes[i] >= 0;
  };
  auto completes = [&](ssa::RegionId r) { return region_completes[static_cast<size_t>(r.id)] > 0; };
  switch (op.kind) {
    case ssa::OpKind::Block:
    case ssa::OpKind::Loop:
    case ssa::OpKind::If: break;
    default: return true;
  }
  // An if needs both arms on record before the table can answer, because either arm alone may be
  // the one that completes.
  if (!known(op.region[0]) || (op.kind == ssa::OpKind::If && !known(op.region[1]))) {
    // Not scanned yet: ask the structure directly.
    CompletionMemo memo;
    return op_falls_through_cached(func, op, memo);
  }
  if (op.kind == ssa::OpKind::If) return completes(op.region[0]) || completes(op.region[1]);
  return completes(op.region[0]);
}

// Validates func and builds its context. The numbered checks run in an order where later ones rely
// on earlier ones, for example on local indexes already being in range. ready may carry finished
// plans, which are used in place of computing them.
LowerResult<LowerCtx> make_ctx(std::string name, ssa::Func func, const LowerOptions& opts, ReadyPlans ready) {
  // Only a failure names the shape.
  auto shape = [&] { return func_shape(name, func); };
  const auto P = static_cast<int32_t>(func.params.size());
  const auto V = static_cast<int32_t>(func.values.size());
  const int32_t L = P + static_cast<int32_t>(func.locals.size());
  const ssa::Region& body = func.body_region();

  // 1-2: the parameters open the value table.
  if (P > V) {
    return lower_err("invalid func shape: param count " + num(P) + " exceeds the value table " + num(V) +
                     " (" + shape() + ")");
  }
  // The check above guarantees at least P entries in the value table, so both lookups stay in
  // range.
  for (int32_t i = 0; i < P; ++i) {
    ssa::SType have = func.values[static_cast<size_t>(i)], want = func.params[static_cast<size_t>(i)];
    if (have != want) {
      return lower_err("param " + num(i) + " type " + std::string(ssa_type_name(have)) +
                       " in the value table does not match the signature type " +
                       std::string(ssa_type_name(want)) + " (" + shape() + ")");
    }
  }
  // 3-5: an unlabelled body without params whose results are the function's.
  if (body.label || !body.params.empty() || !body.param_values.empty() || body.value_param_count != 0) {
    return lower_err("phase 4 only lowers an unlabeled function-body region with no block params: " +
                     region_shape(func, body) + " (" + shape() + ")");
  }
  auto body_results = func.view(body.results);
  // Three counts have to agree: the region's result types, the function's result types and
  // value_result_count.
  if (body_results.size() != func.results.size() ||
      static_cast<int64_t>(body_results.size()) != body.value_result_count) {
    return lower_err("function-body region results " + ssa_types_str(body_results) + " (value_results=" +
                     num(body.value_result_count) + ") do not match function results " +
                     ssa_types_str(func.results) + ": " + shape());
  }
  for (size_t m = 0; m < func.results.size(); ++m) {
    if (body_results[m] != func.results[m]) {
      return lower_err("function-body region result " + num(static_cast<int64_t>(m)) + " type " +
                       std::string(ssa_type_name(body_results[m])) + " does not match function result type " +
                       std::string(ssa_type_name(func.results[m])) + ": " + shape());
    }
  }
  // 6: mutable locals valid and strictly ascending.
  for (size_t i = 0; i < func.mutable_locals.size(); ++i) {
    // The range check comes first because the type lookup and the flag vector below index with
    // this local unchecked.
    int32_t local = func.mutable_locals[i];
    if (auto ok = check_local_index(name, local, L); !ok) return std::move(ok).take_err();
    if (i > 0 && local <= func.mutable_locals[i - 1]) {
      return lower_err("mutable_locals must be strictly ascending and unique (got " + num(local) + " after " +
                       num(func.mutable_locals[i - 1]) + ") in " + name);
    }
  }
  // 7
  std::vector<ssa::SType> mutable_local_types;
  mutable_local_types.reserve(func.mutable_locals.size());
  for (int32_t local : func.mutable_locals) mutable_local_types.push_back(local_type_at(func, P, local));
  InitLocals init_local_of_value;
  // Membership of mutable_locals as flags over the locals (indices checked above).
  std::vector<bool> is_mutable(static_cast<size_t>(L), false);
  for (int32_t local : func.mutable_locals) is_mutable[static_cast<size_t>(local)] = true;

  // 8: local inits.
  std::vector<bool> has_init(static_cast<size_t>(L), false);
  // Starting at -1 lets local 0 pass the ascending test. Strict ascent also rules out two inits
  // for one local.
  int32_t prev = -1;
  for (const ssa::LocalInit& init : func.local_inits) {
    if (auto ok = check_local_index(name, init.local, L); !ok) return std::move(ok).take_err();
    if (init.value.id < 0 || init.value.id >= V) {
      return std::move(check_value_id(init.value, V, "local init value in " + name)).take_err();
    }
    if (init.value.id < P) {
      return lower_err("local init value v_" + num(init.value.id) + " must not be a function argument in " + name);
    }
    if (init.local <= prev) {
      return lower_err("local_inits must be strictly ascending by local index (got " + num(init.local) +
                       " after " + num(prev) + ") in " + name);
    }
    if (auto ok = check_value_type(name, func, init.value, local_type_at(func, P, init.local), "local init value");
        !ok) {
      return std::move(ok).take_err();
    }
    // Inits of locals that are never mutated are checked too, but only those of mutable locals
    // enter the map from value to local.
    if (is_mutable[static_cast<size_t>(init.local)]) {
      init_local_of_value.add(init.value.id, init.local);
    }
    has_init[static_cast<size_t>(init.local)] = true;
    prev = init.local;
  }
  // 9: every mutable declared local is zero-initialised.
  for (int32_t local : func.mutable_locals) {
    // Parameters are exempt because they receive their values from the caller.
    if (local >= P && !has_init[static_cast<size_t>(local)]) {
      return lower_err("invalid func shape: mutable local l_" + num(local) +
                       " has no synthetic zero-init in local_inits (" + shape() + ")");
    }
  }
  // 10-11: the synthetic zero constants head the body, one per init, in order.
  const auto init_count = static_cast<int32_t>(func.local_inits.size());
  int32_t k = 0;
  bool ordinary_seen = false;
  for (const ssa::Op& op : body.ops) {
    if (op.pos >= 0) {
      ordinary_seen = true;
      continue;
    }
    if (ordinary_seen) {
      return lower_err("synthetic init op (pos " + num(op.pos) + ") must precede all instructions in " + name);
    }
    if (k >= init_count) return lower_err("unexpected synthetic init op (pos " + num(op.pos) + ") in " + name);
    // Synthetic ops are numbered downwards from -1, in the order of local_inits: the first has pos
    // -1, the second -2. Position k in the walk thus selects both the expected pos and the init
    // entry.
    if (op.pos != -(k + 1)) {
      return lower_err("synthetic init pos " + num(op.pos) + " != expected " + num(-(k + 1)) + " in " + name);
    }
    if (op.kind != ssa::OpKind::Const) return lower_err("synthetic init op must be Const (in " + name + ")");
    const ssa::LocalInit& init = func.local_inits[static_cast<size_t>(k)];
    ssa::ValueId out = op.outs.empty() ? ssa::ValueId() : func.out(op);
    if (out != init.value) {
      return lower_err("synthetic init output v_" + num(out.id) + " != local_inits[" + num(k) + "] value v_" +
                       num(init.value.id) + " in " + name);
    }
    if (!lower_zero_lit_ok(op.lit())) {
      return lower_err("synthetic init for local l_" + num(init.local) + " must be a zero literal in " + name);
    }
    ++k;
  }
  // The loop rejects surplus ops, so a difference here means the body has too few.
  if (k != init_count) {
    return lower_err("Func.local_inits has " + num(init_count) + " entries but body has " + num(k) +
                     " synthetic init op(s) in " + name);
  }

  // 12: construction.
  LowerCtx ctx;
  ctx.param_count = P;
  ctx.value_count = V;
  ctx.local_count = L;
  // The types a branch to the function carries: results first, then mutable locals. A result i32
  // with mutable locals i64 and f32 gives i32, i64, f32. The copy has to be made before
  // mutable_local_types is moved away.
  ctx.func_target_types = func.results;
  ctx.func_target_types.insert(ctx.func_target_types.end(), mutable_local_types.begin(), mutable_local_types.end());
  ctx.mutable_local_types = std::move(mutable_local_types);
  // finish is called after the last add and before the map moves into the context.
  init_local_of_value.finish();
  ctx.init_local_of_value = std::move(init_local_of_value);
  if (opts.threads > 1 && func.value_pool.size() >= opts.parallel_min_pool) {
    ctx.fresh_tables = std::make_unique<FreshTables>();
    // The worker gets a pointer to the heap object, not to ctx, so moving the context to the
    // caller leaves the tables where the worker writes them.
    FreshTables* tables = ctx.fresh_tables.get();
    // fill runs on the other thread, so the count must be in place before the worker starts.
    tables->count = static_cast<size_t>(V);
    support::start_workers(tables->pool, 1, [tables](int32_t) { tables->fill(); });
  } else {
    ctx.needed.reset(static_cast<size_t>(V));
    ctx.defined.reset(static_cast<size_t>(V));
  }
  // The first member takes a copy and the second the original, so both begin with exactly the
  // mutable locals set.
  ctx.mutable_local_flags = is_mutable;
  ctx.local_needed = std::move(is_mutable);
  // The context keeps a pointer into opts, so opts must outlive it whenever direct_callees is not
  // empty.
  ctx.direct_callees = opts.direct_callees.empty() ? nullptr : &opts.direct_callees;
  ctx.fast_memory = opts.fast_memory;
  ctx.threads = opts.threads;
  ctx.parallel_min_pool = opts.parallel_min_pool;
  ctx.shared_memory = opts.shared_memory;
  // -1 stands for "not scanned yet", which makes falls_through ask the structure until real
  // answers are recorded.
  ctx.region_completes.assign(func.regions.size(), -1);
  ctx.name = std::move(name);
  // From here on shape and body must not be used, since both refer to the func that has just been
  // moved from. The plans below read ctx.func.
  ctx.func = std::move(func);
  bool has_loop = false;
  // The regions sit in one flat list, so this also finds loops nested inside other constructs.
  for (const ssa::Region& g : ctx.func.regions) {
    for (const ssa::Op& op : g.ops) {
      if (op.kind == ssa::OpKind::Loop) has_loop = true;
    }
  }
  ssa_pass::MemPlanOptions mem_opts;
  mem_opts.has_min_memory = opts.has_min_memory ? 1 : 0;
  mem_opts.min_pages = opts.min_pages;
  mem_opts.addr = opts.addr;
  mem_opts.bce = opts.bce;
  ctx.memory_plan = ready.memory ? std::move(*ready.memory) : ssa_pass::plan_memory(ctx.func, mem_opts);
  // This plan has to exist before the expression plan, which takes its hoisted positions as input.
  // A ready expression plan is used as it stands.
  ctx.licm_plan = ready.licm ? std::move(*ready.licm) : ssa_pass::plan_licm(ctx.func, opts.licm);
  // Hoisted values are never inlined.
  ctx.expr_plan = ready.expr ? std::move(*ready.expr)
                             : ssa_pass::plan_expr(ctx.func, opts.expr, ctx.licm_plan.hoisted_positions());
  // Only loops have stores to sink: a function without one skips the range
  // analysis the plan starts with.
  if (has_loop) {
    ctx.loop_store_sink_plan = ssa_pass::plan_loop_store_sink(ctx.func, opts.store_elim, opts.has_min_memory ? 1 : 0,
                                                              opts.min_pages, opts.shared_memory);
  }
  for (const auto& [loop, sink] : ctx.loop_store_sink_plan.sinks) {
    (void)loop;
    // Marks the original store inside the loop as moved; loop_leave emits it once after the loop.
    ctx.sunk_store_positions[sink.store_pos] = true;
  }
  return ctx;
}

}  // namespace corvane::moon_backend
