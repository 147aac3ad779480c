// Shared helpers of the command-line tests: captured console lines, scratch
// folders and fixture paths.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/console.h"

namespace corvane::cli::testing {

struct Captured {
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

inline std::string fixture(const std::string& name) {
  return std::string(CORVANE_FIXTURE_DIR) + "/cli/" + name + ".wasm";
}

// The folder that holds a test process's scratch folders; removed when
// the process ends, as some of them hold hundreds of megabytes.
inline const std::filesystem::path& scratch_root() {
  struct Root {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("corvane_cli_" + std::to_string(getpid()));
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Root root;
  return root.path;
}

// A fresh, empty folder for one test.
inline std::filesystem::path scratch_dir(const std::string& name) {
  std::filesystem::path dir = scratch_root() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The 12 lines of the usage text.
inline std::vector<std::string> usage_lines() {
  Captured c;
  print_usage(c.sink());
  return c.lines;
}

}  // namespace corvane::cli::testing
