// Writes a MoonBit project of lowered functions for the checking tool:
//   moon_lower_write_project <module.wasm> <module.wat> <project dir>
// Every defined function of the module is lowered twice: into chunk_000
// with every plan switch off and into chunk_001 with all of them on (and the
// module's minimum memory known). The rt package holds the translator's
// fixed runtime files and a small runtime record made for this module; the
// main package runs the "run:" calls listed in the .wat comments on a fresh
// runtime per chunk and prints one result per line. <dir>/calls.txt gets the
// calls for the reference run in node.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lower_fixture.h"
#include "plan/fn_types.h"
#include "runtime/runtime_files.h"

namespace mb = corvane::moon_backend;
namespace fs = std::filesystem;
using corvane::support::StrBuilder;

namespace {

// Turns one wasm module into a MoonBit project that runs the same calls against two lowerings of
// it. It first lowers the functions into the two chunk packages, then reads the calls and expected
// traps from the .wat comments, generates the main and trap packages from them, and last writes
// the rt package that all of them import. A module that fails to load or a function that fails to
// build or lower ends the run at once, while failed writes are collected and only decide the exit
// code. This name is the module's name in moon.mod and the prefix of the import paths, so the two
// have to agree.
constexpr std::string_view kMod = "corvane/lowered";

// Creates missing parent directories and replaces an existing file. The result is false if the
// file could not be opened or the write failed.
bool write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// The zero of a type as a MoonBit literal, with the suffix the type needs. A null reference is -1,
// the same value that marks an empty table entry in runtime_text.
std::string zero_text(corvane::wasm::ValType t) {
  using corvane::wasm::ValType;
  switch (t) {
    case ValType::I64: return "0L";
    case ValType::F32: return "0.0F";
    case ValType::F64: return "0.0";
    case ValType::FuncRef:
    case ValType::ExternRef: return "-1";
    default: return "0";
  }
}

// The fields the lowered code reads: mem, tables, func_packed, the
// per-signature function tables and the globals, with initial values from
// the module's constant initialisers and active element segments.
std::string runtime_text(const mb::testing::FixtureModule& m) {
  const auto& mod = m.module;
  const auto& plan = m.plan;
  StrBuilder sb;
  sb << "///|\npub(all) struct Runtime {\n  mem : Memory\n  tables : FixedArray[FixedArray[Int]]\n"
     << "  func_packed : FixedArray[Int]\n";
  for (size_t k = 0; k < plan.sigs.size(); ++k)
    sb << "  fn_sig_" << k << " : FixedArray[" << corvane::plan::fn_type_to_mbt(plan.sigs[k]) << "]\n";
  for (size_t g = 0; g < mod.globals.size(); ++g)
    sb << "  mut g_" << g << " : " << corvane::plan::results_to_mbt({mod.globals[g].type}) << "\n";
  sb << "}\n\n///|\npub fn Runtime::table_get(self : Runtime, t : Int, i : Int) -> Int {\n  self.tables[t][i]\n}\n\n";
  sb << "///|\npub fn Runtime::new() -> Runtime {\n";
  // The make call puts the same empty array in each place; the loop below then gives every table
  // an array of its own, sized by its minimum limit.
  sb << "  let tables : FixedArray[FixedArray[Int]] = FixedArray::make(" << mod.tables.size()
     << ", FixedArray::make(0, -1))\n";
  for (size_t t = 0; t < mod.tables.size(); ++t)
    sb << "  tables[" << t << "] = FixedArray::make(" << mod.tables[t].limits.min << ", -1)\n";
  for (const auto& e : mod.elems) {
    // Only active segments whose offset starts with an i32.const are written out. Table entries
    // that no such segment covers stay -1.
    if (e.mode.kind != corvane::wasm::ElemMode::Active || e.mode.offset.nodes.empty() ||
        e.mode.offset.nodes[0].tag != corvane::wasm::Instr::I32Const)
      continue;
    const int32_t off = e.mode.offset.nodes[0].i32_value();
    // An offset of 2 with functions 5 and 7 in table 0 gives tables[0][2] = 5 and tables[0][3] =
    // 7.
    for (size_t i = 0; i < e.funcs.size(); ++i)
      sb << "  tables[" << e.mode.table << "][" << (off + static_cast<int32_t>(i)) << "] = " << e.funcs[i] << "\n";
  }
  sb << "  let func_packed : FixedArray[Int] = FixedArray::make(" << plan.funcs.size() << ", -1)\n";
  for (const auto& f : plan.funcs)
    if (f.slot >= 0) sb << "  func_packed[" << f.func_index << "] = " << ((f.sig << 20) | f.slot) << "\n";
  sb << "  {\n    mem: Memory::new(" << plan.mem_min << ", " << plan.mem_max << "),\n    tables,\n    func_packed,\n";
  for (size_t k = 0; k < plan.sigs.size(); ++k) {
    // Every slot starts as a function that aborts, until setup in main stores the real one. It
    // takes the runtime and one ignored parameter per signature parameter, so two parameters give
    // fn(_rt, _, _).
    sb << "    fn_sig_" << k << ": FixedArray::make(" << plan.sig_counts[k] << ", fn(_rt";
    for (size_t p = 0; p < plan.sigs[k].params.size(); ++p) sb << ", _";
    sb << ") { abort(\"uninitialized func sig " << k << "\") }),\n";
  }
  for (size_t g = 0; g < mod.globals.size(); ++g) {
    const auto& init = mod.globals[g].init.nodes;
    std::string value = zero_text(mod.globals[g].type);
    // A leading i32.const replaces the zero text of the type; an empty initialiser keeps it.
    if (!init.empty() && init[0].tag == corvane::wasm::Instr::I32Const) value = std::to_string(init[0].i32_value());
    sb << "    g_" << g << ": " << value << ",\n";
  }
  sb << "  }\n}\n";
  return sb.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: moon_lower_write_project <module.wasm> <module.wat> <project dir>\n");
    return 2;
  }
  const fs::path dir = argv[3];
  std::string error;
  auto m = mb::testing::load_module(argv[1], &error);
  if (!m) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  const std::string mod(kMod);
  const std::string chunk_pkg = "import {\n  \"" + mod + "/rt\" @rt,\n}\n\nwarnings = \"-1-2-10-14-15-37\"\n";
  bool ok = true;
  for (int chunk = 0; chunk < 2; ++chunk) {
    mb::LowerOptions opts = mb::testing::chunk_options(*m);
    const bool all = chunk == 1;
    opts.addr = opts.bce = opts.licm = opts.expr = opts.store_elim = all;
    StrBuilder funcs;
    for (size_t i = 0; i < m->module.codes.size(); ++i) {
      // Lowering consumes the SSA by move, so it is built again for each of the two chunks.
      auto func = mb::testing::build_func(*m, i, &error);
      if (!func) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      const int32_t index = m->plan.import_func_count + static_cast<int32_t>(i);
      auto lowered = mb::lower_func_with_opts("f_" + std::to_string(index), {"// wasm func #" + std::to_string(index)},
                                              std::move(*func), opts);
      if (!lowered) {
        std::fprintf(stderr, "%s\n", lowered.error().message.c_str());
        return 1;
      }
      funcs << mb::testing::print_func(lowered->func) << "\n";
    }
    const std::string pkg = "chunk_00" + std::to_string(chunk);
    // The write stands before "&& ok", so later files are still written after one has failed, and
    // the failure is kept.
    ok = write_file(dir / pkg / "moon.pkg", chunk_pkg) && ok;
    ok = write_file(dir / pkg / "funcs.mbt", funcs.str()) && ok;
  }

  // The calls: ";; run: <export> <args...>" lines of the text module.
  std::ifstream wat(argv[2]);
  std::string line, calls;
  StrBuilder main_src;
  main_src << "///|\nfn main {\n";
  std::vector<std::string> call_lines, trap_lines;
  while (std::getline(wat, line)) {
    // The numbers 8 and 9 are the prefix lengths: ";; run: add 1 2" becomes "add 1 2".
    if (line.rfind(";; run: ", 0) == 0) call_lines.push_back(line.substr(8));
    if (line.rfind(";; trap: ", 0) == 0) trap_lines.push_back(line.substr(9));
  }
  // Kind 0 is a function export. Its index counts imports too, which matches the f_<index> names
  // given to the lowered functions. The result is -1 if no function is exported under the name.
  auto export_index = [&](const std::string& name) {
    for (const auto& e : m->module.exports)
      if (e.kind == 0 && e.name == name) return e.index;
    return -1;
  };
  // Emits a new runtime and fills its slots with the functions of the given package. This has to
  // come before any emitted call, as an unfilled slot aborts. Functions without a chunk have no
  // slot to fill.
  auto setup = [&](StrBuilder& src, const std::string& pkg) {
    src << "    let rt = @rt.Runtime::new()\n";
    for (const auto& f : m->plan.funcs)
      if (f.chunk >= 0) src << "    rt.fn_sig_" << f.sig << "[" << f.slot << "] = " << pkg << "." << f.ident << "\n";
  };
  for (int chunk = 0; chunk < 2; ++chunk) {
    const std::string pkg = "@chunk_00" + std::to_string(chunk);
    // The braces give each chunk its own rt. Within a chunk all calls share that runtime, so
    // memory and globals changed by one call are seen by the next, and the order of the lines
    // matters.
    main_src << "  {\n";
    setup(main_src, pkg);
    for (const std::string& c : call_lines) {
      std::istringstream words(c);
      std::string name, arg;
      words >> name;
      // With add at index 3, "add 1 2" becomes println(@chunk_000.f_3(rt, 1, 2)). The arguments
      // are copied as they stand, so they must be written as MoonBit literals of the parameter
      // types.
      main_src << "    println(" << pkg << ".f_" << export_index(name) << "(rt";
      while (words >> arg) main_src << ", " << arg;
      main_src << "))\n";
    }
    main_src << "  }\n";
  }
  main_src << "}\n";
  for (const std::string& c : call_lines) calls += c + "\n";

  // One main package per trap and chunk: "<export> <args...> => <message>";
  // <dir>/traps.txt lists "<package> <message>".
  const std::string main_pkg = "import {\n  \"" + mod + "/rt\" @rt,\n  \"" + mod + "/chunk_000\" @chunk_000,\n  \"" +
                               mod + "/chunk_001\" @chunk_001,\n}\n\noptions(\n  \"is-main\": true,\n)\n";
  std::string traps;
  for (size_t t = 0; t < trap_lines.size(); ++t) {
    // A trap line must contain " => ". The text before it is the call, and the message starts 4
    // characters after its beginning.
    const size_t arrow = trap_lines[t].find(" => ");
    std::istringstream words(trap_lines[t].substr(0, arrow));
    std::string name, arg, args;
    words >> name;
    while (words >> arg) args += ", " + arg;
    // An abort ends the program, so each trap needs its own main package per chunk. The directory
    // trap_0_1 holds the first trap run on chunk_001.
    for (int chunk = 0; chunk < 2; ++chunk) {
      const std::string pkg = "@chunk_00" + std::to_string(chunk);
      const std::string dir_name = "trap_" + std::to_string(t) + "_" + std::to_string(chunk);
      StrBuilder src;
      src << "///|\nfn main {\n  {\n";
      setup(src, pkg);
      src << "    println(" << pkg << ".f_" << export_index(name) << "(rt" << args << "))\n  }\n}\n";
      ok = write_file(dir / dir_name / "moon.pkg", main_pkg) && ok;
      ok = write_file(dir / dir_name / "main.mbt", src.str()) && ok;
      traps += dir_name + " " + trap_lines[t].substr(arrow + 4) + "\n";
    }
  }
  ok = write_file(dir / "traps.txt", traps) && ok;

  ok = write_file(dir / "moon.mod", "name = \"" + mod + "\"\nversion = \"0.1.0\"\npreferred_target = \"native\"\n") && ok;
  ok = write_file(dir / "rt" / "moon.pkg", "\n") && ok;
  ok = write_file(dir / "rt" / "memory.mbt", corvane::embedded::rt_memory_mbt) && ok;
  ok = write_file(dir / "rt" / "ops.mbt", corvane::embedded::rt_ops_mbt) && ok;
  // The runtime record names Memory without a package prefix, so it has to lie in the same package
  // as the embedded runtime files.
  ok = write_file(dir / "rt" / "runtime.mbt", runtime_text(*m)) && ok;
  ok = write_file(dir / "main" / "moon.pkg",
                  "import {\n  \"" + mod + "/rt\" @rt,\n  \"" + mod + "/chunk_000\" @chunk_000,\n  \"" + mod +
                      "/chunk_001\" @chunk_001,\n}\n\noptions(\n  \"is-main\": true,\n)\n") && ok;
  ok = write_file(dir / "main" / "main.mbt", main_src.str()) && ok;
  ok = write_file(dir / "calls.txt", calls) && ok;
  return ok ? 0 : 1;
}
