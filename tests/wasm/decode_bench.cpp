// Decoding speed: a synthetic module with a few MB of code in a realistic
// mix (locals, constants, arithmetic, loads and stores, nested blocks and
// loops, branches, br_table, calls, SIMD), decoded whole.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "wasm/decoder.h"
#include "wasm_writer.h"

namespace {

using corvane::wasm::testing::ByteWriter;

ByteWriter function_body(uint32_t seed) {
  ByteWriter b;
  b.raw({0x02, 0x02, 0x7F, 0x01, 0x7E});  // locals: 2 i32, 1 i64
  for (int rep = 0; rep < 40; ++rep) {
    b.raw({0x02, 0x40});                                  // block
    b.raw({0x03, 0x40});                                  //   loop
    b.raw({0x20, 0x00, 0x41}).s64(static_cast<int32_t>(seed * 2654435761u));
    b.raw({0x6A, 0x22, 0x01});                            //     i32.add; local.tee 1
    b.raw({0x28, 0x02}).u32(1024 + rep * 4);              //     i32.load offset
    b.raw({0x20, 0x01, 0x71, 0x21, 0x00});                //     local.get 1; i32.and; local.set 0
    b.raw({0x20, 0x00, 0x20, 0x01, 0x36, 0x02, 0x10});    //     i32.store offset=16
    b.raw({0x42}).s64(static_cast<int64_t>(seed) * 1000003 - 77777777);
    b.raw({0x20, 0x02, 0x7C, 0x21, 0x02});                //     i64.add; local.set 2
    b.raw({0x20, 0x00, 0x04, 0x7F, 0x41, 0x01, 0x05, 0x41, 0x02, 0x0B, 0x1A});  // if/else
    b.raw({0x20, 0x00, 0x0D, 0x01});                      //     br_if 1
    b.raw({0x20, 0x01, 0x10, 0x00, 0x1A});                //     call 0; drop
    b.raw({0xFD, 0x0C});                                  //     v128.const
    for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(seed + i));
    b.raw({0xFD, 0x0C});
    for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(seed * 3 + i));
    b.raw({0xFD, 0xAE, 0x01, 0xFD, 0x1B, 0x02, 0x1A});    //     i32x4.add; extract_lane 2; drop
    b.raw({0x20, 0x01, 0x0E, 0x03, 0x00, 0x01, 0x00, 0x01});  // br_table 0 1 0 default 1
    b.raw({0x0B, 0x0B});                                  //   end loop; end block
    ++seed;
  }
  b.u8(0x0B);
  return b;
}

std::vector<uint8_t> build_module(size_t min_code_bytes, size_t* code_bytes) {
  ByteWriter bodies;
  uint32_t count = 0;
  while (bodies.size() < min_code_bytes) {
    ByteWriter body = function_body(count);
    bodies.u32(body.size()).raw(body);
    ++count;
  }
  *code_bytes = bodies.size();
  ByteWriter types{0x01, 0x60, 0x01, 0x7F, 0x01, 0x7F};  // (i32) -> i32
  ByteWriter funcs;
  funcs.u32(count);
  for (uint32_t i = 0; i < count; ++i) funcs.u8(0);
  ByteWriter code;
  code.u32(count).raw(bodies);
  ByteWriter s;
  s.section(1, types).section(3, funcs).section(5, ByteWriter{0x01, 0x00, 0x01}).section(10, code);
  return corvane::wasm::testing::module_bytes(s);
}

void BM_DecodeModule(benchmark::State& state) {
  size_t code_bytes = 0;
  const std::vector<uint8_t> bytes = build_module(4u << 20, &code_bytes);
  {
    auto m = corvane::wasm::decode(bytes);
    if (!m.ok()) {
      std::fprintf(stderr, "benchmark module does not decode: %s\n", m.error().message.c_str());
      std::abort();
    }
  }
  for (auto _ : state) {
    auto m = corvane::wasm::decode(bytes);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["module_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["code_MB"] = static_cast<double>(code_bytes) / 1e6;
}
BENCHMARK(BM_DecodeModule)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
