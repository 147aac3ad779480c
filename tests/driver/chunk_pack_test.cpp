#include "driver/chunk_pack.h"

#include <gtest/gtest.h>

#include "driver/fixture.h"
#include "driver/plan.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;

ModulePlan plan_with_chunk_size(const wasm::WasmModule& module, int32_t size) {
  TranspileOptions options;
  options.chunk_size = size;
  auto plan = build_module_plan(module, options);
  EXPECT_TRUE(plan.ok());
  return plan.ok() ? std::move(plan).value() : ModulePlan{};
}

// The chunk of every live function agrees with its slice of live_defined.
void expect_consistent(const ModulePlan& plan) {
  size_t size = static_cast<size_t>(plan.chunk_size);
  for (size_t p = 0; p < plan.live_defined.size(); ++p) {
    const FuncPlan& f =
        plan.funcs[static_cast<size_t>(plan.import_func_count + plan.live_defined[p])];
    EXPECT_EQ(f.chunk, static_cast<int32_t>(p / size)) << p;
  }
}

TEST(ChunkPacking, LoopCallsShareAChunk) {
  ModulePlan plan = plan_with_chunk_size(load_fixture("pack"), 2);
  EXPECT_EQ(plan.chunk_count, 2);
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 3, 1, 2}));
  expect_consistent(plan);
}

TEST(ChunkPacking, OneChunkKeepsDefinedOrder) {
  ModulePlan plan = plan_with_chunk_size(load_fixture("pack"), 4);
  EXPECT_EQ(plan.chunk_count, 1);
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(ChunkPacking, WithoutCallsFillInPositionOrder) {
  ModulePlan plan = plan_with_chunk_size(load_fixture("signatures"), 1);
  EXPECT_EQ(plan.chunk_count, 3);
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 2, 3}));
  expect_consistent(plan);
}

TEST(ChunkPacking, GroupsAndLoopWeights) {
  wasm::WasmModule module = load_fixture("recursion");
  // Chunk size 2: {a, b} are one group; c pulls d (weight 512); e and f
  // remain.
  ModulePlan two = plan_with_chunk_size(module, 2);
  EXPECT_EQ(two.live_defined, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  expect_consistent(two);
  // Chunk size 3: seed a with its group {a, b}; no neighbour is left, so
  // the lowest free position c joins and the chunk is full; its frontier
  // does not carry over to the next chunk.
  ModulePlan three = plan_with_chunk_size(module, 3);
  EXPECT_EQ(three.live_defined, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  expect_consistent(three);
  // A group larger than the chunk: its lowest members first.
  ModulePlan one = plan_with_chunk_size(module, 1);
  EXPECT_EQ(one.live_defined.size(), 6u);
  expect_consistent(one);
}

TEST(ChunkPacking, DegreeDampsWidelyCalledFunctions) {
  // 0 calls 1 and 2 equally, but 1 is also tied to 3: 2 scores higher.
  ModulePlan plan = plan_with_chunk_size(load_fixture("score"), 2);
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 2, 1, 3}));
  expect_consistent(plan);
}

TEST(ChunkPacking, CallWeights) {
  wasm::WasmModule module = load_fixture("recursion");
  std::vector<int32_t> position_of = {0, 1, 2, 3, 4, 5};
  std::unordered_map<int32_t, int32_t> weights;
  collect_call_weights(module.codes[2].body, 0, 0, position_of, 2, weights);
  EXPECT_EQ(weights, (std::unordered_map<int32_t, int32_t>{{3, 512}}));
  weights.clear();
  collect_call_weights(module.codes[3].body, 0, 0, position_of, 3, weights);
  EXPECT_TRUE(weights.empty());  // self-recursion weighs nothing
  weights.clear();
  collect_call_weights(module.codes[2].body, 2, 0, position_of, 2, weights);
  EXPECT_EQ(weights, (std::unordered_map<int32_t, int32_t>{{3, 4096}}));
  weights.clear();
  position_of[3] = -1;  // a callee outside the live list
  collect_call_weights(module.codes[2].body, 0, 0, position_of, 2, weights);
  EXPECT_TRUE(weights.empty());
  EXPECT_EQ(add_weight(999999999, 5), kMaxCallWeight);
}

}  // namespace
}  // namespace corvane::driver
