#include <gtest/gtest.h>

#include "wasm/decoder.h"

namespace corvane::wasm {
namespace {

TEST(Decode, EmptyModule) {
  const uint8_t bytes[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  auto m = decode(bytes);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_TRUE(m->types.empty());
  EXPECT_FALSE(m->start.has_value());
}

}  // namespace
}  // namespace corvane::wasm
