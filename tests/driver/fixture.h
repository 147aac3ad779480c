// Loading the assembled .wat fixtures of the driver tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wasm/decoder.h"
#include "wasm/module.h"

namespace corvane::driver::testing {

// A missing or undecodable fixture fails the running test through EXPECT, which does not stop it,
// so the caller goes on with an empty module.
inline wasm::WasmModule load_fixture(const std::string& name) {
  std::string path = std::string(CORVANE_FIXTURE_DIR) + "/driver/" + name + ".wasm";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = wasm::decode(bytes);
  EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().message);
  // EXPECT_TRUE only records the failure, so a failed decode has to leave here before value() is
  // taken.
  if (!decoded.ok()) return {};
  return std::move(decoded).value();
}

}  // namespace corvane::driver::testing
