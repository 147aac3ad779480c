// The verifier on hand-built functions: one row per finding kind, each with
// the exact coded findings in their text form.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ssa/verify.h"
#include "ssa_func_maker.h"

namespace corvane::ssa {
namespace {

using testing::FuncMaker;
using testing::to_func;
using testing::to_label;
// Functions are built with FuncMaker, or with wide_state for long lists of locals, then damaged in
// one place and passed to verify. The resulting texts are compared as whole lists, so order, count
// and wording of the findings all matter, and a second finding caused by the first one counts as a
// failure. The later tests run the same tables again with shared scratch storage and through the
// walk in parts, where the plain walk is the reference. Value numbers in the expected texts follow
// the order in which a builder creates values, so adding a value early renumbers them.
constexpr SType I32 = SType::I32, I64 = SType::I64, F32 = SType::F32, V128 = SType::V128;

// A row holds a function that builds, not a finished Func, so each test that walks the table gets
// a fresh one. An empty expected list means the function must verify without findings.
struct Case {
  const char* name;
  std::function<Func()> build;
  std::vector<std::string> expected;
};

// Findings are compared as text, which covers code, region path, op index and message in one
// comparison and gives readable output on failure.
std::vector<std::string> texts(const std::vector<VerifyError>& errors) {
  std::vector<std::string> out;
  for (const VerifyError& e : errors) out.push_back(e.text());
  return out;
}
std::vector<std::string> texts(const Func& f) { return texts(verify(f)); }

// (param i32) (result i32), local 1 written: the builder's worked example.
Func worked_example() {
  // Local indices count the parameters first, so the one declared local is 1. It is the only
  // mutable one and so makes up the whole state: one extra value on block entry and on each yield
  // to the block.
  FuncMaker m({I32}, {I32}, {I32}, {1});
  // This is v1, defined by a Const at position -1. The local.set replaces it before anything reads
  // it, but a mutable non-parameter local still needs its init.
  ValueId init = m.init(1, I32);
  (void)init;
  // Zero wasm parameters and one wasm result, so the single param, v2, is the state of local 1 on
  // entry. The two results are the wasm result followed by the state.
  RegionId b = m.region(0, {I32}, {I32, I32}, 0, 1);
  m.local(m.body(), OpKind::LocalSet, 1, 1, {m.param(0)}, {});
  ValueId o0 = m.val(I32), o1 = m.val(I32);
  // The local.set made v0 the state of local 1, so v0 is what the block gets. Afterwards o0 is the
  // wasm result and o1 the new state.
  m.structured(m.body(), OpKind::Block, 2, {m.param(0)}, b, {o0, o1});
  // A local.get defines no value: its output must name the current state of the local, here the
  // region's own param.
  m.local(b, OpKind::LocalGet, 3, 1, {}, {m.pv(b, 0)});
  m.yield(b, {m.pv(b, 0), m.pv(b, 0)});
  // The body yields only the function's results. Local state ends with the function and is not
  // passed out.
  m.yield(m.body(), {o0});
  return m.f;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> rows = {
      {"valid_empty", [] { return FuncMaker({}, {}).f; }, {}},
      {"valid_worked_example", worked_example, {}},
      {"values_shorter_than_params",
       [] {
         // Two parameters need at least two values. Cutting the table to one gives a single
         // finding about the length, with none for the missing v1.
         FuncMaker m({I32, I32}, {});
         m.f.values.resize(1);
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 term: Func.values has fewer entries (1) than params (2)"}},
      {"value_type_of_param",
       [] {
         // Parameters are values 0 to P-1, so their types are stored twice, and the two copies
         // must agree.
         FuncMaker m({I32}, {});
         m.f.values[0] = I64;
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 term: Func.values[0] type does not match param type"}},
      {"mutable_locals_repeated",
       [] {
         // The second 3 is not greater than the first, which is reported at its index, 1. The init
         // for local 3 is present so that nothing else is wrong.
         FuncMaker m({}, {}, {I32, I32, I32, I32}, {3, 3});
         m.init(3, I32);
         return m.f;
       },
       {"E_SSA_STATE_ORDER at region 0 term: mutable_locals must be strictly increasing and unique (index 1)"}},
      {"mutable_local_negative",
       [] { return FuncMaker({}, {}, {}, {-1}).f; },
       {"E_SSA_STATE_ORDER at region 0 term: mutable local index -1 out of range",
        "E_SSA_STATE_ORDER at region 0 term: mutable_locals must be strictly increasing and unique (index 0)"}},
      {"local_init_of_param",
       [] {
         // A parameter gets its value from the caller and may not have a zero init. With one
         // parameter and no declared locals the allowed range [1, 1) is empty.
         FuncMaker m({I32}, {});
         m.init(0, I32);
         return m.f;
       },
       {"E_SSA_INIT at region 0 term: local_inits[0] local index 0 must be a non-parameter local in [1, 1)"}},
      {"local_init_value_shared",
       [] {
         // Two locals may not share one init value, even though both start at zero. The Const at
         // -2 defines v0 a second time, yet only the sharing is reported, not a duplicate
         // definition.
         FuncMaker m({}, {}, {I32, I32});
         ValueId v = m.init(0, I32);
         m.f.local_inits.push_back({1, v});
         Op& c = m.op(m.body(), OpKind::Const, -2, {}, {v});
         c.set_lit(Lit::i32(0));
         return m.f;
       },
       {"E_SSA_INIT at region 0 term: local_inits[1] value v0 is used by more than one local"}},
      {"mutable_local_without_init",
       [] { return FuncMaker({I32}, {}, {I64}, {0, 1}).f; },
       {"E_SSA_INIT at region 0 term: mutable local 1 is missing its zero init in Func.local_inits"}},
      {"init_negative_zero",
       [] {
         // Negative zero compares equal to zero as a float but has the sign bit set, 0x80000000.
         // The expected finding shows that the literal must match the zero value bit for bit.
         FuncMaker m({}, {}, {F32});
         m.init(0, F32);
         m.f.region(m.body()).ops[0].set_lit(Lit::f32(0x80000000u));
         return m.f;
       },
       {"E_SSA_INIT at region 0 op 0: synthetic init literal for local 0 must be the type's zero value"}},
      {"init_op_extra",
       [] {
         // The Const at -2 has no entry in local_inits. It is reported once at the op and once in
         // the count, where the body has 2 synthetic ops against 1 entry.
         FuncMaker m({}, {}, {I32});
         m.init(0, I32);
         m.konst(m.body(), -2, Lit::i32(0), m.val(I32));
         return m.f;
       },
       {"E_SSA_INIT at region 0 op 1: unexpected synthetic init op (pos -2)",
        "E_SSA_INIT at region 0 term: Func.local_inits has 1 entries but body has 2 synthetic init op(s)"}},
      // Every synthetic op past the inits is one finding of its own.
      {"init_ops_extra_two",
       [] {
         // The count finding stays a single one and reports 3, while each of the two surplus ops
         // has its own line.
         FuncMaker m({}, {}, {I32});
         m.init(0, I32);
         m.konst(m.body(), -2, Lit::i32(0), m.val(I32));
         m.konst(m.body(), -3, Lit::i32(0), m.val(I32));
         return m.f;
       },
       {"E_SSA_INIT at region 0 op 1: unexpected synthetic init op (pos -2)",
        "E_SSA_INIT at region 0 op 2: unexpected synthetic init op (pos -3)",
        "E_SSA_INIT at region 0 term: Func.local_inits has 1 entries but body has 3 synthetic init op(s)"}},
      {"init_op_after_instruction",
       [] {
         // The entry for local 1 exists, but its Const follows a Drop. Only the unbroken run at
         // the head of the body counts as inits, so the total is 1 and not 2.
         FuncMaker m({}, {}, {I32, I32});
         ValueId a = m.init(0, I32);
         ValueId b = m.val(I32);
         m.f.local_inits.push_back({1, b});
         m.op(m.body(), OpKind::Drop, 0, {a});
         m.konst(m.body(), -2, Lit::i32(0), b);
         return m.f;
       },
       {"E_SSA_INIT at region 0 op 2: synthetic init op (pos -2) must precede all instructions",
        "E_SSA_INIT at region 0 term: Func.local_inits has 2 entries but body has 1 synthetic init op(s)"}},
      {"use_before_def",
       [] {
         // Here a is v1 and b is v2. The first op reads v2, which the next op in the same region
         // defines, so it is a matter of order and not of scope.
         FuncMaker m({I32}, {});
         ValueId a = m.val(I32), b = m.val(I32);
         m.bin(m.body(), 0, BinOp::I32Add, b, m.param(0), a);
         m.bin(m.body(), 1, BinOp::I32Add, m.param(0), m.param(0), b);
         return m.f;
       },
       {"E_SSA_USE_BEFORE_DEF at region 0 op 0: bin lhs: value 2 used before its definition"}},
      {"then_value_used_in_else",
       [] {
         // The two arms of one if share label 0 without a duplicate finding. They are siblings, so
         // x from the then arm cannot be seen in the else arm, although its definition was walked
         // earlier.
         FuncMaker m({I32}, {});
         RegionId t = m.region(0, {}, {}, 0, 0), e = m.region(0, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         ValueId x = m.val(I32);
         m.konst(t, 1, Lit::i32(5), x);
         m.op(e, OpKind::Drop, 2, {x});
         return m.f;
       },
       {"E_SSA_OUT_OF_SCOPE at region 0/2 op 0: drop: value 1 is not visible in this region"}},
      {"value_of_later_block",
       [] {
         // The value y is read in the first block and defined only in the second. As its
         // definition has not been walked yet, the text says "defined in another region", where a
         // region already left gives "not visible".
         FuncMaker m({}, {});
         RegionId a = m.region(0, {}, {}, 0, 0), b = m.region(1, {}, {}, 0, 0);
         ValueId y = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {});
         m.op(a, OpKind::Drop, 1, {y});
         m.structured(m.body(), OpKind::Block, 2, {}, b, {});
         m.konst(b, 3, Lit::i32(1), y);
         return m.f;
       },
       {"E_SSA_OUT_OF_SCOPE at region 0/1 op 0: drop: value 0 is defined in another region"}},
      {"block_value_used_after_block",
       [] {
         // A value made inside a block does not outlive it. To reach the code after the block it
         // has to go through the block's outputs.
         FuncMaker m({}, {});
         RegionId a = m.region(0, {}, {}, 0, 0);
         ValueId y = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {});
         m.konst(a, 1, Lit::i32(1), y);
         m.op(m.body(), OpKind::Drop, 2, {y});
         return m.f;
       },
       {"E_SSA_OUT_OF_SCOPE at region 0 op 1: drop: value 0 is not visible in this region"}},
      {"never_defined",
       [] {
         // Two ways to have no definition: v0 has an entry in the value table but no op defines
         // it, and 9 is beyond the table, which holds one value.
         FuncMaker m({}, {});
         m.op(m.body(), OpKind::Drop, 0, {m.val(I32)});
         m.op(m.body(), OpKind::Drop, 1, {ValueId(9)});
         return m.f;
       },
       {"E_SSA_UNDEF_VALUE at region 0 op 0: drop: value 0 is never defined",
        "E_SSA_UNDEF_VALUE at region 0 op 1: drop: value 9 out of range"}},
      {"duplicate_definition",
       [] {
         // The second Const has an i64 literal for an i32 value, but only the repeated definition
         // is reported. The third op shows that parameters count as defined from the start.
         FuncMaker m({I32}, {});
         ValueId v = m.val(I32);
         m.konst(m.body(), 0, Lit::i32(1), v);
         m.konst(m.body(), 1, Lit::i64(2), v);
         m.konst(m.body(), 2, Lit::i32(3), m.param(0));
         return m.f;
       },
       {"E_SSA_DUP_DEF at region 0 op 1: const output: value 1 is already defined",
        "E_SSA_DUP_DEF at region 0 op 2: const output: value 0 is already defined"}},
      {"duplicate_label",
       [] {
         // Labels must be unique in the whole function, not just along one nesting path. These two
         // regions are siblings, and the later one gets the finding.
         FuncMaker m({}, {});
         RegionId a = m.region(0, {}, {}, 0, 0), b = m.region(0, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {});
         m.structured(m.body(), OpKind::Loop, 1, {}, b, {});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0/2 term: duplicate label L0"}},
      {"labelled_body",
       [] {
         FuncMaker m({}, {});
         m.f.region(m.body()).label = Label(5);
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0 term: function body region must not have a label"}},
      {"region_ids_in_pre_order",
       [] {
         // Region ids follow creation: t is 1, e is 2, blk is 3 and lp is 4. The numbers in the
         // paths follow the walk instead, where the block inside the then arm comes before the
         // else arm, so blk is shown as 0/1/2 and e as 0/3.
         FuncMaker m({I32}, {});
         RegionId t = m.region(std::nullopt, {}, {}, 0, 0), e = m.region(std::nullopt, {}, {}, 0, 0);
         RegionId blk = m.region(std::nullopt, {}, {}, 0, 0), lp = m.region(std::nullopt, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {}, e);
         m.structured(t, OpKind::Block, 1, {}, blk, {});
         m.structured(m.body(), OpKind::Loop, 2, {}, lp, {});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0/1 term: non-body region must have a label (branch target)",
        "E_SSA_BAD_LABEL at region 0/1/2 term: non-body region must have a label (branch target)",
        "E_SSA_BAD_LABEL at region 0/3 term: non-body region must have a label (branch target)",
        "E_SSA_BAD_LABEL at region 0/4 term: non-body region must have a label (branch target)"}},
      {"region_state_arity",
       [] {
         // Two wasm params plus the state of locals 2 and 5 make four, and the region has three.
         // The block's operands match those three, so the entry itself is not reported.
         FuncMaker m({I32, I32, I32, I32, I32, I64}, {}, {}, {2, 5});
         RegionId b = m.region(0, {I32, I32, I64}, {I32, I64}, 2, 0);
         ValueId o0 = m.val(I32), o1 = m.val(I64);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0), m.param(2), m.param(5)}, b, {o0, o1});
         m.yield(b, {m.param(2), m.param(5)});
         return m.f;
       },
       {"E_SSA_STATE_ARITY at region 0/1 term: region params arity 3 != value_param_count 2 + mutable_locals 2"}},
      {"region_state_slot_type",
       [] {
         // The second state slot belongs to local 1, an i64, but the region declares i32. Entering
         // with v0 for it fits the declared i32 and gives no finding. The yield is then held
         // against the region's own param v3, which v1 is not.
         FuncMaker m({I32, I64}, {}, {}, {0, 1});
         RegionId b = m.region(0, {I32, I32}, {I32, I64}, 0, 0);
         ValueId o0 = m.val(I32), o1 = m.val(I64);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0), m.param(0)}, b, {o0, o1});
         m.yield(b, {m.pv(b, 0), m.param(1)});
         return m.f;
       },
       {"E_SSA_STATE_TYPE at region 0/1 term: state param 1 type i32 != mutable local type i64",
        "E_SSA_STATE_TYPE at region 0/1 term: yield: state arg v1 is not the current state value v3 of local 1"}},
      {"region_layout_and_param_values",
       [] {
         // Several layout rules are broken at once to fix the order: first the entry as seen by
         // the enclosing block, then the ranges of the two counts, the param values, and last the
         // arities. The arity texts use the bad counts as they stand, 3 and -1.
         FuncMaker m({}, {});
         RegionId b = m.region(0, {I32}, {}, 3, -1);
         m.f.region(b).param_values = {};
         m.structured(m.body(), OpKind::Block, 0, {}, b, {});
         return m.f;
       },
       {"E_SSA_BLOCK_INPUT at region 0 op 0: block entry: 0 argument(s), expected 1",
        "E_SSA_STATE_LAYOUT at region 0/1 term: value_param_count 3 out of range for params (1)",
        "E_SSA_STATE_LAYOUT at region 0/1 term: value_result_count -1 out of range for results (0)",
        "E_SSA_PARAM_TYPE at region 0/1 term: param_values length 0 != params length 1",
        "E_SSA_STATE_ARITY at region 0/1 term: region params arity 1 != value_param_count 3 + mutable_locals 0",
        "E_SSA_STATE_ARITY at region 0/1 term: region results arity 0 != value_result_count -1 + mutable_locals 0"}},
      {"body_results_shape",
       [] {
         // The yield is cut to one value to match the cut region results. What remains wrong is
         // only that the body disagrees with the function's two results.
         FuncMaker m({I32}, {I32, I64});
         Region& b = m.f.region(m.body());
         b.results = m.f.add_types({I32});
         b.value_result_count = 1;
         m.yield(m.body(), {m.param(0)});
         return m.f;
       },
       {"E_SSA_STATE_LAYOUT at region 0 term: function body results arity 1 != Func.results 2",
        "E_SSA_STATE_LAYOUT at region 0 term: function body value_result_count 1 != Func.results 2"}},
      {"br_if_arity",
       [] {
         // The condition is the first operand and is not counted. Two values follow it, but the
         // target takes one wasm result and the state of two locals, so one is missing.
         FuncMaker m({I32, I32}, {}, {}, {0, 1});
         RegionId b = m.region(0, {I32, I32}, {I32, I32, I32}, 0, 1);
         ValueId o0 = m.val(I32), o1 = m.val(I32), o2 = m.val(I32), c = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0), m.param(1)}, b, {o0, o1, o2});
         Op& br = m.op(b, OpKind::BrIf, 1, {m.pv(b, 0), m.pv(b, 0), m.pv(b, 1)});
         br.set_target(to_label(0));
         m.konst(b, 2, Lit::i32(7), c);
         m.yield(b, {c, m.pv(b, 0), m.pv(b, 1)});
         return m.f;
       },
       {"E_SSA_BR_ARITY at region 0/1 op 0: br_if: 2 argument(s), expected 3 (wasm 1 + state 2)"}},
      {"branch_state_not_current",
       [] {
         // At run time v0 and v1 are equal, because the block was entered with v0. The check is on
         // identity all the same: inside the block, local 0 is v1 until something sets it.
         FuncMaker m({I32}, {}, {}, {0});
         RegionId b = m.region(0, {I32}, {I32}, 0, 0);
         ValueId o = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0)}, b, {o});
         Op& br = m.op(b, OpKind::BrIf, 1, {m.pv(b, 0), m.param(0)});
         br.set_target(to_label(0));
         m.yield(b, {m.pv(b, 0)});
         return m.f;
       },
       {"E_SSA_STATE_TYPE at region 0/1 op 0: br_if: state arg v0 is not the current state value v1 of local 0"}},
      {"br_if_to_function_and_br_type",
       [] {
         // A branch to the function takes the function's results, so the br_if with an i32 is
         // valid. The br to label 0 passes v1, an i64, where the block result is i32, and that is
         // the one finding.
         FuncMaker m({I32, I64}, {I32});
         RegionId b = m.region(0, {}, {I32}, 0, 1);
         ValueId o = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {}, b, {o});
         Op& bf = m.op(b, OpKind::BrIf, 1, {m.param(0), m.param(0)});
         bf.set_target(to_func());
         m.br(b, 0, {m.param(1)});
         m.yield(m.body(), {o});
         return m.f;
       },
       {"E_SSA_BR_TYPE at region 0/1 term: br wasm arg: value 1 has type i64, expected i32"}},
      {"block_output_arity",
       [] {
         FuncMaker m({}, {});
         RegionId b = m.region(0, {}, {I32}, 0, 1);
         ValueId c = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {}, b, {});
         m.konst(b, 1, Lit::i32(1), c);
         m.yield(b, {c});
         return m.f;
       },
       {"E_SSA_BLOCK_OUT at region 0 op 0: block output arity 0 != region results 1"}},
      {"local_ops_index_and_mutability",
       [] {
         // The init is op 0, so the two sets are ops 1 and 2. Local 0 exists but is not listed as
         // mutable, and local 1 does not exist, as there is one local in all.
         FuncMaker m({}, {}, {I32});
         ValueId v = m.init(0, I32);
         m.local(m.body(), OpKind::LocalSet, 0, 0, {v}, {});
         m.local(m.body(), OpKind::LocalSet, 1, 1, {v}, {});
         return m.f;
       },
       {"E_SSA_LOCAL_STATE at region 0 op 1: local.set: local 0 is not mutable (in Func.mutable_locals)",
        "E_SSA_LOCAL_INDEX at region 0 op 2: local.set: local index 1 out of range (locals = 1)"}},
      {"local_type",
       [] {
         FuncMaker m({I32, I64}, {}, {}, {0});
         m.local(m.body(), OpKind::LocalSet, 0, 0, {m.param(1)}, {});
         return m.f;
       },
       {"E_SSA_LOCAL_TYPE at region 0 op 0: local.set: value 1 has type i64, expected i32"}},
      {"local_get_after_tee",
       [] {
         // A local.tee makes its operand, v1, the state of the local and not its output v2. The
         // local.get that names v2 is therefore wrong, and as it defines nothing there is no
         // duplicate definition of v2.
         FuncMaker m({I32}, {}, {}, {0});
         ValueId v = m.val(I32), w = m.val(I32);
         m.konst(m.body(), 0, Lit::i32(4), v);
         m.local(m.body(), OpKind::LocalTee, 1, 0, {v}, {w});
         m.local(m.body(), OpKind::LocalGet, 2, 0, {}, {w});
         return m.f;
       },
       {"E_SSA_LOCAL_STATE at region 0 op 2: local.get: out v2 != current state v1 of local 0"}},
      {"positions_not_increasing",
       [] {
         // The gap from 0 to 2 is allowed, as positions need only increase. The second 2 is the
         // error.
         FuncMaker m({}, {});
         m.konst(m.body(), 0, Lit::i32(0), m.val(I32));
         m.konst(m.body(), 2, Lit::i32(0), m.val(I32));
         m.konst(m.body(), 2, Lit::i32(0), m.val(I32));
         return m.f;
       },
       {"E_SSA_EFFECT_ORDER at region 0 op 2: op pos 2 is not strictly increasing in region"}},
      {"effect_order",
       [] {
         // Two separate rules fail at op 1: positions grow within a region, and effects grow along
         // the walk. Op references point into the region's vector, so the payload of the load is
         // set before the next op is appended.
         FuncMaker m({I32}, {});
         Op& ld = m.op(m.body(), OpKind::Load, 6, {m.param(0)}, {m.val(I32)});
         ld.sub = static_cast<uint8_t>(LoadKind::I32Load);
         Op& gs = m.op(m.body(), OpKind::GlobalSet, 2, {m.param(0)});
         gs.sub = static_cast<uint8_t>(I32);
         return m.f;
       },
       {"E_SSA_EFFECT_ORDER at region 0 op 1: op pos 2 is not strictly increasing in region",
        "E_SSA_EFFECT_ORDER at region 0 op 1: effect op pos 2 is not greater than previous effect pos 6"}},
      {"synthetic_op_in_block",
       [] {
         // Negative positions are kept for the inits at the head of the body, so one in a nested
         // region is an error even though it is the first op there.
         FuncMaker m({}, {});
         RegionId b = m.region(0, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Block, 0, {}, b, {});
         m.konst(b, -1, Lit::i32(0), m.val(I32));
         return m.f;
       },
       {"E_SSA_INIT at region 0/1 op 0: synthetic op with pos -1 is only allowed at the function entry"}},
      {"lanes_out_of_range",
       [] {
         // An i64x2 has lanes 0 and 1, so 2 is just past the end. The shuffle has 15 indices
         // instead of 16 and two bad ones, 32 at index 3 and -1 at index 14; a wrong length does
         // not stop the check of the single indices.
         FuncMaker m({V128}, {});
         Op& ex = m.op(m.body(), OpKind::ExtractLane, 0, {m.param(0)}, {m.val(I64)});
         ex.sub = static_cast<uint8_t>(LaneKind::I64x2);
         ex.imm[0] = 2;
         Op& sh = m.op(m.body(), OpKind::Shuffle, 1, {m.param(0), m.param(0)}, {m.val(V128)});
         const int32_t lanes[] = {0, 1, 2, 32, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1};
         m.f.region(m.body()).ops.back().set_lanes(m.f.add_ints(lanes));
         (void)sh;
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 op 0: extract_lane lane 2 out of range 0..1",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: i8x16.shuffle lanes length 15 != 16",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: i8x16.shuffle lane 32 at index 3 out of range 0..31",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: i8x16.shuffle lane -1 at index 14 out of range 0..31"}},
      {"select_types",
       [] {
         // Once the two branches disagree, the f32 output, which fits neither, gets no finding of
         // its own.
         FuncMaker m({I32, I64}, {});
         m.op(m.body(), OpKind::Select, 0, {m.param(0), m.param(0), m.param(1)}, {m.val(F32)});
         return m.f;
       },
       {"E_SSA_SELECT_TYPE at region 0 op 0: select branches have different types: i32 and i64"}},
      {"global_get_type",
       [] {
         // A Func has no list of globals here, so the type to compare with is the one the op
         // carries in its sub field.
         FuncMaker m({}, {});
         Op& g = m.op(m.body(), OpKind::GlobalGet, 0, {}, {m.val(I64)});
         g.imm[0] = 3;
         g.sub = static_cast<uint8_t>(I32);
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 op 0: global.get 3: output value 0 has type i64, expected i32"}},
      {"memory_rules",
       [] {
         // An atomic access must have exactly its natural alignment, 2 for 32 bits, so even a
         // smaller one is an error. The plain load carries the memarg {7, -1} and gives no
         // finding.
         FuncMaker m({I32}, {});
         Op& al = m.op(m.body(), OpKind::AtomicLoad, 0, {m.param(0)}, {m.val(I32)});
         al.sub = static_cast<uint8_t>(AtomicShape::I32);
         al.set_memarg({1, 0});
         Op& mc = m.op(m.body(), OpKind::MemoryCopy, 1, {m.param(0), m.param(0), m.param(0)});
         mc.imm[1] = 1;
         Op& ld = m.op(m.body(), OpKind::Load, 2, {m.param(0)}, {m.val(I64)});
         ld.sub = static_cast<uint8_t>(LoadKind::I64Load32U);
         ld.set_memarg({7, -1});
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 op 0: i32.atomic.load alignment 1 must equal natural alignment 2",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: memory.copy src: memory index 1 is out of range (only memory 0 is "
        "supported)"}},
      {"table_and_reference_rules",
       [] {
         // Tables hold references only, so an i32 element type is refused as such, before the f32
         // output matters. The other two ops cover a non-reference input and a negative segment
         // index.
         FuncMaker m({I32, I64}, {});
         Op& tg = m.op(m.body(), OpKind::TableGet, 0, {m.param(0)}, {m.val(F32)});
         tg.sub = static_cast<uint8_t>(I32);
         m.op(m.body(), OpKind::RefIsNull, 1, {m.param(1)}, {m.val(I32)});
         Op& ed = m.op(m.body(), OpKind::ElemDrop, 2);
         ed.imm[0] = -1;
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 op 0: table.get 0: unsupported table element type i32 (funcref/externref "
        "only)",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: ref.is_null input has type i64, expected funcref/externref",
        "E_SSA_TYPE_MISMATCH at region 0 op 2: elem.drop: elem index -1 is out of range"}},
      {"call_results",
       [] {
         // The call carries its own signature, and both sides are held against it: two outputs for
         // one declared result, then one argument for two declared parameters.
         FuncMaker m({I32}, {});
         m.call(m.body(), 0, 7, {I32}, {I32}, {m.param(0)}, {m.val(I32), m.val(I64)});
         m.call(m.body(), 1, 8, {I32, I32}, {}, {m.param(0)}, {});
         return m.f;
       },
       {"E_SSA_TYPE_MISMATCH at region 0 op 0: call 7: result count 2 != result_types length 1",
        "E_SSA_TYPE_MISMATCH at region 0 op 1: call 8: 1 argument(s), expected 2"}},
      {"if_arms_differ",
       [] {
         // Both arms are entered and left in the same way, so their params, results and counts
         // must agree. Each difference is its own finding, written as then arm against else arm.
         FuncMaker m({I32}, {});
         RegionId t = m.region(0, {}, {I32}, 0, 1), e = m.region(0, {I32}, {}, 1, 0);
         ValueId o = m.val(I32), c = m.val(I32);
         m.structured(m.body(), OpKind::If, 0, {m.param(0)}, t, {o}, e);
         m.konst(t, 1, Lit::i32(1), c);
         m.yield(t, {c});
         return m.f;
       },
       {"E_SSA_IF_ARM at region 0 op 0: if arm params [] != [i32]",
        "E_SSA_IF_ARM at region 0 op 0: if arm results [i32] != []",
        "E_SSA_IF_ARM at region 0 op 0: if arm value_param_count 0 != 1",
        "E_SSA_IF_ARM at region 0 op 0: if arm value_result_count 1 != 0"}},
      {"br_label_not_visible",
       [] {
         // The label decides what the arguments should be. As L9 does not exist, the arguments are
         // not looked at, and value 40, which is out of range, goes unreported.
         FuncMaker m({}, {});
         m.br(m.body(), 9, {ValueId(40)});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0 term: br: label L9 is not visible (self or outer regions only)"}},
      {"br_table_without_targets",
       [] {
         // Unlike a br to an unknown label, a table without targets still has its arguments
         // checked, so the bad value is the second finding.
         FuncMaker m({I32}, {});
         m.br_table(m.body(), m.param(0), {}, {ValueId(5)});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0 term: br_table requires at least one target",
        "E_SSA_UNDEF_VALUE at region 0 term: br_table: value 5 out of range"}},
      {"br_table_target_types",
       [] {
         // L7 is skipped as unknown, which makes L0 with [i32] the reference that L1 with [i64]
         // fails to match. The last finding comes from the outer block, whose default yield is
         // empty; its terminator is checked after its nested regions.
         FuncMaker m({I32}, {});
         RegionId a = m.region(0, {}, {I32}, 0, 1), b = m.region(1, {}, {I64}, 0, 1);
         ValueId oa = m.val(I32), ob = m.val(I64);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {oa});
         m.structured(a, OpKind::Block, 1, {}, b, {ob});
         m.br_table(b, m.param(0), {to_label(7), to_label(0), to_label(1)}, {m.param(0)});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0/1/2 term: br_table: label L7 is not visible (self or outer regions only)",
        "E_SSA_BRTABLE_TYPE at region 0/1/2 term: br_table target type [i64] != [i32]",
        "E_SSA_YIELD_ARITY at region 0/1 term: yield: 0 argument(s), expected 1"}},
      {"yield_and_return_arity",
       [] {
         // Yield and return have separate codes, since a yield follows the results of its region
         // and a return those of the function.
         FuncMaker m({I32}, {I32});
         RegionId b = m.region(0, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Block, 0, {}, b, {});
         m.yield(b, {m.param(0)});
         m.ret(m.body(), {m.param(0), m.param(0)});
         return m.f;
       },
       {"E_SSA_YIELD_ARITY at region 0/1 term: yield: 1 argument(s), expected 0",
        "E_SSA_RET_ARITY at region 0 term: return: 2 argument(s), expected 1"}},
      {"block_input_type",
       [] {
         FuncMaker m({I64}, {});
         RegionId b = m.region(0, {I32}, {}, 1, 0);
         m.structured(m.body(), OpKind::Block, 0, {m.param(0)}, b, {});
         return m.f;
       },
       {"E_SSA_BLOCK_INPUT at region 0 op 0: block entry: value 0 has type i64, expected i32"}},
      {"effect_order_spans_regions",
       [] {
         // The loop has only this one op, so the order inside the region is fine. The effect order
         // runs on through nested regions, and 8 comes after the call at 10.
         FuncMaker m({I32}, {});
         m.call(m.body(), 10, 0, {}, {}, {}, {});
         RegionId lp = m.region(0, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Loop, 11, {}, lp, {});
         Op& st = m.op(lp, OpKind::Store, 8, {m.param(0), m.param(0)});
         st.sub = static_cast<uint8_t>(StoreKind::I32Store);
         return m.f;
       },
       {"E_SSA_EFFECT_ORDER at region 0/1 op 0: effect op pos 8 is not greater than previous effect pos 10"}},
      {"effects_5_3_4",
       [] {
         // Op 1 breaks both orders, but op 2 at 4 is accepted because it is compared with 3, the
         // op before it, and not with the largest position so far. One misplaced op does not bring
         // a finding for each op after it.
         FuncMaker m({I32}, {}, {}, {0});
         for (int32_t p : {5, 3, 4}) m.local(m.body(), OpKind::LocalSet, p, 0, {m.param(0)}, {});
         return m.f;
       },
       {"E_SSA_EFFECT_ORDER at region 0 op 1: op pos 3 is not strictly increasing in region",
        "E_SSA_EFFECT_ORDER at region 0 op 1: effect op pos 3 is not greater than previous effect pos 5"}},
      {"branch_to_sibling_label",
       [] {
         // A branch can only leave regions that enclose it. The first block has ended when the
         // second one starts, so its label is known but out of reach.
         FuncMaker m({I32}, {});
         RegionId a = m.region(0, {}, {}, 0, 0), b = m.region(1, {}, {}, 0, 0);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {});
         m.structured(m.body(), OpKind::Block, 1, {}, b, {});
         Op& br = m.op(b, OpKind::BrIf, 2, {m.param(0)});
         br.set_target(to_label(0));
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0/2 op 0: br_if: label L0 is not visible (self or outer regions only)"}},
      {"inner_label_hides_outer",
       [] {
         // The inner block repeats label 0. The br has no arguments, which fits the inner block
         // and not the outer one with its i32 result, so the absence of an arity finding shows
         // that the innermost label is taken.
         FuncMaker m({}, {});
         RegionId a = m.region(0, {}, {I32}, 0, 1), b = m.region(0, {}, {}, 0, 0);
         ValueId o = m.val(I32), c = m.val(I32);
         m.structured(m.body(), OpKind::Block, 0, {}, a, {o});
         m.structured(a, OpKind::Block, 1, {}, b, {});
         m.konst(a, 3, Lit::i32(1), c);
         m.yield(a, {c});
         m.br(b, 0, {});
         return m.f;
       },
       {"E_SSA_BAD_LABEL at region 0/1/2 term: duplicate label L0"}},
      {"local_get_not_mutable",
       [] {
         // The output names the parameter's value, which would be right for a mutable local. A
         // read of an unchanging local is not expected as an op at all.
         FuncMaker m({I32}, {});
         m.local(m.body(), OpKind::LocalGet, 0, 0, {}, {m.param(0)});
         return m.f;
       },
       {"E_SSA_LOCAL_STATE at region 0 op 0: local.get: local 0 is not mutable (in Func.mutable_locals)"}},
      {"return_with_state_values",
       [] {
         // Local 0 is mutable, yet a return takes only the function's results. State values belong
         // to branches and yields between regions.
         FuncMaker m({I32}, {I32}, {}, {0});
         m.ret(m.body(), {m.param(0), m.param(0)});
         return m.f;
       },
       {"E_SSA_RET_ARITY at region 0 term: return: 2 argument(s), expected 1"}},
      {"unreachable_ignores_results",
       [] {
         // The function promises an i32, but control does not get past unreachable, so no values
         // are owed.
         FuncMaker m({}, {I32});
         m.unreachable(m.body());
         return m.f;
       },
       {}},
  };
  // A static inside a function is built on first use. The suite needs the number of rows while
  // tests are being registered, and this way it does not depend on the order of global
  // initialization.
  return rows;
}

// The parameter is an index into the table and not the row, so the test framework has no need to
// copy or print a Case.
class VerifyCases : public ::testing::TestWithParam<size_t> {};

TEST_P(VerifyCases, ExactFindings) {
  const Case& c = cases()[GetParam()];
  EXPECT_EQ(texts(c.build()), c.expected) << c.name;
}

// The row name becomes part of the test name, so it must be unique in the table and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, VerifyCases, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

// Many mutable locals, alternately i32 and i64: the body enters block L0
// with the initial state; L0 sets local 5, leaves by br_if, enters block L1
// with its state, and yields L1's outputs. Each row breaks one state entry
// in the middle of a span.
struct WideState {
  // With 24 locals the values are numbered in blocks: inits 0 to 23, params of L0 24 to 47,
  // outputs of L0 48 to 71, the set value 72, the condition 73, params of L1 74 to 97, and outputs
  // of L1 98 to 121. The expected texts below are read with this layout.
  static constexpr int32_t kLocals = 24;
  Func f;
  RegionId outer, inner;
  // Spans are offsets into the function's value pool, so they stay valid when the function is
  // moved or copied, where pointers would not.
  ValueSpan entry, brif_args, inner_entry, inner_outs, yield, outs;
  ValueId set_value;  // the value local.set gives local 5
};

// The build order fixes the value numbers, so the calls that make values must keep their sequence.
// The number of locals has to be at least 6, because local 5 is set.
WideState wide_state(int32_t locals = WideState::kLocals) {
  WideState w;
  FuncMaker m({}, {});
  std::vector<SType> types;
  std::vector<ValueId> state;
  for (int32_t k = 0; k < locals; ++k) {
    // Neighbouring slots differ in type, so taking the entry next door is a type error as well,
    // while one two places away is only the wrong value.
    types.push_back(k % 2 ? I64 : I32);
    m.f.locals.push_back(types.back());
    m.f.mutable_locals.push_back(k);
  }
  for (int32_t k = 0; k < locals; ++k) state.push_back(m.init(k, types[static_cast<size_t>(k)]));
  // FuncMaker's own region helper takes initializer lists, whose length is fixed in the source.
  // This one takes the length from types and makes all params and results state, with no wasm
  // values.
  auto region = [&](int32_t label) {
    RegionId r = m.f.add_region();
    std::vector<ValueId> pv;
    for (SType t : types) pv.push_back(m.val(t));
    Region& g = m.f.region(r);
    g.label = Label(label);
    g.params = m.f.add_types(types);
    g.param_values = m.f.add_values(pv);
    g.results = m.f.add_types(types);
    g.value_param_count = 0;
    g.value_result_count = 0;
    g.term.kind = TermKind::Yield;
    return r;
  };
  auto fresh = [&] {
    std::vector<ValueId> vs;
    for (SType t : types) vs.push_back(m.val(t));
    return vs;
  };
  auto structured = [&](RegionId in, int32_t pos, RegionId body, std::span<const ValueId> entry,
                        std::span<const ValueId> outs) {
    Op o = Op::make(OpKind::Block, pos);
    o.operands = m.f.add_values(entry);
    o.outs = m.f.add_values(outs);
    o.region[0] = body;
    m.f.region(in).ops.push_back(o);
    // The op is returned as a copy, so the caller can read its spans without holding a reference
    // into a vector that later grows.
    return m.f.region(in).ops.back();
  };
  w.outer = region(0);
  const std::vector<ValueId> outs = fresh();
  w.entry = structured(m.body(), 1, w.outer, state, outs).operands;
  w.outs = m.f.region(m.body()).ops.back().outs;
  // This is the state as seen inside L0, kept in its own vector because the local.set changes
  // entry 5 while the region's params must stay as they are.
  std::vector<ValueId> cur(m.f.view(m.f.region(w.outer).param_values).begin(),
                           m.f.view(m.f.region(w.outer).param_values).end());
  w.set_value = m.val(I64);
  m.konst(w.outer, 2, Lit::i64(7), w.set_value);
  m.local(w.outer, OpKind::LocalSet, 3, 5, {w.set_value}, {});
  // From here on, local 5 is v72 and the other locals are still the region's params. The br_if and
  // the entry of L1 must both pass this mixed list.
  cur[5] = w.set_value;
  const ValueId cond = m.val(I32);
  m.konst(w.outer, 4, Lit::i32(1), cond);
  // The condition comes first, so the state of local k is operand 1 + k. The mutations below add
  // that 1 when they index brif_args.
  std::vector<ValueId> brif{cond};
  brif.insert(brif.end(), cur.begin(), cur.end());
  Op& br = m.op(w.outer, OpKind::BrIf, 5);
  br.operands = m.f.add_values(brif);
  br.set_target(to_label(0));
  w.brif_args = br.operands;
  w.inner = region(1);
  // L1 changes nothing and yields its own params. The list is added separately, so a test can
  // alter the yield without altering the params.
  m.f.region(w.inner).term.values = m.f.add_values(m.f.view(m.f.region(w.inner).param_values));
  const std::vector<ValueId> inner_outs = fresh();
  w.inner_entry = structured(w.outer, 6, w.inner, cur, inner_outs).operands;
  w.inner_outs = m.f.region(w.outer).ops.back().outs;
  // After a nested block, its outputs are the current state, so these and not cur are what L0 must
  // yield.
  m.f.region(w.outer).term.values = m.f.add_values(inner_outs);
  w.yield = m.f.region(w.outer).term.values;
  w.f = std::move(m.f);
  return w;
}

struct WideCase {
  const char* name;
  std::function<void(WideState&)> mutate;
  std::vector<std::string> expected;
};

// Gives the pool entry itself, so assigning to it changes one operand in place and leaves the
// length and the other entries alone.
ValueId& at(WideState& w, ValueSpan s, uint32_t i) { return w.f.value_pool[s.first + i]; }

// Each mutation gets a newly built function. Where a type is wrong and the value is wrong too,
// both findings are expected, and the type does not hide the other.
const std::vector<WideCase>& wide_cases() {
  static const std::vector<WideCase> rows = {
      {"valid", [](WideState&) {}, {}},
      {"branch_state_arg_stale",
       [](WideState& w) { at(w, w.brif_args, 1 + 5) = w.f.view(w.f.region(w.outer).param_values)[5]; },
       {"E_SSA_STATE_TYPE at region 0/1 op 3: br_if: state arg v29 is not the current state value v72 of local 5"}},
      {"branch_state_arg_mistyped",
       [](WideState& w) { at(w, w.brif_args, 1 + 12) = at(w, w.brif_args, 1 + 13); },
       {"E_SSA_STATE_TYPE at region 0/1 op 3: br_if state arg: value 37 has type i64, expected i32",
        "E_SSA_STATE_TYPE at region 0/1 op 3: br_if: state arg v37 is not the current state value v36 of local 12"}},
      {"block_entry_from_inner_region",
       [](WideState& w) { at(w, w.inner_entry, 10) = w.f.view(w.f.region(w.inner).param_values)[10]; },
       {"E_SSA_OUT_OF_SCOPE at region 0/1 op 4: block entry: value 84 is defined in another region"}},
      {"yield_state_used_before_def",
       [](WideState& w) { at(w, w.yield, 16) = at(w, w.outs, 16); },
       {"E_SSA_USE_BEFORE_DEF at region 0/1 term: yield: value 64 used before its definition",
        "E_SSA_STATE_TYPE at region 0/1 term: yield: state arg v64 is not the current state value v114 of local 16"}},
      {"param_value_mistyped_in_middle",
       [](WideState& w) { w.f.values[static_cast<size_t>(w.f.view(w.f.region(w.inner).param_values)[8].id)] = F32; },
       {"E_SSA_PARAM_TYPE at region 0/1/2 term: param_values[8] type f32 != params type i32",
        "E_SSA_YIELD_ARITY at region 0/1/2 term: yield: value 82 has type f32, expected i32"}},
      {"block_out_defined_twice",
       [](WideState& w) { at(w, w.inner_outs, 20) = at(w, w.inner_outs, 19); },
       {"E_SSA_DUP_DEF at region 0/1 op 4: block output: value 117 is already defined",
        "E_SSA_UNDEF_VALUE at region 0/1 term: yield: value 118 is never defined",
        "E_SSA_STATE_TYPE at region 0/1 term: yield: state arg v118 is not the current state value v117 of local 20"}},
      {"local_set_value_undefined",
       [](WideState& w) { w.f.region(w.outer).ops[0].outs.count = 0; },
       {"E_SSA_UNDEF_VALUE at region 0/1 op 0: const: output value -1 out of range",
        "E_SSA_UNDEF_VALUE at region 0/1 op 1: local.set: value 72 is never defined",
        "E_SSA_UNDEF_VALUE at region 0/1 op 3: br_if state arg: value 72 is never defined",
        "E_SSA_UNDEF_VALUE at region 0/1 op 4: block entry: value 72 is never defined"}},
      {"local_set_then_yield_of_own_params",
       [](WideState& w) {
         // Position 7 follows the block at 6, so the effect order holds. The region then yields
         // its params, where entry 5 is v79, although local 5 has just become v72.
         Op set = Op::make(OpKind::LocalSet, 7);
         set.imm[0] = 5;
         set.operands = w.f.add_values(std::vector<ValueId>{w.set_value});
         Region& inner = w.f.region(w.inner);
         inner.ops.push_back(set);
         inner.term.values = inner.param_values;
       },
       {"E_SSA_STATE_TYPE at region 0/1/2 term: yield: state arg v79 is not the current state value v72 of local 5"}},
      {"mutable_local_repeated",
       [](WideState& w) { w.f.mutable_locals[9] = 8; },
       {"E_SSA_STATE_ORDER at region 0 term: mutable_locals must be strictly increasing and unique (index 9)",
        "E_SSA_STATE_TYPE at region 0/1 term: state param 9 type i64 != mutable local type i32",
        "E_SSA_STATE_TYPE at region 0/1 term: state result 9 type i64 != mutable local type i32",
        "E_SSA_STATE_TYPE at region 0/1 op 3: br_if: state arg v32 is not the current state value v33 of local 8",
        "E_SSA_STATE_TYPE at region 0/1 op 3: br_if state arg: value 33 has type i64, expected i32",
        "E_SSA_STATE_TYPE at region 0/1/2 term: state param 9 type i64 != mutable local type i32",
        "E_SSA_STATE_TYPE at region 0/1/2 term: state result 9 type i64 != mutable local type i32",
        "E_SSA_STATE_TYPE at region 0/1/2 term: yield: state arg v82 is not the current state value v83 of local 8",
        "E_SSA_STATE_TYPE at region 0/1 term: yield: state arg v106 is not the current state value v107 of local 8"}},
  };
  return rows;
}

class VerifyWideState : public ::testing::TestWithParam<size_t> {};

// A finding in the middle of a large state vector is found as in a small one.
TEST_P(VerifyWideState, ExactFindings) {
  // The row is run with the default 24 locals, on which the value numbers in its expected texts
  // depend.
  const WideCase& c = wide_cases()[GetParam()];
  WideState w = wide_state();
  c.mutate(w);
  EXPECT_EQ(texts(w.f), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, VerifyWideState, ::testing::Range<size_t>(0, wide_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(wide_cases()[i.param].name); });

TEST(Verify, TextForm) {
  // An op index of -1 stands for the terminator and prints as "term". Index 0 is a real op, as the
  // third example shows.
  VerifyError a{VerifyCode::E_SSA_DUP_DEF, "0/1", 3, "bin output: value 7 is already defined"};
  EXPECT_EQ(a.text(), "E_SSA_DUP_DEF at region 0/1 op 3: bin output: value 7 is already defined");
  VerifyError b{VerifyCode::E_SSA_INIT, "0", -1, "x"};
  EXPECT_EQ(b.text(), "E_SSA_INIT at region 0 term: x");
  VerifyError c{VerifyCode::E_SSA_UNSUPPORTED_SHAPE, "0", 0, "y"};
  EXPECT_EQ(c.text(), "E_SSA_UNSUPPORTED_SHAPE at region 0 op 0: y");
  EXPECT_EQ(verify_code_name(VerifyCode::E_SSA_BLOCK_OUT), "E_SSA_BLOCK_OUT");
}

TEST(Verify, Effects) {
  // The effect of a Bin depends on the operator in its sub field: an addition has none, and a
  // division can trap. Kind alone is not enough to decide.
  Op add = Op::make(OpKind::Bin, 0);
  add.sub = static_cast<uint8_t>(BinOp::I32Add);
  EXPECT_FALSE(op_effect(add).effectful());
  add.sub = static_cast<uint8_t>(BinOp::I32DivS);
  EXPECT_TRUE(op_effect(add).traps);
  EXPECT_FALSE(op_effect(Op::make(OpKind::LocalGet, 0)).effectful());
  EXPECT_TRUE(op_effect(Op::make(OpKind::LocalSet, 0)).writes_local);
  // A call may run any code, so it counts as touching shared state such as tables. It cannot write
  // the caller's locals, which are private to the function.
  OpEffect call = op_effect(Op::make(OpKind::Call, 0));
  EXPECT_TRUE(call.calls && call.thread_sync && call.writes_table);
  EXPECT_FALSE(call.writes_local || call.atomic);
  // Comparing the whole struct also shows that no other flag is set.
  EXPECT_EQ(op_effect(Op::make(OpKind::AtomicFence, 0)), (OpEffect{.atomic = true}));
  // The if has no effect of its own, since the ops in its arms are judged one by one when they are
  // walked.
  EXPECT_FALSE(op_effect(Op::make(OpKind::If, 0)).effectful());
}

// A state of 300 locals: the definitions of a region's state fill whole
// blocks of cells as well as their edges.
TEST(Verify, LongState) {
  // With 300 locals the blocks move: params of L0 start at 300, the set value is 900, params of L1
  // start at 902 and outputs of L1 at 1202. So output 199 is 1202 + 199 = 1401.
  const std::vector<WideCase> rows = {
      {"valid", [](WideState&) {}, {}},
      {"block_out_defined_twice",
       [](WideState& w) { at(w, w.inner_outs, 200) = at(w, w.inner_outs, 199); },
       {"E_SSA_DUP_DEF at region 0/1 op 4: block output: value 1401 is already defined",
        "E_SSA_UNDEF_VALUE at region 0/1 term: yield: value 1402 is never defined",
        "E_SSA_STATE_TYPE at region 0/1 term: yield: state arg v1402 is not the current state value v1401 of local 200"}},
      // After the local.set of local 5 the state is partly written, partly
      // the region's params: a wrong entry on either side is found.
      {"branch_state_arg_stale_in_written_part",
       [](WideState& w) { at(w, w.brif_args, 1 + 5) = w.f.view(w.f.region(w.outer).param_values)[5]; },
       {"E_SSA_STATE_TYPE at region 0/1 op 3: br_if: state arg v305 is not the current state value v900 of local 5"}},
      {"branch_state_arg_wrong_past_written_part",
       [](WideState& w) { at(w, w.brif_args, 1 + 250) = at(w, w.brif_args, 1 + 252); },
       {"E_SSA_STATE_TYPE at region 0/1 op 3: br_if: state arg v552 is not the current state value v550 of local 250"}},
      {"param_value_mistyped",
       [](WideState& w) { w.f.values[static_cast<size_t>(w.f.view(w.f.region(w.inner).param_values)[130].id)] = F32; },
       {"E_SSA_PARAM_TYPE at region 0/1/2 term: param_values[130] type f32 != params type i32",
        "E_SSA_YIELD_ARITY at region 0/1/2 term: yield: value 1032 has type f32, expected i32"}},
  };
  for (const WideCase& c : rows) {
    WideState w = wide_state(300);
    c.mutate(w);
    EXPECT_EQ(texts(w.f), c.expected) << c.name;
  }
}

// One set of tables serves the verifications of different functions in
// turn, valid or not, as fresh tables would.
TEST(Verify, TablesReused) {
  // Nothing is cleared between calls here, so a definition, label or state left over from one
  // function would show up as a wrong finding in the next. The mix of small, large, valid and
  // broken functions makes such leftovers likely to be seen.
  VerifyScratch scratch;
  for (const Case& c : cases()) EXPECT_EQ(texts(verify(c.build(), scratch)), c.expected) << c.name;
  for (const WideCase& c : wide_cases()) {
    WideState w = wide_state();
    c.mutate(w);
    EXPECT_EQ(texts(verify(w.f, scratch)), c.expected) << c.name;
  }
}

// Region ids past what 16 bits hold: a value of the first of 40,000 blocks
// is out of scope in the last.
TEST(Verify, ManyRegions) {
  // The blocks are siblings, and block i has path number i + 1, as the body is 0. The last one is
  // therefore 0/40000 while its op index in the body is 39999.
  constexpr int32_t kBlocks = 40000;
  FuncMaker m({}, {});
  const ValueId x = m.val(I32);
  for (int32_t i = 0; i < kBlocks; ++i) {
    const RegionId r = m.region(i, {}, {}, 0, 0);
    // Blocks take the even positions and the ops inside them the odd one after, so positions grow
    // along the whole walk.
    m.structured(m.body(), OpKind::Block, 2 * i, {}, r, {});
    if (i == 0) m.konst(r, 1, Lit::i32(1), x);
    if (i == kBlocks - 1) m.op(r, OpKind::Drop, 2 * i + 1, {x});
  }
  EXPECT_EQ(texts(m.f),
            std::vector<std::string>{"E_SSA_OUT_OF_SCOPE at region 0/40000 op 0: drop: value 0 is not visible in this region"});
  // The last block moves from 79998 to 0, behind the one at 79996. Its own finding comes before
  // that of the op inside it, since a block op is checked before its region is entered.
  m.f.region(m.body()).ops.back().pos = 0;
  EXPECT_EQ(texts(m.f),
            (std::vector<std::string>{"E_SSA_EFFECT_ORDER at region 0 op 39999: op pos 0 is not strictly increasing in region",
                                      "E_SSA_OUT_OF_SCOPE at region 0/40000 op 0: drop: value 0 is not visible in this region"}));
}

// Deep nesting is walked without native recursion.
TEST(Verify, DeepNesting) {
  // Each region holds just the next block, 20000 levels down. One stack frame per level could
  // exhaust the native stack at such a depth.
  FuncMaker m({}, {});
  RegionId outer = m.body();
  for (int i = 0; i < 20000; ++i) {
    RegionId r = m.region(i, {}, {}, 0, 0);
    m.structured(outer, OpKind::Block, i, {}, r, {});
    outer = r;
  }
  EXPECT_TRUE(verify(m.f).empty());
}

// A chain of nested blocks, each defining a value the next ones use (a
// use reaches across many enclosing regions); valid.
Func nested_uses(int32_t depth) {
  FuncMaker m({}, {});
  RegionId outer = m.body();
  std::vector<ValueId> defined;
  for (int32_t i = 0; i < depth; ++i) {
    const ValueId x = m.val(I32);
    m.konst(outer, 3 * i, Lit::i32(i), x);
    // The use is halfway back: level 10 drops the value of level 5, five regions further out.
    // Distances grow with the depth, and the value is always in an enclosing region, so it is
    // visible.
    if (i >= 2) m.op(outer, OpKind::Drop, 3 * i + 1, {defined[static_cast<size_t>(i) / 2]});
    defined.push_back(x);
    const RegionId r = m.region(i, {}, {}, 0, 0);
    m.structured(outer, OpKind::Block, 3 * i + 2, {}, r, {});
    outer = r;
  }
  // The innermost region reads the outermost value, the longest reach in the function. A depth of
  // at least 1 is needed, or there is no first value.
  m.op(outer, OpKind::Drop, 3 * depth, {defined.front()});
  return m.f;
}

// The findings of f through the walk in parts (each region a part of its
// own where it can be), which must be those of the one walk; a function
// with findings must never pass the parts.
void expect_same_in_parts(const Func& f, const std::string& name) {
  // The plain walk is the reference, so callers need no expected texts. For a function without
  // findings only the equal texts are required here; that it passes in parts is asserted
  // separately in InParts.
  const std::vector<std::string> one = texts(verify(f));
  VerifyScratch in_parts(8, 0);
  EXPECT_EQ(texts(verify(f, in_parts)), one) << name;
  for (int32_t parts : {2, 64}) {
    if (!one.empty()) {
      EXPECT_FALSE(passes_in_parts(f, parts, 3)) << name << " in " << parts << " parts";
    }
  }
}

// Valid functions pass the walk in parts; broken ones (a row per way a
// finding can span the parts) fail it and keep the one walk's findings.
TEST(Verify, InParts) {
  // The list mixes functions with few and many regions: the wide ones have three, the nested one
  // has 51. With 64 parts there are more parts than regions in each of them.
  std::vector<Func> valid = {worked_example(), wide_state().f, wide_state(300).f, nested_uses(50)};
  for (size_t i = 0; i < valid.size(); ++i) {
    ASSERT_TRUE(verify(valid[i]).empty());
    for (int32_t parts : {1, 2, 3, 64}) EXPECT_TRUE(passes_in_parts(valid[i], parts, 4)) << i << " in " << parts;
  }
  // Returns a reference into the value pool, so the rows can overwrite a param of L1. The
  // reference must be used before anything is added to the pool.
  auto inner_pv = [](WideState& w, size_t k) -> ValueId& {
    return w.f.value_pool[w.f.region(w.inner).param_values.first + k];
  };
  // The expected lists are left empty because these rows are not compared with them. What counts
  // is that the plain walk finds something and the walk in parts agrees.
  const std::vector<WideCase> rows = {
      {"defined_in_two_regions", [&](WideState& w) { inner_pv(w, 3) = w.f.view(w.f.region(w.outer).param_values)[3]; }, {}},
      {"use_of_later_def_in_outer_region", [](WideState& w) { at(w, w.inner_entry, 2) = at(w, w.inner_outs, 2); }, {}},
      {"inner_yield_of_outer_later_def",
       [](WideState& w) { w.f.value_pool[w.f.region(w.inner).term.values.first + 4] = at(w, w.inner_outs, 4); }, {}},
      {"state_param_type", [](WideState& w) { w.f.type_pool[w.f.region(w.inner).params.first + 6] = F32; }, {}},
      {"undefined_value", [](WideState& w) {
         // The new entry makes the id a valid index with the right type, so the fault is the
         // missing definition and not the range.
         w.f.values.push_back(I32);
         at(w, w.inner_entry, 0) = ValueId(static_cast<int32_t>(w.f.values.size()) - 1);
       }, {}},
      {"branch_to_label_of_other_part", [](WideState& w) {
         // The function has only labels 0 and 1, so 7 matches no region. The values stay those of
         // the former yield.
         Region& inner = w.f.region(w.inner);
         inner.term.kind = TermKind::Br;
         inner.term.label = Label(7);
       }, {}},
      {"label_in_two_parts", [](WideState& w) { w.f.region(w.inner).label = Label(0); }, {}},
      // A state list both mistyped near its head and no run near its tail.
      {"param_values_mistyped_and_no_run", [&](WideState& w) {
         // The lists have an even length, so the last two params are an i32 and an i64. Swapping
         // them breaks the row of consecutive ids and mistypes both.
         const size_t n = w.f.region(w.inner).param_values.count;
         w.f.values[static_cast<size_t>(inner_pv(w, 3).id)] = F32;
         std::swap(inner_pv(w, n - 2), inner_pv(w, n - 1));
       }, {}},
      {"effects_out_of_order_across_parts", [](WideState& w) {
         // Position 0 comes after the local.set at 3 in the enclosing region. The value is the
         // current state of local 5, so the yield stays right and the order is the only thing
         // disturbed.
         Op set = Op::make(OpKind::LocalSet, 0);
         set.imm[0] = 5;
         set.operands = w.f.add_values(std::vector<ValueId>{w.f.view(w.f.region(w.inner).param_values)[5]});
         w.f.region(w.inner).ops.push_back(set);
       }, {}},
  };
  // Both a short and a long state are used, since long lists may be handled in whole blocks. The
  // tabled texts hold numbers for 24 locals only, so at 300 just the two walks are compared.
  for (int32_t locals : {WideState::kLocals, 300}) {
    for (const WideCase& c : rows) {
      WideState w = wide_state(locals);
      c.mutate(w);
      // Makes sure the mutation really breaks the function. Without it a row that changed nothing
      // would agree trivially and prove nothing.
      ASSERT_FALSE(verify(w.f).empty()) << c.name;
      expect_same_in_parts(w.f, c.name);
    }
    for (const WideCase& c : wide_cases()) {
      WideState w = wide_state(locals);
      c.mutate(w);
      expect_same_in_parts(w.f, c.name);
    }
  }
  for (const Case& c : cases()) expect_same_in_parts(c.build(), c.name);
}

// Random single changes to the value pool, the type pool and the op
// positions of valid functions: the walk in parts agrees with the one walk.
TEST(Verify, InPartsRandomChanges) {
  // The fixed seed gives the same sequence on each run, so a failing trial number can be
  // reproduced.
  std::mt19937 rng(12345);
  const std::vector<Func> bases = {wide_state().f, wide_state(70).f, nested_uses(12)};
  for (const Func& base : bases) {
    for (int trial = 0; trial < 300; ++trial) {
      // Each trial starts from a fresh copy, which keeps it to a single change. Some changes write
      // back what was there, and then both walks must find nothing.
      Func f = base;
      auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
      switch (rng() % 3) {
        case 0:
          // Ids run from 0 to two past the last value, that is size + 1, so both misplaced and
          // out-of-range values come up.
          if (!f.value_pool.empty()) f.value_pool[pick(f.value_pool.size())] = ValueId(static_cast<int32_t>(pick(f.values.size() + 2)));
          break;
        case 1:
          if (!f.type_pool.empty()) f.type_pool[pick(f.type_pool.size())] = rng() % 2 ? I64 : I32;
          break;
        default: {
          Region& r = f.regions[pick(f.regions.size())];
          // Positions from 0 to 39 can break the order within a region or between regions. On an
          // init op they also take away the negative position that marks it as synthetic.
          if (!r.ops.empty()) r.ops[pick(r.ops.size())].pos = static_cast<int32_t>(pick(40));
          break;
        }
      }
      expect_same_in_parts(f, "trial " + std::to_string(trial));
    }
  }
}

}  // namespace
}  // namespace corvane::ssa
