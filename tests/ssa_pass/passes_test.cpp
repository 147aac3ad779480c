// Every rewriting rule on its fixture functions (store elimination with a
// one-page minimum memory): the dump after the rule,
// the count and the rejection keys; every result verifies.
#include <gtest/gtest.h>

#include "ssa_pass/constprop.h"
#include "ssa_pass/cse.h"
#include "ssa_pass/dce.h"
#include "ssa_pass/memory_passes.h"
#include "ssa_pass/pass_fixture.h"
#include "ssa_pass/peephole.h"

namespace corvane::ssa_pass {
namespace {

using ssa_pass_test::dump;
using ssa_pass_test::findings;
using ssa_pass_test::fixture_func;
using ssa_pass_test::rejected_text;

// Runs one rewriting rule at a time on a function from a prebuilt fixture and compares the outcome
// with a table of exact text. Each Case picks the fixture, the function and the Rule; the
// parameterised test builds the function, run_rule sends it to the matching pass, and the
// StepResult is checked for its dump, count and rejection keys. Passes that walk a region share a
// RuleCtx, which gathers the count, the rejections and the rewritten function. The enumerators R01
// to R05 must stay first and in order, because they are passed on as numbers.
enum class Rule { R01, R02, R03, R04, R05, Constprop, Cse, Dce, LoadFwd, StoreElim };

// Gives all rules the same result shape. run_dce and scan_rule already return a StepResult, while
// the passes that only walk a region are wrapped by with_ctx, which fills one in from the context.
StepResult run_rule(const ssa::Func& f, Rule rule) {
  // The generic parameter lets each pass bind its own extra arguments, such as ranges or options,
  // in a lambda that takes just the context. A new context for each call keeps one run's counts
  // and rejections out of the next.
  auto with_ctx = [&](auto walk) {
    RuleCtx ctx(f);
    walk(ctx);
    StepResult r;
    r.count = ctx.count;
    r.rejected = rejected_list(ctx.rejected);
    // Rejections alone do not cause a rebuild. In constprop_unsupported three candidates are
    // turned down and the count is 0, so the result is a copy of the input with its value numbers
    // intact.
    r.func = ctx.count > 0 ? ctx.rebuild_func() : f;
    return r;
  };
  switch (rule) {
    // Folding must not remove a trap. In constprop_traps, -2147483648 divided by -1 stays a
    // division because the quotient overflows, while the remainder of the same operands is defined
    // as 0 and folds. The i64 remainder folds too, and the three operations with a zero divisor
    // stay, which gives count 2 and trap-preserved=4.
    case Rule::Constprop: return with_ctx([](RuleCtx& c) { constprop_region(c, c.func.body); });
    // Repeats are merged only where one result can stand for both. In cse_repeats the add of v0,
    // v1 and the add of v1, v0 stay apart because operand order counts. In cse_never_shared the
    // repeated divisions, float adds and global reads stay, yet the repeated i64 select is merged.
    // In cse_regions an add computed inside one region serves neither the sibling region nor the
    // code that follows.
    case Rule::Cse: return with_ctx([&](RuleCtx& c) { cse_region(c, f, c.func.body); });
    // An unused result is not enough for removal. dce_trap_kept leaves an unused i32.div_s in
    // place, since a zero divisor or an overflow would trap, and dce_calls leaves its calls.
    // dce_nested empties the block, the loop and both arms of the if but keeps the structures
    // themselves.
    case Rule::Dce: return run_dce(f);
    case Rule::LoadFwd: {
      // Computed from the unchanged input before the walk starts. The lambda below holds it by
      // reference, which works because with_ctx calls the lambda before this scope ends.
      const RangeAnalysis ranges = analyze_ranges(f);
      // A load takes an earlier value only if address, offset and access kind agree. In
      // load_fwd_offset_and_equal_constants the load at offset 4 stays after a store at offset 0,
      // while two separate constants of 1024 count as one address. A store through another address
      // also ends forwarding, since v1 may equal v0 at run time. In load_fwd_barriers the call and
      // the division, which may trap, do the same, but the local.set does not.
      return with_ctx([&](RuleCtx& c) { load_fwd_region(c, c.func.body, ranges); });
    }
    case Rule::StoreElim: {
      // The fixture's memory: one page.
      const RangeAnalysis ranges = analyze_ranges(f);
      MemPlanOptions o;
      o.has_min_memory = 1;
      // One page is 65536 bytes. A four-byte store at 65532 ends exactly at that limit and cannot
      // trap, so the first of the two in store_elim_lane_call_block_bounds can go. At 65533 the
      // access would end at 65537, so both stores stay to preserve the trap.
      o.min_pages = 1;
      // The later store must cover every byte of the earlier one. In store_elim_overwrite_widths
      // an i64.store at 64 replaces the i32.store before it, but at 32 a store8 covers one byte of
      // four and at 48 an i32.store covers four of eight, so the earlier stores remain.
      return with_ctx([&](RuleCtx& c) { store_elim_region(c, c.func.body, ranges, o); });
    }
    // The cast passes 0 for R01 up to 4 for R05. A new Rule without its own label would also land
    // here and be sent to scan_rule by number.
    default: return scan_rule(f, static_cast<int>(rule));
  }
}

// The rows are filled by position, so the field order is part of the table. Swapping two fields of
// the same type, such as name and fixture, would still compile and send the wrong text to the
// wrong place.
struct Case {
  // Used as the gtest parameter name, so it must be unique in the table and contain only letters,
  // digits and underscores.
  const char* name;
  const char* fixture;
  // Index among the functions the fixture defines; imported functions are not counted, as
  // build_func adds their number itself.
  size_t func;
  Rule rule;
  // Counts rewrites, not lines that disappear. constprop_chain_through_tee reports 2: v4 becomes
  // the constant 12, then v6, computed from it and 1, becomes 13, and both keep their lines.
  int32_t count;
  // Independent of the count, as one run can rewrite one place and refuse another. In
  // r02_wrap_of_extend the wrapped extension of v0 is replaced by v0 itself, while the wrap of
  // i64.extend32_s stays and is reported as in-width-extend=1. An empty string demands that
  // nothing was refused.
  const char* rejected;  // "key=n" pairs in report order
  // Compared character by character, value numbers included. Numbers are not closed up after a
  // removal: in r01_popcnt_of_zero_extend v3 directly follows v0.
  const char* after;     // the dump after the rule
};

// Many rows put a rewrite next to a near miss, so that a rule that becomes too eager fails as
// clearly as one that stops working. r05_depth_limit marks such an edge: a zero extension seen
// through six shifts by 0 is still proven to have clear upper bits, so v13 is yielded directly,
// but with a seventh shift the proof gives up and the wrap and extend at v31 and v32 stay.
// Changing that limit means changing this row.
const Case kCases[] = {
    {"r01_popcnt_of_zero_extend", "peephole", 0, Rule::R01, 1, "",
     R"(func params=[i32] results=[i32] locals=[]
  v0: param : i32
  v3 = i32.popcnt v0 : i32
  yield v3
)"},
    {"r01_popcnt_of_param", "peephole", 1, Rule::R01, 0, "r01:popcnt-operand-not-zero-extended-i32=1",
     R"(func params=[i64] results=[i32] locals=[]
  v0: param : i64
  v1 = i64.popcnt v0 : i64
  v2 = i32.wrap_i64 v1 : i32
  yield v2
)"},
    {"r02_wrap_of_extend", "peephole", 2, Rule::R02, 1, "r02:in-width-extend=1",
     R"(func params=[i32, i64] results=[i32] locals=[]
  v0: param : i32
  v1: param : i64
  v4 = i64.extend32_s v1 : i64
  v5 = i32.wrap_i64 v4 : i32
  v6 = i32.add v0, v5 : i32
  yield v6
)"},
    {"r03_double_complement", "peephole", 3, Rule::R03, 2, "",
     R"(func params=[i32, i64] results=[i32, i64] locals=[]
  v0: param : i32
  v1: param : i64
  yield v0, v1
)"},
    {"r03_eqz", "peephole", 4, Rule::R03, 2, "r03:nested-eqz-without-const=1 r03:xor-without-const-operand=1",
     R"(func params=[i32, i32, f32, f32] results=[i32, i32, i32, i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : f32
  v3: param : f32
  v5 = i32.ge_u v0, v1 : i32
  v6 = f32.lt v2, v3 : i32
  v7 = i32.eqz v6 : i32
  v8 = const 7 : i32
  v10 = i32.eq v0, v8 : i32
  v11 = i32.xor v0, v1 : i32
  v12 = i32.eqz v11 : i32
  v13 = i32.eqz v0 : i32
  v14 = i32.eqz v13 : i32
  yield v5, v7, v10, v12, v14
)"},
    {"r04_shift_amounts", "peephole", 5, Rule::R04, 3, "r04:nonzero-constant-shift=1 r04:extend-operand-not-wrap=1 r04:mask-does-not-preserve-low-bits=1",
     R"(func params=[i32, i32, i64, i64] results=[i32, i32, i64, i64, i64, i64] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : i64
  v3: param : i64
  v6 = i32.shl v0, v1 : i32
  v7 = const 15 : i32
  v8 = i32.and v1, v7 : i32
  v9 = i32.shl v0, v8 : i32
  v12 = const 3L : i64
  v13 = i64.shl v2, v12 : i64
  v16 = i64.shl v2, v3 : i64
  v17 = i64.extend_i32_u v1 : i64
  v18 = i64.shl v2, v17 : i64
  yield v6, v9, v2, v13, v16, v18
)"},
    {"r05_extend_of_wrap", "peephole", 6, Rule::R05, 2, "r05:upper32-not-proven=1",
     R"(func params=[i64] results=[i64, i64, i64] locals=[]
  v0: param : i64
  v1 = const 4294967295L : i64
  v2 = i64.and v0, v1 : i64
  v5 = const 32L : i64
  v6 = i64.shr_u v0, v5 : i64
  v9 = i32.wrap_i64 v0 : i32
  v10 = i64.extend_i32_u v9 : i64
  yield v2, v6, v10
)"},
    {"r05_depth_limit", "peephole", 8, Rule::R05, 1, "r05:upper32-not-proven=1",
     R"(func params=[i32] results=[i64, i64] locals=[]
  v0: param : i32
  v1 = i64.extend_i32_u v0 : i64
  v2 = const 0L : i64
  v3 = i64.shl v1, v2 : i64
  v4 = const 0L : i64
  v5 = i64.shl v3, v4 : i64
  v6 = const 0L : i64
  v7 = i64.shl v5, v6 : i64
  v8 = const 0L : i64
  v9 = i64.shl v7, v8 : i64
  v10 = const 0L : i64
  v11 = i64.shl v9, v10 : i64
  v12 = const 0L : i64
  v13 = i64.shl v11, v12 : i64
  v16 = i64.extend_i32_u v0 : i64
  v17 = const 0L : i64
  v18 = i64.shl v16, v17 : i64
  v19 = const 0L : i64
  v20 = i64.shl v18, v19 : i64
  v21 = const 0L : i64
  v22 = i64.shl v20, v21 : i64
  v23 = const 0L : i64
  v24 = i64.shl v22, v23 : i64
  v25 = const 0L : i64
  v26 = i64.shl v24, v25 : i64
  v27 = const 0L : i64
  v28 = i64.shl v26, v27 : i64
  v29 = const 0L : i64
  v30 = i64.shl v28, v29 : i64
  v31 = i32.wrap_i64 v30 : i32
  v32 = i64.extend_i32_u v31 : i64
  yield v13, v32
)"},
    {"r03_mixed_orders", "peephole", 9, Rule::R03, 2, "",
     R"(func params=[i32, i32] results=[i32, i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v10 = const 5 : i32
  v11 = i32.xor v0, v10 : i32
  v12 = const -1 : i32
  v13 = i32.xor v11, v12 : i32
  yield v0, v1, v13
)"},
    {"r01_nothing", "peephole", 7, Rule::R01, 0, "",
     R"(func params=[i32] results=[i32] locals=[]
  v0: param : i32
  v1 = const 1 : i32
  v2 = i32.add v0, v1 : i32
  yield v2
)"},
    {"constprop_folds", "constprop", 0, Rule::Constprop, 10, "",
     R"(func params=[] results=[i32, i32, i64, i32, i32, i64, i32, i32, i64, i32] locals=[]
  v0 = const 2147483647 : i32
  v1 = const 1 : i32
  v2 = const -2147483648 : i32
  v3 = const 1 : i32
  v4 = const 33 : i32
  v5 = const 2 : i32
  v6 = const 12345L : i64
  v7 = const 64L : i64
  v8 = const 12345L : i64
  v9 = const 77 : i32
  v10 = const 0 : i32
  v11 = const 77 : i32
  v12 = const 0 : i32
  v13 = const 32 : i32
  v14 = const 0L : i64
  v15 = const 64L : i64
  v16 = const 0L : i64
  v17 = const 1 : i32
  v18 = const 1311768467139281697L : i64
  v19 = const -2023406815 : i32
  v20 = const -1 : i32
  v21 = const 4294967295L : i64
  v22 = const 5 : i32
  v23 = const 3 : i32
  v24 = const 0 : i32
  yield v2, v5, v8, v11, v13, v15, v17, v19, v21, v24
)"},
    {"constprop_traps", "constprop", 1, Rule::Constprop, 2, "constprop:trap-preserved=4",
     R"(func params=[] results=[i32, i32, i32, i32, i32, i64] locals=[]
  v0 = const -2147483648 : i32
  v1 = const -1 : i32
  v2 = i32.div_s v0, v1 : i32
  v3 = const 1 : i32
  v4 = const 0 : i32
  v5 = i32.div_u v3, v4 : i32
  v6 = const 1 : i32
  v7 = const 0 : i32
  v8 = i32.rem_s v6, v7 : i32
  v9 = const 1 : i32
  v10 = const 0 : i32
  v11 = i32.rem_u v9, v10 : i32
  v12 = const -2147483648 : i32
  v13 = const -1 : i32
  v14 = const 0 : i32
  v15 = const -9223372036854775808L : i64
  v16 = const -1L : i64
  v17 = const 0L : i64
  yield v2, v5, v8, v11, v14, v17
)"},
    {"constprop_unsupported", "constprop", 2, Rule::Constprop, 0, "constprop:unsupported-op=2 constprop:operand-not-constant=1",
     R"(func params=[i32] results=[f32, i32, i32] locals=[]
  v0: param : i32
  v1 = f32.const 0x3f800000 : f32
  v2 = f32.const 0x40000000 : f32
  v3 = f32.add v1, v2 : f32
  v4 = const 0 : i32
  v5 = i32.atomic.load offset=0 align=2 addr=v4 : i32
  v6 = const 1 : i32
  v7 = i32.add v0, v6 : i32
  yield v3, v5, v7
)"},
    {"constprop_selects", "constprop", 3, Rule::Constprop, 4, "constprop:cond-not-constant=1",
     R"(func params=[i32, i32, i32] results=[i32, i32, i32, i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : i32
  v3 = const 0 : i32
  v5 = const 5 : i32
  v8 = const 9 : i32
  v9 = const 9 : i32
  v10 = const 9 : i32
  v11 = const 8 : i32
  v12 = const 9 : i32
  op pos=19 select v2, v11, v12 -> v13 : i32
  yield v1, v0, v0, v10, v13
)"},
    {"constprop_chain_through_tee", "constprop", 4, Rule::Constprop, 2, "",
     R"(func params=[] results=[i32] locals=[i32]
  init l0 -> v0 : i32
  v1 = const 3 : i32
  op pos=1 local.tee l0 v1 -> v2
  v3 = const 4 : i32
  v4 = const 12 : i32
  v5 = const 1 : i32
  v6 = const 13 : i32
  yield v6
)"},
    {"cse_repeats", "cse", 0, Rule::Cse, 2, "",
     R"(func params=[i32, i32] results=[i32, i32, i32, i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2 = const 7 : i32
  v4 = i32.add v0, v1 : i32
  v6 = i32.add v1, v0 : i32
  yield v2, v2, v4, v4, v6
)"},
    {"cse_regions", "cse", 1, Rule::Cse, 0, "",
     R"(func params=[i32, i32] results=[i32] locals=[]
  v0: param : i32
  v1: param : i32
  op pos=0 block entry=[] out=[]
    region label=L0 params=[] results=[]
      v2 = i32.add v0, v1 : i32
      op pos=4 drop v2
      yield
  op pos=6 if cond=v0 entry=[] out=[]
    region label=L1 params=[] results=[]
      v3 = i32.add v0, v1 : i32
      op pos=10 drop v3
      yield
    region label=L1 params=[] results=[]
      v4 = i32.add v0, v1 : i32
      op pos=14 drop v4
      yield
  v5 = i32.add v0, v1 : i32
  yield v5
)"},
    {"cse_never_shared", "cse", 2, Rule::Cse, 1, "cse:trap-op=2 cse:float-nan=4 cse:effectful-op=2",
     R"(func params=[i32, i32, f64, f32, i64] results=[i32, i32, f64, f64, i32, i32, f32, f32, i64, i64, i64, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : f64
  v3: param : f32
  v4: param : i64
  v5 = i32.div_u v0, v1 : i32
  v6 = i32.div_u v0, v1 : i32
  v7 = f64.add v2, v2 : f64
  v8 = f64.add v2, v2 : f64
  v9 = global.get 0 : i32
  v10 = global.get 0 : i32
  op pos=17 select v0, v3, v3 -> v11 : f32
  op pos=21 select v0, v3, v3 -> v12 : f32
  op pos=25 select v0, v4, v4 -> v13 : i64
  v15 = const -1L : i64
  v16 = const -1 : i32
  yield v5, v6, v7, v8, v9, v10, v11, v12, v13, v13, v15, v16
)"},
    {"cse_after_substitution", "cse", 3, Rule::Cse, 4, "",
     R"(func params=[i32] results=[i32, i32] locals=[]
  v0: param : i32
  v1 = const 2 : i32
  v2 = i32.add v0, v1 : i32
  v3 = const 3 : i32
  v4 = i32.mul v2, v3 : i32
  yield v4, v4
)"},
    {"cse_constant_held_by_a_local", "cse", 4, Rule::Cse, 1, "",
     R"(func params=[] results=[i32, i32] locals=[i32]
  init l0 -> v0 : i32
  v1 = const 3 : i32
  op pos=2 local.set l0 v1
  op pos=3 local.get l0 -> v1 : i32
  yield v1, v1
)"},
    {"cse_payload_orders", "cse", 5, Rule::Cse, 3, "cse:effectful-op=1 cse:unsupported-op=1",
     R"(func params=[v128] results=[v128, i32, i32] locals=[]
  v0: param : v128
  v1 = const 3 : i32
  v2 = i8x16.shl v0, v1 : v128
  v4 = const 0 : i32
  v5 = call_indirect 0 type=0 : (i32) -> i32
  op pos=8 if cond=v1 entry=[v1] out=[v14]
    region label=L0 params=[i32 : v8] results=[i32 : v10]
      v9 = const 1 : i32
      v10 = i32.add v8, v9 : i32
      yield v10
    region label=L0 params=[i32 : v11] results=[i32 : v13]
      v12 = const 2 : i32
      v13 = i32.add v11, v12 : i32
      yield v13
  yield v2, v5, v14
)"},
    {"cse_around_a_block", "cse", 6, Rule::Cse, 4, "",
     R"(func params=[i32, i32] results=[i32] locals=[i32, i32]
  v0: param : i32
  v1: param : i32
  init l2 -> v2 : i32
  init l3 -> v3 : i32
  v4 = i32.add v0, v1 : i32
  op pos=3 local.set l2 v4
  op pos=7 local.set l3 v4
  op pos=8 block entry=[v4, v4] out=[v10, v11]
    region label=L0 params=[i32 : v6, i32 : v7] results=[i32 : v8, i32 : v7] vp=0 vr=0
      op pos=9 local.get l2 -> v6 : i32
      op pos=10 local.get l3 -> v7 : i32
      v8 = i32.mul v6, v7 : i32
      op pos=12 drop v8
      op pos=13 local.get l2 -> v6 : i32
      op pos=14 local.get l3 -> v7 : i32
      op pos=16 local.set l2 v8
      yield v8, v7
  v14 = i32.add v4, v4 : i32
  op pos=24 local.get l2 -> v10 : i32
  v15 = i32.add v14, v10 : i32
  op pos=26 local.get l3 -> v11 : i32
  v16 = i32.add v15, v11 : i32
  yield v16
)"},
    {"dce_all_used", "dce", 2, Rule::Dce, 0, "",
     R"(func params=[i32] results=[i32] locals=[]
  v0: param : i32
  v1 = const 1 : i32
  v2 = i32.add v0, v1 : i32
  yield v2
)"},
    {"dce_constant_product", "dce", 3, Rule::Dce, 5, "",
     R"(func params=[i32] results=[] locals=[]
  v0: param : i32
  yield
)"},
    {"dce_calls", "dce", 4, Rule::Dce, 3, "dce:kept-call=1",
     R"(func params=[] results=[] locals=[]
  v0 = call 1 : () -> i32
  v1, v2 = call 0 : () -> (i32, i32)
  yield
)"},
    {"dce_trap_kept", "dce", 5, Rule::Dce, 3, "dce:kept-trap=1",
     R"(func params=[i32, i32] results=[] locals=[]
  v0: param : i32
  v1: param : i32
  v2 = i32.div_s v0, v1 : i32
  yield
)"},
    {"dce_state_and_inits", "dce", 6, Rule::Dce, 2, "dce:kept-state=1 dce:kept-local-init=2",
     R"(func params=[i32] results=[] locals=[i32, i32]
  v0: param : i32
  init l1 -> v1 : i32
  init l2 -> v2 : i32
  op pos=1 local.tee l1 v0 -> v3
  v4 = const 5 : i32
  op pos=6 local.set l2 v4
  yield
)"},
    {"dce_nested", "dce", 7, Rule::Dce, 10, "",
     R"(func params=[i32] results=[i32] locals=[]
  v0: param : i32
  op pos=0 block entry=[] out=[]
    region label=L0 params=[] results=[]
      yield
  op pos=5 loop entry=[] out=[]
    region label=L1 params=[] results=[]
      yield
  op pos=11 if cond=v0 entry=[] out=[]
    region label=L2 params=[] results=[]
      yield
    region label=L2 params=[] results=[]
      yield
  yield v0
)"},
    {"load_fwd_store_then_load", "memory", 0, Rule::LoadFwd, 1, "",
     R"(func params=[i32, i32] results=[i32] locals=[]
  v0: param : i32
  v1: param : i32
  store i32.store value=v1 addr=v0 offset=0 align=2
  yield v1
)"},
    {"load_fwd_kind_mismatch", "memory", 1, Rule::LoadFwd, 0, "load-fwd:kind-mismatch=2",
     R"(func params=[i32, i32, i64] results=[i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : i64
  store i32.store8 value=v1 addr=v0 offset=0 align=0
  v3 = i32.load8_u offset=0 align=0 addr=v0 : i32
  store i64.store value=v2 addr=v0 offset=0 align=3
  v4 = i32.load offset=0 align=2 addr=v0 : i32
  yield v3, v4
)"},
    {"load_fwd_offset_and_equal_constants", "memory", 2, Rule::LoadFwd, 1, "load-fwd:no-prior=1",
     R"(func params=[i32, i32] results=[i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  store i32.store value=v1 addr=v0 offset=0 align=2
  v2 = i32.load offset=4 align=2 addr=v0 : i32
  v3 = const 1024 : i32
  store i32.store value=v1 addr=v3 offset=0 align=2
  v4 = const 1024 : i32
  yield v2, v1
)"},
    {"load_fwd_second_store_and_repeated_loads", "memory", 3, Rule::LoadFwd, 3, "load-fwd:no-prior=1",
     R"(func params=[i32, i32, i32] results=[i32, i32, i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2: param : i32
  store i32.store value=v2 addr=v0 offset=0 align=2
  store i32.store value=v2 addr=v1 offset=0 align=2
  v3 = i32.load offset=0 align=2 addr=v0 : i32
  yield v3, v2, v2, v2
)"},
    {"load_fwd_barriers", "memory", 4, Rule::LoadFwd, 1, "load-fwd:no-prior=2",
     R"(func params=[i32, i32] results=[i32, i32, i32] locals=[i32]
  v0: param : i32
  v1: param : i32
  init l2 -> v2 : i32
  store i32.store value=v1 addr=v0 offset=0 align=2
  op pos=4 local.set l2 v1
  v3 = const 3 : i32
  v4 = i32.add v1, v3 : i32
  op pos=8 drop v4
  call 0 : () -> ()
  v6 = i32.load offset=0 align=2 addr=v0 : i32
  v7 = i32.div_u v0, v1 : i32
  op pos=17 drop v7
  v8 = i32.load offset=0 align=2 addr=v0 : i32
  yield v1, v6, v8
)"},
    {"load_fwd_region_boundary", "memory", 5, Rule::LoadFwd, 0, "load-fwd:no-prior=2",
     R"(func params=[i32, i32] results=[i32] locals=[]
  v0: param : i32
  v1: param : i32
  store i32.store value=v1 addr=v0 offset=0 align=2
  op pos=3 block entry=[] out=[]
    region label=L0 params=[] results=[]
      v2 = i32.load offset=0 align=2 addr=v0 : i32
      op pos=6 drop v2
      yield
  v3 = i32.load offset=0 align=2 addr=v0 : i32
  yield v3
)"},
    {"store_elim_overwrite_widths", "memory", 6, Rule::StoreElim, 2, "store-elim:barrier=5 store-elim:not-overwritten=1",
     R"(func params=[i32, i64] results=[] locals=[]
  v0: param : i32
  v1: param : i64
  v2 = const 16 : i32
  v3 = const 16 : i32
  store i32.store value=v0 addr=v3 offset=0 align=2
  v4 = const 32 : i32
  store i32.store value=v0 addr=v4 offset=0 align=2
  v5 = const 32 : i32
  store i32.store8 value=v0 addr=v5 offset=0 align=0
  v6 = const 48 : i32
  store i64.store value=v1 addr=v6 offset=0 align=3
  v7 = const 48 : i32
  store i32.store value=v0 addr=v7 offset=0 align=2
  v8 = const 64 : i32
  v9 = const 64 : i32
  store i64.store value=v1 addr=v9 offset=0 align=3
  yield
)"},
    {"store_elim_observed_unproven_guarded", "memory", 7, Rule::StoreElim, 1, "store-elim:observed=1 store-elim:trap-preserved=3 store-elim:not-overwritten=1",
     R"(func params=[i32, i32] results=[i32, i32] locals=[]
  v0: param : i32
  v1: param : i32
  v2 = const 16 : i32
  store i32.store value=v1 addr=v2 offset=0 align=2
  v3 = const 0 : i32
  v4 = i32.load offset=0 align=2 addr=v3 : i32
  v5 = const 16 : i32
  store i32.store value=v1 addr=v5 offset=0 align=2
  store i32.store value=v1 addr=v0 offset=0 align=2
  store i32.store value=v1 addr=v0 offset=0 align=2
  v6 = i32.load offset=8 align=2 addr=v0 : i32
  store i32.store value=v1 addr=v0 offset=8 align=2
  yield v4, v6
)"},
    {"store_elim_lane_call_block_bounds", "memory", 8, Rule::StoreElim, 1, "store-elim:barrier=2 store-elim:trap-preserved=3 store-elim:not-overwritten=1 store-elim:lane-unsupported=1",
     R"(func params=[i32, v128] results=[] locals=[]
  v0: param : i32
  v1: param : v128
  v2 = const 16 : i32
  store i32.store value=v0 addr=v2 offset=0 align=2
  v3 = const 16 : i32
  store v128.store8_lane 0 value=v1 addr=v3 offset=0 align=0
  v4 = const 16 : i32
  store i32.store value=v0 addr=v4 offset=0 align=2
  call 0 : () -> ()
  op pos=10 block entry=[] out=[]
    region label=L0 params=[] results=[]
      v5 = const 16 : i32
      store i32.store value=v0 addr=v5 offset=0 align=2
      yield
  v6 = const 65532 : i32
  v7 = const 65532 : i32
  store i32.store value=v0 addr=v7 offset=0 align=2
  v8 = const 65533 : i32
  store i32.store value=v0 addr=v8 offset=0 align=2
  v9 = const 65533 : i32
  store i32.store value=v0 addr=v9 offset=0 align=2
  yield
)"},
};

// Holds no state of its own; it only carries the Case, so each row runs as a separate test.
class PassCase : public ::testing::TestWithParam<Case> {};

TEST_P(PassCase, DumpCountAndRejections) {
  const Case& c = GetParam();
  // If the fixture cannot be loaded or built, the failure is already recorded and an empty
  // function arrives here, so mismatches below may follow from that.
  ssa::Func f = fixture_func(c.fixture, c.func);
  // Has to be taken before the rule runs. The const reference in run_rule alone would not reveal a
  // change made through data that the input and the result both point to.
  const std::string before = dump(f);
  StepResult r = run_rule(f, c.rule);
  EXPECT_EQ(dump(r.func), c.after);
  EXPECT_EQ(r.count, c.count);
  std::string rej = rejected_text(r.rejected);
  // Removes the space that rejected_text leaves after its last pair. The check for empty is needed
  // because pop_back on an empty string is undefined.
  if (!rej.empty()) rej.pop_back();
  EXPECT_EQ(rej, c.rejected);
  // Comparing text instead of testing for emptiness makes a failure print the verifier's findings.
  EXPECT_EQ(findings(r.func), "");
  // The input is never changed.
  EXPECT_EQ(dump(f), before);
  // Ties the count to the output without relying on the row's own text. with_ctx returns the input
  // when nothing was counted, so this matters most for run_dce and scan_rule, which set the count
  // themselves.
  if (r.count == 0) {
    EXPECT_EQ(dump(r.func), before);
  }
}

// The last argument replaces gtest's running number with the row's name, so a failure is listed
// under a name such as r02_wrap_of_extend and keeps it when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(SsaPass, PassCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvane::ssa_pass
