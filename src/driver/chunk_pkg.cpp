#include "driver/chunk_pkg.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "driver/rules.h"
#include "driver/validate.h"
#include "emit/emit.h"
#include "ssa/eligibility.h"
#include "support/parallel.h"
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

// Whether the raw text can hold the package prefix or any helper marker;
// when not, no comment-free copy is needed to know that nothing is called.
// Every helper's name begins with "_cvn_". The two probes begin with letters
// that generated code seldom holds, so each is one quick pass over the text
// where a search per marker would stop at every "_" and "@".
bool may_call_helper(std::string_view text) {
  return contains(text, kSimdUse.substr(1)) || contains(text, "cvn_");
}

void merge_stats(plan::SsaBuildStats& into, const plan::SsaBuildStats& from) {
  into.ssa_funcs = plan::add_wrapping(into.ssa_funcs, from.ssa_funcs);
  into.direct_calls = plan::add_wrapping(into.direct_calls, from.direct_calls);
  into.indirect_calls = plan::add_wrapping(into.indirect_calls, from.indirect_calls);
  for (const auto& [key, n] : from.ops) plan::counter_add(into.ops, key, n);
  for (const auto& [key, n] : from.applied) plan::counter_add(into.applied, key, n);
  for (const auto& [key, n] : from.rejected) plan::counter_add(into.rejected, key, n);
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

uint32_t chunk_text_uses(std::string_view text) {
  if (!may_call_helper(text)) return 0;
  const std::string plain = chunk_without_line_comments(text);
  uint32_t uses = 0;
  for (size_t k = 0; k < kSimdHelpers.size(); ++k) {
    if (contains(plain, kSimdHelpers[k].marker)) uses |= 1u << k;
  }
  if (contains(plain, kSimdUse)) uses |= kUsesSimdPackage;
  return uses;
}

std::string chunk_registration_text(const plan::ModulePlan& plan, int32_t c) {
  // Modules this large register their functions chunk by chunk; the boot
  // package calls every chunk's register_chunk.
  if (plan.funcs.size() < plan::kRegisterChunkMinFuncs) return {};
  support::StrBuilder text;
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
  return text.take();
}

std::string chunk_with_helpers(uint32_t uses, std::string body) {
  if ((uses & kUsesAnyHelper) == 0) return body;
  size_t size = body.size();
  for (size_t k = 0; k < kSimdHelpers.size(); ++k) {
    if (uses & (1u << k)) size += kSimdHelpers[k].text.size();
  }
  std::string out;
  out.reserve(size);
  for (size_t k = 0; k < kSimdHelpers.size(); ++k) {
    if (uses & (1u << k)) out.append(kSimdHelpers[k].text);
  }
  out.append(body);
  return out;
}

std::string chunk_funcs_text(const plan::ModulePlan& plan, int32_t c, std::string functions) {
  functions += chunk_registration_text(plan, c);
  const uint32_t uses = chunk_text_uses(functions);
  return chunk_with_helpers(uses, std::move(functions));
}

namespace {

// What the per-function pipeline leaves for one live function.
struct FuncSlot {
  std::string text;
  std::string dump;
  uint32_t uses = 0;
  bool done = false;
  std::optional<plan::TranspileError> error;
};

// One chunk's functions joined so far (guarded by `lock`), then its files.
struct ChunkJoin {
  std::mutex lock;
  size_t joined = 0;
  std::string body;
  std::string dump;
  uint32_t uses = 0;
  bool closed = false;
  std::array<plan::GeneratedFile, 2> files;  // moon.pkg, funcs.mbt
};

// The printed size from which a function's syntax tree and SSA form are
// worth freeing on a thread of their own; smaller ones are freed at once.
constexpr size_t kLeftoverMinText = size_t{256} << 10;

// A rough cost of one function's pipeline: its instructions, and for a
// function with many locals, one state slot per local at every block and
// branch (the SSA form carries them there).
size_t pipeline_cost(const wasm::FuncBody& body) {
  size_t cost = body.body.nodes.size();
  const size_t locals = body.locals.size();
  if (locals < 32) return cost;
  size_t carriers = 0;
  for (const wasm::Instr& in : body.body.nodes) {
    switch (in.tag) {
      case wasm::Instr::Block:
      case wasm::Instr::Loop:
      case wasm::Instr::If:
      case wasm::Instr::Br:
      case wasm::Instr::BrIf:
      case wasm::Instr::BrTable: ++carriers; break;
      default: break;
    }
  }
  return cost + carriers * locals;
}

// The order in which the workers take the functions: any function that
// alone costs a good part of one worker's share goes first, largest first,
// so that it does not start late and finish long after the others; the
// rest follow in index order. Only timing depends on it: results are joined
// by index.
std::vector<size_t> largest_first(std::span<const wasm::FuncBody> bodies, std::span<const int32_t> defined,
                                  int32_t threads) {
  std::vector<size_t> order;
  if (threads <= 1) return order;
  const size_t n = defined.empty() ? bodies.size() : defined.size();
  std::vector<size_t> cost(n);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    cost[i] = pipeline_cost(bodies[defined.empty() ? i : static_cast<size_t>(defined[i])]);
    total += cost[i];
  }
  const size_t big = total / (4 * static_cast<size_t>(threads));
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (cost[i] > big) order.push_back(i);
  }
  if (order.empty()) return order;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
  for (size_t i = 0; i < n; ++i) {
    if (cost[i] <= big) order.push_back(i);
  }
  return order;
}

}  // namespace

namespace {

// The chunk files of a run: every live function's pipeline, joined into its
// chunk in order. With `validation`, every defined function is validated
// first in the same pass (a live one's pipeline starts from the
// validation's build), and a failure is reported in the order a run checks:
// the first invalid function, then the emission-input fault, then the first
// pipeline failure in chunk order.
support::Status<plan::TranspileError> chunk_packages(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                                                     const plan::TranspileOptions& options,
                                                     const plan::SsaOptions& ssa_options, bool validation,
                                                     const std::optional<std::string>& emit_fault,
                                                     const RunExtras& extras, plan::SsaBuildStats& stats,
                                                     std::vector<plan::GeneratedFile>& files) {
  const bool pipelines = plan.chunk_count > 0;
  if (!pipelines && !validation) return {};
  const ssa::ModuleFacts facts = ssa::ssa_module_facts(module);
  // The selection cannot change between functions: one rule check serves
  // the whole run.
  CVN_TRY(std::vector<std::string> rules, ssa_simplify_rules(ssa_options));
  const std::vector<std::vector<int32_t>> callees = chunk_direct_callees(plan);
  const size_t live = plan.live_defined.size();
  const size_t s = static_cast<size_t>(std::max<int32_t>(plan.chunk_size, 1));

  const int32_t threads = support::thread_count(options.threads);
  std::vector<PipelineSetup> setups;
  setups.reserve(static_cast<size_t>(std::max<int32_t>(plan.chunk_count, 0)));
  for (int32_t c = 0; c < plan.chunk_count; ++c) {
    DirectCallees direct;
    for (int32_t n : callees[static_cast<size_t>(c)]) direct[n] = true;
    setups.push_back(
        make_pipeline_setup(module, plan, facts, rules, std::move(direct), options.fast_memory));
    setups.back().dump = ssa_options.dump;
    setups.back().simplify.threads = threads;
    setups.back().lower.threads = threads;
  }

  // Live function i belongs to chunk i / chunk_size. Each worker keeps
  // counters of its own (sums do not depend on the order). A finished
  // function waits in its slot until every function before it in its chunk
  // is joined: then its text goes to the chunk's body and its dump block to
  // the chunk's dump, in order, and the slot is freed. The chunk's files are
  // made by whoever joins its last function, so a chunk never waits for the
  // chunks before it; only functions finished out of order within one chunk
  // wait.
  std::vector<plan::SsaBuildStats> worker_stats(static_cast<size_t>(threads));
  std::vector<FuncSlot> slots(live);
  std::vector<ChunkJoin> joins(static_cast<size_t>(std::max<int32_t>(plan.chunk_count, 0)));
  auto close_chunk = [&](int32_t c, std::string registration) {
    ChunkJoin& cj = joins[static_cast<size_t>(c)];
    cj.uses |= chunk_text_uses(registration);
    cj.body += registration;
    // Helpers use the package; otherwise only the functions' own code
    // outside comment lines counts.
    const bool simd = (cj.uses & (kUsesSimdPackage | kUsesAnyHelper)) != 0;
    const std::string name = emit::chunk_pkg_name(c);
    cj.files[0] = {name + "/moon.pkg", chunk_moon_pkg_text(options.mod_name, simd)};
    cj.files[1] = {name + "/funcs.mbt", chunk_with_helpers(cj.uses, std::move(cj.body))};
    cj.body = std::string();
    cj.closed = true;
  };
  // The text of live function i, from `text`; false when it failed.
  auto finish_function = [&](size_t i, plan::SsaBuildStats& ws,
                             support::Result<std::string, plan::TranspileError>&& text) {
    FuncSlot& slot = slots[i];
    if (!text) {
      slot.error = std::move(text).error();
      return false;
    }
    slot.text = std::move(text).value();
    slot.uses = chunk_text_uses(slot.text);
    slot.dump = std::move(ws.dump);
    ws.dump.clear();
    const size_t c = i / s;
    const size_t first = c * s;
    const size_t end = std::min(first + s, live);
    ChunkJoin& cj = joins[c];
    std::lock_guard<std::mutex> hold(cj.lock);
    slot.done = true;
    // The texts joined now, and the registration when they complete the
    // chunk, get their room at once when they at least double the body:
    // growing step by step would copy a large chunk's text into ever larger
    // buffers, each one's pages faulted in anew.
    size_t stop = first + cj.joined;
    size_t total = cj.body.size();
    for (; stop < end && slots[stop].done; ++stop) total += slots[stop].text.size();
    std::string registration;
    if (stop == end) {
      registration = chunk_registration_text(plan, static_cast<int32_t>(c));
      total += registration.size();
    }
    if (total > 2 * cj.body.capacity()) cj.body.reserve(total);
    while (first + cj.joined < stop) {
      FuncSlot& next = slots[first + cj.joined];
      cj.body += next.text;
      cj.uses |= next.uses;
      cj.dump += next.dump;
      // Moved out, the texts' buffers go at once (an empty string assigned
      // over them would keep them until the end of the run).
      { const FuncSlot joined_slot = std::move(next); }
      ++cj.joined;
    }
    // A chunk is complete with its last function.
    if (first + cj.joined == end) close_chunk(static_cast<int32_t>(c), std::move(registration));
    return true;
  };

  size_t pipeline_failed = live;
  if (!validation) {
    const std::vector<size_t> order = largest_first(module.codes, plan.live_defined, threads);
    pipeline_failed = support::parallel_first_failure(live, threads, order, [&](size_t i, int32_t w) {
      plan::SsaBuildStats& ws = worker_stats[static_cast<size_t>(w)];
      const int32_t d = plan.live_defined[i];
      if (auto st = recheck_eligibility(module, plan, facts, d); !st) {
        slots[i].error = std::move(st).error();
        return false;
      }
      return finish_function(i, ws, emit_ssa_function(setups[i / s], d, ws));
    });
  } else {
    const size_t count = module.codes.size();
    std::vector<int32_t> live_index(count, -1);
    for (size_t i = 0; i < live; ++i) live_index[static_cast<size_t>(plan.live_defined[i])] = static_cast<int32_t>(i);
    // No pipeline runs once the run is bound to fail with the emission-input
    // fault; past a failed pipeline only the validation goes on.
    const bool emit = pipelines && !emit_fault;
    std::atomic<size_t> first_pipeline_failure{live};
    // Only failures take a slot's room.
    std::vector<std::optional<plan::TranspileError>> invalid(count);
    std::vector<size_t> order = largest_first(module.codes, {}, threads);
    // The job beside the functions is one more index, handed out first.
    const bool beside = extras.beside && threads > 1 && count > 0;
    if (beside) {
      if (order.empty()) {
        order.resize(count);
        for (size_t j = 0; j < count; ++j) order[j] = j;
      }
      order.insert(order.begin(), count);
    }
    const size_t tasks = count + (beside ? 1 : 0);
    // Tasks not finished yet: the last one to finish keeps a large syntax
    // tree and SSA form for the caller to free, as nothing else is left to
    // overlap with.
    std::atomic<size_t> open_tasks{tasks};
    const bool keep_last = extras.leftovers != nullptr && threads > 1;
    const size_t failed = support::parallel_first_failure(tasks, threads, order, [&](size_t j, int32_t w) {
      if (j == count) {
        extras.beside();
        open_tasks.fetch_sub(1, std::memory_order_acq_rel);
        return true;
      }
      struct Finish {
        std::atomic<size_t>& open;
        ~Finish() { open.fetch_sub(1, std::memory_order_acq_rel); }
      } finish{open_tasks};
      plan::SsaBuildStats& ws = worker_stats[static_cast<size_t>(w)];
      const int32_t li = live_index[j];
      const size_t i = static_cast<size_t>(li);
      const bool run_pipeline = emit && li >= 0 && i < first_pipeline_failure.load(std::memory_order_relaxed);
      // A live function's validation build is the pipeline's build: its
      // counters count; any other build is thrown away with its own.
      plan::SsaBuildStats scratch;
      auto built = ssa_validate_and_build(module, plan, facts, j, run_pipeline ? ws : scratch, threads);
      if (!built) {
        invalid[j] = std::move(built).error();
        return false;
      }
      if (!run_pipeline) return true;
      // The validation checked this function's eligibility exactly as the
      // emission-time check does.
      const int32_t d = static_cast<int32_t>(j);
      SpentForms spent;
      auto text = emit_built_function(setups[i / s], d, std::move(built).value(), ws, &spent);
      const bool big = text.ok() && text->size() >= kLeftoverMinText;
      if (!finish_function(i, ws, std::move(text))) support::atomic_lower_to(first_pipeline_failure, i);
      if (keep_last && big && open_tasks.load(std::memory_order_acquire) == 1) {
        extras.leftovers->keep(std::move(spent), [](const SpentForms& forms) {
          const ssa::Func& f = forms.func;
          return std::vector<support::Leftovers::Buffer>{std::as_bytes(std::span(f.value_pool)),
                                                         std::as_bytes(std::span(f.type_pool)),
                                                         std::as_bytes(std::span(f.values))};
        });
      }
      return true;
    });
    if (failed < count) return support::Err<plan::TranspileError>{std::move(*invalid[failed])};
    if (emit_fault) return fail(*emit_fault);
    pipeline_failed = first_pipeline_failure.load();
  }

  for (const plan::SsaBuildStats& ws : worker_stats) merge_stats(stats, ws);
  // Chunks before the failing function are complete; its own is dropped,
  // only the dump blocks joined in it before the failure stay.
  const size_t kept = pipeline_failed < live ? pipeline_failed / s : joins.size();
  // Chunks without a live function are made last.
  for (size_t c = 0; c < kept; ++c) {
    if (!joins[c].closed) close_chunk(static_cast<int32_t>(c), chunk_registration_text(plan, static_cast<int32_t>(c)));
  }
  size_t dump_size = stats.dump.size();
  for (const ChunkJoin& cj : joins) dump_size += cj.dump.size();
  stats.dump.reserve(dump_size);
  for (size_t c = 0; c < joins.size() && c <= kept; ++c) stats.dump += joins[c].dump;
  files.reserve(files.size() + 2 * kept);
  for (size_t c = 0; c < kept; ++c) {
    for (plan::GeneratedFile& file : joins[c].files) files.push_back(std::move(file));
  }
  if (pipeline_failed < live) return support::Err<plan::TranspileError>{std::move(*slots[pipeline_failed].error)};
  return {};
}

}  // namespace

support::Status<plan::TranspileError> append_chunk_packages(const wasm::WasmModule& module,
                                                            const plan::ModulePlan& plan,
                                                            const plan::TranspileOptions& options,
                                                            const plan::SsaOptions& ssa_options,
                                                            plan::SsaBuildStats& stats,
                                                            std::vector<plan::GeneratedFile>& files) {
  return chunk_packages(module, plan, options, ssa_options, false, std::nullopt, {}, stats, files);
}

support::Status<plan::TranspileError> validate_and_append_chunk_packages(
    const wasm::WasmModule& module, const plan::ModulePlan& plan, const plan::TranspileOptions& options,
    const plan::SsaOptions& ssa_options, const std::optional<std::string>& emit_fault,
    plan::SsaBuildStats& stats, std::vector<plan::GeneratedFile>& files, const RunExtras& extras) {
  return chunk_packages(module, plan, options, ssa_options, true, emit_fault, extras, stats, files);
}

}  // namespace corvane::driver
