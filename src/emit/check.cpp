// The facts the emitters rely on, checked once before any file is built.
#include "emit/const_expr.h"
#include "emit/emit.h"
#include "support/text.h"

namespace corvane::emit {

namespace {

using support::Err;
using wasm::ValType;

Err<EmitError> fail(std::string message) { return Err{EmitError{"invalid wasm: " + std::move(message)}}; }

constexpr uint32_t kMaxTableMin = 10000000;

bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }

// Why an initialiser of global `g` (of type `type`) cannot be written, or
// nothing. Constant expressions are one constant of the global's type,
// ref.null, ref.func of a function, or global.get of an earlier global of
// the same type.
std::optional<std::string> global_init_fault(const wasm::GlobalDef& def, size_t g,
                                             const plan::ModulePlan& plan) {
  std::string where = "initializer of global #" + support::to_dec(g);
  std::optional<ConstForm> form = const_form(def.init);
  if (!form) return where + " is not a constant expression";
  // Shared by the type tests below, which matter because the generated assignment puts the value
  // straight into a field of the global's type.
  auto mismatch = [&] { return where + " does not have the global's type " + std::string(wasm::valtype_name(def.type)); };
  switch (form->kind) {
    case ConstForm::I32: if (def.type != ValType::I32) return mismatch(); break;
    case ConstForm::I64: if (def.type != ValType::I64) return mismatch(); break;
    case ConstForm::F32: if (def.type != ValType::F32) return mismatch(); break;
    case ConstForm::F64: if (def.type != ValType::F64) return mismatch(); break;
    case ConstForm::V128: if (def.type != ValType::V128) return mismatch(); break;
    case ConstForm::RefNull:
      // Being a reference type is not enough: a null of the external type does not fit a function
      // reference global, so the two types must be equal.
      if (!is_ref(def.type) || form->ref_type != def.type) return mismatch();
      break;
    case ConstForm::RefFunc:
      if (def.type != ValType::FuncRef) return mismatch();
      // The index covers imported and defined functions alike, since plan.funcs holds both.
      if (form->index < 0 || static_cast<size_t>(form->index) >= plan.funcs.size()) {
        return where + " refers to function " + support::to_dec(form->index) + ", which does not exist";
      }
      break;
    case ConstForm::GlobalGet:
      // The bound is the global's own index, so global 3 may read 0, 1 or 2 but not itself. The
      // generated code assigns globals in index order, and a later one would not have its value
      // yet.
      if (form->index < 0 || static_cast<size_t>(form->index) >= g) {
        return where + " reads global " + support::to_dec(form->index) + ", which is not an earlier global";
      }
      if (plan.global_types[static_cast<size_t>(form->index)] != def.type) return mismatch();
      break;
  }
  return std::nullopt;
}

// Offsets are one i32.const, or global.get of an imported i32 global.
bool offset_ok(const wasm::InstrList& expr, const plan::ModulePlan& plan) {
  std::optional<ConstForm> form = const_form(expr);
  if (!form) return false;
  // Any i32 constant is accepted here, even one beyond the table or memory. Such a segment is
  // valid wasm that traps at instantiation, which the generated check_segment call handles.
  if (form->kind == ConstForm::I32) return true;
  if (form->kind != ConstForm::GlobalGet) return false;
  // Unlike a global's initialiser, an offset may read imported globals only. The range is tested
  // first, so the type lookup stays within the list.
  return form->index >= 0 && form->index < plan.import_global_count &&
         plan.global_types[static_cast<size_t>(form->index)] == ValType::I32;
}

}  // namespace

// Stops at the first fault, going through the start function, exports, tables, globals, element
// segments and data segments in turn. The emitters index the plan's lists with these numbers
// without testing them again, so a new use of a module index there needs a matching test here.
support::Result<void, EmitError> check_emit_inputs(const wasm::WasmModule& module,
                                                   const plan::ModulePlan& plan) {
  size_t nfuncs = plan.funcs.size();
  auto names_func = [&](int32_t f) {
    return f >= 0 && static_cast<size_t>(f) < nfuncs;
  };

  if (module.start) {
    int32_t s = *module.start;
    if (!names_func(s)) return fail("start function " + support::to_dec(s) + " does not exist");
    // The signature is looked up only after the function index has passed. It must be empty
    // because register_all calls the start function with nothing but the runtime and uses no
    // result.
    const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(plan.funcs[static_cast<size_t>(s)].sig)];
    if (!sig.params.empty() || !sig.results.empty()) {
      return fail("start function " + support::to_dec(s) + " must take no parameters and return no results");
    }
  }

  for (const wasm::Export& e : module.exports) {
    // Only function and global exports are tested, as the wrappers for these use the index. A
    // memory export returns the single rt.mem, and a table export generates nothing.
    if (e.kind == 0 && !names_func(e.index)) {
      return fail("export " + json_escape_str(e.name) + " refers to function " + support::to_dec(e.index) +
                  ", which does not exist");
    }
    if (e.kind == 3 && (e.index < 0 || static_cast<size_t>(e.index) >= plan.global_types.size())) {
      return fail("export " + json_escape_str(e.name) + " refers to global " + support::to_dec(e.index) +
                  ", which does not exist");
    }
  }

  // Every table is built at its minimum size, in Runtime::new and in the
  // table image of cvn_meta.json; the bound is the largest initial table
  // the major engines accept.
  for (size_t t = 0; t < plan.table_mins.size(); ++t) {
    // The minimum is compared as unsigned, so a size stored as -1 counts as 4294967295 and is
    // refused instead of passing as a small number.
    uint32_t min = static_cast<uint32_t>(plan.table_mins[t]);
    if (min > kMaxTableMin) {
      return fail("table " + support::to_dec(t) + " has a minimum size of " + support::to_dec(min) +
                  " entries, more than the " + support::to_dec(kMaxTableMin) + " the runtime holds");
    }
  }

  for (size_t i = 0; i < module.globals.size(); ++i) {
    // The initialiser check needs the module-wide index: with 2 imported globals the first defined
    // one is number 2 and may read 0 and 1.
    size_t g = static_cast<size_t>(plan.import_global_count) + i;
    if (auto fault = global_init_fault(module.globals[i], g, plan)) return fail(*fault);
  }

  for (size_t i = 0; i < module.elems.size(); ++i) {
    const wasm::ElemSeg& seg = module.elems[i];
    std::string where = "element segment #" + support::to_dec(i);
    // Only an active segment has an offset and a target table to test. The function list below is
    // tested for every mode.
    if (seg.mode.kind == wasm::ElemMode::Active) {
      if (!offset_ok(seg.mode.offset, plan)) return fail("offset of " + where + " is not a constant i32 expression");
      if (seg.mode.table < 0 || static_cast<size_t>(seg.mode.table) >= plan.table_mins.size()) {
        return fail(where + " refers to table " + support::to_dec(seg.mode.table) + ", which does not exist");
      }
    }
    for (int32_t f : seg.funcs) {
      // The entry -1 stands for a null reference and is allowed; any other negative number is
      // refused, as is an index past the last function.
      if (f != -1 && (f < 0 || static_cast<size_t>(f) >= nfuncs)) {
        return fail(where + " refers to function " + support::to_dec(f) + ", which does not exist");
      }
    }
  }

  for (size_t i = 0; i < module.datas.size(); ++i) {
    const wasm::DataSeg& seg = module.datas[i];
    // A passive data segment is not placed at instantiation, so its offset is ignored.
    if (seg.mode.kind == wasm::DataMode::Active && !offset_ok(seg.mode.offset, plan)) {
      return fail("offset of data segment #" + support::to_dec(i) + " is not a constant i32 expression");
    }
  }
  return {};
}

}  // namespace corvane::emit
