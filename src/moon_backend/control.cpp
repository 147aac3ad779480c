#include "moon_backend/control.h"

#include <algorithm>
#include <vector>

namespace corvane::moon_backend {

namespace {

using ssa::OpKind;

// One region's completion as the walk found it.
struct Completion {
  ssa::RegionId region;
  int32_t arm = 0;
  bool completes = false;
};

struct WalkResult {
  std::vector<Completion> completions;  // every region of the tree, children first
  std::vector<int32_t> targeted;        // labels named by branches reachable from the root
};

// One depth-first walk of the tree under root. A branch site at depth k
// counts for the region at depth j (its label's region) when it is reachable
// in its own region and every region from j + 1 down to k was entered from a
// reachable op; low[k] is the smallest such j. It is recorded as targeted
// when that chain reaches the root (low == 0) and the label is on the path
// or in the enclosing list.
WalkResult walk(const ssa::Func& f, ssa::RegionId root, bool root_is_loop, int32_t root_arm,
                std::span<const int32_t> enclosing) {
  struct Frame {
    ssa::RegionId region;
    bool is_loop = false;
    int32_t arm = 0;
    bool blocked = false;  // an earlier op of the region does not fall through
    bool found = false;    // a counting branch names this region's label
    int32_t low = 0;
    size_t next = 0;
    int stage = 0;         // of the current structured op: regions walked so far
    bool has_label = false;
    int32_t label = -1;
    int32_t saved = -1;    // the label's previous innermost frame, restored on exit
    bool child[2] = {false, false};  // completion of the current op's regions
  };
  WalkResult out;
  std::vector<Frame> frames;
  std::unordered_map<int32_t, int32_t> label_frame;  // label -> innermost frame on the path

  auto push = [&](ssa::RegionId r, bool is_loop, int32_t arm, bool reachable) {
    const ssa::Region& g = f.region(r);
    Frame fr;
    fr.region = r;
    fr.is_loop = is_loop;
    fr.arm = arm;
    const auto depth = static_cast<int32_t>(frames.size());
    fr.low = depth == 0 ? 0 : (reachable ? frames.back().low : depth);
    if (g.label) {
      fr.has_label = true;
      fr.label = g.label->id;
      auto [it, fresh] = label_frame.emplace(fr.label, depth);
      if (!fresh) {
        fr.saved = it->second;
        it->second = depth;
      }
    }
    frames.push_back(fr);
  };
  auto branch = [&](int32_t label) {
    Frame& site = frames.back();
    if (site.blocked) return;
    auto it = label_frame.find(label);
    if (it != label_frame.end() && it->second >= site.low) {
      Frame& owner = frames[static_cast<size_t>(it->second)];
      if (!owner.is_loop) owner.found = true;
    }
    if (site.low == 0 &&
        (it != label_frame.end() || std::find(enclosing.begin(), enclosing.end(), label) != enclosing.end())) {
      out.targeted.push_back(label);
    }
  };

  push(root, root_is_loop, root_arm, true);
  while (!frames.empty()) {
    Frame& fr = frames.back();
    const ssa::Region& g = f.region(fr.region);
    if (fr.next < g.ops.size()) {
      const ssa::Op& op = g.ops[fr.next];
      if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
        if (fr.stage == 0) {
          fr.stage = 1;
          push(op.region[0], op.kind == OpKind::Loop, 0, !fr.blocked);
          continue;
        }
        if (!fr.child[0]) fr.blocked = true;
      } else if (op.kind == OpKind::If) {
        if (fr.stage < 2) {
          const int32_t arm = fr.stage;
          fr.stage += 1;
          push(op.region[static_cast<size_t>(arm)], false, arm, !fr.blocked);
          continue;
        }
        if (!fr.child[0] && !fr.child[1]) fr.blocked = true;
      } else if (op.kind == OpKind::BrIf) {
        const ssa::BranchTarget t = op.target();
        if (!t.is_func()) branch(t.label.id);
      }
      fr.stage = 0;
      ++fr.next;
      continue;
    }
    const ssa::Terminator& term = g.term;
    if (term.kind == ssa::TermKind::Br) {
      branch(term.label.id);
    } else if (term.kind == ssa::TermKind::BrTable) {
      for (const ssa::BranchTarget& t : f.view(term.targets)) {
        if (!t.is_func()) branch(t.label.id);
      }
    }
    const bool completes = (fr.has_label && !fr.is_loop && fr.found) ||
                           (!fr.blocked && term.kind == ssa::TermKind::Yield);
    out.completions.push_back({fr.region, fr.arm, completes});
    if (fr.has_label) {
      if (fr.saved >= 0) {
        label_frame[fr.label] = fr.saved;
      } else {
        label_frame.erase(fr.label);
      }
    }
    const int32_t arm = fr.arm;
    frames.pop_back();
    if (!frames.empty()) frames.back().child[arm] = completes;
  }
  return out;
}

void remember(const ssa::Func& f, const WalkResult& r, CompletionMemo& memo) {
  for (const Completion& c : r.completions) {
    const ssa::Region& g = f.region(c.region);
    if (g.label) memo[g.label->id * 2 + c.arm] = c.completes;
  }
}

}  // namespace

bool region_completes_cached(const ssa::Func& func, ssa::RegionId region, bool is_loop, int32_t arm,
                             CompletionMemo& memo) {
  const ssa::Region& g = func.region(region);
  if (g.label) {
    auto it = memo.find(g.label->id * 2 + arm);
    if (it != memo.end()) return it->second;
  }
  WalkResult r = walk(func, region, is_loop, arm, {});
  remember(func, r, memo);
  return r.completions.back().completes;
}

bool op_falls_through_cached(const ssa::Func& func, const ssa::Op& op, CompletionMemo& memo) {
  switch (op.kind) {
    case OpKind::Block: return region_completes_cached(func, op.region[0], false, 0, memo);
    case OpKind::Loop: return region_completes_cached(func, op.region[0], true, 0, memo);
    case OpKind::If:
      return region_completes_cached(func, op.region[0], false, 0, memo) ||
             region_completes_cached(func, op.region[1], false, 1, memo);
    default: return true;
  }
}

bool region_targets_label_cached(const ssa::Func& func, ssa::RegionId region, int32_t label, CompletionMemo& memo) {
  const int32_t labels[] = {label};
  WalkResult r = walk(func, region, false, 0, labels);
  remember(func, r, memo);
  return std::find(r.targeted.begin(), r.targeted.end(), label) != r.targeted.end();
}

bool op_targets_label_cached(const ssa::Func& func, const ssa::Op& op, int32_t label, CompletionMemo& memo) {
  switch (op.kind) {
    case OpKind::Block:
    case OpKind::Loop: return region_targets_label_cached(func, op.region[0], label, memo);
    case OpKind::If:
      return region_targets_label_cached(func, op.region[0], label, memo) ||
             region_targets_label_cached(func, op.region[1], label, memo);
    case OpKind::BrIf: {
      const ssa::BranchTarget t = op.target();
      return !t.is_func() && t.label.id == label;
    }
    default: return false;
  }
}

void scan_labels_region(LowerCtx& ctx, ssa::RegionId region, std::span<const int32_t> labels) {
  WalkResult r = walk(ctx.func, region, false, 0, labels);
  for (int32_t l : r.targeted) ctx.targeted_labels[l] = true;
  if (ctx.region_completes.size() < ctx.func.regions.size()) ctx.region_completes.resize(ctx.func.regions.size(), -1);
  for (const Completion& c : r.completions) {
    ctx.region_completes[static_cast<size_t>(c.region.id)] = c.completes ? 1 : 0;
  }
}

void scan_labels_target(LowerCtx& ctx, ssa::BranchTarget target, std::span<const int32_t> labels) {
  if (target.is_func()) return;
  if (std::find(labels.begin(), labels.end(), target.label.id) != labels.end()) {
    ctx.targeted_labels[target.label.id] = true;
  }
}

}  // namespace corvane::moon_backend
