// Real modules: C programs compiled with clang for wasm32-wasi (with and
// without SIMD, optimised and not) pass module validation.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/planner.h"
#include "driver/validate.h"
#include "ssa_build/wat.h"

namespace corvane::driver {
namespace {

// Compiles C fixture programs with clang for wasm32-wasi under several optimisation and SIMD
// settings, then takes each resulting module through decoding, planning and SSA validation. A
// failure in decoding or planning ends the test, because the next stage needs its result.
TEST(SsaRealModules, ClangProgramsValidate) {
  const std::string clang = CORVANE_CLANG_PATH;
  if (clang.empty() || clang.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "clang not found";
  const std::filesystem::path src = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/fixtures/ssa_build";
  const std::filesystem::path tmp = ssa_build_test::tmp_dir();
  int compiled = 0;
  for (const char* prog : {"table", "matrix"}) {
    for (const char* flags : {"-O2", "-O2 -msimd128", "-O0", "-Os -msimd128"}) {
      // The process id keeps parallel test runs apart, and the counter separates the modules
      // within one run.
      std::filesystem::path out = tmp / (std::string(prog) + "_" + std::to_string(::getpid()) + "_" + std::to_string(compiled) + ".wasm");
      std::string cmd = clang + " --target=wasm32-wasi " + flags + " " + (src / (std::string(prog) + ".c")).string() +
                        " -o " + out.string() + " 2>/dev/null";
      if (!ssa_build_test::run(cmd)) {
        // A failure on the very first compile is taken to mean that the wasm32-wasi toolchain is
        // absent; after one success, a failed compile counts as a test failure.
        if (compiled == 0) GTEST_SKIP() << "clang cannot build wasm32-wasi programs here";
        ADD_FAILURE() << cmd;
        continue;
      }
      ++compiled;
      auto decoded = wasm::decode(ssa_build_test::read_bytes(out));
      ASSERT_TRUE(decoded.ok()) << prog << " " << flags << ": " << decoded.error().message;
      auto plan = build_module_plan(*decoded, plan::TranspileOptions{});
      ASSERT_TRUE(plan.ok()) << prog << " " << flags << ": " << plan.error().message;
      auto valid = ssa_validate_module(*decoded, *plan);
      EXPECT_TRUE(valid.ok()) << prog << " " << flags << ": " << valid.error().message;
    }
  }
}

}  // namespace
}  // namespace corvane::driver
