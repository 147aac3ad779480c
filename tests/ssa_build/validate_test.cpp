// Module validation end to end: the driver refuses invalid and unsupported
// modules with the validation's messages, in its check order, and accepts
// the valid shapes next to them.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/validate.h"
#include "ssa/eligibility.h"
#include "ssa_build/wat.h"

namespace corvane::driver {
namespace {

using ssa_build_test::decode_wat;
using ssa_build_test::plan_of;

// Turns small text modules into decoded modules and compares what the driver says about them with
// exact strings, so the wording, the function index and the order of checks are all pinned. One
// path hands the decoded module to transpile_with_ssa; the other builds a plan first and calls
// ssa_validate_module directly. The last test goes below the messages and asks the eligibility
// scan and the memory gate for their bare reasons. When assembling, decoding or planning fails,
// the helper records a test failure and returns an empty value, so a later mismatch may be only an
// after-effect.
std::string transpile_message(const std::string& wat) {
  wasm::WasmModule m = decode_wat(wat);
  auto r = transpile_with_ssa(m, plan::TranspileOptions{}, plan::SsaOptions{});
  return r.ok() ? "<ok>" : r.error().message;
}

// Runs validation alone on a plan made with default options, so the ok marker means only that
// validation had no complaint, not that any code was produced.
std::string validate_message(const std::string& wat) {
  wasm::WasmModule m = decode_wat(wat);
  plan::ModulePlan plan = plan_of(m);
  auto r = ssa_validate_module(m, plan);
  return r.ok() ? "<ok>" : r.error().message;
}

TEST(SsaValidate, Messages) {
  struct Case {
    const char* wat;
    const char* message;
  };
  // Alignment messages print the exponent: align=8 in the text appears as align=3, above the 2 of
  // a four-byte load. Local indexes count parameters first, so two parameters and three locals
  // allow 0 to 4, and local 5 is refused even after a return. The number after @ is the
  // instruction's position in the body: in the block case br is 1 and call 7 is 2, so it is named
  // ahead of call 8 at 4.
  const Case cases[] = {
      {R"((module (import "m" "f" (func)) (func (export "g") (result i32) i32.const 1 i32.const 2)))",
       "invalid wasm: SSA build failed: E_SSA_BUILD_TYPE_MISMATCH: type mismatch: values remaining on "
       "stack at end of function (expected 1 result(s), found 2) (function #1)"},
      {R"((module (func (result i32))))",
       "invalid wasm: SSA build failed: E_SSA_BUILD_RET_ARITY: operand stack underflow: expected 1 "
       "result value(s), found 0 (function #0)"},
      {R"((module (global i32 (i32.const 0)) (func i32.const 1 global.set 0)))",
       "invalid wasm: global.set to immutable global (global-immutable-set:0, function #0)"},
      {R"((module (import "m" "a" (global i32)) (import "m" "b" (global (mut i32)))
                  (global i64 (i64.const 0)) (func i64.const 1 global.set 2)))",
       "invalid wasm: global.set to immutable global (global-immutable-set:2, function #0)"},
      {R"((module (memory 1) (func i32.const 0 i32.load drop)
                  (func i32.const 0 i32.load align=8 drop)))",
       "invalid wasm: alignment must not be larger than natural alignment: i32.load align=3 (natural max 2) "
       "(function #1)"},
      // Alignment comes before eligibility within one function, and is
      // checked in unreachable code too.
      {R"((module (func unreachable i32.const 0 i64.load8_u align=2 drop call 9)))",
       "invalid wasm: alignment must not be larger than natural alignment: i64.load8_u align=1 (natural max 0) "
       "(function #0)"},
      {R"((module (memory 1 1 shared) (func i32.const 0 i32.atomic.load align=2 drop)))",
       "invalid wasm: atomic alignment must equal natural alignment: i32.atomic.load align=1 (natural 2) "
       "(function #0)"},
      {R"((module (func (param i32 i32) (local i32 i32 i32) return local.get 5 drop)))",
       "invalid wasm: unknown local 5 (locals = 5) (function #0)"},
      {R"((module (func i32.const 0 i32.load drop)))",
       "strict SSA: function #0 is not eligible: memory-absent"},
      {R"((module (import "m" "mem" (memory 1)) (memory 1) (func data.drop 0) (data "x")))", "<ok>"},
      {R"((module (import "m" "mem" (memory 1)) (memory 1) (func i32.const 0 memory.grow drop)))",
       "strict SSA: function #0 is not eligible: multi-memory"},
      {R"((module (table 1 externref) (type (func)) (func i32.const 0 call_indirect 0 (type 0))))",
       "strict SSA: function #0 is not eligible: call_indirect-table-type:externref"},
      {R"((module (func block br 0 call 7 end call 8)))",
       "strict SSA: function #0 is not eligible: call@2"},
      {R"((module (func i32.const 0 if local.get 9 drop else call 7 end)))",
       "strict SSA: function #0 is not eligible: local.get@2"},
      {R"((module (func (result i32) i32.const 1 i32.const 2 unreachable)))", "<ok>"},
      {R"((module (func (result i32) i32.const 1 i32.const 2 return)))", "<ok>"},
      // Dead functions may call functions that have no slot.
      {R"((module (func $a call $b) (func $b)))", "<ok>"},
      {R"((module (func loop br 0 end i32.add)))", "<ok>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_message(c.wat), c.message) << c.wat;
  }
}

// Function a passes, b fails on alignment as #1 and c lacks its result as #2. Getting b's message
// shows both that a good function does not end the scan and that c cannot overtake b.
TEST(SsaValidate, DriverRunsValidationBeforeAnyFile) {
  // The first failing function in code-section order wins, and the driver
  // reports it before producing files.
  EXPECT_EQ(transpile_message(R"((module (memory 1) (func (export "a") i32.const 0 i32.load drop)
                                          (func (export "b") i32.const 0 i32.load align=8 drop)
                                          (func (export "c") (result i32))))"),
            "invalid wasm: alignment must not be larger than natural alignment: i32.load align=3 (natural max 2) "
            "(function #1)");
  // The same module body gives the same text through validate_message, so an eligibility refusal
  // reaches the driver's caller unchanged.
  EXPECT_EQ(transpile_message(R"((module (func (export "f") i32.const 0 i32.load drop)))"),
            "strict SSA: function #0 is not eligible: memory-absent");
}

TEST(SsaEligibility, ReasonsFromTheScan) {
  wasm::WasmModule m = decode_wat(R"((module (memory 1) (table 2 funcref) (type (func))
    (func i32.const 0 memory.size drop)
    (func i32.const 0 i32.const 0 i32.const 0 memory.copy)
    (func i32.const 0 call_indirect 0 (type 0))
    (func unreachable call 99)
    (func block loop br 0 end end call 99)
    (func global.get 1000 drop)))");
  plan::ModulePlan plan = plan_of(m);
  ssa::ModuleFacts facts = ssa::ssa_module_facts(m);
  // A null entry means that no reason is expected. Both calls to the absent function 99 pass
  // because they are unreachable: one follows unreachable, the other a loop that branches back to
  // itself forever. The global.get 1000 is live and first in its body, hence position 0.
  const char* want[] = {nullptr, nullptr, nullptr, nullptr, nullptr, "global.get@0"};
  for (size_t j = 0; j < m.codes.size(); ++j) {
    // Using j for both plan.funcs and m.codes works only because this module imports no functions;
    // an import would shift the plan index.
    const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(plan.funcs[j].sig)];
    auto reason = ssa::ssa_eligibility_reason(m, plan, facts, sig, m.codes[j], true);
    if (want[j]) {
      EXPECT_EQ(reason.value_or("<none>"), want[j]) << j;
    } else {
      // The dereference is reached only when the expectation fails, which is when a reason exists.
      EXPECT_FALSE(reason.has_value()) << j << ": " << *reason;
    }
  }
  // The gate counts imported and defined memories together: none gives memory-absent, one of each
  // gives multi-memory.
  EXPECT_EQ(ssa::ssa_memory_gate(decode_wat("(module)")).value_or(""), "memory-absent");
  EXPECT_EQ(ssa::ssa_memory_gate(decode_wat(R"((module (import "m" "a" (memory 1)) (memory 1)))")).value_or(""),
            "multi-memory");
}

}  // namespace
}  // namespace corvane::driver
