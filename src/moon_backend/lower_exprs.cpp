// Expression builders for operators, SIMD kinds, memory descriptors, atomics,
// trap guards and calls. Pure: no context, no statements, no failure.
#include <string>

#include "moon_backend/lower.h"

namespace corvane::moon_backend {

namespace ma = moon_ast;

namespace {

// Builds a call whose callee is a plain variable node holding the helper's name. The callee and
// the call come from the same pool; with the default null pool each becomes a shared node of its
// own, which is how the SIMD and atomic builders below use it.
ma::MExprPtr helper_call(const char* name, ma::MExprs args, ma::MExprPool* pool = nullptr) {
  return pooled_node<ma::ex::Call>(pool, pooled_node<ma::ex::Var>(pool, name), std::move(args));
}

// Converts between two enums by number alone, so both must list their members in the same order.
// Inserting or moving a member in just one of them still compiles and silently selects another
// operator. The step through uint8_t keeps the low eight bits, so numbers must stay below 256.
template <class To, class From>
To same_number(From v) {
  return static_cast<To>(static_cast<uint8_t>(v));
}

}  // namespace

// The operator number picks one of three ranges: 0 to 14 for i32, 15 to 29 for i64, and 30 upwards
// for operators that map straight to an infix node.
ma::MExprPtr lower_bin_expr(ssa::BinOp op, ma::MExprPtr lhs, ma::MExprPtr rhs, ma::MExprPool* pool) {
  const int n = static_cast<int>(op);
  // Must come before the tables: their index is taken modulo 15, so a number such as 30 would wrap
  // to entry 0 and become an integer addition. Here 30 becomes tree operator 13.
  if (n >= 30) return pooled_node<ma::ex::Bin>(pool, static_cast<ma::MBinOp>(n - 17), std::move(lhs), std::move(rhs));
  // The integer part repeats for i64 fifteen numbers later.
  static constexpr const char* kI32Calls[15] = {nullptr,         nullptr,        nullptr,         "@rt.i32_div_s",
                                                "@rt.i32_div_u", "@rt.i32_rem_s", "@rt.i32_rem_u", nullptr,
                                                nullptr,         nullptr,         "@rt.i32_shl",   "@rt.i32_shr_s",
                                                "@rt.i32_shr_u", "@rt.i32_rotl",  "@rt.i32_rotr"};
  static constexpr const char* kI64Calls[15] = {nullptr,         nullptr,        nullptr,         "@rt.i64_div_s",
                                                "@rt.i64_div_u", "@rt.i64_rem_s", "@rt.i64_rem_u", nullptr,
                                                nullptr,         nullptr,         "@rt.i64_shl",   "@rt.i64_shr_s",
                                                "@rt.i64_shr_u", "@rt.i64_rotl",  "@rt.i64_rotr"};
  // For example, 18 gives k = 3 and the i64 table, hence "@rt.i64_div_s"; 22 gives k = 7, whose
  // entry is null, so it falls through to the infix And.
  const int k = n % 15;
  const char* callee = n < 15 ? kI32Calls[k] : kI64Calls[k];
  if (callee != nullptr) return helper_call(callee, {std::move(lhs), std::move(rhs)}, pool);
  // Entries 3 to 6 and 10 to 14 are fillers: both call tables name a helper there, so the return
  // above is taken first. Clearing a helper name without also setting its entry here would turn
  // that operator into an addition.
  static constexpr ma::MBinOp kInfix[15] = {ma::MBinOp::Add, ma::MBinOp::Sub, ma::MBinOp::Mul, ma::MBinOp::Add,
                                            ma::MBinOp::Add, ma::MBinOp::Add, ma::MBinOp::Add, ma::MBinOp::And,
                                            ma::MBinOp::Or,  ma::MBinOp::Xor, ma::MBinOp::Add, ma::MBinOp::Add,
                                            ma::MBinOp::Add, ma::MBinOp::Add, ma::MBinOp::Add};
  return pooled_node<ma::ex::Bin>(pool, kInfix[k], std::move(lhs), std::move(rhs));
}

ma::MExprPtr lower_un_expr(ssa::UnOp op, ma::MExprPtr input, ma::MExprPool* pool) {
  return pooled_node<ma::ex::Un>(pool, same_number<ma::MUnOp>(op), std::move(input));
}

ma::MExprPtr lower_cmp_expr(ssa::CmpOp op, ma::MExprPtr lhs, ma::MExprPtr rhs, ma::MExprPool* pool) {
  return pooled_node<ma::ex::Cmp>(pool, same_number<ma::MCmpOp>(op), std::move(lhs), std::move(rhs));
}

ma::MExprPtr lower_v128_shift_expr(ssa::ShiftShape shape, ssa::ShiftOp op, ma::MExprPtr vector, ma::MExprPtr amount) {
  return ma::shift(same_number<ma::MIntShape>(shape), same_number<ma::MShiftKind>(op), std::move(vector),
                   std::move(amount));
}

ma::MExprPtr lower_v128_cmp_expr(ssa::V128CmpKind kind, ma::MExprPtr a, ma::MExprPtr b) {
  return ma::v128_cmp(same_number<ma::MV128CmpKind>(kind), std::move(a), std::move(b));
}
ma::MExprPtr lower_v128_narrow_expr(ssa::V128NarrowKind kind, ma::MExprPtr a, ma::MExprPtr b) {
  return ma::narrow(same_number<ma::MNarrowKind>(kind), std::move(a), std::move(b));
}
ma::MExprPtr lower_v128_extend_expr(ssa::V128ExtendKind kind, ma::MExprPtr vector) {
  return ma::extend(same_number<ma::MExtendKind>(kind), std::move(vector));
}
ma::MExprPtr lower_v128_extmul_expr(ssa::V128ExtMulKind kind, ma::MExprPtr a, ma::MExprPtr b) {
  return ma::ext_mul(same_number<ma::MExtMulKind>(kind), std::move(a), std::move(b));
}
ma::MExprPtr lower_v128_extadd_expr(ssa::V128ExtAddKind kind, ma::MExprPtr vector) {
  return ma::ext_add_pairwise(same_number<ma::MExtAddKind>(kind), std::move(vector));
}

namespace {

// Negation flips only the sign bit and rounding results get quiet NaNs, as
// WebAssembly requires; the shape offset selects the f64x2 variants.
ma::MExprPtr float_un(int op, int offset, const char* neg, const char* quiet, ma::MExprPtr vector) {
  // The tests use the number before the offset is added, so one set of cases serves both shapes.
  // Operators 0 and 2 stay bare; from 3 on the result is wrapped. For f64x2, operator 3 becomes
  // tree operator 10 inside "_cvn_quiet_f64x2".
  if (op == 1) return helper_call(neg, {std::move(vector)});
  ma::MExprPtr e = ma::f_un(static_cast<ma::MFloatUnOp>(op + offset), std::move(vector));
  if (op >= 3) return helper_call(quiet, {std::move(e)});
  return e;
}

// Operators 0 to 3 become bare nodes, 4 and 5 get their NaNs quieted, and 6 and 7 are helper calls
// that never reach the tree's enum. With the f64x2 offset of 8, operator 4 becomes tree operator
// 12.
ma::MExprPtr float_bin(int op, int offset, const char* quiet, const char* pmin, const char* pmax, ma::MExprPtr a,
                       ma::MExprPtr b) {
  if (op == 6) return helper_call(pmin, {std::move(a), std::move(b)});
  if (op == 7) return helper_call(pmax, {std::move(a), std::move(b)});
  ma::MExprPtr e = ma::f_bin(static_cast<ma::MFloatBinOp>(op + offset), std::move(a), std::move(b));
  if (op == 4 || op == 5) return helper_call(quiet, {std::move(e)});
  return e;
}

}  // namespace

ma::MExprPtr lower_f32x4_un_expr(ssa::F32UnOp op, ma::MExprPtr vector) {
  return float_un(static_cast<int>(op), 0, "_cvn_neg_f32x4", "_cvn_quiet_f32x4", std::move(vector));
}
ma::MExprPtr lower_f64x2_un_expr(ssa::F64UnOp op, ma::MExprPtr vector) {
  return float_un(static_cast<int>(op), 7, "_cvn_neg_f64x2", "_cvn_quiet_f64x2", std::move(vector));
}
ma::MExprPtr lower_f32x4_bin_expr(ssa::F32BinOp op, ma::MExprPtr a, ma::MExprPtr b) {
  return float_bin(static_cast<int>(op), 0, "_cvn_quiet_f32x4", "_cvn_pmin_f32x4", "_cvn_pmax_f32x4", std::move(a),
                   std::move(b));
}
ma::MExprPtr lower_f64x2_bin_expr(ssa::F64BinOp op, ma::MExprPtr a, ma::MExprPtr b) {
  return float_bin(static_cast<int>(op), 8, "_cvn_quiet_f64x2", "_cvn_pmin_f64x2", "_cvn_pmax_f64x2", std::move(a),
                   std::move(b));
}
ma::MExprPtr lower_f32x4_cmp_expr(ssa::FloatCmpOp op, ma::MExprPtr a, ma::MExprPtr b) {
  return ma::f_cmp(same_number<ma::MFloatCmpOp>(op), std::move(a), std::move(b));
}
ma::MExprPtr lower_f64x2_cmp_expr(ssa::FloatCmpOp op, ma::MExprPtr a, ma::MExprPtr b) {
  // The tree keeps both shapes in one enum, with the f64x2 comparisons starting at 6, so
  // same_number would pick the f32x4 ones.
  return ma::f_cmp(static_cast<ma::MFloatCmpOp>(static_cast<int>(op) + 6), std::move(a), std::move(b));
}

ma::MExprPtr lower_v128_convert_expr(ssa::V128ConvertKind kind, ma::MExprPtr vector) {
  // The tree lists the conversions in another order.
  static constexpr uint8_t kOrder[10] = {0, 1, 2, 3, 6, 7, 4, 5, 8, 9};
  // Kinds 4 and 5 swap places with 6 and 7: kind 4 becomes 6 and kind 6 becomes 4. The bound keeps
  // the read inside the table; a number of 10 or more gives 9.
  const int n = static_cast<int>(kind);
  return ma::v128_convert(static_cast<ma::MConvertKind>(n < 10 ? kOrder[n] : 9), std::move(vector));
}

ma::MLoadKind lower_load_kind(ssa::LoadKind kind) { return same_number<ma::MLoadKind>(kind); }
ma::MStoreKind lower_store_kind(ssa::StoreKind kind) { return same_number<ma::MStoreKind>(kind); }

// Either fast_memory or the plan can relax an access. With fast_memory, offset 16 sets both flags,
// while a negative offset sets only unchecked, unless the plan itself asks for the plain addition.
ma::MMemArg lower_memarg_plan(ssa::MemArg memarg, ssa_pass::MemOpPlan plan, bool fast_memory) {
  ma::MMemArg m;
  m.align = memarg.align;
  m.offset = memarg.offset;
  m.plain_add = (fast_memory && memarg.offset >= 0) || plan.addr;
  m.unchecked = fast_memory || plan.bce;
  return m;
}

// The offset is passed as a literal beside the address, leaving the addition to the runtime helper
// instead of writing it as an infix node.
ma::MExprPtr atomic_mem_addr_expr(ssa::MemArg memarg, ma::MExprPtr addr) {
  return helper_call("@rt.mem_addr", {std::move(addr), ma::lit_int(memarg.offset)});
}
ma::MExprPtr atomic_to_int(ma::MExprPtr e) { return ma::method_call(std::move(e), "to_int", {}); }
ma::MExprPtr atomic_to_int64(ma::MExprPtr e) { return ma::method_call(std::move(e), "to_int64", {}); }
// The receiver is read from rt at each call, so args must hold only the method's own arguments.
ma::MExprPtr atomic_mem_call(std::string method, ma::MExprs args) {
  return ma::method_call(ma::field(ma::var("rt"), "mem"), std::move(method), std::move(args));
}

// Appends to out, so call it before appending the statements the guard protects. The if has an
// empty else, and execution continues after it when cond is false.
void emit_trap_if(ma::MStmts& out, ma::MExprPtr cond, std::string message) {
  ma::MStmts then_body;
  then_body.push_back(ma::expr_stmt(ma::abort_(ma::lit_string(std::move(message)))));
  out.push_back(ma::if_(std::move(cond), std::move(then_body), {}));
}

namespace {
// Generated functions take rt as their first parameter; the three call builders below all add it
// here, so their callers must not pass it themselves.
ma::MExprs with_rt(ma::MExprs args) {
  ma::MExprs all;
  all.reserve(args.size() + 1);
  all.push_back(ma::var("rt"));
  for (auto& a : args) all.push_back(std::move(a));
  return all;
}
ma::MExprPtr sig_table(int32_t sig) { return ma::field(ma::var("rt"), "fn_sig_" + std::to_string(sig)); }
}  // namespace

ma::MExprPtr lower_direct_call_expr(int32_t func, ma::MExprs args) {
  return ma::call(ma::var("f_" + std::to_string(func)), with_rt(std::move(args)));
}
// The slot is known when lowering, so it is written as a literal index into the signature's table.
ma::MExprPtr lower_call_expr(int32_t sig, int32_t slot, ma::MExprs args) {
  return ma::call(ma::index(sig_table(sig), ma::lit_int(slot)), with_rt(std::move(args)));
}
// The slot is the low 20 bits of the variable _ci_p (1048575 is 2^20 - 1): a value of 1048579
// selects slot 3. The caller must have bound _ci_p first, and nothing may rebind it before this
// expression is evaluated.
ma::MExprPtr lower_call_indirect_expr(int32_t sig, ma::MExprs args) {
  return ma::call(ma::index(sig_table(sig), ma::bin(ma::MBinOp::And, ma::var("_ci_p"), ma::lit_int(1048575))),
                  with_rt(std::move(args)));
}

}  // namespace corvane::moon_backend
