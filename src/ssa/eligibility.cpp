/*
 * Decides whether a WebAssembly function body can be turned into SSA, without building anything,
 * and yields a text for the first obstacle met. ssa_eligibility_reason runs an SsaScan over the
 * body: scan_instrs keeps a stack of instruction lists, tracks which code can be reached, and
 * hands what is not control flow to leaf_checks. The index checks return nullopt for an acceptable
 * access and a text otherwise; note keeps the first text, and its presence ends the walk. The
 * kinds and branched vectors grow and shrink together, one entry per open block, loop or if, so
 * that a branch depth can be mapped to its target.
 */
#include "ssa/eligibility.h"

#include "support/text.h"
#include "wasm/mnemonic.h"

namespace corvane::ssa {

namespace {

using wasm::Instr;

std::string at_pos(std::string_view word, int32_t pos) {
  support::StrBuilder s;
  s << word << '@' << pos;
  return s.take();
}

}  // namespace

// An empty type gives two empty lists and a value type gives no parameters and one result. Only a
// type index gets past the switch to the range check.
support::Result<BlockShape, std::string> ssa_blocktype_shape(const wasm::WasmModule& module,
                                                             wasm::BlockType bt) {
  switch (bt.kind) {
    case wasm::BlockType::Empty: return BlockShape{};
    case wasm::BlockType::Value: return BlockShape{{}, {to_stype(bt.value)}};
    case wasm::BlockType::TypeIndex: break;
  }
  if (bt.type_index < 0 || static_cast<size_t>(bt.type_index) >= module.types.size()) {
    support::StrBuilder s;
    s << "block-type-index:" << bt.type_index;
    return support::Err{s.take()};
  }
  const wasm::FuncType& ft = module.types[static_cast<size_t>(bt.type_index)];
  return BlockShape{to_stypes(ft.params), to_stypes(ft.results)};
}

// An index out of range is reported with the position, a write to an immutable global with the
// global's index instead. One size check covers both vectors, so global_types and global_mutable
// must have the same length.
std::optional<std::string> ssa_global_access_reason(const ModuleFacts& facts, int32_t global,
                                                    bool is_set, int32_t pos) {
  if (global < 0 || static_cast<size_t>(global) >= facts.global_types.size()) {
    return at_pos(is_set ? "global.set" : "global.get", pos);
  }
  if (is_set && !facts.global_mutable[static_cast<size_t>(global)]) {
    support::StrBuilder s;
    s << "global-immutable-set:" << global;
    return s.take();
  }
  return std::nullopt;
}

// Collects the facts of the whole module for a single query; a caller with many queries does
// better to build them once and use the overload above.
std::optional<std::string> ssa_global_access_reason(const wasm::WasmModule& module, int32_t global,
                                                    bool is_set, int32_t pos) {
  return ssa_global_access_reason(ssa_module_facts(module), global, is_set, pos);
}

// The text has a placeholder instead of a mnemonic. leaf_checks looks only at whether a reason
// came back and then writes its own with the real instruction name.
std::optional<std::string> ssa_bulk_index_reason(const wasm::WasmModule& module, int32_t data,
                                                 int32_t pos) {
  if (data >= 0 && static_cast<size_t>(data) < module.datas.size()) return std::nullopt;
  return at_pos("<bulk>", pos);
}

// Accepts funcref and externref tables. Another element type is reported by its name, without a
// position.
std::optional<std::string> ssa_table_access_reason(const plan::ModulePlan& plan, int32_t table,
                                                   std::string_view mnemonic, int32_t pos) {
  if (table < 0 || static_cast<size_t>(table) >= plan.table_elem_types.size()) {
    return at_pos(mnemonic, pos);
  }
  wasm::ValType t = plan.table_elem_types[static_cast<size_t>(table)];
  if (t == wasm::ValType::FuncRef || t == wasm::ValType::ExternRef) return std::nullopt;
  return "table-type:" + std::string(wasm::valtype_name(t));
}

// Records that a branch reaches the end of an enclosing construct. Depth 0 is the innermost, which
// is the last entry: with three open, depth 0 maps to index 2 and depth 2 to index 0. A depth
// equal to the number open means the function body itself, which has no entry, so it is ignored.
void SsaScan::mark(int32_t depth) {
  const int32_t n = static_cast<int32_t>(kinds.size());
  if (depth < 0 || depth >= n) return;
  size_t i = static_cast<size_t>(n - 1 - depth);
  // A branch to a loop goes back to its start and so does not make the code after the loop
  // reachable.
  if (kinds[i] != SsaScanKind::Loop) branched[i] = true;
}

// Checks one instruction that is not control flow. Obstacles go through note, and scan_instrs sees
// them on its next turn.
void SsaScan::leaf_checks(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                          const ModuleFacts& facts, wasm::InstrRef ref, int32_t pos,
                          int32_t local_count) {
  const Instr& in = ref.instr();
  std::optional<SsaLeaf> leaf = SsaLeaf::of(ref);
  // Without a leaf form, the instructions listed here pass, local accesses pass if their index is
  // in range, and the rest become the reason under their mnemonic.
  if (!leaf) {
    switch (in.tag) {
      case Instr::Nop:
      case Instr::Drop:
      case Instr::Select:
      case Instr::I32Const:
      case Instr::I64Const:
      case Instr::F32Const:
      case Instr::F64Const:
      case Instr::V128Const:
      case Instr::ExtractLane:
      case Instr::ReplaceLane:
      case Instr::Splat:
      case Instr::Bitmask:
      case Instr::AllTrue:
      case Instr::V128AnyTrue: return;
      case Instr::LocalGet:
      case Instr::LocalSet:
      case Instr::LocalTee:
        if (in.local_index() < 0 || in.local_index() >= local_count) {
          note(at_pos(wasm::instr_mnemonic(in), pos));
        }
        return;
      default: note(at_pos(wasm::instr_mnemonic(in), pos)); return;
    }
  }
  const SsaLeaf& l = *leaf;
  // Memory instructions share this test. It passes on the module-wide obstacle, if there is one,
  // in place of a text for this instruction.
  auto gate = [&]() -> bool {
    if (facts.memory_gate) {
      note(facts.memory_gate);
      return false;
    }
    return true;
  };
  auto table_ok = [&](int32_t t, std::string_view mn) -> bool {
    std::optional<std::string> r = ssa_table_access_reason(plan, t, mn, pos);
    if (r) {
      note(std::move(r));
      return false;
    }
    return true;
  };
  const size_t nfuncs = plan.funcs.size();
  switch (l.kind) {
    case SsaLeaf::Load:
    case SsaLeaf::Store:
    case SsaLeaf::LoadLane:
    case SsaLeaf::StoreLane:
    case SsaLeaf::AtomicLoad:
    case SsaLeaf::AtomicStore:
    case SsaLeaf::AtomicRmw:
    case SsaLeaf::AtomicCmpxchg:
    case SsaLeaf::AtomicWait:
    case SsaLeaf::AtomicNotify: gate(); return;
    case SsaLeaf::MemorySize:
    case SsaLeaf::MemoryGrow:
    case SsaLeaf::MemoryFill:
      // Passing the gate means the module has exactly one memory, so index 0 is the one that can
      // be named.
      if (gate() && l.a != 0) note(std::string("multi-memory"));
      return;
    case SsaLeaf::MemoryInit:
      if (!gate()) return;
      // Here a is the data segment and b the memory.
      if (l.b != 0) {
        note(std::string("multi-memory"));
      } else if (ssa_bulk_index_reason(module, l.a, pos)) {
        note(at_pos("memory.init", pos));
      }
      return;
    case SsaLeaf::DataDrop:
      // Dropping a segment touches no memory, so the gate is not asked and a module without a
      // memory can still pass.
      if (ssa_bulk_index_reason(module, l.a, pos)) note(at_pos("data.drop", pos));
      return;
    case SsaLeaf::MemoryCopy:
      if (gate() && (l.a != 0 || l.b != 0)) note(std::string("multi-memory"));
      return;
    case SsaLeaf::GlobalGet: note(ssa_global_access_reason(facts, l.a, false, pos)); return;
    case SsaLeaf::GlobalSet: note(ssa_global_access_reason(facts, l.a, true, pos)); return;
    case SsaLeaf::Call:
      // The range test must come first because the slot lookup indexes funcs. A negative slot is
      // an obstacle unless allow_unplanned_calls is set; a bad index is one in either case.
      if (l.a < 0 || static_cast<size_t>(l.a) >= nfuncs ||
          (!allow_unplanned_calls && plan.funcs[static_cast<size_t>(l.a)].slot < 0)) {
        note(at_pos("call", pos));
      }
      return;
    case SsaLeaf::CallIndirect: {
      // Here a is the type index and b the table. The rule is stricter than table_ok: an externref
      // table is refused, as its elements cannot be called.
      if (l.b < 0 || static_cast<size_t>(l.b) >= plan.table_elem_types.size()) {
        note(at_pos("call_indirect", pos));
        return;
      }
      wasm::ValType t = plan.table_elem_types[static_cast<size_t>(l.b)];
      if (t != wasm::ValType::FuncRef) {
        note("call_indirect-table-type:" + std::string(wasm::valtype_name(t)));
        return;
      }
      if (!ssa_call_indirect_sig(module, plan, l.a)) note(at_pos("call_indirect", pos));
      return;
    }
    case SsaLeaf::RefFunc:
      if (l.a < 0 || static_cast<size_t>(l.a) >= nfuncs) note(at_pos("ref.func", pos));
      return;
    case SsaLeaf::TableGet: table_ok(l.a, "table.get"); return;
    case SsaLeaf::TableSet: table_ok(l.a, "table.set"); return;
    case SsaLeaf::TableSize: table_ok(l.a, "table.size"); return;
    case SsaLeaf::TableGrow: table_ok(l.a, "table.grow"); return;
    case SsaLeaf::TableFill: table_ok(l.a, "table.fill"); return;
    case SsaLeaf::TableCopy:
      // The destination is tested first; the source matters only if that passes, since note would
      // drop a second reason.
      if (table_ok(l.a, "table.copy")) table_ok(l.b, "table.copy");
      return;
    case SsaLeaf::TableInit:
      if (l.a < 0 || static_cast<size_t>(l.a) >= module.elems.size()) {
        note(at_pos("table.init", pos));
        return;
      }
      table_ok(l.b, "table.init");
      return;
    case SsaLeaf::ElemDrop:
      if (l.a < 0 || static_cast<size_t>(l.a) >= module.elems.size()) note(at_pos("elem.drop", pos));
      return;
    default: return;
  }
}

bool SsaScan::scan_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                          const ModuleFacts& facts, wasm::InstrSeq list, int32_t local_count) {
  // One entry per list being scanned; the owner says what closes it.
  enum class Owner : uint8_t { Top, Block, Loop, IfThen, IfElse };
  // State of one list under scan. Nested bodies get their own entry, so deep nesting uses heap
  // memory rather than the call stack.
  struct Work {
    wasm::InstrSeq::iterator it;
    wasm::InstrSeq::iterator end;
    bool falls = true;  // the previous instruction of this list falls through
    Owner owner = Owner::Top;
    // Set on the entry of an else arm: whether the then arm reached its end.
    bool then_falls = false;
    wasm::InstrSeq else_body;
  };
  std::vector<Work> work;
  work.push_back(Work{list.begin(), list.end(), true, Owner::Top, false, {}});
  while (true) {
    // This reference dies when work grows, so nothing may use w after a push_back below.
    Work& w = work.back();
    bool done = true;
    bool result = false;
    // Code after an instruction that does not fall through is dead: it is neither checked nor
    // given a position. Once a reason is set, the open lists are closed one by one, which keeps
    // kinds and branched balanced.
    if (!w.falls) {
      result = false;
    } else if (reason) {
      result = true;
    } else if (w.it == w.end) {
      result = true;
    } else {
      done = false;
    }
    if (done) {
      Work fin = std::move(work.back());
      work.pop_back();
      bool falls = false;
      switch (fin.owner) {
        case Owner::Top: return result;
        case Owner::Block:
          // The end of a block is reached by falling out of the body or by a branch to it, so a
          // body of just "br 0" still lets the following code run.
          falls = result || branched.back();
          kinds.pop_back();
          branched.pop_back();
          break;
        case Owner::Loop:
          // Only the end of the body counts: a loop whose body ends in "br 0" makes what follows
          // dead.
          falls = result;
          kinds.pop_back();
          branched.pop_back();
          break;
        case Owner::IfThen:
          // Both arms share one label, so the kinds and branched entries stay until the else arm
          // is done, and the parent's flag is not set yet. A missing else is an empty list, which
          // falls through at once.
          work.push_back(Work{fin.else_body.begin(), fin.else_body.end(), true, Owner::IfElse,
                              result, {}});
          continue;
        case Owner::IfElse:
          falls = branched.back() || fin.then_falls || result;
          kinds.pop_back();
          branched.pop_back();
          break;
      }
      work.back().falls = falls;
      continue;
    }
    wasm::InstrRef in = *w.it;
    ++w.it;
    // Taken before a nested body is entered, so numbering is pre-order: a block at 4 has its first
    // inner instruction at 5.
    const int32_t p = pos++;
    switch (in.tag()) {
      case Instr::Block:
      case Instr::Loop:
      case Instr::If: {
        auto shape = ssa_blocktype_shape(module, in->block_type());
        if (!shape) {
          note(shape.error() + "@" + support::to_dec(p));
          w.falls = false;
          break;
        }
        // Pushed before the body is scanned, so that depth 0 inside it means this construct.
        kinds.push_back(in.tag() == Instr::Block  ? SsaScanKind::Block
                        : in.tag() == Instr::Loop ? SsaScanKind::Loop
                                                  : SsaScanKind::If);
        branched.push_back(false);
        if (in.tag() == Instr::If) {
          wasm::InstrSeq then_body = in.then_body();
          work.push_back(Work{then_body.begin(), then_body.end(), true, Owner::IfThen, false,
                              in.else_body()});
        } else {
          wasm::InstrSeq body = in.body();
          work.push_back(Work{body.begin(), body.end(), true,
                              in.tag() == Instr::Block ? Owner::Block : Owner::Loop, false, {}});
        }
        break;
      }
      case Instr::Br:
        mark(in->depth());
        w.falls = false;
        break;
      // The condition may be false, so the list goes on and falls stays true.
      case Instr::BrIf: mark(in->depth()); break;
      case Instr::BrTable:
        mark(in->default_label());
        for (int32_t l : in.br_table_labels()) mark(l);
        w.falls = false;
        break;
      case Instr::Unreachable:
      case Instr::Return: w.falls = false; break;
      default: leaf_checks(module, plan, facts, in, p, local_count); break;
    }
  }
}

std::optional<std::string> ssa_eligibility_reason(const wasm::WasmModule& module,
                                                  const plan::ModulePlan& plan,
                                                  const ModuleFacts& facts,
                                                  const wasm::FuncType& type,
                                                  const wasm::FuncBody& body,
                                                  bool allow_unplanned_calls) {
  SsaScan scan;
  scan.allow_unplanned_calls = allow_unplanned_calls;
  // Parameters and declared locals share one index space: two parameters and three locals allow
  // indices 0 to 4. The result of scan_instrs does not matter here, only the reason it leaves
  // behind.
  int64_t locals = static_cast<int64_t>(type.params.size()) + static_cast<int64_t>(body.locals.size());
  scan.scan_instrs(module, plan, facts, body.body.seq(), static_cast<int32_t>(locals));
  return scan.reason;
}

std::optional<std::string> ssa_eligibility_reason(const wasm::WasmModule& module,
                                                  const plan::ModulePlan& plan,
                                                  const wasm::FuncType& type,
                                                  const wasm::FuncBody& body,
                                                  bool allow_unplanned_calls) {
  return ssa_eligibility_reason(module, plan, ssa_module_facts(module), type, body,
                                allow_unplanned_calls);
}

}  // namespace corvane::ssa
