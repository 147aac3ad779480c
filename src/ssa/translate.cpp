/*
 * Builds SSA by simulating WebAssembly's operand stack at translation time: each instruction pops
 * value ids from the builder, appends an op and pushes the ids of its outputs. ssa_build_function
 * picks out the written locals, sizes the pools, runs ssa_build_instrs over the body and then
 * closes the function. The loop offers each instruction to the leaf emitter first and handles the
 * rest itself, with helpers for locals, branches and lanes. All of them share the one Builder,
 * whose stack, frames, local state and terminator must be in step before the next instruction is
 * read. Errors travel back as results, and the first one abandons the build.
 */
#include "ssa/translate.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "ssa/mutable_locals.h"
#include "support/pages.h"
#include "support/text.h"
#include "wasm/mnemonic.h"

namespace corvane::ssa {

namespace {

using support::Err;
using support::StrBuilder;
using wasm::Instr;

// Returns the bare error wrapper, which converts to whichever BuildResult or BuildStatus the
// caller returns, so one helper serves them all.
Err<BuildError> fail(BuildCode code, std::string_view detail) {
  return Err<BuildError>{build_err(code, detail)};
}

// A resolved branch depth.
struct Target {
  BranchTarget target;
  // An owned copy rather than a view into the frame, so br_table can move the first list out and
  // keep it while it resolves further depths.
  std::vector<SType> types;  // the label types
};

// Turns a relative depth, counted from the innermost frame, into a label or the function itself.
// It also has a side effect: the frame branched to is marked, so call it only for branches that
// are really being built.
BuildResult<Target> resolve(Builder& b, int32_t depth, std::string_view what) {
  const int32_t n = static_cast<int32_t>(b.frames.size());
  // A depth equal to n is legal, as it names the function's own implicit label; hence the test is
  // for greater than n.
  if (depth < 0 || depth > n) {
    StrBuilder s;
    s << what << " depth " << depth << " out of range (enclosing blocks = " << n << ")";
    return fail(BuildCode::E_SSA_BUILD_BAD_BRANCH, s.str());
  }
  if (depth == n) return Target{BranchTarget::to_func(), b.results};
  // Frames are stored outermost first while depths count from the innermost: with three open
  // frames, depth 0 is index 2 and depth 2 is index 0, while depth 3 was already taken as the
  // function above.
  const size_t i = static_cast<size_t>(n - 1 - depth);
  const BuilderFrame& frame = b.frames[i];
  // A branch to a block or an if lets its region complete; one to a loop
  // starts the loop again.
  if (frame.kind != FrameKind::Loop) b.frame_branched[i] = true;
  std::span<const SType> types = frame_wasm_types(frame);
  return Target{BranchTarget::to_label(frame.label), std::vector<SType>(types.begin(), types.end())};
}

// For operands whose type the instruction does not dictate, namely those of drop and select; a
// caller that needs the types to agree has to compare them itself.
BuildResult<ValueId> pop_any(Builder& b) {
  if (b.stack.empty()) return fail(BuildCode::E_SSA_BUILD_STACK_UNDERFLOW, "operand stack underflow");
  ValueId v = b.stack.back();
  b.stack.pop_back();
  return v;
}

// Appends a single-output op and pushes its output.
void push_out_op(Builder& b, Op op, std::initializer_list<ValueId> operands, SType out_type) {
  // The op arrives by value with its kind, sub-kind and immediates already set. Operands and
  // outputs go into the shared value pool as separate ranges, and nothing the caller changes on
  // its own copy afterwards reaches the stored op.
  op.operands = b.out.add_values(operands);
  ValueId out = b.fresh_value(out_type);
  op.outs = b.out.add_values({out});
  b.push_op(op);
  b.stack.push_back(out);
}

// Clamps before the cast: -1 or 6 both become 5, so the result is one of the values 0 to 5
// whatever the instruction holds.
LaneKind lane_kind_of(int k) { return static_cast<LaneKind>(k >= 0 && k <= 5 ? k : 5); }

// A read takes one of three routes: a mutable local yields its current state value, an unwritten
// parameter yields its own value id, and an unwritten declared local yields a zero. Writes emit an
// op and then replace the state.
BuildStatus translate_local(Builder& b, const Instr& in, int32_t p) {
  const int32_t i = in.local_index();
  if (in.tag == Instr::LocalGet) {
    if (i < 0 || i >= b.local_count()) {
      StrBuilder s;
      s << "local.get index " << i << " out of range (locals = " << b.local_count() << ")";
      return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, s.str());
    }
    const int32_t slot = b.mutable_slot(i);
    if (slot >= 0) {
      ValueId s = b.local_state[static_cast<size_t>(slot)];
      // A negative id means that no value has been recorded for the slot, so there is nothing to
      // push.
      if (s.id < 0) {
        StrBuilder m;
        m << "local.get index " << i << ": mutable local has no initial state";
        return fail(BuildCode::E_SSA_BUILD_BAD_LOCAL, m.str());
      }
      Op op = Op::make(OpKind::LocalGet, p);
      op.imm[0] = i;
      // The output is the existing state value, not a fresh one: the op records the read but
      // defines nothing. The verifier checks that this output equals the current state.
      op.outs = b.out.add_values({s});
      b.push_op(op);
      b.stack.push_back(s);
    } else if (static_cast<size_t>(i) < b.params.size()) {
      // Parameters hold the first value ids, so the index is the id: local.get 1 in a function of
      // two parameters pushes value 1 and emits no op.
      b.stack.push_back(ValueId(i));
    } else {
      // An init value that exists already is reused; a zero is materialized just for a local that
      // has none yet.
      std::optional<ValueId> z = b.init_value_for(i);
      b.stack.push_back(z ? *z : b.materialize_zero(i, b.local_type(i)));
    }
    return {};
  }
  const bool tee = in.tag == Instr::LocalTee;
  // The local's type is needed first, as it decides what type the popped operand must have.
  CVN_TRY(SType t, b.require_mutable_local(i, tee ? "local.tee" : "local.set"));
  CVN_TRY(ValueId v, b.pop_typed(t));
  Op op = Op::make(tee ? OpKind::LocalTee : OpKind::LocalSet, p);
  op.imm[0] = i;
  op.operands = b.out.add_values({v});
  ValueId out;
  if (tee) {
    out = b.fresh_value(t);
    op.outs = b.out.add_values({out});
  }
  b.push_op(op);
  // The state takes the operand even for a tee, whose fresh output goes just to the stack. If
  // value 7 is teed into output 8, the stack receives 8 but a later local.get yields 7; the
  // verifier follows the same rule.
  b.set_local_value(b.mutable_slot(i), v);
  if (tee) b.stack.push_back(out);
  return {};
}

// Needs the position already taken by the caller. Only br_if uses it, since br and br_table become
// the region's terminator instead of an op.
BuildStatus translate_branch(Builder& b, wasm::InstrRef ref, int32_t p) {
  const Instr& in = ref.instr();
  if (in.tag == Instr::Br) {
    CVN_TRY(Target t, resolve(b, in.depth(), "br"));
    // A branch to the function's label is a return, and a return carries the results alone,
    // without the state of the mutable locals.
    if (t.target.is_func()) {
      CVN_TRY(std::vector<ValueId> values, b.pop_results());
      b.set_term(b.make_return(values));
    } else {
      CVN_TRY(std::vector<ValueId> values, b.pop_typed_list(t.types));
      Terminator br;
      br.kind = TermKind::Br;
      br.label = t.target.label;
      // The state follows the label's own arguments, because the target takes one further value
      // for each mutable local.
      br.values = b.add_values_and_state(values);
      b.set_term(br);
    }
    return {};
  }
  if (in.tag == Instr::BrIf) {
    // The condition lies above the branch arguments, so it must come off before they are located.
    CVN_TRY(ValueId cond, b.pop_typed(SType::I32));
    CVN_TRY(Target t, resolve(b, in.depth(), "br_if"));
    const size_t k = t.types.size();
    if (b.stack.size() < k) {
      StrBuilder s;
      s << "operand stack underflow: " << k << " branch argument(s) required";
      return fail(BuildCode::E_SSA_BUILD_STACK_UNDERFLOW, s.str());
    }
    std::vector<ValueId> operands;
    operands.reserve(1 + k);
    operands.push_back(cond);
    // The arguments are read in place and stay on the stack, because the code after an untaken
    // br_if still needs them. With k = 2 and five values on the stack, base is 3 and entries 3 and
    // 4 are copied.
    const size_t base = b.stack.size() - k;
    for (size_t j = 0; j < k; ++j) {
      ValueId v = b.stack[base + j];
      if (b.type_of(v) != t.types[j]) {
        StrBuilder s;
        s << "branch argument type mismatch: value " << v.id << " has type "
          << stype_name(b.type_of(v)) << ", expected " << stype_name(t.types[j]);
        return fail(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str());
      }
      operands.push_back(v);
    }
    Op op = Op::make(OpKind::BrIf, p);
    op.set_target(t.target);
    // The final order is condition, label arguments, then the state of the mutable locals.
    op.operands = b.add_values_and_state(operands);
    b.push_op(op);
    return {};
  }
  // br_table: the default target first, then the labels.
  CVN_TRY(ValueId index, b.pop_typed(SType::I32));
  std::span<const int32_t> labels = ref.br_table_labels();
  std::vector<BranchTarget> targets;
  targets.reserve(labels.size() + 1);
  std::vector<SType> reference;
  // Index 0 stands for the default, so labels [2, 0] with default 1 are resolved in the order 1,
  // 2, 0. The loop runs once even when there are no labels.
  for (size_t j = 0; j <= labels.size(); ++j) {
    int32_t depth = j == 0 ? in.default_label() : labels[j - 1];
    CVN_TRY(Target t, resolve(b, depth, "br_table"));
    if (j == 0) {
      // The default's types become the yardstick: one list of values serves every target, so the
      // other targets must match it exactly.
      reference = std::move(t.types);
    } else if (!type_lists_equal(reference, t.types)) {
      return fail(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, "br_table target types must all be equal");
    }
    targets.push_back(t.target);
  }
  CVN_TRY(std::vector<ValueId> values, b.pop_typed_list(reference));
  Terminator table = b.make_br_table(index, targets, {});
  // Unlike a plain br to the function, the table carries the state even when one of its targets is
  // the function, since the list is shared.
  table.values = b.add_values_and_state(values);
  b.set_term(table);
  return {};
}

BuildStatus translate_lane(Builder& b, const Instr& in, int32_t p) {
  const LaneKind k = lane_kind_of(in.lane_kind());
  const SType scalar = scalar_type(k);
  switch (in.tag) {
    case Instr::ExtractLane: {
      // The lane is checked before anything is popped, so a bad lane is reported ahead of a
      // missing or mistyped operand.
      CVN_TRY_VOID(check_lane("extract_lane", k, in.lane()));
      CVN_TRY(ValueId vec, b.pop_typed(SType::V128));
      Op op = Op::make(OpKind::ExtractLane, p);
      op.sub = static_cast<uint8_t>(k);
      op.imm[0] = in.lane();
      push_out_op(b, op, {vec}, scalar);
      return {};
    }
    case Instr::ReplaceLane: {
      CVN_TRY_VOID(check_lane("replace_lane", k, in.lane()));
      // The scalar is on top of the stack and comes off first, yet the op lists the vector first;
      // the verifier reads operand 0 as the vector and operand 1 as the scalar.
      CVN_TRY(ValueId s, b.pop_typed(scalar));
      CVN_TRY(ValueId vec, b.pop_typed(SType::V128));
      Op op = Op::make(OpKind::ReplaceLane, p);
      op.sub = static_cast<uint8_t>(k);
      op.imm[0] = in.lane();
      push_out_op(b, op, {vec, s}, SType::V128);
      return {};
    }
    case Instr::Splat: {
      CVN_TRY(ValueId s, b.pop_typed(scalar));
      Op op = Op::make(OpKind::Splat, p);
      op.sub = static_cast<uint8_t>(k);
      push_out_op(b, op, {s}, SType::V128);
      return {};
    }
    case Instr::Bitmask:
    case Instr::AllTrue: {
      CVN_TRY(ValueId vec, b.pop_typed(SType::V128));
      Op op = Op::make(in.tag == Instr::Bitmask ? OpKind::Bitmask : OpKind::AllTrue, p);
      op.sub = static_cast<uint8_t>(k);
      push_out_op(b, op, {vec}, SType::I32);
      return {};
    }
    // The dispatch loop sends six tags here and five have cases above, which leaves any_true. It
    // looks at the whole vector, so no lane kind is stored in the op.
    default: {  // v128.any_true
      CVN_TRY(ValueId vec, b.pop_typed(SType::V128));
      push_out_op(b, Op::make(OpKind::AnyTrue, p), {vec}, SType::I32);
      return {};
    }
  }
}

}  // namespace

// Adapts the shape lookup's text error to a BuildError, so that the loop can pass it on like any
// other build failure.
BuildResult<BlockShape> ssa_blocktype_build(const wasm::WasmModule& module, wasm::BlockType bt) {
  auto shape = ssa_blocktype_shape(module, bt);
  if (!shape) {
    return Err<BuildError>{
        BuildError{BuildCode::E_SSA_BUILD_BAD_REGION, "invalid block type: " + shape.error()}};
  }
  return std::move(shape).value();
}

// Computes the module facts on each call. When building many functions, compute them once and use
// the overload that takes them.
BuildStatus ssa_build_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                             Builder& builder, wasm::InstrSeq list, plan::SsaBuildStats& stats) {
  return ssa_build_instrs(module, plan, ssa_module_facts(module), builder, list, stats);
}

// Nesting is kept in a vector instead of native recursion, so deeply nested input cannot exhaust
// the call stack. Each turn either closes the innermost list or translates one instruction of it.
BuildStatus ssa_build_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                             const ModuleFacts& facts, Builder& b, wasm::InstrSeq list,
                             plan::SsaBuildStats& stats) {
  // One entry per open instruction list; `close` says what ends it.
  enum class Close : uint8_t { None, Block, Loop, Then, Else };
  struct Work {
    wasm::InstrSeq::iterator it;
    wasm::InstrSeq::iterator end;
    Close close = Close::None;
    // Filled for a then arm alone, to hold the else list until that arm is closed.
    wasm::InstrSeq else_body;
  };
  OpTally tally(stats);
  b.ops.reserve(b.ops.size() + list.size());
  std::vector<Work> work;
  work.push_back(Work{list.begin(), list.end(), Close::None, {}});
  while (!work.empty()) {
    Work& w = work.back();
    // Once the region has its terminator or is dead, the rest of the list
    // is neither translated nor counted.
    if (w.it == w.end || b.term.has_value() || b.unreachable) {
      // Moved out before the pop, because the then case still reads else_body and pushes a new
      // entry onto the same vector.
      Work fin = std::move(work.back());
      work.pop_back();
      switch (fin.close) {
        case Close::None: break;
        case Close::Block: CVN_TRY_VOID(b.end_block()); break;
        case Close::Loop: CVN_TRY_VOID(b.end_loop()); break;
        case Close::Then:
          // Runs even when the source has no else. The empty list pushed next is at its end at
          // once, so the following turn goes straight to end_if and both arms still exist.
          CVN_TRY_VOID(b.else_());
          b.ops.reserve(fin.else_body.size());
          work.push_back(Work{fin.else_body.begin(), fin.else_body.end(), Close::Else, {}});
          break;
        case Close::Else: CVN_TRY_VOID(b.end_if()); break;
      }
      continue;
    }
    wasm::InstrRef ref = *w.it;
    // Advance before translating: a structured instruction pushes onto work, which may move the
    // entries and leave w dangling, and on return the list must resume after that instruction.
    ++w.it;
    // The emitter gets the tally because a handled leaf skips the count at the bottom of the loop.
    CVN_TRY(bool was_leaf, ssa_emit_leaf(module, plan, facts, b, ref, tally));
    if (was_leaf) continue;
    const Instr& in = ref.instr();
    switch (in.tag) {
      case Instr::Block:
      case Instr::Loop:
      case Instr::If: {
        CVN_TRY(BlockShape shape, ssa_blocktype_build(module, in.block_type()));
        // Taken before the body is translated, so the structured op has a lower position than
        // everything nested in it.
        const int32_t p = b.take_pos();
        if (in.tag == Instr::If) {
          // The condition sits above the block's parameters, so it has to be off the stack before
          // start_region deals with them.
          CVN_TRY(ValueId cond, b.pop_typed(SType::I32));
          CVN_TRY_VOID(b.start_region(FrameKind::If, p, cond, shape.first, shape.second));
          tally.add("if");
          wasm::InstrSeq then_body = ref.then_body();
          // At most one op per instruction of the arm's own list.
          b.ops.reserve(then_body.size());
          work.push_back(Work{then_body.begin(), then_body.end(), Close::Then, ref.else_body()});
        } else {
          const bool loop = in.tag == Instr::Loop;
          CVN_TRY_VOID(b.start_region(loop ? FrameKind::Loop : FrameKind::Block, p, std::nullopt,
                                      shape.first, shape.second));
          tally.add(loop ? "loop" : "block");
          wasm::InstrSeq body = ref.body();
          b.ops.reserve(body.size());
          work.push_back(Work{body.begin(), body.end(), loop ? Close::Loop : Close::Block, {}});
        }
        continue;
      }
      case Instr::Br:
      case Instr::BrIf:
      case Instr::BrTable: {
        const int32_t p = b.take_pos();
        CVN_TRY_VOID(translate_branch(b, ref, p));
        break;
      }
      case Instr::Return: {
        // A return has no op to carry the position, but the number is still consumed, as for every
        // other instruction handled in this switch.
        b.take_pos();
        CVN_TRY(std::vector<ValueId> values, b.pop_results());
        b.set_term(b.make_return(values));
        break;
      }
      case Instr::Unreachable: {
        b.take_pos();
        Terminator t;
        t.kind = TermKind::Unreachable;
        b.set_term(t);
        break;
      }
      // Produces no op, but uses up a position and is counted.
      case Instr::Nop: b.take_pos(); break;
      case Instr::Drop: {
        const int32_t p = b.take_pos();
        CVN_TRY(ValueId v, pop_any(b));
        Op op = Op::make(OpKind::Drop, p);
        op.operands = b.out.add_values({v});
        b.push_op(op);
        break;
      }
      case Instr::Select: {
        const int32_t p = b.take_pos();
        // Popped from the top down: for a stack ending in a, b, c, the condition is c, rhs is b
        // and lhs is a. The op stores them as condition, lhs, rhs.
        CVN_TRY(ValueId cond, b.pop_typed(SType::I32));
        CVN_TRY(ValueId rhs, pop_any(b));
        CVN_TRY(ValueId lhs, pop_any(b));
        if (b.type_of(lhs) != b.type_of(rhs)) {
          StrBuilder s;
          s << "select branches have different types: " << stype_name(b.type_of(lhs)) << " and "
            << stype_name(b.type_of(rhs));
          return fail(BuildCode::E_SSA_BUILD_TYPE_MISMATCH, s.str());
        }
        push_out_op(b, Op::make(OpKind::Select, p), {cond, lhs, rhs}, b.type_of(lhs));
        break;
      }
      case Instr::LocalGet:
      case Instr::LocalSet:
      case Instr::LocalTee: {
        const int32_t p = b.take_pos();
        CVN_TRY_VOID(translate_local(b, in, p));
        break;
      }
      case Instr::I32Const:
      case Instr::I64Const:
      case Instr::F32Const:
      case Instr::F64Const:
      case Instr::V128Const: {
        Lit lit;
        switch (in.tag) {
          case Instr::I32Const: lit = Lit::i32(in.i32_value()); break;
          case Instr::I64Const: lit = Lit::i64(in.i64_value()); break;
          // Floats travel as raw bits, so NaN payloads and the sign of zero survive unchanged.
          case Instr::F32Const: lit = Lit::f32(in.f32_bits()); break;
          case Instr::F64Const: lit = Lit::f64(in.f64_bits()); break;
          default:
            lit = Lit::v128(static_cast<uint64_t>(ref.v128_low()),
                            static_cast<uint64_t>(ref.v128_high()));
            break;
        }
        const int32_t p = b.take_pos();
        Op op = Op::make(OpKind::Const, p);
        op.set_lit(lit);
        push_out_op(b, op, {}, lit.type());
        break;
      }
      case Instr::ExtractLane:
      case Instr::ReplaceLane:
      case Instr::Splat:
      case Instr::Bitmask:
      case Instr::AllTrue:
      case Instr::V128AnyTrue: {
        const int32_t p = b.take_pos();
        CVN_TRY_VOID(translate_lane(b, in, p));
        break;
      }
      // Stops outright instead of returning a BuildError: an instruction that is neither a leaf
      // nor listed here means the translator and the emitter disagree, not that the input is bad.
      default: support::fatal("internal error: unsupported instruction reached SSA builder");
    }
    // Reached only after a successful translation; structured instructions were counted on entry
    // and skipped this with continue.
    tally.add(wasm::instr_mnemonic(in));
  }
  return {};
}

namespace {

// The WebAssembly params and results of a block type (none for an index
// outside the type section: the build fails there).
std::pair<size_t, size_t> block_arity(const wasm::WasmModule& module, wasm::BlockType bt) {
  // A value type is shorthand for no parameters and one result; an indexed type is looked up
  // below.
  switch (bt.kind) {
    case wasm::BlockType::Empty: return {0, 0};
    case wasm::BlockType::Value: return {0, 1};
    case wasm::BlockType::TypeIndex: break;
  }
  if (bt.type_index < 0 || static_cast<size_t>(bt.type_index) >= module.types.size()) return {0, 0};
  const wasm::FuncType& ft = module.types[static_cast<size_t>(bt.type_index)];
  return {ft.params.size(), ft.results.size()};
}

// The params and results of a call's callee type (none when out of range).
std::pair<size_t, size_t> call_arity(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                     const Instr& in) {
  // A direct call finds its signature through the plan's function entry, an indirect one through
  // the type index in the instruction. Each index is range-checked before use, as this runs ahead
  // of the build that would report it.
  const wasm::FuncType* ft = nullptr;
  if (in.tag == Instr::Call) {
    const auto f = static_cast<size_t>(in.func_index());
    if (in.func_index() >= 0 && f < plan.funcs.size()) {
      const int32_t sig = plan.funcs[f].sig;
      if (sig >= 0 && static_cast<size_t>(sig) < plan.sigs.size()) ft = &plan.sigs[static_cast<size_t>(sig)];
    }
  } else if (in.type_index() >= 0 && static_cast<size_t>(in.type_index()) < module.types.size()) {
    ft = &module.types[static_cast<size_t>(in.type_index())];
  }
  return ft ? std::pair<size_t, size_t>{ft->params.size(), ft->results.size()} : std::pair<size_t, size_t>{0, 0};
}

// Every region, structured op and branch carries one entry per mutable
// local, so the pools of a function with many written locals grow large.
// Reserving, before the build, at least what the build appends (each
// instruction counted as if reachable, with its largest share) means no
// pool is ever copied to a larger one; pages reserved and never written
// cost no memory.
//
// Returns what the structured ops alone put into the value pool and the
// value table: every one reached writes its share whole, so in practice
// the build writes at least that much (most of a function with many
// written locals).
struct PoolShare {
  size_t value_pool = 0;
  size_t values = 0;
};
PoolShare reserve_pools(Builder& b, const wasm::WasmModule& module, const plan::ModulePlan& plan,
                        const wasm::InstrList& body) {
  const size_t m = b.mutable_locals.size();
  const size_t results = b.results.size();
  // The region count starts at one for the function body.
  size_t value_pool = 0, type_pool = 0, values = 0, ints = 0, targets = 0, regions = 1;
  // Branches carry the arguments of their target's label; the largest label
  // arity bounds them.
  size_t branches = 0, label_arity = results;
  PoolShare structured;
  // The node list is flat, so one pass meets nested and dead instructions alike without following
  // the structure.
  for (const Instr& in : body.nodes) {
    switch (in.tag) {
      case Instr::Block:
      case Instr::Loop:
      case Instr::If: {
        auto [n, r] = block_arity(module, in.block_type());
        label_arity = std::max({label_arity, n, r});
        const size_t np = n + m, nr = r + m;
        if (in.tag == Instr::If) {
          // Condition and entry, both arms' params and yields, outputs.
          structured.value_pool += 1 + 3 * np + 3 * nr;
          type_pool += 2 * (np + nr);
          structured.values += 2 * np + nr;
          regions += 2;
        } else {
          // Params, yield, entry, outputs.
          structured.value_pool += 2 * (np + nr);
          type_pool += np + nr;
          structured.values += np + nr;
          regions += 1;
        }
        break;
      }
      case Instr::Br:
      case Instr::BrIf: ++branches; break;
      case Instr::BrTable:
        ++branches;
        targets += static_cast<size_t>(in.b) + 1;
        break;
      case Instr::Return: value_pool += results; break;
      case Instr::Call:
      case Instr::CallIndirect: {
        auto [n, r] = call_arity(module, plan, in);
        // The extra one is the table index of an indirect call; a direct call is merely
        // overestimated by it.
        value_pool += 1 + n + r;
        type_pool += n + r;
        values += r;
        break;
      }
      default:
        // At most three operands and one output; a local.get may also make
        // a zero init (its value and its op's output).
        value_pool += 4;
        values += 1;
        if (in.tag == Instr::I8x16Shuffle) ints += 16;
        break;
    }
  }
  // A branch: its condition, the label's arguments and the state. The body:
  // its yield, the results' types and the zero inits of the mutable locals.
  value_pool += structured.value_pool + branches * (1 + label_arity + m) + results + m;
  values += structured.values;
  type_pool += results;
  b.out.value_pool.reserve(value_pool);
  b.out.type_pool.reserve(type_pool);
  // reserve takes a total capacity, not an increment, so the values already in the table are
  // added.
  b.out.values.reserve(b.out.values.size() + values);
  b.out.int_pool.reserve(ints);
  b.out.target_pool.reserve(targets);
  b.out.regions.reserve(regions);
  return structured;
}

// The pages of a vector's reserved room that `count` more elements fill.
template <class T>
std::span<std::byte> room_for(std::vector<T>& v, size_t count) {
  // The bytes handed out lie past the last element, where no object lives yet, so the element type
  // must be one that can be treated as raw memory.
  static_assert(std::is_trivially_copyable_v<T>);
  // Keeps the span inside the allocation: with capacity 100, size 20 and a count of 200, it covers
  // 80 elements.
  count = std::min(count, v.capacity() - v.size());
  return {reinterpret_cast<std::byte*>(v.data() + v.size()), count * sizeof(T)};
}

}  // namespace

BuildResult<FunctionBuild> ssa_build_function(const wasm::WasmModule& module,
                                              const plan::ModulePlan& plan,
                                              const ModuleFacts& facts,
                                              const wasm::FuncType& type,
                                              const wasm::FuncBody& body,
                                              plan::SsaBuildStats& stats, int32_t threads) {
  // The written locals must be known before the first region opens, because each region's
  // parameters and results include one entry for each of them.
  Builder b = Builder::new_with_mutable_locals(to_stypes(type.params), to_stypes(type.results),
                                               to_stypes(body.locals),
                                               ssa_mutable_locals(body.body));
  // Has to come before the spans below are taken: they point into spare capacity, and a later
  // reallocation would leave them pointing at freed memory.
  const PoolShare share = reserve_pools(b, module, plan, body.body);
  // A first write to a page costs the kernel microseconds, on this thread
  // alone; on many threads together the pages the build surely fills are
  // faulted in several times faster, before it writes any of them.
  if (threads > 1) {
    const std::span<std::byte> rooms[] = {room_for(b.out.value_pool, share.value_pool),
                                          room_for(b.out.values, share.values)};
    // The threshold of 16 MiB applies to both rooms together, so 10 MiB of one and 6 MiB of the
    // other are enough.
    if (rooms[0].size() + rooms[1].size() >= kTouchAheadFrom) support::touch_pages(rooms, threads);
  }
  CVN_TRY_VOID(ssa_build_instrs(module, plan, facts, b, body.body.seq(), stats));
  int32_t remaining = 0;
  // A body that ended in a terminator or dead code has no open end to fall through from, and its
  // remaining count stays 0.
  if (!b.term.has_value() && !b.unreachable) {
    CVN_TRY_VOID(b.fallthrough());
    // Counted after fallthrough has dealt with the results and before finish closes the builder.
    remaining = static_cast<int32_t>(b.stack.size());
  }
  CVN_TRY(Func f, b.finish());
  return FunctionBuild{std::move(f), remaining};
}

}  // namespace corvane::ssa
