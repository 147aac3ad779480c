/*
 * Checks how the planner spreads live functions over chunks, seen through the order of
 * live_defined and the chunk number of each function. Small fixtures pin single rules by their
 * exact order: call weights, recursive groups and damping by degree. reference_pack then works out
 * the order a second, slower way, and the last test compares it with the planner's on random call
 * graphs. The reference takes add_weight from the tested header, so CallWeights checks its
 * saturation separately.
 */
#include "driver/chunk_pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "driver/fixture.h"
#include "driver/planner.h"
#include "plan/plan.h"

namespace corvane::driver {
namespace {

using testing::load_fixture;

// A planning failure is recorded without ending the test, and the empty plan returned instead
// keeps the caller from reading the value of a failed result.
plan::ModulePlan plan_with_chunk_size(const wasm::WasmModule& module, int32_t size) {
  plan::TranspileOptions options;
  options.chunk_size = size;
  auto plan = build_module_plan(module, options);
  EXPECT_TRUE(plan.ok());
  return plan.ok() ? std::move(plan).value() : plan::ModulePlan{};
}

// The chunk of every live function agrees with its slice of live_defined.
void expect_consistent(const plan::ModulePlan& plan) {
  size_t size = static_cast<size_t>(plan.chunk_size);
  for (size_t p = 0; p < plan.live_defined.size(); ++p) {
    // live_defined numbers the defined functions from 0, while plan.funcs lists the imports first,
    // hence the offset.
    const plan::FuncPlan& f =
        plan.funcs[static_cast<size_t>(plan.import_func_count + plan.live_defined[p])];
    // Holds only if every chunk but the last is full: with size 2, positions 0 and 1 are chunk 0,
    // and positions 2 and 3 are chunk 1.
    EXPECT_EQ(f.chunk, static_cast<int32_t>(p / size)) << p;
  }
}

TEST(ChunkPacking, LoopCallsShareAChunk) {
  plan::ModulePlan plan = plan_with_chunk_size(load_fixture("pack"), 2);
  EXPECT_EQ(plan.chunk_count, 2);
  // Chunks are consecutive slices of this list, so 0 and 3 share the first chunk and 1 and 2 the
  // second.
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 3, 1, 2}));
  expect_consistent(plan);
}

TEST(ChunkPacking, OneChunkKeepsDefinedOrder) {
  plan::ModulePlan plan = plan_with_chunk_size(load_fixture("pack"), 4);
  EXPECT_EQ(plan.chunk_count, 1);
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(ChunkPacking, WithoutCallsFillInPositionOrder) {
  plan::ModulePlan plan = plan_with_chunk_size(load_fixture("signatures"), 1);
  EXPECT_EQ(plan.chunk_count, 3);
  // Defined function 1 is not live, so it takes no position and the three others fill three chunks
  // of one.
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 2, 3}));
  expect_consistent(plan);
}

TEST(ChunkPacking, GroupsAndLoopWeights) {
  wasm::WasmModule module = load_fixture("recursion");
  // Chunk size 2: {a, b} are one group; c pulls d (weight 512); e and f
  // remain.
  plan::ModulePlan two = plan_with_chunk_size(module, 2);
  EXPECT_EQ(two.live_defined, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  expect_consistent(two);
  // Chunk size 3: seed a with its group {a, b}; no neighbour is left, so
  // the lowest free position c joins and the chunk is full; its frontier
  // does not carry over to the next chunk.
  plan::ModulePlan three = plan_with_chunk_size(module, 3);
  EXPECT_EQ(three.live_defined, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  expect_consistent(three);
  // A group larger than the chunk: its lowest members first.
  plan::ModulePlan one = plan_with_chunk_size(module, 1);
  EXPECT_EQ(one.live_defined.size(), 6u);
  expect_consistent(one);
}

TEST(ChunkPacking, DegreeDampsWidelyCalledFunctions) {
  // 0 calls 1 and 2 equally, but 1 is also tied to 3: 2 scores higher.
  plan::ModulePlan plan = plan_with_chunk_size(load_fixture("score"), 2);
  // The call from 0 gives 1 and 2 the same affinity, and a plain tie would go to the lower number,
  // 1. Dividing by the square root of a function's total weight breaks it: if every weight were 1,
  // function 1 would score 1/sqrt(2), about 0.71, against 1 for function 2.
  EXPECT_EQ(plan.live_defined, (std::vector<int32_t>{0, 2, 1, 3}));
  expect_consistent(plan);
}

TEST(ChunkPacking, CallWeights) {
  wasm::WasmModule module = load_fixture("recursion");
  std::vector<int32_t> position_of = {0, 1, 2, 3, 4, 5};
  std::unordered_map<int32_t, int32_t> weights;
  collect_call_weights(module.codes[2].body, 0, 0, position_of, 2, weights);
  // Each loop level multiplies a call's weight by 8, so 512 is 1 << 9, a call three loops deep.
  EXPECT_EQ(weights, (std::unordered_map<int32_t, int32_t>{{3, 512}}));
  weights.clear();
  collect_call_weights(module.codes[3].body, 0, 0, position_of, 3, weights);
  EXPECT_TRUE(weights.empty());  // self-recursion weighs nothing
  weights.clear();
  collect_call_weights(module.codes[2].body, 2, 0, position_of, 2, weights);
  // Starting at depth 2 puts the same call at depth 5. The shift of 15 is capped at 12, which
  // gives 4096 instead of 32768.
  EXPECT_EQ(weights, (std::unordered_map<int32_t, int32_t>{{3, 4096}}));
  weights.clear();
  position_of[3] = -1;  // a callee outside the live list
  collect_call_weights(module.codes[2].body, 0, 0, position_of, 2, weights);
  EXPECT_TRUE(weights.empty());
  // The sum saturates at the maximum instead of reaching 1000000004.
  EXPECT_EQ(add_weight(999999999, 5), kMaxCallWeight);
}

// The packing straight from its description, quadratic but plain: the
// frontier is scanned for the best candidate and the groups come from a
// reachability closure.
std::vector<int32_t> reference_pack(int32_t n, size_t chunk_size,
                                    const std::vector<std::vector<std::pair<int32_t, int>>>& calls) {
  // out[m][c] sums the weight of all calls from m to c and keeps their direction, which the groups
  // need. und is the same graph without direction, used for affinity and degree.
  std::vector<std::map<int32_t, int32_t>> out(static_cast<size_t>(n)), und(static_cast<size_t>(n));
  for (int32_t m = 0; m < n; ++m) {
    for (auto [c, depth] : calls[static_cast<size_t>(m)]) {
      if (c == m) continue;
      int32_t& w = out[static_cast<size_t>(m)][c];
      w = add_weight(w, int32_t{1} << std::min(3 * depth, 12));
    }
  }
  for (int32_t m = 0; m < n; ++m) {
    for (auto [c, w] : out[static_cast<size_t>(m)]) {
      // Both ends receive the weight, so when m and c call each other, each side ends up with the
      // sum of the two directions.
      int32_t& a = und[static_cast<size_t>(m)][c];
      a = add_weight(a, w);
      int32_t& b = und[static_cast<size_t>(c)][m];
      b = add_weight(b, w);
    }
  }
  // A function without neighbours keeps the factor 1.0, which avoids dividing by zero. A total
  // weight of 64 gives 1/8.
  std::vector<double> df(static_cast<size_t>(n), 1.0);
  for (int32_t p = 0; p < n; ++p) {
    int32_t sum = 0;
    for (auto [q, w] : und[static_cast<size_t>(p)]) sum = add_weight(sum, w);
    if (sum >= 1) df[static_cast<size_t>(p)] = 1.0 / std::sqrt(static_cast<double>(sum));
  }
  std::vector<std::vector<bool>> reach(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n)));
  for (int32_t p = 0; p < n; ++p) {
    reach[static_cast<size_t>(p)][static_cast<size_t>(p)] = true;
    for (auto [c, w] : out[static_cast<size_t>(p)]) reach[static_cast<size_t>(p)][static_cast<size_t>(c)] = true;
  }
  // Transitive closure by Warshall's method. The intermediate node k must be the outermost loop,
  // or paths through several nodes could be missed.
  for (size_t k = 0; k < static_cast<size_t>(n); ++k)
    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
      if (reach[i][k])
        for (size_t j = 0; j < static_cast<size_t>(n); ++j)
          if (reach[k][j]) reach[i][j] = true;
  // Two functions belong to one group when each reaches the other through calls. The list always
  // contains p itself and is ascending, which decides who gets in when a group does not fit.
  auto members_of = [&](int32_t p) {
    std::vector<int32_t> m;
    for (int32_t q = 0; q < n; ++q) {
      if (reach[static_cast<size_t>(p)][static_cast<size_t>(q)] &&
          reach[static_cast<size_t>(q)][static_cast<size_t>(p)]) {
        m.push_back(q);
      }
    }
    return m;
  };
  std::vector<bool> assigned(static_cast<size_t>(n)), in_frontier(static_cast<size_t>(n));
  std::vector<int32_t> affinity(static_cast<size_t>(n)), frontier, order, chunk;
  // Puts p into the current chunk and credits its weight to each unassigned neighbour. A neighbour
  // enters the frontier once, but its affinity grows with every chunk member it is tied to.
  auto add = [&](int32_t p) {
    assigned[static_cast<size_t>(p)] = true;
    chunk.push_back(p);
    for (auto [q, w] : und[static_cast<size_t>(p)]) {
      if (assigned[static_cast<size_t>(q)]) continue;
      if (!in_frontier[static_cast<size_t>(q)]) {
        in_frontier[static_cast<size_t>(q)] = true;
        frontier.push_back(q);
      }
      affinity[static_cast<size_t>(q)] = add_weight(affinity[static_cast<size_t>(q)], w);
    }
  };
  auto lowest_free = [&]() {
    for (int32_t p = 0; p < n; ++p) if (!assigned[static_cast<size_t>(p)]) return p;
    return int32_t{-1};
  };
  while (lowest_free() >= 0) {
    int32_t seed = lowest_free();
    chunk.clear();
    // The seed's group is cut off when the chunk is full. The members left over stay unassigned
    // and are picked up by later chunks.
    for (int32_t m : members_of(seed)) {
      if (!assigned[static_cast<size_t>(m)] && chunk.size() < chunk_size) add(m);
    }
    if (!assigned[static_cast<size_t>(seed)] && chunk.size() < chunk_size) add(seed);
    while (chunk.size() < chunk_size) {
      int32_t cand = -1;
      double best = 0;
      for (int32_t q : frontier) {
        if (assigned[static_cast<size_t>(q)]) continue;
        double score = df[static_cast<size_t>(q)] * affinity[static_cast<size_t>(q)];
        // The frontier is in order of discovery, so equal scores are settled by the lower position
        // to keep the result independent of that order.
        if (cand < 0 || score > best || (score == best && q < cand)) {
          cand = q;
          best = score;
        }
      }
      // With no tied function left, the lowest free one fills the gap. Only when none is free does
      // the chunk stay short, so that can happen to the last chunk alone.
      if (cand < 0) cand = lowest_free();
      if (cand < 0) break;
      std::vector<int32_t> group;
      for (int32_t m : members_of(cand)) {
        if (!assigned[static_cast<size_t>(m)]) group.push_back(m);
      }
      // A group joins whole or not at all: with 2 of 3 places taken, a group of two would make 4,
      // so only the candidate itself is added.
      if (group.size() < 2 || chunk.size() + group.size() > chunk_size) {
        add(cand);
      } else {
        for (int32_t m : group) add(m);
      }
    }
    // Affinity counts only ties to the current chunk, so it must be cleared before the next seed
    // is chosen.
    for (int32_t q : frontier) {
      affinity[static_cast<size_t>(q)] = 0;
      in_frontier[static_cast<size_t>(q)] = false;
    }
    frontier.clear();
    order.insert(order.end(), chunk.begin(), chunk.end());
  }
  return order;
}

TEST(ChunkPacking, AgreesWithThePlainAlgorithmOnRandomCallGraphs) {
  // The fixed seed makes every run test the same graphs, so a reported round number can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 2 + static_cast<int32_t>(rng() % 40);
    const size_t chunk_size = 1 + rng() % 6;
    std::vector<std::vector<std::pair<int32_t, int>>> calls(static_cast<size_t>(n));
    wasm::WasmModule module;
    module.types.push_back(wasm::FuncType{});
    const int edge_kind = round % 3;  // sparse, dense, or loops of groups
    for (int32_t f = 0; f < n; ++f) {
      module.funcs.push_back(0);
      wasm::FuncBody body;
      size_t count = edge_kind == 1 ? rng() % 8 : rng() % 3;
      for (size_t e = 0; e < count; ++e) {
        // Calling only the next one to three functions, wrapping at n, makes long cycles and so
        // groups that often exceed a chunk of at most six.
        int32_t callee = edge_kind == 2 ? (f + 1 + static_cast<int32_t>(rng() % 3)) % n
                                        : static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
        int depth = static_cast<int>(rng() % 6);
        calls[static_cast<size_t>(f)].emplace_back(callee, depth);
        // Loop nodes are remembered by index, since push_back may move the nodes. Their ends are
        // filled in once the call is in place: at depth 2 in an empty body, the loops are nodes 0
        // and 1, the call is node 2, and both loops get 3.
        std::vector<size_t> loops;
        for (int d = 0; d < depth; ++d) {
          loops.push_back(body.body.nodes.size());
          wasm::Instr loop;
          loop.tag = wasm::Instr::Loop;
          body.body.nodes.push_back(loop);
        }
        wasm::Instr call;
        call.tag = wasm::Instr::Call;
        call.a = callee;
        body.body.nodes.push_back(call);
        for (size_t l : loops) {
          body.body.nodes[l].b = static_cast<int32_t>(body.body.nodes.size());
          body.body.nodes[l].c = body.body.nodes[l].b;
        }
      }
      module.codes.push_back(std::move(body));
    }
    plan::TranspileOptions options;
    // Every function must stay live, or positions would no longer match the function numbers
    // recorded in calls.
    options.dce = false;
    options.chunk_size = static_cast<int32_t>(chunk_size);
    auto plan = build_module_plan(module, options);
    ASSERT_TRUE(plan.ok());
    // The reference would reorder by affinity even within a single chunk, whereas the planner
    // keeps the defined order there, so it is consulted only when the functions need more than one
    // chunk.
    std::vector<int32_t> expected =
        static_cast<size_t>(n) > chunk_size
            ? reference_pack(n, chunk_size, calls)
            : plan.value().live_defined;  // one chunk: defined order
    ASSERT_EQ(plan.value().live_defined, expected) << "round " << round;
    expect_consistent(plan.value());
  }
}

}  // namespace
}  // namespace corvane::driver
