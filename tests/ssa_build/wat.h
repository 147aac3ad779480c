// Test helpers: assemble a WebAssembly text module (with --no-check, so
// invalid modules are fine), decode and plan it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/planner.h"
#include "plan/plan.h"
#include "wasm/decoder.h"
#include "wasm/module.h"

namespace corvane::ssa_build_test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a command line; true on exit status 0.
inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline std::filesystem::path tmp_dir() {
  std::filesystem::path dir = CORVANE_SSA_BUILD_TMP;
  std::filesystem::create_directories(dir);
  return dir;
}

// The binary of a text module, or an empty vector when wat2wasm fails.
inline std::vector<uint8_t> assemble(const std::string& wat) {
  static int counter = 0;
  std::filesystem::path base =
      tmp_dir() / ("case_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::path src = base.string() + ".wat";
  std::filesystem::path out = base.string() + ".wasm";
  {
    std::ofstream f(src);
    f << wat;
  }
  if (!run(std::string(CORVANE_WAT2WASM_PATH) + " --no-check --enable-threads " + src.string() +
           " -o " + out.string() + " 2>/dev/null")) {
    ADD_FAILURE() << "wat2wasm failed on:\n" << wat;
    return {};
  }
  return read_bytes(out);
}

inline wasm::WasmModule decode_wat(const std::string& wat) {
  auto decoded = wasm::decode(assemble(wat));
  if (!decoded.ok()) {
    ADD_FAILURE() << "decode failed: " << decoded.error().message << "\n" << wat;
    return {};
  }
  return std::move(decoded).value();
}

inline plan::ModulePlan plan_of(const wasm::WasmModule& module) {
  auto plan = driver::build_module_plan(module, plan::TranspileOptions{});
  if (!plan.ok()) {
    ADD_FAILURE() << "plan failed: " << plan.error().message;
    return {};
  }
  return std::move(plan).value();
}

}  // namespace corvane::ssa_build_test
