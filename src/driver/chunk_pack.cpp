/*
 * Chunks are grown greedily over a call graph whose edge weights rise with loop depth. Direct
 * calls are read from the bodies, folded into undirected neighbour lists, and split into strongly
 * connected components. Then one chunk at a time is filled, starting from the lowest unassigned
 * position and pulling in the function most strongly tied to what the chunk already holds. Inside
 * this code a function is named by its position in the old live list; the defined index comes back
 * only when the plan is rewritten.
 */
#include "driver/chunk_pack.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>
#include <vector>

#include "driver/instr_walk.h"
#include "support/parallel.h"

namespace corvane::driver {

void collect_call_weights(const wasm::InstrList& body, int loop_depth, int32_t import_func_count,
                          const std::vector<int32_t>& position_of, int32_t self,
                          std::unordered_map<int32_t, int32_t>& weights) {
  walk_instrs_from_depth(body, loop_depth, [&](const wasm::Instr& in, int depth) {
    if (in.tag != wasm::Instr::Call) return;
    int64_t g = in.func_index();
    // Imported functions come first in the index space and belong to no chunk, so calls to them
    // carry no weight.
    if (g < import_func_count) return;
    int64_t d = g - import_func_count;
    if (d >= static_cast<int64_t>(position_of.size())) return;
    int32_t p = position_of[static_cast<size_t>(d)];
    // Self-recursion says nothing about grouping, and -1 marks a callee outside the live list.
    if (p == -1 || p == self) return;
    // A call outside loops weighs 1, one at depth 2 weighs 64, and from depth 4 on the weight
    // stays at 4096.
    int32_t w = int32_t{1} << std::min(3 * depth, 12);
    int32_t& slot = weights[p];
    slot = add_weight(slot, w);
  });
}

namespace {

using Adjacency = std::vector<std::vector<std::pair<int32_t, int32_t>>>;

// Strongly connected components of the call graph, by an iterative Tarjan
// walk (roots ascending, edges ascending). Returns the component of each
// node; only the partition matters.
std::vector<int32_t> call_graph_components(const std::vector<std::vector<int32_t>>& edges,
                                           int32_t& component_count) {
  const int32_t n = static_cast<int32_t>(edges.size());
  std::vector<int32_t> index(static_cast<size_t>(n), -1), low(static_cast<size_t>(n), 0);
  std::vector<int32_t> comp(static_cast<size_t>(n), -1);
  std::vector<bool> on_stack(static_cast<size_t>(n), false);
  std::vector<int32_t> stack;
  std::vector<std::pair<int32_t, size_t>> frames;  // (node, next edge)
  int32_t counter = 0;
  component_count = 0;
  for (int32_t root = 0; root < n; ++root) {
    if (index[static_cast<size_t>(root)] != -1) continue;
    frames.emplace_back(root, 0);
    while (!frames.empty()) {
      auto& [v, next] = frames.back();
      size_t vi = static_cast<size_t>(v);
      if (next == 0 && index[vi] == -1) {
        index[vi] = low[vi] = counter++;
        stack.push_back(v);
        on_stack[vi] = true;
      }
      const std::vector<int32_t>& out = edges[vi];
      if (next < out.size()) {
        // The edge counter moves on before the push below, which may reallocate `frames` and leave
        // `v` and `next` dangling; the `continue` fetches both again.
        int32_t w = out[next++];
        size_t wi = static_cast<size_t>(w);
        if (index[wi] == -1) {
          frames.emplace_back(w, 0);
        } else if (on_stack[wi]) {
          low[vi] = std::min(low[vi], index[wi]);
        }
        continue;
      }
      // No edge from this subtree reaches an earlier node still on the stack, so everything above
      // `v` on the stack, with `v` itself, forms one component.
      if (low[vi] == index[vi]) {
        for (;;) {
          int32_t w = stack.back();
          stack.pop_back();
          on_stack[static_cast<size_t>(w)] = false;
          comp[static_cast<size_t>(w)] = component_count;
          if (w == v) break;
        }
        ++component_count;
      }
      // Copied because `v` refers into the frame that is about to be popped.
      int32_t done = v;
      frames.pop_back();
      if (!frames.empty()) {
        size_t pi = static_cast<size_t>(frames.back().first);
        // For a child whose component was just closed this changes nothing, as its low value is
        // its own index, which is above the parent's.
        low[pi] = std::min(low[pi], low[static_cast<size_t>(done)]);
      }
    }
  }
  return comp;
}

// A snapshot taken when a function's affinity rose. The heap cannot update entries in place, so
// the stored affinity later tells whether the entry is still current.
struct Candidate {
  double score;
  int32_t pos;
  int32_t affinity;
};

// Highest score first, the lower position among equal scores.
struct CandidateOrder {
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.score != b.score) return a.score < b.score;
    return a.pos > b.pos;
  }
};

}  // namespace

// Every chunk but the last is filled to exactly `chunk_size`, which must be at least 1. The new
// list is the chunks laid end to end, so the function at new position i lies in chunk i /
// chunk_size, as the chunk writer expects.
void pack_chunks_by_locality(plan::ModulePlan& plan, const wasm::WasmModule& module, int32_t threads) {
  const std::vector<int32_t> old_live = plan.live_defined;
  const int32_t n = static_cast<int32_t>(old_live.size());
  const size_t un = old_live.size();
  const size_t chunk_size = static_cast<size_t>(plan.chunk_size);

  std::vector<int32_t> position_of(module.funcs.size(), -1);
  for (int32_t p = 0; p < n; ++p) position_of[static_cast<size_t>(old_live[static_cast<size_t>(p)])] = p;

  // Each function's callees with their weights, by callee, read from the
  // bodies on `threads` workers (each with a map of its own).
  std::vector<std::vector<std::pair<int32_t, int32_t>>> calls(un);
  std::vector<std::unordered_map<int32_t, int32_t>> worker_weights(static_cast<size_t>(std::max(threads, 1)));
  // Each task writes only its own `calls[m]` and its worker's map, so no lock is needed.
  support::parallel_first_failure(un, threads, [&](size_t m, int32_t w) {
    std::unordered_map<int32_t, int32_t>& weights = worker_weights[static_cast<size_t>(w)];
    weights.clear();
    collect_call_weights(module.codes[static_cast<size_t>(old_live[m])].body, 0, plan.import_func_count,
                         position_of, static_cast<int32_t>(m), weights);
    calls[m].assign(weights.begin(), weights.end());
    // Sorting removes the map's iteration order, so the result does not depend on hashing or on
    // which worker read the body.
    std::sort(calls[m].begin(), calls[m].end());
    return true;
  });
  // Call edges, and each call weight once in each direction.
  std::vector<std::vector<int32_t>> edges(un);
  // If A calls B with weight 8 and B calls A with weight 1, the merge below gives each of them the
  // other as a neighbour with weight 9.
  std::vector<std::pair<int32_t, int32_t>> halves;  // (from, to) per half edge
  std::vector<int32_t> half_weights;
  for (int32_t m = 0; m < n; ++m) {
    std::vector<int32_t>& out = edges[static_cast<size_t>(m)];
    out.reserve(calls[static_cast<size_t>(m)].size());
    for (const auto& [callee, w] : calls[static_cast<size_t>(m)]) {
      out.push_back(callee);
      halves.emplace_back(m, callee);
      half_weights.push_back(w);
      halves.emplace_back(callee, m);
      half_weights.push_back(w);
    }
  }
  calls = {};

  // Undirected weights as sorted adjacency lists: bucket the half edges by
  // their origin, sort each bucket by neighbour and merge repeats (both
  // directions of one pair of functions), saturating.
  Adjacency adjacency(un);
  {
    // Counts are stored one place further on, so the running sum yields bucket starts: 2, 0 and 3
    // half edges give 0, 2, 2, 5.
    std::vector<size_t> start(un + 1, 0);
    for (const auto& h : halves) ++start[static_cast<size_t>(h.first) + 1];
    for (size_t p = 0; p < un; ++p) start[p + 1] += start[p];
    std::vector<std::pair<int32_t, int32_t>> bucketed(halves.size());
    // A separate write cursor per bucket keeps `start` intact for the ranges read below.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t e = 0; e < halves.size(); ++e) {
      bucketed[fill[static_cast<size_t>(halves[e].first)]++] = {halves[e].second, half_weights[e]};
    }
    for (size_t p = 0; p < un; ++p) {
      auto first = bucketed.begin() + static_cast<std::ptrdiff_t>(start[p]);
      auto last = bucketed.begin() + static_cast<std::ptrdiff_t>(start[p + 1]);
      std::sort(first, last);
      auto& adj = adjacency[p];
      for (auto it = first; it != last; ++it) {
        if (!adj.empty() && adj.back().first == it->first) {
          adj.back().second = add_weight(adj.back().second, it->second);
        } else {
          adj.push_back(*it);
        }
      }
    }
  }
  std::vector<double> degree_factor(un, 1.0);
  for (size_t p = 0; p < un; ++p) {
    int32_t sum = 0;
    for (const auto& [q, w] : adjacency[p]) sum = add_weight(sum, w);
    // Scaling by the root of the total weight keeps widely called functions from winning every
    // time: affinity 8 scores 2 with a total of 16, but 1 with a total of 64.
    if (sum >= 1) degree_factor[p] = 1.0 / std::sqrt(static_cast<double>(sum));
  }

  int32_t component_count = 0;
  const std::vector<int32_t> comp = call_graph_components(edges, component_count);
  std::vector<std::vector<int32_t>> members(static_cast<size_t>(component_count));
  for (int32_t p = 0; p < n; ++p) members[static_cast<size_t>(comp[static_cast<size_t>(p)])].push_back(p);
  std::vector<int32_t> unassigned_in(static_cast<size_t>(component_count));
  for (size_t c = 0; c < members.size(); ++c) unassigned_in[c] = static_cast<int32_t>(members[c].size());
  // Per component, the first member that may still be unassigned.
  std::vector<size_t> cursor(static_cast<size_t>(component_count), 0);

  std::vector<bool> assigned(un, false), in_frontier(un, false);
  std::vector<int32_t> affinity(un, 0);
  std::vector<int32_t> frontier;
  std::priority_queue<Candidate, std::vector<Candidate>, CandidateOrder> heap;
  std::vector<int32_t> chunk;
  std::vector<int32_t> new_live;
  new_live.reserve(un);
  size_t lowest_free = 0;
  int32_t assigned_count = 0;
  int32_t chunk_number = 0;

  // Puts one function into the current chunk and raises the affinity of its unassigned neighbours.
  // Each rise pushes a new heap entry and leaves the older ones behind as stale.
  auto add_node = [&](int32_t p) {
    size_t pi = static_cast<size_t>(p);
    assigned[pi] = true;
    ++assigned_count;
    --unassigned_in[static_cast<size_t>(comp[pi])];
    chunk.push_back(p);
    for (const auto& [q, w] : adjacency[pi]) {
      size_t qi = static_cast<size_t>(q);
      if (assigned[qi]) continue;
      if (!in_frontier[qi]) {
        in_frontier[qi] = true;
        frontier.push_back(q);
      }
      affinity[qi] = add_weight(affinity[qi], w);
      heap.push(Candidate{degree_factor[qi] * static_cast<double>(affinity[qi]), q, affinity[qi]});
    }
  };
  // Adds the unassigned members of component c in ascending order while
  // the chunk has room (all of them when `limit` is false).
  auto add_component = [&](int32_t c, bool limit) {
    std::vector<int32_t>& list = members[static_cast<size_t>(c)];
    size_t& at = cursor[static_cast<size_t>(c)];
    while (at < list.size()) {
      int32_t p = list[at];
      if (!assigned[static_cast<size_t>(p)]) {
        // The cursor stays on the member that did not fit, so a later call resumes there.
        if (limit && chunk.size() >= chunk_size) return;
        add_node(p);
      }
      ++at;
    }
  };

  while (assigned_count < n) {
    while (assigned[lowest_free]) ++lowest_free;
    const int32_t seed = static_cast<int32_t>(lowest_free);
    chunk.clear();
    // A component larger than a chunk fills this one, and its remaining members wait for later
    // chunks.
    add_component(comp[static_cast<size_t>(seed)], true);
    if (!assigned[lowest_free] && chunk.size() < chunk_size) add_node(seed);

    while (chunk.size() < chunk_size) {
      int32_t candidate = -1;
      while (!heap.empty()) {
        Candidate top = heap.top();
        heap.pop();
        // Skips functions placed since the push and entries overtaken by a higher affinity.
        if (!assigned[static_cast<size_t>(top.pos)] &&
            affinity[static_cast<size_t>(top.pos)] == top.affinity) {
          candidate = top.pos;
          break;
        }
      }
      // With no connected function left, the lowest unassigned one fills the gap, which keeps the
      // chunk full and the number of chunks unchanged.
      if (candidate < 0) {
        while (lowest_free < un && assigned[lowest_free]) ++lowest_free;
        if (lowest_free == un) break;
        candidate = static_cast<int32_t>(lowest_free);
      }
      int32_t c = comp[static_cast<size_t>(candidate)];
      size_t k = static_cast<size_t>(unassigned_in[static_cast<size_t>(c)]);
      // A component joins whole only if all its remaining members fit. With `chunk_size` 8 and 6
      // places taken, a remainder of 2 goes in together, while of a remainder of 3 only the
      // candidate does.
      if (k < 2 || chunk.size() + k > chunk_size) {
        add_node(candidate);
      } else {
        add_component(c, false);
      }
    }

    // Affinity counts ties to the current chunk alone, so it starts from zero for the next one;
    // only the functions touched need resetting.
    for (int32_t q : frontier) {
      affinity[static_cast<size_t>(q)] = 0;
      in_frontier[static_cast<size_t>(q)] = false;
    }
    frontier.clear();
    heap = {};
    for (int32_t p : chunk) {
      int32_t d = old_live[static_cast<size_t>(p)];
      // `plan.funcs` also covers the imports, hence the offset, while `live_defined` holds plain
      // defined indices.
      plan.funcs[static_cast<size_t>(plan.import_func_count + d)].chunk = chunk_number;
      new_live.push_back(d);
    }
    ++chunk_number;
  }
  plan.live_defined = std::move(new_live);
}

}  // namespace corvane::driver
