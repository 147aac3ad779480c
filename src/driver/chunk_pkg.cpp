#include "driver/chunk_pkg.h"

#include <utility>

#include "driver/rules.h"
#include "emit/emit.h"
#include "ssa/eligibility.h"
#include "support/text.h"

namespace corvane::driver {

const std::array<SimdHelper, 8> kSimdHelpers = {{
    {"_cvn_quiet_f32x4(",
     "///|\n"
     "fn _cvn_quiet_f32x4(v : V128) -> V128 {\n"
     "  let abs = @simd.v128_and_(v, @simd.i32x4_const(0x7fffffff, 0x7fffffff, 0x7fffffff, "
     "0x7fffffff))\n"
     "  let nan = @simd.i32x4_gt_u(abs, @simd.i32x4_const(0x7f800000, 0x7f800000, 0x7f800000, "
     "0x7f800000))\n"
     "  let q = @simd.v128_and_(nan, @simd.i32x4_const(0x00400000, 0x00400000, 0x00400000, "
     "0x00400000))\n"
     "  @simd.v128_or_(v, q)\n"
     "}\n"},
    {"_cvn_neg_f32x4(",
     "///|\n"
     "fn _cvn_neg_f32x4(v : V128) -> V128 {\n"
     "  @simd.v128_xor(v, @simd.i32x4_const(0x80000000, 0x80000000, 0x80000000, 0x80000000))\n"
     "}\n"},
    {"_cvn_pmin_f32x4(",
     "///|\n"
     "fn _cvn_pmin_f32x4(a : V128, b : V128) -> V128 {\n"
     "  let m = @simd.f32x4_lt(b, a)\n"
     "  @simd.v128_bitselect(b, a, m)\n"
     "}\n"},
    {"_cvn_pmax_f32x4(",
     "///|\n"
     "fn _cvn_pmax_f32x4(a : V128, b : V128) -> V128 {\n"
     "  let m = @simd.f32x4_gt(b, a)\n"
     "  @simd.v128_bitselect(b, a, m)\n"
     "}\n"},
    {"_cvn_quiet_f64x2(",
     "///|\n"
     "fn _cvn_quiet_f64x2(v : V128) -> V128 {\n"
     "  let abs = @simd.v128_and_(v, @simd.i64x2_const(0x7fffffffffffffff, 0x7fffffffffffffff))\n"
     "  let nan = @simd.i64x2_gt_s(abs, @simd.i64x2_const(0x7ff0000000000000, "
     "0x7ff0000000000000))\n"
     "  let q = @simd.v128_and_(nan, @simd.i64x2_const(0x0008000000000000, 0x0008000000000000))\n"
     "  @simd.v128_or_(v, q)\n"
     "}\n"},
    {"_cvn_neg_f64x2(",
     "///|\n"
     "fn _cvn_neg_f64x2(v : V128) -> V128 {\n"
     "  @simd.v128_xor(v, @simd.i64x2_const(0x8000000000000000, 0x8000000000000000))\n"
     "}\n"},
    {"_cvn_pmin_f64x2(",
     "///|\n"
     "fn _cvn_pmin_f64x2(a : V128, b : V128) -> V128 {\n"
     "  let m = @simd.f64x2_lt(b, a)\n"
     "  @simd.v128_bitselect(b, a, m)\n"
     "}\n"},
    {"_cvn_pmax_f64x2(",
     "///|\n"
     "fn _cvn_pmax_f64x2(a : V128, b : V128) -> V128 {\n"
     "  let m = @simd.f64x2_gt(b, a)\n"
     "  @simd.v128_bitselect(b, a, m)\n"
     "}\n"},
}};

namespace {

constexpr std::string_view kSimdUse = "@simd.";

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Whether the raw text can hold any helper marker; when not, no
// comment-free copy is needed to know that no helper is called.
bool may_call_helper(std::string_view text) {
  if (contains(text, kSimdUse)) return true;
  for (const SimdHelper& h : kSimdHelpers) {
    if (contains(text, h.marker)) return true;
  }
  return false;
}

support::Err<plan::TranspileError> fail(std::string message) {
  return support::Err<plan::TranspileError>{plan::TranspileError{std::move(message)}};
}

// The emission-time eligibility re-check, with the validation's messages.
support::Status<plan::TranspileError> recheck_eligibility(const wasm::WasmModule& module,
                                                          const plan::ModulePlan& plan,
                                                          const ssa::ModuleFacts& facts,
                                                          int32_t def_index) {
  const int32_t n = plan.import_func_count + def_index;
  const plan::FuncPlan& fp = plan.funcs[static_cast<size_t>(n)];
  const wasm::FuncType& sig = plan.sigs[static_cast<size_t>(fp.sig)];
  const wasm::FuncBody& body = module.codes[static_cast<size_t>(def_index)];
  std::optional<std::string> reason =
      ssa::ssa_eligibility_reason(module, plan, facts, sig, body, false);
  if (!reason) return {};
  support::StrBuilder s;
  if (reason->rfind("global-immutable-set:", 0) == 0) {
    s << "invalid wasm: global.set to immutable global (" << *reason << ", function #" << n << ")";
  } else {
    s << "strict SSA: function #" << n << " is not eligible: " << *reason;
  }
  return fail(s.take());
}

}  // namespace

bool chunk_line_is_comment(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  return i + 1 < line.size() && line[i] == '/' && line[i + 1] == '/';
}

std::string chunk_without_line_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The last piece, without a line feed.
      std::string_view piece = text.substr(start);
      if (!chunk_line_is_comment(piece)) out.append(piece);
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!chunk_line_is_comment(line)) {
      out.append(line);
      out.push_back('\n');
    }
    start = nl + 1;
  }
  return out;
}

std::string chunk_moon_pkg_text(std::string_view mod_name, bool simd) {
  support::StrBuilder sb;
  sb << "import {\n  \"" << mod_name << "/rt\" @rt,\n";
  if (simd) sb << "  \"moonbitlang/core/simd\" @simd,\n";
  sb << "}\n\n";
  if (simd) {
    sb << "options(\n"
          "  \"allow-experimental-packages\": [ \"moonbitlang/core/simd\" ],\n"
          ")\n"
          "\n";
  }
  sb << "warnings = \"-1-2-10-14-15-37\"\n";
  return sb.take();
}

std::vector<std::vector<int32_t>> chunk_direct_callees(const plan::ModulePlan& plan) {
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(plan.chunk_count > 0 ? plan.chunk_count : 0));
  for (const plan::FuncPlan& fp : plan.funcs) {
    if (fp.chunk < 0 || fp.chunk >= plan.chunk_count || fp.override_ident) continue;
    out[static_cast<size_t>(fp.chunk)].push_back(fp.func_index);
  }
  return out;
}

std::string chunk_funcs_text(const plan::ModulePlan& plan, int32_t c, std::string functions) {
  support::StrBuilder text(std::move(functions));
  // Modules this large register their functions chunk by chunk; the boot
  // package calls every chunk's register_chunk.
  if (plan.funcs.size() >= plan::kRegisterChunkMinFuncs) {
    text << "\n///|\npub fn register_chunk(rt : @rt.Runtime) -> Unit {\n";
    const size_t size = plan.live_defined.size();
    const size_t s = static_cast<size_t>(plan.chunk_size);
    const size_t first = static_cast<size_t>(c) * s;
    bool any = false;
    for (size_t i = first; i < size && i < first + s; ++i) {
      const plan::FuncPlan& fp =
          plan.funcs[static_cast<size_t>(plan.import_func_count + plan.live_defined[i])];
      if (fp.chunk != c) continue;
      text << "  rt.fn_sig_" << fp.sig << "[" << fp.slot << "] = " << fp.ident << "\n";
      any = true;
    }
    if (!any) text << "  ignore(rt)\n";
    text << "}\n";
  }

  std::string body = text.take();
  std::string helpers;
  if (may_call_helper(body)) {
    const std::string plain = chunk_without_line_comments(body);
    for (const SimdHelper& h : kSimdHelpers) {
      if (contains(plain, h.marker)) helpers.append(h.text);
    }
  }
  if (helpers.empty()) return body;
  helpers.append(body);
  return helpers;
}

support::Status<plan::TranspileError> append_chunk_packages(const wasm::WasmModule& module,
                                                            const plan::ModulePlan& plan,
                                                            const plan::TranspileOptions& options,
                                                            const plan::SsaOptions& ssa_options,
                                                            plan::SsaBuildStats& stats,
                                                            std::vector<plan::GeneratedFile>& files) {
  if (plan.chunk_count <= 0) return {};
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  // The selection cannot change between functions: one rule check serves
  // the whole run.
  CVN_TRY(std::vector<std::string> rules, ssa_simplify_rules(ssa_options));
  const std::vector<std::vector<int32_t>> callees = chunk_direct_callees(plan);
  const size_t live = plan.live_defined.size();
  const size_t s = static_cast<size_t>(plan.chunk_size);

  for (int32_t c = 0; c < plan.chunk_count; ++c) {
    DirectCallees direct;
    for (int32_t n : callees[static_cast<size_t>(c)]) direct[n] = true;
    const PipelineSetup setup =
        make_pipeline_setup(module, plan, facts, rules, std::move(direct), options.fast_memory);

    std::string functions;
    functions.reserve(4096);
    const size_t first = static_cast<size_t>(c) * s;
    for (size_t i = first; i < live && i < first + s; ++i) {
      const int32_t d = plan.live_defined[i];
      CVN_TRY_VOID(recheck_eligibility(module, plan, facts, d));
      CVN_TRY(std::string text, emit_ssa_function(setup, d, stats));
      functions += text;
    }

    std::string funcs_mbt = chunk_funcs_text(plan, c, std::move(functions));
    // Helpers, when present, use the package; otherwise only the functions'
    // own code outside comment lines counts.
    bool simd = false;
    if (contains(funcs_mbt, kSimdUse)) {
      simd = contains(chunk_without_line_comments(funcs_mbt), kSimdUse);
    }
    const std::string name = emit::chunk_pkg_name(c);
    files.push_back({name + "/moon.pkg", chunk_moon_pkg_text(options.mod_name, simd)});
    files.push_back({name + "/funcs.mbt", std::move(funcs_mbt)});
  }
  return {};
}

}  // namespace corvane::driver
