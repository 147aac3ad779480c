#include "ssa/dump.h"

#include <charconv>
#include <vector>

namespace corvane::ssa {

namespace {

void app_int(std::string& s, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// A memory-immediate field: its 32 bits read as unsigned.
void app_u32(std::string& s, int32_t v) { app_int(s, static_cast<int64_t>(static_cast<uint32_t>(v))); }

const Region kMissingRegion{};

const Region& region_of(const Func& f, RegionId r) {
  return r.id >= 0 && static_cast<size_t>(r.id) < f.regions.size() ? f.region(r) : kMissingRegion;
}

}  // namespace

std::string dump_value(ValueId v) {
  std::string s = "v";
  app_int(s, v.id);
  return s;
}

std::string dump_values(std::span<const ValueId> vs) {
  std::string s;
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i) s += ", ";
    s += 'v';
    app_int(s, vs[i].id);
  }
  return s;
}

std::string_view dump_type(SType t) { return stype_name(t); }

std::string dump_types(std::span<const SType> ts) {
  std::string s;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += stype_name(ts[i]);
  }
  return s;
}

std::string dump_typed_values(std::span<const SType> ts, std::span<const ValueId> vs) {
  std::string s;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += stype_name(ts[i]);
    if (i < vs.size()) {
      s += " : v";
      app_int(s, vs[i].id);
    }
  }
  return s;
}

std::string dump_target(BranchTarget t) {
  if (t.is_func()) return "fn";
  std::string s = "L";
  app_int(s, t.label.id);
  return s;
}

std::string dump_lanes(std::span<const int32_t> lanes) {
  std::string s;
  for (size_t i = 0; i < lanes.size(); ++i) {
    if (i) s += ", ";
    app_int(s, lanes[i]);
  }
  return s;
}

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string hex_u64(uint64_t v) {
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return pad_left(std::string(buf, r.ptr), 16);
}

std::string dump_lit(const Lit& lit) {
  std::string s;
  switch (lit.kind) {
    case LitKind::I32: app_int(s, lit.i32_value()); break;
    case LitKind::I64:
      app_int(s, lit.i64_value());
      s += 'L';
      break;
    case LitKind::F32: {
      char buf[9];
      auto r = std::to_chars(buf, buf + sizeof buf, lit.f32_bits(), 16);
      s = "0x" + pad_left(std::string(buf, r.ptr), 8);
      break;
    }
    case LitKind::F64: s = "0x" + hex_u64(lit.f64_bits()); break;
    case LitKind::V128: s = "0x" + hex_u64(lit.hi) + hex_u64(lit.lo); break;
    case LitKind::RefNull:
      s = lit.ref == SType::FuncRef ? "null.func" : lit.ref == SType::ExternRef ? "null.extern" : "null";
      break;
  }
  return s;
}

std::string_view dump_bin(BinOp op) { return mnemonic(op); }
std::string_view dump_un(UnOp op) { return mnemonic(op); }
std::string_view dump_cmp(CmpOp op) { return mnemonic(op); }

void DumpState::indent(int depth) {
  for (int i = 0; i < depth; ++i) out += "  ";
}

void DumpState::op(const Op& o, int depth) {
  op_line(o, depth);
  if (!o.is_structured()) return;
  // Nested regions with an explicit stack: each entry is a region being
  // written, with the index of its next op.
  struct Item {
    const Region* r;
    int depth;
    size_t next;
    bool started;
  };
  std::vector<Item> stack;
  auto push_regions = [&](const Op& s, int d) {
    if (s.kind == OpKind::If) stack.push_back({&region_of(func, s.region[1]), d, 0, false});
    stack.push_back({&region_of(func, s.region[0]), d, 0, false});
  };
  push_regions(o, depth + 1);
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    if (!stack[top].started) {
      region_line(*stack[top].r, stack[top].depth);
      stack[top].started = true;
    }
    const Region& r = *stack[top].r;
    const int d = stack[top].depth + 1;
    if (stack[top].next < r.ops.size()) {
      const Op& c = r.ops[stack[top].next++];
      op_line(c, d);
      if (c.is_structured()) push_regions(c, d + 1);
      continue;
    }
    term(r.term, d);
    stack.pop_back();
  }
}

void DumpState::region(const Region& r, int depth) {
  region_line(r, depth);
  for (const Op& o : r.ops) op(o, depth + 1);
  term(r.term, depth + 1);
}

void DumpState::region_line(const Region& r, int depth) {
  indent(depth);
  out += "region label=";
  if (r.label) {
    out += 'L';
    app_int(out, r.label->id);
  } else {
    out += "none";
  }
  out += " params=[";
  out += dump_typed_values(func.view(r.params), func.view(r.param_values));
  out += "] results=[";
  std::span<const ValueId> yielded;
  if (r.term.kind == TermKind::Yield && r.term.values.count == r.results.count) yielded = func.view(r.term.values);
  out += dump_typed_values(func.view(r.results), yielded);
  out += "]";
  if (!func.mutable_locals.empty()) {
    out += " vp=";
    app_int(out, r.value_param_count);
    out += " vr=";
    app_int(out, r.value_result_count);
  }
  out += '\n';
}

void DumpState::term(const Terminator& t, int depth) {
  indent(depth);
  auto values = func.view(t.values);
  auto tail = [&] {
    if (!values.empty()) {
      out += ' ';
      out += dump_values(values);
    }
  };
  switch (t.kind) {
    case TermKind::Yield:
      out += "yield";
      tail();
      break;
    case TermKind::Br:
      out += "br L";
      app_int(out, t.label.id);
      tail();
      break;
    case TermKind::BrTable: {
      out += "br_table [";
      auto targets = func.view(t.targets);
      for (size_t i = 0; i < targets.size(); ++i) {
        if (i) out += ", ";
        out += dump_target(targets[i]);
      }
      out += "] ";
      out += dump_value(t.index);
      tail();
      break;
    }
    case TermKind::Return:
      out += "return";
      tail();
      break;
    case TermKind::Unreachable: out += "unreachable"; break;
  }
  out += '\n';
}

void DumpState::op_line(const Op& o, int depth) {
  if (o.kind == OpKind::Const && o.pos < 0) return;  // shown by the "init" lines
  auto V = [&](ValueId v) {
    out += 'v';
    app_int(out, v.id);
  };
  auto opnd = [&](uint32_t i) { return i < o.operands.count ? func.value_pool[o.operands.first + i] : ValueId(-1); };
  auto res = [&](uint32_t i = 0) { return i < o.outs.count ? func.value_pool[o.outs.first + i] : ValueId(-1); };
  auto T = [&](ValueId v) {
    out += v.id >= 0 && static_cast<size_t>(v.id) < func.values.size() ? stype_name(func.values[static_cast<size_t>(v.id)])
                                                                        : std::string_view("?");
  };
  auto N = [&](int64_t n) { app_int(out, n); };
  auto head = [&] {  // "vN = "
    V(res());
    out += " = ";
  };
  auto tail_type = [&] {  // " : T(out)"
    out += " : ";
    T(res());
  };
  auto pos = [&] {
    out += "op pos=";
    N(o.pos);
  };
  auto mem = [&] {  // " offset=U align=U"
    out += " offset=";
    app_u32(out, o.memarg().offset);
    out += " align=";
    app_u32(out, o.memarg().align);
  };
  auto mem_after = [&] {  // " offset=U align=U" after a store's operands
    mem();
  };
  auto un_line = [&](std::string_view name) {
    head();
    out += name;
    out += ' ';
    V(opnd(0));
    tail_type();
  };
  auto bin_line = [&](std::string_view name) {
    head();
    out += name;
    out += ' ';
    V(opnd(0));
    out += ", ";
    V(opnd(1));
    tail_type();
  };
  auto results_text = [&](std::span<const SType> rt) {
    if (rt.size() == 1) {
      out += stype_name(rt[0]);
    } else {
      out += '(';
      out += dump_types(rt);
      out += ')';
    }
  };
  constexpr std::string_view kLaneShape[] = {"i8x16", "i8x16", "i16x8", "i16x8", "i32x4", "i64x2"};
  auto lane_shape = [&] { return kLaneShape[clamp_tag(o.sub, 6)]; };

  indent(depth);
  switch (o.kind) {
    case OpKind::Const: {
      const Lit lit = o.lit();
      head();
      out += lit.kind == LitKind::F32 ? "f32.const" : lit.kind == LitKind::F64 ? "f64.const"
                                      : lit.kind == LitKind::V128              ? "v128.const"
                                                                               : "const";
      out += ' ';
      out += dump_lit(lit);
      tail_type();
      break;
    }
    case OpKind::Bin: bin_line(dump_bin(o.bin_op())); break;
    case OpKind::Cmp: bin_line(dump_cmp(o.cmp_op())); break;
    case OpKind::Un: un_line(dump_un(o.un_op())); break;
    case OpKind::LocalGet:
      pos();
      out += " local.get l";
      N(o.local());
      out += " -> ";
      V(res());
      tail_type();
      break;
    case OpKind::LocalSet:
      pos();
      out += " local.set l";
      N(o.local());
      out += ' ';
      V(opnd(0));
      break;
    case OpKind::LocalTee:
      pos();
      out += " local.tee l";
      N(o.local());
      out += ' ';
      V(opnd(0));
      out += " -> ";
      V(res());
      break;
    case OpKind::Select:
      pos();
      out += " select ";
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      out += ", ";
      V(opnd(2));
      out += " -> ";
      V(res());
      tail_type();
      break;
    case OpKind::Drop:
      pos();
      out += " drop ";
      V(opnd(0));
      break;
    case OpKind::GlobalGet:
      head();
      out += "global.get ";
      N(o.global());
      out += " : ";
      out += stype_name(o.ty());
      break;
    case OpKind::GlobalSet:
      out += "store global.set ";
      N(o.global());
      out += " value=";
      V(opnd(0));
      out += " : ";
      out += stype_name(o.ty());
      break;
    case OpKind::ExtractLane: {
      constexpr std::string_view names[] = {"i8x16.extract_lane_s", "i8x16.extract_lane_u", "i16x8.extract_lane_s",
                                            "i16x8.extract_lane_u", "i32x4.extract_lane",   "i64x2.extract_lane"};
      head();
      out += names[clamp_tag(o.sub, 6)];
      out += ' ';
      N(o.lane());
      out += ' ';
      V(opnd(0));
      tail_type();
      break;
    }
    case OpKind::ReplaceLane:
      head();
      out += lane_shape();
      out += ".replace_lane ";
      N(o.lane());
      out += ' ';
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::Splat: un_line(std::string(lane_shape()) + ".splat"); break;
    case OpKind::Bitmask: un_line(std::string(lane_shape()) + ".bitmask"); break;
    case OpKind::AllTrue: un_line(std::string(lane_shape()) + ".all_true"); break;
    case OpKind::AnyTrue: un_line("v128.any_true"); break;
    case OpKind::Bitselect:
      head();
      out += "v128.bitselect ";
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      out += ", ";
      V(opnd(2));
      tail_type();
      break;
    case OpKind::Shuffle:
      head();
      out += "i8x16.shuffle [";
      out += dump_lanes(func.lanes(o));
      out += "] ";
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::V128Shift:
      head();
      out += mnemonic(o.shift_shape(), o.shift_op());
      out += ' ';
      V(opnd(1));
      out += ", ";
      V(opnd(0));
      tail_type();
      break;
    case OpKind::V128Cmp: bin_line(name(o.v128_cmp_kind())); break;
    case OpKind::V128ExtMul: bin_line(name(o.extmul_kind())); break;
    case OpKind::F32x4Bin: bin_line(mnemonic(o.f32_bin_op())); break;
    case OpKind::F64x2Bin: bin_line(mnemonic(o.f64_bin_op())); break;
    case OpKind::F32x4Cmp: bin_line(f32x4_mnemonic(o.float_cmp_op())); break;
    case OpKind::F64x2Cmp: bin_line(f64x2_mnemonic(o.float_cmp_op())); break;
    case OpKind::V128Narrow: bin_line(name(o.narrow_kind())); break;
    case OpKind::V128Extend: un_line(name(o.extend_kind())); break;
    case OpKind::F32x4Un: un_line(mnemonic(o.f32_un_op())); break;
    case OpKind::F64x2Un: un_line(mnemonic(o.f64_un_op())); break;
    case OpKind::V128Convert: un_line(name(o.convert_kind())); break;
    case OpKind::V128ExtAddPairwise: un_line(name(o.extadd_kind())); break;
    case OpKind::V128Dot: bin_line("i32x4.dot_i16x8_s"); break;
    case OpKind::F32x4Splat: un_line("f32x4.splat"); break;
    case OpKind::F64x2Splat: un_line("f64x2.splat"); break;
    case OpKind::F32x4ExtractLane:
    case OpKind::F64x2ExtractLane:
      head();
      out += o.kind == OpKind::F32x4ExtractLane ? "f32x4.extract_lane " : "f64x2.extract_lane ";
      N(o.lane());
      out += ' ';
      V(opnd(0));
      tail_type();
      break;
    case OpKind::F32x4ReplaceLane:
    case OpKind::F64x2ReplaceLane:
      head();
      out += o.kind == OpKind::F32x4ReplaceLane ? "f32x4.replace_lane " : "f64x2.replace_lane ";
      N(o.lane());
      out += ' ';
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::Load:
    case OpKind::AtomicLoad:
      head();
      out += o.kind == OpKind::Load ? std::string(mnemonic(o.load_kind())) : load_mnemonic(o.atomic_shape());
      mem();
      out += " addr=";
      V(opnd(0));
      tail_type();
      break;
    case OpKind::Store:
    case OpKind::AtomicStore:
      out += "store ";
      out += o.kind == OpKind::Store ? std::string(mnemonic(o.store_kind())) : store_mnemonic(o.atomic_shape());
      out += " value=";
      V(opnd(1));
      out += " addr=";
      V(opnd(0));
      mem_after();
      break;
    case OpKind::LoadLane:
      head();
      out += load_mnemonic(o.lane_mem_kind());
      out += ' ';
      N(o.lane());
      mem();
      out += " addr=";
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::StoreLane:
      out += "store ";
      out += store_mnemonic(o.lane_mem_kind());
      out += ' ';
      N(o.lane());
      out += " value=";
      V(opnd(1));
      out += " addr=";
      V(opnd(0));
      mem_after();
      break;
    case OpKind::AtomicRmw:
      head();
      out += rmw_mnemonic(o.atomic_shape(), o.rmw_op());
      mem();
      out += " addr=";
      V(opnd(0));
      out += ", ";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::AtomicCmpxchg:
      head();
      out += cmpxchg_mnemonic(o.atomic_shape());
      mem();
      out += " addr=";
      V(opnd(0));
      out += ", expected=";
      V(opnd(1));
      out += ", replacement=";
      V(opnd(2));
      tail_type();
      break;
    case OpKind::AtomicWait:
      head();
      out += o.is64() ? "memory.atomic.wait64" : "memory.atomic.wait32";
      mem();
      out += " addr=";
      V(opnd(0));
      out += ", expected=";
      V(opnd(1));
      out += ", timeout=";
      V(opnd(2));
      tail_type();
      break;
    case OpKind::AtomicNotify:
      head();
      out += "memory.atomic.notify";
      mem();
      out += " addr=";
      V(opnd(0));
      out += ", count=";
      V(opnd(1));
      tail_type();
      break;
    case OpKind::AtomicFence: out += "atomic.fence"; break;
    case OpKind::MemorySize:
      head();
      out += "memory.size ";
      N(o.mem());
      tail_type();
      break;
    case OpKind::MemoryGrow:
      head();
      out += "memory.grow ";
      N(o.mem());
      out += " delta=";
      V(opnd(0));
      tail_type();
      break;
    case OpKind::MemoryInit:
      out += "memory.init data=";
      N(o.data());
      out += " mem=";
      N(o.mem());
      out += " dst=";
      V(opnd(0));
      out += " src=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      break;
    case OpKind::DataDrop:
      out += "data.drop ";
      N(o.data());
      break;
    case OpKind::MemoryCopy:
      out += "memory.copy dst_mem=";
      N(o.dst_mem());
      out += " src_mem=";
      N(o.src_mem());
      out += " dst=";
      V(opnd(0));
      out += " src=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      break;
    case OpKind::MemoryFill:
      out += "memory.fill mem=";
      N(o.mem());
      out += " dst=";
      V(opnd(0));
      out += " val=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      break;
    case OpKind::RefIsNull: un_line("ref.is_null"); break;
    case OpKind::RefFunc:
      head();
      out += "ref.func ";
      N(o.func());
      tail_type();
      break;
    case OpKind::TableGet:
      head();
      out += "table.get ";
      N(o.table());
      out += " index=";
      V(opnd(0));
      out += " : ";
      out += stype_name(o.elem());
      break;
    case OpKind::TableSet:
      out += "store table.set ";
      N(o.table());
      out += " index=";
      V(opnd(0));
      out += " value=";
      V(opnd(1));
      out += " : ";
      out += stype_name(o.elem());
      break;
    case OpKind::TableSize:
      head();
      out += "table.size ";
      N(o.table());
      tail_type();
      break;
    case OpKind::TableGrow:
      head();
      out += "table.grow ";
      N(o.table());
      out += " init=";
      V(opnd(0));
      out += " delta=";
      V(opnd(1));
      out += " : ";
      out += stype_name(o.elem());
      break;
    case OpKind::TableFill:
      out += "table.fill ";
      N(o.table());
      out += " dst=";
      V(opnd(0));
      out += " val=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      out += " : ";
      out += stype_name(o.elem());
      break;
    case OpKind::TableCopy:
      out += "table.copy dst_table=";
      N(o.dst_table());
      out += " src_table=";
      N(o.src_table());
      out += " dst=";
      V(opnd(0));
      out += " src=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      break;
    case OpKind::TableInit:
      out += "table.init elem=";
      N(o.elem_segment());
      out += " table=";
      N(o.table());
      out += " dst=";
      V(opnd(0));
      out += " src=";
      V(opnd(1));
      out += " len=";
      V(opnd(2));
      break;
    case OpKind::ElemDrop:
      out += "elem.drop ";
      N(o.elem_segment());
      break;
    case OpKind::Call:
    case OpKind::CallIndirect:
      if (!o.outs.empty()) {
        out += dump_values(func.outs(o));
        out += " = ";
      }
      if (o.kind == OpKind::Call) {
        out += "call ";
        N(o.func());
      } else {
        out += "call_indirect ";
        N(o.table());
        out += " type=";
        N(o.type_index());
      }
      out += " : (";
      out += dump_types(func.param_types(o));
      out += ") -> ";
      results_text(func.result_types(o));
      break;
    case OpKind::Block:
    case OpKind::Loop:
      pos();
      out += o.kind == OpKind::Block ? " block entry=[" : " loop entry=[";
      out += dump_values(func.entry(o));
      out += "] out=[";
      out += dump_values(func.outs(o));
      out += "]";
      break;
    case OpKind::If:
      pos();
      out += " if cond=";
      V(opnd(0));
      out += " entry=[";
      out += dump_values(func.entry(o));
      out += "] out=[";
      out += dump_values(func.outs(o));
      out += "]";
      break;
    case OpKind::BrIf:
      pos();
      out += " br_if cond=";
      V(opnd(0));
      out += " target=";
      out += dump_target(o.target());
      out += " args=[";
      out += dump_values(func.args(o));
      out += "]";
      break;
  }
  out += '\n';
}

void dump_func_lines(const Func& func, std::string& out) {
  out += "func params=[";
  out += dump_types(func.params);
  out += "] results=[";
  out += dump_types(func.results);
  out += "] locals=[";
  out += dump_types(func.locals);
  out += "]\n";
  for (size_t i = 0; i < func.params.size(); ++i) {
    out += "  v";
    app_int(out, static_cast<int64_t>(i));
    out += ": param : ";
    out += stype_name(func.params[i]);
    out += '\n';
  }
  for (const LocalInit& li : func.local_inits) {
    out += "  init l";
    app_int(out, li.local);
    out += " -> ";
    out += dump_value(li.value);
    out += " : ";
    out += li.value.id >= 0 && static_cast<size_t>(li.value.id) < func.values.size()
               ? stype_name(func.values[static_cast<size_t>(li.value.id)])
               : std::string_view("?");
    out += '\n';
  }
  DumpState st{func, out};
  const Region& body = region_of(func, func.body);
  for (const Op& o : body.ops) st.op(o, 1);
  st.term(body.term, 1);
}

}  // namespace corvane::ssa
