#include "cli/run.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <unordered_set>

#include "cli/earlier_project.h"
#include "cli/file_io.h"
#include "driver/driver.h"
#include "support/leftovers.h"
#include "support/parallel.h"
#include "support/text.h"
#include "wasm/decoder.h"

namespace corvane::cli {

namespace {

std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Removes what the earlier project generated and this run did not write:
// its other chunk packages (their folders too, once empty) and its
// data.bin. Only paths of those shapes are touched, so the user's own files
// beside them stay.
bool remove_stale_files(const std::string& out_dir, const EarlierProject& earlier,
                        const plan::TranspileResult& result, const LineSink& out) {
  std::unordered_set<std::string> written;
  for (const plan::GeneratedFile& file : result.files) written.insert(file.path);
  auto remove = [&](const std::string& rel) {
    if (written.count(rel)) return true;
    std::string path = out_dir + "/" + rel;
    if (cvn_remove_file(path)) return true;
    out("error: failed to remove " + path);
    return false;
  };
  for (const std::string& chunk : earlier.chunks) {
    std::string dir = out_dir + "/" + chunk;
    if (!cvn_is_real_dir(dir)) continue;
    for (const std::string& rel : chunk_files(chunk)) {
      if (!remove(rel)) return false;
    }
    cvn_remove_empty_dir(dir);
  }
  if (earlier.data_bin && !result.data_bin && !remove("data.bin")) return false;
  return true;
}

}  // namespace

int32_t thread_count_from_env(const char* value) {
  if (value == nullptr || *value == '\0') return 0;
  int32_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    if (n > kMaxThreads) return 0;
  }
  return n;
}

int run_config(const RunConfig& config, const LineSink& out) {
  using support::StrBuilder;

  // What the translation leaves to free is freed beside the writes, on a
  // thread its workers no longer use; declared first, so that this thread
  // frees everything else before waiting for that one.
  support::Leftovers leftovers;
  // Every read failure, an empty file included, is a failure of the run.
  std::vector<uint8_t> bytes = cvn_read_file(config.input_path);
  if (bytes.empty()) {
    out("error: failed to read " + config.input_path);
    return 1;
  }
  {
    StrBuilder line;
    line << "Read " << config.input_path << " (" << bytes.size() << " bytes)";
    out(line.str());
  }

  const int32_t threads = thread_count_from_env(std::getenv("CORVANE_THREADS"));
  auto decoded = wasm::decode(std::span<const uint8_t>(bytes), support::thread_count(threads));
  if (!decoded.ok()) {
    out("error: " + decoded.error().text());
    return 1;
  }
  const wasm::WasmModule& module = decoded.value();
  {
    int64_t import_funcs = 0;
    for (const wasm::Import& imp : module.imports) {
      if (imp.desc.kind == wasm::ImportDesc::Func) ++import_funcs;
    }
    int64_t data_bytes = 0;
    for (const wasm::DataSeg& seg : module.datas) data_bytes += static_cast<int64_t>(seg.bytes.size());
    StrBuilder line;
    line << "Decoded: types=" << module.types.size() << ", import_funcs=" << import_funcs
         << ", defined_funcs=" << module.codes.size() << ", globals=" << module.globals.size()
         << ", exports=" << module.exports.size() << ", data_segs=" << module.datas.size()
         << " (" << data_bytes << " bytes), custom_secs=" << module.customs.size()
         << ", func_names=" << module.func_names.size();
    out(line.str());
  }

  plan::TranspileOptions options = config.options;
  options.threads = threads;
  plan::SsaOptions ssa_options = config.ssa_options;
  ssa_options.dump = config.dump_path.has_value();
  // The earlier project's record is read beside the translation when it
  // runs on several threads (else after it, before anything is written:
  // this run replaces the file).
  const std::string meta_path = config.out_dir + "/cvn_meta.json";
  auto read_earlier = [&] { return read_earlier_project(as_text(cvn_read_file(meta_path))); };
  std::optional<std::optional<EarlierProject>> read_beside;
  driver::RunExtras extras;
  extras.beside = [&] { read_beside = read_earlier(); };
  extras.leftovers = &leftovers;
  auto translated = driver::transpile_with_ssa(module, options, ssa_options, extras);
  if (!translated.ok()) {
    out("error: " + translated.error().text());
    return 1;
  }
  const int32_t run_threads = support::thread_count(threads);
  // The freeing takes up to a quarter of the threads, the writes the rest.
  const int32_t write_threads = std::max(run_threads - leftovers.release_beside(std::max(run_threads / 4, 1)), 1);
  const plan::TranspileResult& result = translated.value();
  std::optional<EarlierProject> earlier =
      read_beside ? std::move(*read_beside) : read_earlier();

  if (config.dump_path && !result.ssa_dump.empty()) {
    if (cvn_write_file(*config.dump_path, result.ssa_dump) != kWriteOk) {
      out("error: failed to write SSA dump to " + *config.dump_path);
      return 1;
    }
  }

  // A file that cannot be written ends the run as a failure; the files
  // written before it stay.
  std::vector<FileToWrite> batch;
  batch.reserve(result.files.size());
  for (const plan::GeneratedFile& file : result.files) {
    batch.push_back({config.out_dir + "/" + file.path, file.content});
  }
  if (std::optional<WriteFailure> failed = cvn_write_files(batch, write_threads)) {
    StrBuilder line;
    line << "error: failed to write " << batch[failed->index].path << " (rc=" << failed->rc << ")";
    out(line.str());
    return 1;
  }
  if (result.data_bin) {
    std::string path = config.out_dir + "/data.bin";
    int rc = cvn_write_file(path, as_text(*result.data_bin));
    if (rc != kWriteOk) {
      StrBuilder line;
      line << "error: failed to write " << path << " (rc=" << rc << ")";
      out(line.str());
      return 1;
    }
    StrBuilder line;
    line << "Wrote data.bin (" << result.data_bin->size() << " bytes)";
    out(line.str());
  }

  if (earlier && !remove_stale_files(config.out_dir, *earlier, result, out)) return 1;

  const plan::TranspileStats& s = result.stats;
  StrBuilder line;
  line << "Generated " << result.files.size() << " files in " << config.out_dir
       << " (chunks=" << s.chunks << ", live_funcs=" << s.live_funcs
       << ", dropped_funcs=" << s.dropped_funcs << ", overridden=" << s.overridden
       << ", sigs=" << s.sigs << ", direct_calls=" << s.direct_calls
       << ", indirect_calls=" << s.indirect_calls << ", ssa_funcs=" << s.ssa_funcs
       << ", ssa_simplify=[" << ssa_simplify_summary(s.simplify_counts) << "])";
  out(line.str());
  return 0;
}

int run_main(const std::vector<std::string>& args, const LineSink& out) {
  Decision decision = decide(scan_args(args, out), out);
  if (decision.exit_status) return *decision.exit_status;
  return run_config(decision.config, out);
}

}  // namespace corvane::cli
