// A small builder of hand-made ssa::Func values for the verifier and dump
// tests. It does no checking at all, so tests can build broken functions.
#pragma once

#include <initializer_list>
#include <optional>
#include <vector>

#include "ssa/ssa.h"

namespace corvane::ssa::testing {

using VL = std::initializer_list<ValueId>;
using TL = std::initializer_list<SType>;

class FuncMaker {
 public:
  // Parameters become values 0..P-1; the body region is created empty with
  // results equal to the function's results and a Yield without values.
  FuncMaker(TL params, TL results, TL locals = {}, std::initializer_list<int32_t> mutable_locals = {}) {
    f.params = params;
    f.results = results;
    f.locals = locals;
    f.mutable_locals = mutable_locals;
    for (SType t : f.params) f.new_value(t);
    f.body = f.add_region();
    Region& b = f.region(f.body);
    b.results = f.add_types(results);
    b.value_result_count = static_cast<int32_t>(f.results.size());
    b.term.kind = TermKind::Yield;
  }

  ValueId val(SType t) { return f.new_value(t); }
  ValueId param(int32_t i) const { return ValueId(i); }
  RegionId body() const { return f.body; }
  Region& reg(RegionId r) { return f.region(r); }

  // A declared local's zero init: value, local_inits entry and the Const at
  // the head of the body with position -(k+1).
  ValueId init(int32_t local, SType t) {
    ValueId v = val(t);
    int32_t k = static_cast<int32_t>(f.local_inits.size());
    f.local_inits.push_back({local, v});
    Op c = Op::make(OpKind::Const, -(k + 1));
    c.set_lit(zero_lit(t));
    c.outs = f.add_values({v});
    f.region(f.body).ops.push_back(c);
    return v;
  }

  // A nested region; its param values are fresh values of the param types.
  RegionId region(std::optional<int32_t> label, TL params, TL results, int32_t vp, int32_t vr) {
    RegionId r = f.add_region();
    std::vector<ValueId> pv;
    for (SType t : params) pv.push_back(val(t));
    Region& g = f.region(r);
    if (label) g.label = Label(*label);
    g.params = f.add_types(params);
    g.param_values = f.add_values(pv);
    g.results = f.add_types(results);
    g.value_param_count = vp;
    g.value_result_count = vr;
    g.term.kind = TermKind::Yield;
    return r;
  }
  ValueId pv(RegionId r, uint32_t i) const { return f.view(f.region(r).param_values)[i]; }

  // A generic op; set the payload fields on the returned reference.
  Op& op(RegionId r, OpKind k, int32_t pos, VL operands = {}, VL outs = {}) {
    Op o = Op::make(k, pos);
    o.operands = f.add_values(operands);
    o.outs = f.add_values(outs);
    std::vector<Op>& ops = f.region(r).ops;
    ops.push_back(o);
    return ops.back();
  }
  Op& konst(RegionId r, int32_t pos, Lit lit, ValueId out) {
    Op& o = op(r, OpKind::Const, pos, {}, {out});
    o.set_lit(lit);
    return o;
  }
  Op& bin(RegionId r, int32_t pos, BinOp b, ValueId x, ValueId y, ValueId out) {
    Op& o = op(r, OpKind::Bin, pos, {x, y}, {out});
    o.sub = static_cast<uint8_t>(b);
    return o;
  }
  Op& local(RegionId r, OpKind k, int32_t pos, int32_t idx, VL operands, VL outs) {
    Op& o = op(r, k, pos, operands, outs);
    o.imm[0] = idx;
    return o;
  }
  Op& structured(RegionId r, OpKind k, int32_t pos, VL operands, RegionId a, VL outs, RegionId b = RegionId()) {
    Op& o = op(r, k, pos, operands, outs);
    o.region[0] = a;
    o.region[1] = b;
    return o;
  }
  Op& call(RegionId r, int32_t pos, int32_t func, TL params, TL results, VL args, VL outs) {
    Op& o = op(r, OpKind::Call, pos, args, outs);
    o.imm[0] = func;
    o.set_param_types(f.add_types(params));
    o.aux2 = f.add_types(results);
    return o;
  }

  void yield(RegionId r, VL values) { term(r, TermKind::Yield, values); }
  void ret(RegionId r, VL values) { term(r, TermKind::Return, values); }
  void unreachable(RegionId r) { term(r, TermKind::Unreachable, {}); }
  void br(RegionId r, int32_t label, VL args) {
    term(r, TermKind::Br, args);
    f.region(r).term.label = Label(label);
  }
  void br_table(RegionId r, ValueId index, std::initializer_list<BranchTarget> targets, VL args) {
    term(r, TermKind::BrTable, args);
    Terminator& t = f.region(r).term;
    t.index = index;
    t.targets = f.add_targets(std::span<const BranchTarget>(targets.begin(), targets.size()));
  }

  Func f;

 private:
  void term(RegionId r, TermKind k, VL values) {
    Terminator& t = f.region(r).term;
    t.kind = k;
    t.values = f.add_values(values);
  }
};

inline BranchTarget to_label(int32_t l) { return BranchTarget::to_label(Label(l)); }
inline BranchTarget to_func() { return BranchTarget::to_func(); }

}  // namespace corvane::ssa::testing
