/*
 * Builds the structured SSA of one function while its instructions arrive in order, replacing the
 * operand stack by value ids. The open region's stack, ops, terminator and mutable-local values
 * sit in the builder itself. Opening a block, loop or if moves them into a frame, and closing it
 * moves them back and pushes one op that holds the finished regions. Mutable locals are threaded
 * as state: region params, region results, operands and outs each end with one entry per mutable
 * local. finish() may run once the frames are closed and the body has ended; it moves the function
 * out.
 */
#include "ssa/builder.h"

#include <algorithm>
#include <cstring>

#include "support/text.h"

namespace corvane::ssa {

namespace {

using support::Err;
using support::StrBuilder;

Err<BuildError> fail(BuildCode code, std::string_view detail) {
  return Err<BuildError>{build_err(code, detail)};
}

// Writes the ids first, first + 1, ... (n of them) to p, in blocks of
// eight made together, which the compiler turns into vector code.
void write_id_run(ValueId* p, int32_t first, size_t n) {
  // For first = 5 and n = 10 one block writes 5 to 12 and the tail loop writes 13 and 14. The
  // memcpy relies on ValueId having exactly the layout of an int32_t.
  constexpr size_t kStep = 8;
  size_t k = 0;
  for (; k + kStep <= n; k += kStep) {
    const int32_t base = first + static_cast<int32_t>(k);
    int32_t ids[kStep];
    for (size_t j = 0; j < kStep; ++j) ids[j] = base + static_cast<int32_t>(j);
    std::memcpy(p + k, ids, sizeof ids);
  }
  for (; k < n; ++k) p[k] = ValueId(first + static_cast<int32_t>(k));
}

// The empty test matters because memcpy may not be given a null pointer, even for zero bytes, and
// an empty span or pool can have one.
void copy_ids(ValueId* p, std::span<const ValueId> ids) {
  if (!ids.empty()) std::memcpy(p, ids.data(), ids.size_bytes());
}

}  // namespace

// A branch to a loop goes back to its head and so carries the loop's params; a branch to a block
// or if goes to its end and carries the results.
std::span<const SType> frame_wasm_types(const BuilderFrame& frame) {
  return frame.kind == FrameKind::Loop ? frame.value_params : frame.value_results;
}

// ---------------------------------------------------------------- creation

Builder Builder::new_with_mutable_locals(std::vector<SType> params, std::vector<SType> results,
                                         std::vector<SType> locals,
                                         std::vector<int32_t> mutable_locals) {
  // With 2 params, 3 further locals and mutable_locals {1, 3}, local 1 gets slot 0 and starts as
  // value 1, the param itself; local 3 gets slot 1 and starts as a new value of type locals[1],
  // recorded in local_inits so that finish() defines it as zero.
  Builder b;
  b.params = std::move(params);
  b.results = std::move(results);
  b.locals = std::move(locals);
  b.mutable_locals = std::move(mutable_locals);
  // The value table starts with the params, so the value id of a param equals its local index;
  // local_value depends on this.
  b.out.values = b.params;
  const int32_t p = static_cast<int32_t>(b.params.size());
  const int32_t n = b.local_count();
  b.slot_of_.assign(static_cast<size_t>(n), -1);
  b.init_of_.assign(static_cast<size_t>(n), -1);
  const size_t m = b.mutable_locals.size();
  b.canon_.assign(m, -1);
  b.local_state.assign(m, ValueId());
  for (size_t k = 0; k < m; ++k) {
    int32_t local = b.mutable_locals[k];
    if (local < 0 || local >= n) continue;  // finish() rejects the list
    // The first entry that names a local owns its slot and later repeats point back to it: {2, 2}
    // gives canon_ {0, 0}. An entry that is out of range keeps -1.
    int32_t& slot = b.slot_of_[static_cast<size_t>(local)];
    if (slot < 0) slot = static_cast<int32_t>(k);
    b.canon_[k] = slot;
    if (local < p) {
      b.local_state[static_cast<size_t>(slot)] = ValueId(local);
    } else {
      ValueId v = b.out.new_value(b.locals[static_cast<size_t>(local - p)]);
      b.local_state[static_cast<size_t>(slot)] = v;
      b.local_inits.push_back(LocalInit{local, v});
      if (b.init_of_[static_cast<size_t>(local)] < 0) b.init_of_[static_cast<size_t>(local)] = v.id;
    }
  }
  b.state_types_.reserve(m);
  // Stays true when entry k has slot k throughout, which lets the state be copied and renumbered
  // as one run instead of through canon_.
  b.canon_identity_ = true;
  for (size_t k = 0; k < m; ++k) {
    const int32_t local = b.mutable_locals[k];
    // An entry that is out of range still takes a type, so that state_types_ keeps the length of
    // canon_ and the state counts agree.
    b.state_types_.push_back(local >= 0 && local < n ? b.local_type(local) : SType::I32);
    if (b.canon_[k] != static_cast<int32_t>(k)) b.canon_identity_ = false;
  }
  return b;
}

// ---------------------------------------------------------------- locals

SType Builder::local_type(int32_t i) const {
  // The index is not tested here: it has to lie in [0, local_count()). Indices below the param
  // count are params, the rest index locals after subtracting that count.
  const size_t p = params.size();
  return static_cast<size_t>(i) < p ? params[static_cast<size_t>(i)]
                                    : locals[static_cast<size_t>(i) - p];
}

// Returns -1 both for an index out of range and for an immutable local; require_mutable_local
// tells the two apart.
int32_t Builder::mutable_slot(int32_t i) const {
  if (i < 0 || i >= local_count()) return -1;
  return slot_of_[static_cast<size_t>(i)];
}

// A mutable local reads its current state value. An immutable one has a single value for the whole
// function: the param, or the zero made for it. An empty result for a valid index means that no
// value exists yet, which materialize_zero can supply.
std::optional<ValueId> Builder::local_value(int32_t i) const {
  if (i < 0 || i >= local_count()) return std::nullopt;
  int32_t slot = slot_of_[static_cast<size_t>(i)];
  if (slot >= 0) {
    ValueId v = local_state[static_cast<size_t>(slot)];
    if (v.id < 0) return std::nullopt;
    return v;
  }
  if (static_cast<size_t>(i) < params.size()) return ValueId(i);
  return init_value_for(i);
}

void Builder::set_local_value(int32_t slot, ValueId v) { local_state[static_cast<size_t>(slot)] = v; }

// The returned pointer holds only until the pool grows again, so the new entries must be filled
// before anything else is added.
ValueId* Builder::extend_pool(size_t n) {
  std::vector<ValueId>& pool = out.value_pool;
  const size_t at = pool.size();
  pool.resize(at + n);
  return pool.data() + at;
}

// With values {7, 8}, state {3, 4} and 10 ids already in the pool, the span is {10, 4} and holds
// 7, 8, 3, 4. The values must not be a view into value_pool itself, because growing the pool may
// move it before they are copied.
ValueSpan Builder::add_values_and_state(std::span<const ValueId> values) {
  const ValueSpan s{static_cast<uint32_t>(out.value_pool.size()), static_cast<uint32_t>(values.size() + canon_.size())};
  ValueId* p = extend_pool(s.count);
  copy_ids(p, values);
  p += values.size();
  if (canon_identity_) {
    copy_ids(p, local_state);
  } else {
    // An entry without a slot still writes a default id, which keeps the span as long as its count
    // says.
    for (int32_t c : canon_) *p++ = c >= 0 ? local_state[static_cast<size_t>(c)] : ValueId();
  }
  return s;
}

// Creates the values without binding them: head value i has id first + i and state entry k has id
// first + head.size() + k. Callers keep only the first id and rebuild the run from it.
int32_t Builder::fresh_state_values(std::span<const SType> head) {
  const auto first = static_cast<int32_t>(out.values.size());
  out.values.insert(out.values.end(), head.begin(), head.end());
  out.values.insert(out.values.end(), state_types_.begin(), state_types_.end());
  return first;
}

// Equal type lists share one span. Comparing length and head is enough, since the state types that
// follow are the same for the whole function. The count test must come first, because it ensures
// the span is long enough for first(head.size()).
TypeSpan Builder::add_types_and_state(std::span<const SType> head) {
  std::vector<SType>& pool = out.type_pool;
  const size_t count = head.size() + state_types_.size();
  // A span met before holds its head in its first entries.
  for (size_t k = 0; k < shared_type_span_count_; ++k) {
    const TypeSpan t = shared_type_spans_[k];
    if (t.count == count && type_lists_equal(out.view(t).first(head.size()), head)) return t;
  }
  const TypeSpan s{static_cast<uint32_t>(pool.size()), static_cast<uint32_t>(count)};
  pool.insert(pool.end(), head.begin(), head.end());
  pool.insert(pool.end(), state_types_.begin(), state_types_.end());
  // Once the fixed table of remembered spans is full, new lists are still stored in the pool but
  // are no longer found for sharing.
  if (shared_type_span_count_ < shared_type_spans_.size()) shared_type_spans_[shared_type_span_count_++] = s;
  return s;
}

ValueSpan Builder::add_value_run(int32_t first, size_t count) {
  const ValueSpan s{static_cast<uint32_t>(out.value_pool.size()), static_cast<uint32_t>(count)};
  write_id_run(extend_pool(count), first, count);
  return s;
}

// Makes the mutable locals read the consecutive ids from first on. Entries that share a slot
// overwrite each other in order: canon_ {0, 0} with first = 20 leaves slot 0 at 21.
void Builder::bind_state_run(int32_t first) {
  if (canon_identity_) {
    write_id_run(local_state.data(), first, local_state.size());
    return;
  }
  for (size_t k = 0; k < canon_.size(); ++k) {
    if (canon_[k] >= 0) local_state[static_cast<size_t>(canon_[k])] = ValueId(first + static_cast<int32_t>(k));
  }
}

// A reused buffer still holds its old ids; enter_arm clears the stack and resets the state before
// either is read.
std::vector<ValueId> Builder::take_spare() {
  if (spare_.empty()) return {};
  std::vector<ValueId> v = std::move(spare_.back());
  spare_.pop_back();
  return v;
}

// The ids from first on are the arm's n value params, followed by its state params. Passing null
// for `from` keeps the current local_state, which must then already have its full length.
void Builder::enter_arm(int32_t first, size_t n, const std::vector<ValueId>* from) {
  stack.clear();
  for (size_t i = 0; i < n; ++i) stack.push_back(ValueId(first + static_cast<int32_t>(i)));
  if (from != nullptr) {
    // Every entry is rebound when each is its own slot; otherwise the
    // entries no slot carries keep the values of `from`.
    if (canon_identity_) {
      local_state.resize(from->size());
    } else {
      local_state.assign(from->begin(), from->end());
    }
  }
  bind_state_run(first + static_cast<int32_t>(n));
}

std::optional<ValueId> Builder::init_value_for(int32_t local) const {
  if (local < 0 || local >= local_count()) return std::nullopt;
  int32_t v = init_of_[static_cast<size_t>(local)];
  if (v < 0) return std::nullopt;
  return ValueId(v);
}

// The value may be requested inside a nested region, yet finish() defines it at the start of the
// body, ahead of every op, so it can be used anywhere in the function. init_of_ keeps the first
// value made for a local.
ValueId Builder::materialize_zero(int32_t local, SType ty) {
  ValueId v = out.new_value(ty);
  if (local >= 0 && local < local_count()) {
    int32_t slot = slot_of_[static_cast<size_t>(local)];
    if (slot >= 0) local_state[static_cast<size_t>(slot)] = v;
    if (init_of_[static_cast<size_t>(local)] < 0) init_of_[static_cast<size_t>(local)] = v.id;
  }
  local_inits.push_back(LocalInit{local, v});
  return v;
}

BuildResult<SType> Builder::require_mutable_local(int32_t local, std::string_view what) {
  // The range test has to precede the slot lookup, which indexes slot_of_ directly.
  if (local < 0 || local >= local_count()) {
    StrBuilder s;
    s << what << " index " << local << " out of range (locals = " << local_count() << ")";
    return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
  }
  if (slot_of_[static_cast<size_t>(local)] < 0) {
    StrBuilder s;
    s << what << " of immutable local " << local << " is not allowed (mutable_locals only)";
    return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
  }
  return local_type(local);
}

// ---------------------------------------------------------------- operand stack

BuildResult<ValueId> Builder::pop_typed(SType ty) {
  // The value is already off the stack when its type is compared, so a mismatch leaves the stack
  // one shorter.
  if (stack.empty()) return fail(BuildCode::E_SSA_BUILD_STACK_UNDERFLOW, "operand stack underflow");
  ValueId v = stack.back();
  stack.pop_back();
  if (type_of(v) != ty) return fail(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, "operand type mismatch");
  return v;
}

BuildResult<std::vector<ValueId>> Builder::pop_typed_list(std::span<const SType> types) {
  const size_t n = types.size();
  // Testing the depth first means an underflow pops nothing. The stack holds only the open
  // region's values, so a region cannot reach those of its parent.
  if (stack.size() < n) {
    StrBuilder s;
    s << "operand stack underflow: " << n << " value(s) required";
    return fail(BuildCode::E_SSA_BUILD_STACK_UNDERFLOW, s.str());
  }
  std::vector<ValueId> vs(n);
  // The last type is on top of the stack, so popping runs backwards while the result stays in
  // declaration order: for {I32, I64} the top is checked as I64 and stored in vs[1], then the one
  // below as I32 in vs[0].
  for (size_t i = n; i-- > 0;) {
    CVN_TRY(vs[i], pop_typed(types[i]));
  }
  return vs;
}

BuildResult<std::vector<ValueId>> Builder::pop_results() {
  // Tested ahead of pop_typed_list so that too few results are reported as a return arity error,
  // not as a plain underflow.
  if (stack.size() < results.size()) {
    StrBuilder s;
    s << "operand stack underflow: expected " << results.size() << " result value(s), found "
      << stack.size();
    return fail(BuildCode::E_SSA_BUILD_RET_ARITY, s.str());
  }
  return pop_typed_list(results);
}

std::vector<ValueId> Builder::fresh_values(std::span<const SType> types) {
  // The new ids are consecutive: one bulk append of the types.
  const auto first = static_cast<int32_t>(out.values.size());
  out.values.insert(out.values.end(), types.begin(), types.end());
  std::vector<ValueId> vs(types.size());
  for (size_t i = 0; i < vs.size(); ++i) vs[i] = ValueId(first + static_cast<int32_t>(i));
  return vs;
}

BuildStatus Builder::check_live() const {
  // A region ends either by its own terminator or because a nested structured op cannot complete;
  // the latter sets only unreachable.
  if (term.has_value() || unreachable) {
    return fail(BuildCode::E_SSA_BUILD_AFTER_TERMINATOR, "instruction after terminator");
  }
  return {};
}

// ---------------------------------------------------------------- terminators

Terminator Builder::make_yield(std::span<const ValueId> values) {
  // Stores just the given values, without local state, as the function body needs. Nested regions
  // yield through finalize_region, which appends the state.
  Terminator t;
  t.kind = TermKind::Yield;
  t.values = out.add_values(values);
  return t;
}

Terminator Builder::make_return(std::span<const ValueId> values) {
  Terminator t;
  t.kind = TermKind::Return;
  t.values = out.add_values(values);
  return t;
}

Terminator Builder::make_br(Label label, std::span<const ValueId> args) {
  Terminator t;
  t.kind = TermKind::Br;
  t.label = label;
  // The arguments are stored as passed; any state entries the target expects must already be among
  // them.
  t.values = out.add_values(args);
  return t;
}

Terminator Builder::make_br_table(ValueId index, std::span<const BranchTarget> targets,
                                  std::span<const ValueId> args) {
  Terminator t;
  t.kind = TermKind::BrTable;
  t.index = index;
  t.targets = out.add_targets(targets);
  t.values = out.add_values(args);
  return t;
}

// ---------------------------------------------------------------- body end and assembly

BuildStatus Builder::fallthrough() {
  CVN_TRY_VOID(check_live());
  ++pos;  // the end of the function takes a position but makes no op
  CVN_TRY(std::vector<ValueId> values, pop_results());
  term = make_yield(values);
  return {};
}

BuildResult<Func> Builder::finish() {
  if (!frames.empty()) {
    StrBuilder s;
    s << "finish: " << frames.size() << " region(s) are still open";
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, s.str());
  }
  const int32_t n = local_count();
  const int32_t p = static_cast<int32_t>(params.size());
  // Starting at -1 makes the increasing test reject negative indices too: a first entry of -1
  // fails because -1 <= -1.
  int32_t prev = -1;
  for (int32_t m : mutable_locals) {
    if (m <= prev) {
      StrBuilder s;
      s << "mutable_locals must be strictly increasing and unique (index " << m << ")";
      return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
    }
    if (m >= n) {
      StrBuilder s;
      s << "mutable local index " << m << " out of range (locals = " << n << ")";
      return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
    }
    prev = m;
  }
  for (int32_t m : mutable_locals) {
    if (m >= p && !init_value_for(m).has_value()) {
      StrBuilder s;
      s << "mutable local " << m << " cannot be zero-initialized in phase 2a";
      return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
    }
  }
  Terminator body_term;
  // An explicit terminator takes precedence; unreachable alone gives the body an Unreachable
  // terminator.
  if (term.has_value()) {
    body_term = *term;
  } else if (unreachable) {
    body_term = Terminator{};
    body_term.kind = TermKind::Unreachable;
  } else {
    return fail(BuildCode::E_SSA_BUILD_TERM_MISSING, "missing terminator");
  }
  std::vector<LocalInit> inits = local_inits;
  // Sorting makes the order of the zero constants independent of when they were requested: inits
  // for locals 5 and 3 become local 3 at position -1 and local 5 at position -2.
  std::sort(inits.begin(), inits.end(),
            [](const LocalInit& a, const LocalInit& b) { return a.local < b.local; });
  std::vector<Op> body_ops;
  body_ops.reserve(inits.size() + ops.size());
  for (size_t k = 0; k < inits.size(); ++k) {
    Op op = Op::make(OpKind::Const, -static_cast<int32_t>(k + 1));
    op.set_lit(zero_lit(type_of(inits[k].value)));
    op.outs = out.add_values({inits[k].value});
    body_ops.push_back(op);
  }
  body_ops.insert(body_ops.end(), ops.begin(), ops.end());
  ops.clear();

  // The constants above add their outs to the pools of `out`, so they must be complete before it
  // is moved away.
  Func f = std::move(out);
  f.body = f.add_region();
  Region& body = f.region(f.body);
  body.label.reset();
  // The body differs from nested regions: it has no label and its results carry no state entries,
  // which matches the yield made by fallthrough().
  body.results = f.add_types(results);
  body.value_param_count = 0;
  body.value_result_count = static_cast<int32_t>(results.size());
  body.ops = std::move(body_ops);
  body.term = body_term;
  f.params = params;
  f.results = results;
  f.locals = locals;
  f.mutable_locals = mutable_locals;
  f.local_inits = std::move(inits);
  out = Func{};
  return f;
}

// ---------------------------------------------------------------- frames and regions

BuildStatus Builder::start_region(FrameKind kind, int32_t region_pos, std::optional<ValueId> cond,
                                  std::span<const SType> region_params,
                                  std::span<const SType> region_results) {
  // The arguments come off the parent's stack before that stack is moved into the frame, so a
  // failure here opens no frame.
  CVN_TRY(std::vector<ValueId> args, pop_typed_list(region_params));
  const int32_t first = fresh_state_values(region_params);

  BuilderFrame frame;
  frame.kind = kind;
  frame.label = Label(next_region_id++);
  frame.pos = region_pos;
  frame.cond = cond;
  frame.args = std::move(args);
  frame.value_params.assign(region_params.begin(), region_params.end());
  frame.value_results.assign(region_results.begin(), region_results.end());
  frame.first_param_value = first;
  frame.value_param_count = static_cast<int32_t>(region_params.size());
  frame.value_result_count = static_cast<int32_t>(region_results.size());
  frame.parent_stack = std::move(stack);
  frame.parent_ops = std::move(ops);
  frame.parent_term = term;
  // This is the state on entry. It comes back through restore_parent and becomes the state
  // operands of the finished op.
  frame.parent_local_state = std::move(local_state);
  frame.parent_unreachable = unreachable;
  frames.push_back(std::move(frame));
  // Runs parallel to frames and is pushed and popped with it. finalize_region reads it to learn
  // whether a branch reaches the end of the frame.
  frame_branched.push_back(false);

  // The reverse of the order restore_parent hands them back in, so that a
  // state buffer serves a state again.
  local_state = take_spare();
  stack = take_spare();
  enter_arm(first, region_params.size(), &frames.back().parent_local_state);
  ops = std::vector<Op>{};
  term.reset();
  unreachable = false;
  return {};
}

BuildResult<BuilderFrame*> Builder::checked_frame(FrameKind kind, std::string_view what) {
  if (frames.empty()) {
    StrBuilder s;
    s << what << ": no open region";
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, s.str());
  }
  if (frames.back().kind != kind) {
    StrBuilder s;
    s << what << ": open region kind mismatch";
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, s.str());
  }
  // The pointer dies when restore_parent pops the frame, so callers use the returned copy from
  // then on.
  return &frames.back();
}

BuildResult<std::pair<RegionId, bool>> Builder::finalize_region(const BuilderFrame& frame) {
  Terminator t;
  if (term.has_value()) {
    t = *term;
  } else if (unreachable) {
    t = Terminator{};
    t.kind = TermKind::Unreachable;
  } else {
    CVN_TRY(std::vector<ValueId> values, pop_typed_list(frame.value_results));
    t.kind = TermKind::Yield;
    // The state is taken here, while local_state is still that of the region being closed.
    t.values = add_values_and_state(values);
  }
  bool completes = t.kind == TermKind::Yield;
  // Control can pass the end without a yield if something branched there: a block whose body ends
  // in a branch to itself completes, so the code after it is live. For a loop such a branch only
  // restarts it, so a loop completes by its yield alone.
  if (!completes && frame.kind != FrameKind::Loop) completes = frame_branched.back();

  RegionId r = add_frame_region(frame, frame.first_param_value);
  Region& region = out.region(r);
  region.ops = std::move(ops);
  region.term = t;
  ops = std::vector<Op>{};
  return std::pair<RegionId, bool>{r, completes};
}

RegionId Builder::add_frame_region(const BuilderFrame& frame, int32_t first) {
  RegionId r = out.add_region();
  TypeSpan params_span = add_types_and_state(frame.value_params);
  // The param ids were numbered consecutively by fresh_state_values, so the first id and the count
  // are enough to list them again.
  ValueSpan values_span = add_value_run(first, frame.value_params.size() + state_types_.size());
  TypeSpan results_span = add_types_and_state(frame.value_results);
  Region& region = out.region(r);
  // Both arms of an if are built from the same frame and therefore get the same label.
  region.label = frame.label;
  region.params = params_span;
  region.param_values = values_span;
  region.results = results_span;
  region.value_param_count = frame.value_param_count;
  region.value_result_count = frame.value_result_count;
  return r;
}

// Call it after finalize_region, which has moved the region's ops into the function; the ops of
// the builder are overwritten here. The inner state is dropped and the parent's state is again the
// one from before the region.
BuilderFrame Builder::restore_parent() {
  BuilderFrame frame = std::move(frames.back());
  frames.pop_back();
  frame_branched.pop_back();
  stack.clear();
  spare_.push_back(std::move(stack));
  spare_.push_back(std::move(local_state));
  stack = std::move(frame.parent_stack);
  ops = std::move(frame.parent_ops);
  term = frame.parent_term;
  local_state = std::move(frame.parent_local_state);
  unreachable = frame.parent_unreachable;
  return frame;
}

void Builder::push_structured_op(const BuilderFrame& frame, OpKind kind, RegionId r0, RegionId r1,
                                 bool completes) {
  Op op = Op::make(kind, frame.pos);
  // The condition is pushed directly before the arguments and state, so one span covers them all:
  // condition 9, argument 4 and state {2} at pool size 30 give operands {30, 3}. Being read here,
  // the state is still the one on entry; it is rebound only further down.
  const auto operands_first = static_cast<uint32_t>(out.value_pool.size());
  if (kind == OpKind::If) out.value_pool.push_back(*frame.cond);
  const ValueSpan rest = add_values_and_state(frame.args);
  op.operands = ValueSpan{operands_first, rest.first + rest.count - operands_first};
  const int32_t first = fresh_state_values(frame.value_results);
  const size_t vrc = frame.value_results.size();
  op.outs = add_value_run(first, vrc + state_types_.size());
  op.region[0] = r0;
  op.region[1] = r1;
  push_op(op);
  // Code after the op sees its outs only: the results go on the parent's stack and the mutable
  // locals read the state outs.
  for (size_t i = 0; i < vrc; ++i) stack.push_back(ValueId(first + static_cast<int32_t>(i)));
  bind_state_run(first + static_cast<int32_t>(vrc));
  // The outs exist even when no path leaves the op; the mark makes check_live refuse further
  // instructions in the parent.
  if (!completes) unreachable = true;
}

BuildStatus Builder::end_single_region(FrameKind kind, OpKind op_kind, std::string_view what) {
  CVN_TRY(BuilderFrame * checked, checked_frame(kind, what));
  // The order is fixed: finalizing reads the inner stack and state, restoring replaces them by the
  // parent's, and pushing the op reads the parent's state as operands.
  CVN_TRY(auto fin, finalize_region(*checked));
  BuilderFrame frame = restore_parent();
  push_structured_op(frame, op_kind, fin.first, RegionId(), fin.second);
  return {};
}

BuildStatus Builder::end_block() { return end_single_region(FrameKind::Block, OpKind::Block, "end_block"); }

BuildStatus Builder::end_loop() { return end_single_region(FrameKind::Loop, OpKind::Loop, "end_loop"); }

BuildStatus Builder::else_() {
  CVN_TRY(BuilderFrame * frame, checked_frame(FrameKind::If, "else"));
  if (frame->has_else) {
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, "else: duplicated else for the same if");
  }
  // The then arm must be finalized before first_param_value is replaced, since its region lists
  // its params from that id. The frame stays open, and its frame_branched flag is kept, so it
  // covers branches from both arms.
  CVN_TRY(auto fin, finalize_region(*frame));
  const int32_t first = fresh_state_values(frame->value_params);
  frame->then_region = fin.first;
  frame->then_completes = fin.second;
  frame->first_param_value = first;
  frame->has_else = true;
  // The else arm starts from the then arm's local state, with every mutable
  // local rebound to the else arm's state params.
  enter_arm(first, frame->value_params.size(), nullptr);
  ops = std::vector<Op>{};
  term.reset();
  unreachable = false;
  return {};
}

BuildStatus Builder::end_if() {
  CVN_TRY(BuilderFrame * checked, checked_frame(FrameKind::If, "end_if"));
  if (!checked->cond.has_value()) {
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, "end_if: if frame has no condition");
  }
  CVN_TRY(auto fin, finalize_region(*checked));
  if (checked->has_else) {
    if (!checked->then_region.has_value()) {
      return fail(BuildCode::E_SSA_BUILD_BAD_REGION, "end_if: missing then region");
    }
    BuilderFrame frame = restore_parent();
    // Code after the if is live when either arm completes.
    push_structured_op(frame, OpKind::If, *frame.then_region, fin.first, fin.second || frame.then_completes);
    return {};
  }
  // No else arm was begun: the then arm is the region just finished.
  BuilderFrame frame = restore_parent();
  // Without an else arm a false condition passes the params straight through as results, so both
  // lists must agree in length and type.
  if (frame.value_param_count != frame.value_result_count) {
    StrBuilder s;
    s << "if without else: block params arity " << frame.value_param_count
      << " != results arity " << frame.value_result_count;
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION, s.str());
  }
  if (!type_lists_equal(frame.value_params, frame.value_results)) {
    return fail(BuildCode::E_SSA_BUILD_BAD_REGION,
                "if without else: block params types must equal results types");
  }
  // The missing else arm yields its params unchanged.
  const int32_t first = fresh_state_values(frame.value_params);
  RegionId r = add_frame_region(frame, first);
  Terminator t;
  t.kind = TermKind::Yield;
  // The yield lists the same ids as the region's own params, state included, so a skipped if
  // leaves the mutable locals as they were on entry.
  t.values = add_value_run(first, frame.value_params.size() + state_types_.size());
  out.region(r).term = t;
  // The op completes whatever the then arm does, because the empty else arm falls through.
  push_structured_op(frame, OpKind::If, fin.first, r, true);
  return {};
}

}  // namespace corvane::ssa
