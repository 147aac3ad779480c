// Test-suite conformance: converts every .wast script of the WebAssembly test
// suite with wast2json and runs the checks of stages.h over every binary
// module of its commands.
//
//   corvane-conformance <testsuite dir> <wast2json> <scratch dir>
//
// Exits 0 when every check passed, 1 on a failure, 77 (skipped) when the test
// suite or wast2json is missing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "conformance/stages.h"
#include "wasm/decoder.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::conformance;

namespace {

constexpr int kSkipped = 77;

// Wraps s in single quotes, where a POSIX shell takes every character literally except the quote
// itself. An embedded quote closes the string, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'. An empty string still yields one (empty) argument.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The string value of "key" in one command line of wast2json's output (its
// first occurrence, which belongs to the command object), unescaped.
std::string field(const std::string& line, const std::string& key) {
  // This is a plain text search, not JSON parsing: it relies on exactly one space after the colon
  // and on a string value. A missing key and a number both give "".
  const std::string pat = "\"" + key + "\": \"";
  size_t at = line.find(pat);
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + pat.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') break;
    // The escaped character is consumed together with its backslash, so an escaped quote never
    // reaches the end test above. Apart from n and t it stands for itself.
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      if (c == 'n') c = '\n';
      if (c == 't') c = '\t';
    }
    out += c;
  }
  return out;
}

// Reads an unquoted number: for "line": 12, atoi stops at the comma and gives 12. A missing key
// gives 0.
int int_field(const std::string& line, const std::string& key) {
  const std::string pat = "\"" + key + "\": ";
  size_t at = line.find(pat);
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + pat.size());
}

// Returns false only if the file cannot be opened. An empty file is a success with an empty
// vector, and the previous content of out is replaced.
bool read_file(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Script {
  fs::path wast;
  std::string label;  // "binary.wast", "threads/atomic.wast"
  // Makes main pass --enable-threads to wast2json.
  bool threads;
};

// Looks only at the two listed folders, not below them. A missing folder adds nothing, which main
// turns into a skip when no script is left.
std::vector<Script> find_scripts(const fs::path& suite) {
  std::vector<Script> scripts;
  auto add_dir = [&](const fs::path& dir, const std::string& prefix, bool threads) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".wast") found.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the report and the numbered scratch folders
    // the same from run to run.
    std::sort(found.begin(), found.end());
    for (const auto& p : found) scripts.push_back({p, prefix + p.filename().string(), threads});
  };
  add_dir(suite, "", false);
  add_dir(suite / "proposals" / "threads", "threads/", true);
  return scripts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: corvane-conformance <testsuite dir> <wast2json> <scratch dir>\n");
    return 2;
  }
  const fs::path suite = argv[1];
  const std::string wast2json = argv[2];
  const fs::path scratch = argv[3];

  const std::vector<Script> scripts = find_scripts(suite);
  if (scripts.empty()) {
    std::printf("SKIP: no WebAssembly test suite (.wast files) in %s\n", suite.c_str());
    return kSkipped;
  }
  // CMake's find_program leaves a value ending in -NOTFOUND when its search fails, and that text
  // can arrive here as the argument.
  if (wast2json.empty() || wast2json.find("NOTFOUND") != std::string::npos) {
    std::printf("SKIP: wast2json (Debian package wabt) not found\n");
    return kSkipped;
  }

  std::error_code ec;
  // Whatever the scratch folder holds is deleted, so it must be one set aside for this program.
  // Both skip checks come first and leave it untouched.
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", scratch.c_str(), ec.message().c_str());
    return 1;
  }

  // The same stage objects see the modules of all scripts, and their counts and failures gather in
  // one report.
  std::vector<std::unique_ptr<Stage>> stages = make_stages();
  Report report;
  const std::string kRunner = "scripts";
  report.note_stage(kRunner);

  for (size_t si = 0; si < scripts.size(); ++si) {
    const Script& script = scripts[si];
    // Numbered by position rather than by name, because a script in the threads folder may share
    // its file name with one in the main folder.
    const fs::path dir = scratch / std::to_string(si);
    fs::create_directories(dir, ec);
    const fs::path json = dir / (script.wast.stem().string() + ".json");
    std::string cmd = shell_quote(wast2json) + (script.threads ? " --enable-threads " : " ") +
                      shell_quote(script.wast.string()) + " -o " + shell_quote(json.string()) +
                      " >" + shell_quote((dir / "wast2json.log").string()) + " 2>&1";
    // A script the installed wast2json cannot convert is counted and noted but does not fail the
    // run.
    if (std::system(cmd.c_str()) != 0) {
      report.count(kRunner, "scripts wast2json could not convert");
      std::printf("note: wast2json could not convert %s (see %s)\n", script.label.c_str(),
                  (dir / "wast2json.log").c_str());
      continue;
    }
    report.count(kRunner, "scripts converted");

    std::ifstream in(json);
    std::string line;
    // Works because wast2json prints one command per line. Lines without a type give "" and fall
    // through to the continue below.
    while (std::getline(in, line)) {
      const std::string type = field(line, "type");
      Expect expect;
      // Modules that fail only at linking or instantiation are valid binaries, so they face the
      // same checks as plain modules.
      if (type == "module" || type == "assert_unlinkable" || type == "assert_uninstantiable") {
        expect = Expect::Valid;
      } else if (type == "assert_malformed") {
        expect = Expect::Malformed;
      } else if (type == "assert_invalid") {
        expect = Expect::Invalid;
      } else {
        continue;
      }
      const std::string file = field(line, "filename");
      if (file.empty()) continue;
      // Modules quoted as text in the script have no binary to decode.
      if (field(line, "module_type") == "text") {
        report.count(kRunner, "text modules skipped");
        continue;
      }
      SuiteModule m;
      m.script = script.label;
      m.line = int_field(line, "line");
      m.command = type;
      m.text = field(line, "text");
      // wast2json writes the binaries next to its JSON file and names them relative to it.
      m.file = (dir / file).string();
      m.expect = expect;
      if (!read_file(m.file, m.bytes)) {
        report.fail(kRunner, m, "cannot read " + m.file);
        continue;
      }
      report.count(kRunner, "binary modules checked");
      // Decoded once here; every stage judges this same result, including a failed one.
      const Decoded decoded = wasm::decode(m.bytes);
      for (auto& stage : stages) stage->check(m, decoded, report);
    }
  }

  report.print_summary();
  return report.failed() ? 1 : 0;
}
