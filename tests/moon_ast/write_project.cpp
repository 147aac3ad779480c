// Writes a MoonBit project of printed functions for the checking tool:
//   moon_ast_write_project <project dir>
// The project holds the rt package (the translator's fixed runtime files and
// a small runtime record), one chunk package whose functions are hand-built
// syntax trees printed as the per-function pipeline prints them, and a main
// package that calls them. <dir>/expected.txt gets the output the program
// must print, computed here with WebAssembly's integer semantics, so the
// check covers what the printed operators mean, not only that they compile.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "moon_ast/print.h"
#include "runtime/runtime_files.h"

namespace ma = corvane::moon_ast;
using ma::MBinOp;
using ma::MCmpOp;
using ma::MExprPtr;
using ma::MStmts;
using ma::MType;
using ma::MUnOp;

namespace {

// Builds six functions as syntax trees, computes in C++ what they should return, and writes both
// out as a project plus expected output. print_func turns the trees into one source text; main
// then adds a println call and its expected line in one step, which keeps the two lists in the
// same order. A tree and its C++ counterpart are matched by hand, so a change to one needs the
// same change in the other. The f_3 calls share state through a global, and their model must be
// run in the order the calls are printed.
constexpr std::string_view kModName = "corvane/gen";

// The field names must match what the printer emits, such as rt.g_0 and rt.mem. The single table
// slot starts with a function that aborts, so main has to fill it before f_3 calls through it.
constexpr std::string_view kRuntime = R"(///|
pub(all) struct Runtime {
  mem : Memory
  mut g_0 : Int
  mut g_1 : Int64
  fn_sig_0 : FixedArray[(Runtime, Int, Int) -> Int]
}

///|
pub fn Runtime::new() -> Runtime {
  {
    mem: Memory::new(1, 1),
    g_0: 0,
    g_1: 0L,
    fn_sig_0: FixedArray::make(1, fn(_rt, _a, _b) { abort("uninitialized func sig 0") }),
  }
}
)";

// a, the five two-character escapes, NUL, ESC, DEL, U+0085, U+00E9 and
// U+1F600 (two UTF-16 units).
const std::string kEscapes = std::string("a\"\\\n\r\t") + std::string(1, '\0') +
                             "\x1b\x7f\xc2\x85\xc3\xa9\xf0\x9f\x98\x80";
// 1 for the letter, 5 for the two-character escapes, 5 for NUL, ESC, DEL, U+0085 and U+00E9, and 2
// for U+1F600. The UTF-8 text itself is 17 bytes long, so a byte count would not match.
constexpr int32_t kEscapesLength = 13;

MExprPtr v(const std::string& name) { return ma::var(name); }
MExprPtr i32(int32_t x) { return ma::lit_int(x); }
MExprPtr i64(int64_t x) { return ma::lit_int64(x); }
// Comparisons are Bool in the printed language, so one that is used as an Int has to pass through
// this call first.
MExprPtr b2i(MExprPtr x) { return ma::call(v("@rt.b2i"), {std::move(x)}); }
MExprPtr add(MExprPtr a, MExprPtr b) { return ma::bin(MBinOp::Add, std::move(a), std::move(b)); }
ma::MMemArg mem(int32_t offset, bool plain_add, bool unchecked) { return {0, offset, plain_add, unchecked}; }

// Folds from the left, so {a, b, c} becomes (a + b) + c. xs must not be empty, as front() would
// then be undefined.
MExprPtr sum(const std::vector<MExprPtr>& xs) {
  MExprPtr acc = xs.front();
  for (size_t i = 1; i < xs.size(); ++i) acc = add(acc, xs[i]);
  return acc;
}

template <class... S>
MStmts body(S... stmts) {
  MStmts out;
  (out.push_back(std::move(stmts)), ...);
  return out;
}

void print_func(corvane::support::StrBuilder& sb, const ma::MFunc& f) {
  for (const std::string& c : f.comments) sb << c << "\n";
  sb << "///|\npub fn " << f.name << "(rt : @rt.Runtime";
  // rt comes first in the list, so each further parameter can start with a comma and a function
  // without any needs no special case.
  for (const auto& [name, type] : f.params) sb << ", " << name << " : " << ma::mtype_str(type);
  sb << ") -> " << ma::mtype_str(f.result) << " {\n";
  for (const ma::MStmt& s : f.body) ma::stmt_lines(sb, s, 2);
  sb << "}\n\n";
}

// Arithmetic, comparisons, conversions and literal forms.
ma::MFunc arith() {
  ma::MFunc f;
  f.comments = {"// wasm func #0"};
  f.name = "f_0";
  f.params = {{"p_0", MType::int_()}, {"p_1", MType::int_()}};
  f.result = MType::int_();
  const auto p0 = v("p_0"), p1 = v("p_1");
  // The numbers in the v_ names match the variables of arith_expected. The 64-bit v_6 and v_7 are
  // left out of the final sum and reach it through v_8 and v_14. The subtraction nested on the
  // right in v_2 needs its grouping kept in print: p_0 - (p_1 - 3).
  f.body = body(
      ma::let_("v_2", ma::bin(MBinOp::Sub, p0, ma::bin(MBinOp::Sub, p1, i32(3)))),
      ma::let_("v_3", ma::bin(MBinOp::Or,
                              ma::bin(MBinOp::Xor, ma::bin(MBinOp::Mul, v("v_2"), add(p0, i32(1))), p1),
                              ma::bin(MBinOp::And, p0, i32(255)))),
      ma::let_("v_4", b2i(ma::cmp(MCmpOp::I32LtU, p0, p1))),
      ma::let_("v_5", ma::bin(MBinOp::I32ShrU, v("v_3"), p1)),
      ma::let_("v_6", add(ma::bin(MBinOp::Mul, ma::un(MUnOp::I64ExtendI32U, p0), i64(5)), i64(-5))),
      ma::let_("v_7", ma::bin(MBinOp::I64ShrU, v("v_6"), i64(3))),
      ma::let_("v_8", ma::un(MUnOp::I32WrapI64, ma::bin(MBinOp::Xor, v("v_7"), v("v_6")))),
      ma::let_("v_9", ma::un(MUnOp::I32TruncF64S,
                             ma::bin(MBinOp::F64Mul, ma::un(MUnOp::F64ConvertI32S, p0),
                                     ma::lit_double_bits(0x3FF8000000000000LL)))),
      ma::let_("v_10", ma::un(MUnOp::I32ReinterpretF32,
                              ma::bin(MBinOp::F32Add, ma::un(MUnOp::F32ConvertI32S, p1),
                                      ma::lit_float_bits(0x3F800000)))),
      ma::let_("v_11", ma::if_expr(ma::cmp(MCmpOp::I32Eq, p0, i32(0)), i32(1), ma::bin(MBinOp::Rem, p1, i32(7)))),
      ma::let_("v_12", b2i(ma::un(MUnOp::I32Eqz, ma::bin(MBinOp::Sub, p0, i32(1))))),
      ma::let_("v_13", ma::un(MUnOp::I32Popcnt, v("v_3"))),
      ma::let_("v_14", b2i(ma::cmp(MCmpOp::I64LtS, v("v_6"), i64(-1)))),
      ma::return_(sum({v("v_2"), v("v_3"), v("v_4"), v("v_5"), v("v_8"), v("v_9"), v("v_10"), v("v_11"),
                       v("v_12"), v("v_13"), v("v_14")})));
  return f;
}

// Works in unsigned arithmetic, which wraps as WebAssembly does, because signed overflow is
// undefined in C++. For (7, -3): v2 = 7 - (-6) = 13, v3 = ((13 * 8) ^ -3) | 7 = -105, v6 = 30, v7
// = 3 and v8 = 30 ^ 3 = 29.
int32_t arith_expected(int32_t p0, int32_t p1) {
  auto u = [](int32_t x) { return static_cast<uint32_t>(x); };
  auto s = [](uint32_t x) { return static_cast<int32_t>(x); };
  const int32_t v2 = s(u(p0) - (u(p1) - 3u));
  const int32_t v3 = s(((u(v2) * (u(p0) + 1u)) ^ u(p1)) | (u(p0) & 255u));
  const int32_t v4 = u(p0) < u(p1);
  // WebAssembly takes a shift count modulo 32, whereas C++ leaves counts of 32 or more undefined,
  // hence the mask. With p1 = -3 the count is 29, and -105 shifted right by 29 gives 7.
  const int32_t v5 = s(u(v3) >> (u(p1) & 31u));
  // p0 is widened without sign: -100 becomes 4294967196, so v6 is large and positive. For p0 = 0
  // the subtraction wraps to -5, which makes v14 come out as 1.
  const int64_t v6 = static_cast<int64_t>(static_cast<uint64_t>(u(p0)) * 5u - 5u);
  const int64_t v7 = static_cast<int64_t>(static_cast<uint64_t>(v6) >> 3);
  const int32_t v8 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v7 ^ v6)));
  // p0 * 1.5 must fit in an int32_t, since otherwise the cast is undefined and the WebAssembly
  // truncation traps. For p0 = 7, 10.5 becomes 10.
  const int32_t v9 = static_cast<int32_t>(std::trunc(static_cast<double>(p0) * 1.5));
  const int32_t v10 = std::bit_cast<int32_t>(static_cast<float>(p1) + 1.0f);
  const int32_t v11 = p0 == 0 ? 1 : p1 % 7;
  const int32_t v12 = (u(p0) - 1u) == 0;
  const int32_t v13 = std::popcount(u(v3));
  const int32_t v14 = v6 < -1;
  uint32_t r = 0;
  for (int32_t x : {v2, v3, v4, v5, v8, v9, v10, v11, v12, v13, v14}) r += u(x);
  return s(r);
}

// A labelled loop left by break and re-entered by continue, then a
// labelled block left early.
ma::MFunc loops() {
  ma::MFunc f;
  f.comments = {"// wasm func #1"};
  f.name = "f_1";
  f.params = {{"p_0", MType::int_()}};
  f.result = MType::int_();
  const auto l1 = v("l_1"), l2 = v("l_2");
  // l_2 counts up and l_1 sums. The increment must come before the test for multiples of 3, or the
  // continue would go back to the top with l_2 unchanged, forever. For p_0 = 10 the sum is 1 + 2 +
  // 4 + 5 + 7 + 8 + 10 = 37, which the block doubles to 74; a negative p_0 leaves the block before
  // the doubling.
  f.body = body(
      ma::let_mut({{"l_1", MType::int_(), i32(0)}, {"l_2", MType::int_(), i32(0)}}),
      ma::loop("l3", body(ma::if_(ma::cmp(MCmpOp::I32GeS, l2, v("p_0")), body(ma::expr_stmt(ma::break_("l3")))),
                          ma::assign(l2, add(l2, i32(1))),
                          ma::if_(ma::cmp(MCmpOp::I32Eq, ma::bin(MBinOp::Rem, l2, i32(3)), i32(0)),
                                  body(ma::expr_stmt(ma::continue_("l3")))),
                          ma::assign(l1, add(l1, l2)), ma::expr_stmt(ma::continue_("l3")))),
      ma::block("b4", body(ma::if_(ma::cmp(MCmpOp::I32LtS, v("p_0"), i32(0)), body(ma::expr_stmt(ma::break_("b4")))),
                           ma::assign(l1, ma::bin(MBinOp::Mul, l1, i32(2))))),
      ma::return_(l1));
  return f;
}

int32_t loops_expected(int32_t p0) {
  int32_t total = 0;
  for (int32_t i = 1; i <= p0; ++i)
    if (i % 3 != 0) total += i;
  return p0 < 0 ? total : total * 2;
}

// An if with both arms, then one whose then arm returns.
ma::MFunc branches() {
  ma::MFunc f;
  f.comments = {"// wasm func #2"};
  f.name = "f_2";
  f.params = {{"p_0", MType::int_()}, {"p_1", MType::int_()}};
  f.result = MType::int_();
  const auto p0 = v("p_0"), p1 = v("p_1"), l2 = v("l_2");
  // The first condition turns a Bool into an Int and compares it with 0, so that printed form is
  // compiled too. (10, 3) and (3, 10) both give l_2 = 7 and return -1 from inside the arm; (5, 1)
  // gives 4 * 3 = 12.
  f.body = body(
      ma::let_mut({{"l_2", MType::int_(), i32(0)}}),
      ma::if_(ma::bin(MBinOp::Ne, b2i(ma::cmp(MCmpOp::I32GtS, p0, p1)), i32(0)),
              body(ma::assign(l2, ma::bin(MBinOp::Sub, p0, p1))), body(ma::assign(l2, ma::bin(MBinOp::Sub, p1, p0)))),
      ma::if_(ma::cmp(MCmpOp::I32Eq, l2, i32(7)), body(ma::return_(i32(-1))),
              body(ma::assign(l2, ma::bin(MBinOp::Mul, l2, i32(3))))),
      ma::return_(l2));
  return f;
}

// Uses plain signed arithmetic, so the inputs must keep the difference and its triple within
// int32_t.
int32_t branches_expected(int32_t p0, int32_t p1) {
  const int32_t d = p0 > p1 ? p0 - p1 : p1 - p0;
  return d == 7 ? -1 : d * 3;
}

// A function with two results.
ma::MFunc pair() {
  ma::MFunc f;
  f.name = "f_4";
  f.params = {{"p_0", MType::int_()}};
  f.result = MType::tuple({MType::int_(), MType::int64()});
  // The second result is sign-extended before 1 is added, so it doesn't wrap at 32 bits, while the
  // doubled first one does.
  f.body = body(ma::return_(ma::tuple({ma::bin(MBinOp::Mul, v("p_0"), i32(2)),
                                       add(ma::un(MUnOp::I64ExtendI32S, v("p_0")), i64(1))})));
  return f;
}

// Checked and unchecked loads and stores on the rt memory, globals, a call
// through the function table, a direct call and a call with two results.
ma::MFunc memory() {
  ma::MFunc f;
  f.comments = {"// wasm func #3"};
  f.name = "f_3";
  f.params = {{"p_0", MType::int_()}, {"p_1", MType::int_()}};
  f.result = MType::int_();
  const auto p0 = v("p_0"), p1 = v("p_1");
  using ma::MLoadKind;
  using ma::MStoreKind;
  // The stores cover separate bytes counted from p_0: 0, 8 to 11, 16 to 17, 24 to 31 and 32 to 39,
  // so no load sees another store's data. Some accesses are unchecked, so an address that gets
  // past the checked ones must keep p_0 + 39 inside the memory.
  f.body = body(
      ma::expr_stmt(ma::store(MStoreKind::I32Store, mem(8, false, false), p0, p1)),
      ma::expr_stmt(ma::store(MStoreKind::I64Store16, mem(16, true, false), p0, ma::un(MUnOp::I64ExtendI32S, p1))),
      ma::expr_stmt(ma::store(MStoreKind::I32Store8, mem(0, true, true), p0, add(p1, i32(1)))),
      ma::expr_stmt(ma::store(MStoreKind::F64Store, mem(24, false, false), p0, ma::lit_double_bits(0x3FF8000000000000LL))),
      ma::expr_stmt(ma::store(MStoreKind::I64Store, mem(32, true, true), p0, i64(-2))),
      ma::let_("v_2", ma::load(MLoadKind::I32Load, mem(8, false, false), p0)),
      ma::let_("v_3", ma::load(MLoadKind::I32Load16S, mem(16, true, true), p0)),
      ma::let_("v_4", ma::load(MLoadKind::I32Load8U, mem(0, true, false), p0)),
      ma::let_("v_5", ma::un(MUnOp::I32TruncF64S, ma::bin(MBinOp::F64Mul, ma::load(MLoadKind::F64Load, mem(24, false, false), p0),
                                                          ma::lit_double_bits(0x4000000000000000LL)))),
      ma::let_("v_6", ma::un(MUnOp::I32WrapI64, ma::load(MLoadKind::I64Load32U, mem(32, false, false), p0))),
      ma::global_set(0, MType::int_(), add(v("v_2"), v("v_3"))),
      ma::global_set(1, MType::int64(), add(ma::global_get(1, MType::int64()), i64(5))),
      ma::let_("v_7", ma::call(ma::index(ma::field(v("rt"), "fn_sig_0"), i32(0)), {v("rt"), v("v_2"), v("v_4")})),
      ma::let_("v_8", ma::call(v("f_2"), {v("rt"), v("v_3"), i32(1)})),
      ma::let_("(v_9, v_10)", ma::call(v("f_4"), {v("rt"), p1})),
      ma::return_(sum({ma::global_get(0, MType::int_()), v("v_4"), v("v_5"), v("v_6"), v("v_7"), v("v_8"), v("v_9"),
                       ma::un(MUnOp::I32WrapI64, v("v_10")),
                       ma::un(MUnOp::I32WrapI64, ma::global_get(1, MType::int64()))})));
  return f;
}

// String literals with every kind of escape; the program prints the length
// the compiler read, in UTF-16 units.
ma::MFunc strings() {
  ma::MFunc f;
  f.name = "f_5";
  f.result = MType::int_();
  f.body = body(ma::return_(ma::method_call(ma::lit_string(kEscapes), "length", {})));
  return f;
}

// Carries the value of g_1 between calls, as the generated program's one Runtime does: 5 after the
// first call, 10 after the second. One object must therefore follow the printed f_3 calls, once
// each and in order.
struct MemoryModel {
  int64_t g1 = 0;
  // p0 has no effect on the result, since each load reads back what the same call stored.
  int32_t call(int32_t p0, int32_t p1) {
    (void)p0;
    const int32_t v2 = p1;
    // Mirrors a 16-bit store followed by a sign-extending load: -70000 keeps the low bits 61072,
    // read back as -4464.
    const int32_t v3 = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(p1)));
    const int32_t v4 = static_cast<int32_t>((static_cast<uint32_t>(p1) + 1u) & 255u);
    const int32_t v5 = 3;
    const int32_t v6 = -2;
    const int32_t g0 = static_cast<int32_t>(static_cast<uint32_t>(v2) + static_cast<uint32_t>(v3));
    g1 += 5;
    const int32_t v7 = arith_expected(v2, v4);
    const int32_t v8 = branches_expected(v3, 1);
    const int32_t v9 = static_cast<int32_t>(static_cast<uint32_t>(p1) * 2u);
    const int64_t v10 = static_cast<int64_t>(p1) + 1;
    uint32_t r = 0;
    // The cast in the loop drops the upper half of v10 and g1, as the wraps in the tree do.
    for (int64_t x : {int64_t{g0}, int64_t{v4}, int64_t{v5}, int64_t{v6}, int64_t{v7}, int64_t{v8}, int64_t{v9},
                      v10, g1})
      r += static_cast<uint32_t>(x);
    return static_cast<int32_t>(r);
  }
};

bool write_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing first flushes the buffer, so a write that fails late still shows in the stream state
  // tested next.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: moon_ast_write_project <project dir>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];

  corvane::support::StrBuilder funcs;
  print_func(funcs, arith());
  print_func(funcs, loops());
  print_func(funcs, branches());
  print_func(funcs, memory());
  print_func(funcs, pair());
  print_func(funcs, strings());

  corvane::support::StrBuilder main_src;
  corvane::support::StrBuilder expected;
  main_src << "///|\nfn main {\n  let rt = @rt.Runtime::new()\n  rt.fn_sig_0[0] = @chunk_000.f_0\n";
  auto call_line = [&](std::string_view fn, std::initializer_list<int32_t> args, int32_t want) {
    main_src << "  println(@chunk_000." << fn << "(rt";
    for (int32_t a : args) main_src << ", " << a;
    main_src << "))\n";
    expected << want << "\n";
  };
  for (auto [a, b] : {std::pair{7, -3}, {0, 5}, {-100, 2000000}, {1, 1}, {123456, -987654}})
    call_line("f_0", {a, b}, arith_expected(a, b));
  for (int32_t n : {10, 0, -5, 100}) call_line("f_1", {n}, loops_expected(n));
  for (auto [a, b] : {std::pair{10, 3}, {3, 10}, {5, 1}, {-5, 5}}) call_line("f_2", {a, b}, branches_expected(a, b));
  MemoryModel model;
  for (auto [a, b] : {std::pair{0, 1000}, {100, -70000}, {65000, 42}}) call_line("f_3", {a, b}, model.call(a, b));
  call_line("f_5", {}, kEscapesLength);
  main_src << "}\n";

  const std::string mod = std::string(kModName);
  bool ok = write_file(dir / "moon.mod", "name = \"" + mod + "\"\nversion = \"0.1.0\"\npreferred_target = \"native\"\n");
  // The write stands left of && so that it runs even after an earlier failure; each unwritable
  // path is then reported in one run.
  ok = write_file(dir / "rt" / "moon.pkg", "\n") && ok;
  ok = write_file(dir / "rt" / "memory.mbt", corvane::embedded::rt_memory_mbt) && ok;
  ok = write_file(dir / "rt" / "ops.mbt", corvane::embedded::rt_ops_mbt) && ok;
  ok = write_file(dir / "rt" / "runtime.mbt", kRuntime) && ok;
  ok = write_file(dir / "chunk_000" / "moon.pkg",
                  "import {\n  \"" + mod + "/rt\" @rt,\n}\n\nwarnings = \"-1-2-10-14-15-37\"\n") && ok;
  ok = write_file(dir / "chunk_000" / "funcs.mbt", funcs.str()) && ok;
  ok = write_file(dir / "main" / "moon.pkg",
                  "import {\n  \"" + mod + "/rt\" @rt,\n  \"" + mod +
                      "/chunk_000\" @chunk_000,\n}\n\noptions(\n  \"is-main\": true,\n)\n") && ok;
  ok = write_file(dir / "main" / "main.mbt", main_src.str()) && ok;
  ok = write_file(dir / "expected.txt", expected.str()) && ok;
  // A checked store past the end of the one-page memory traps.
  ok = write_file(dir / "trap_main" / "moon.pkg",
                  "import {\n  \"" + mod + "/rt\" @rt,\n  \"" + mod +
                      "/chunk_000\" @chunk_000,\n}\n\noptions(\n  \"is-main\": true,\n)\n") && ok;
  // The first store of f_3 goes to 65530 + 8 = 65538, beyond the 65536 bytes of a page, so the run
  // ends before println gets a value.
  ok = write_file(dir / "trap_main" / "main.mbt",
                  "///|\nfn main {\n  let rt = @rt.Runtime::new()\n  println(@chunk_000.f_3(rt, 65530, 1))\n}\n") && ok;
  return ok ? 0 : 1;
}
