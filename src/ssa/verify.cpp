#include "ssa/verify.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "support/label_index.h"
#include "support/parallel.h"

namespace corvane::ssa {

namespace {

// ---------------------------------------------------------------- message text

void app(std::string& s, std::string_view v) { s.append(v); }
void app(std::string& s, const char* v) { s.append(v); }
void app(std::string& s, const std::string& v) { s.append(v); }
void app(std::string& s, SType t) { s.append(stype_name(t)); }
void app(std::string& s, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}
void app(std::string& s, int32_t v) { app(s, static_cast<int64_t>(v)); }
void app(std::string& s, size_t v) { app(s, static_cast<int64_t>(v)); }
void app(std::string& s, ValueId v) { app(s, static_cast<int64_t>(v.id)); }

// The label that starts an operand or output finding, kept in pieces and
// joined only when a finding is written, so the walk allocates nothing per
// operand.
struct What {
  What(std::string_view s) : a(s) {}  // NOLINT: labels convert implicitly
  What(const char* s) : a(s) {}
  What(const std::string& s) : a(s) {}
  What(std::string_view x, std::string_view y) : a(x), b(y) {}
  What(std::string_view x, int64_t n, std::string_view y) : a(x), b(y), has_num(true), num(n) {}
  std::string_view a, b;
  bool has_num = false;
  int64_t num = 0;
};

void app(std::string& s, const What& w) {
  s.append(w.a);
  if (w.has_num) app(s, w.num);
  s.append(w.b);
}

template <class... A>
std::string cat(const A&... a) {
  std::string s;
  (app(s, a), ...);
  return s;
}

// "[i32, i64]"
std::string type_list(std::span<const SType> ts) {
  std::string s = "[";
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += stype_name(ts[i]);
  }
  s += "]";
  return s;
}

using Types = std::span<const SType>;
using Values = std::span<const ValueId>;
using Code = VerifyCode;

// A region reached through a RegionId that is not in Func::regions (only a
// hand-made function can hold one); checked as an empty, unlabelled region.
const Region kMissingRegion{};

const Region& region_at(const Func& f, RegionId r) {
  return r.id >= 0 && static_cast<size_t>(r.id) < f.regions.size() ? f.region(r) : kMissingRegion;
}

// Whether both arms of an if carry one label (which counts once).
bool arms_share_label(const Func& f, const Op& if_op) {
  const Region& then_arm = region_at(f, if_op.region[0]);
  const Region& else_arm = region_at(f, if_op.region[1]);
  return then_arm.label && else_arm.label && then_arm.label->id == else_arm.label->id;
}

// Fills in fixed-size blocks, which the compiler turns into vector code.
template <class T>
void fill(T* p, size_t n, T v) {
  constexpr size_t kStep = 32;
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    for (size_t j = 0; j < kStep; ++j) p[i + j] = v;
  }
  for (; i < n; ++i) p[i] = v;
}

// Where each value is defined, for the walk in parts: a word per value,
// (position << 32) | (region + 1), 0 while none; the position numbers the
// walk's steps (see PartVisit). The values of one definition list are
// mostly a run of ids, so a block of 64 values that one list defines whole
// has one word for all of them, which the parts claim at once from their
// threads (a block claimed twice holds a value defined twice). Every other
// value is claimed by its part alone, in chunks of 64 words for the blocks
// that have any (a part's values lie close together): those are read from
// the reading part's own first.
struct DefSingles {
  std::vector<uint32_t> chunk_of;  // by block: 1 + its chunk, 0 when none
  std::vector<uint32_t> blocks;    // by chunk: its block
  std::vector<uint64_t> words;
};

class DefMap {
 public:
  static constexpr size_t kBlockShift = 6;
  static constexpr size_t kBlock = size_t{1} << kBlockShift;

  // The tables live in the caller's buffers, kept between verifications.
  DefMap(size_t n, size_t parts, std::vector<uint64_t>& blocks, std::vector<DefSingles>& singles)
      : blocks_(blocks), singles_(singles) {
    blocks_.assign((n >> kBlockShift) + 1, 0);
    if (singles_.size() < parts) singles_.resize(parts);
    parts_ = parts;
  }
  // Before the part claims its first value, on its own thread.
  void open_part(size_t part) {
    DefSingles& s = singles_[part];
    s.chunk_of.assign(blocks_.size(), 0);
    s.blocks.clear();
    s.words.clear();
  }
  static uint64_t word(int32_t rid, uint32_t pos) {
    return (uint64_t{pos} << 32) | static_cast<uint32_t>(rid + 1);
  }
  // Read once every part has claimed its values.
  uint64_t at(size_t i, size_t part) const {
    if (const uint64_t b = blocks_[i >> kBlockShift]) return b;
    if (const uint64_t w = single(i, part)) return w;
    for (size_t k = 0; k < parts_; ++k) {
      if (k == part) continue;
      if (const uint64_t w = single(i, k)) return w;
    }
    return 0;
  }
  bool claim_block(size_t b, uint64_t w) {
    uint64_t blank = 0;
    return std::atomic_ref<uint64_t>(blocks_[b]).compare_exchange_strong(blank, w, std::memory_order_relaxed);
  }
  // From the part's own thread only.
  bool claim_single(size_t i, size_t part, uint64_t w) {
    DefSingles& s = singles_[part];
    uint32_t& c = s.chunk_of[i >> kBlockShift];
    if (c == 0) {
      s.words.resize(s.words.size() + kBlock, 0);
      s.blocks.push_back(static_cast<uint32_t>(i >> kBlockShift));
      c = static_cast<uint32_t>(s.blocks.size());
    }
    uint64_t& slot = s.words[((c - 1) << kBlockShift) | (i & (kBlock - 1))];
    if (slot) return false;
    slot = w;
    return true;
  }
  // True when no value of the part is claimed by a whole block or by a
  // later part as well (each pair of parts is compared once).
  bool singles_apart(size_t part) const {
    const DefSingles& s = singles_[part];
    for (size_t c = 0; c < s.blocks.size(); ++c) {
      const size_t b = s.blocks[c];
      const uint64_t* mine = s.words.data() + (c << kBlockShift);
      if (blocks_[b]) return false;
      for (size_t k = part + 1; k < parts_; ++k) {
        const DefSingles& o = singles_[k];
        if (const uint32_t oc = o.chunk_of[b]) {
          const uint64_t* theirs = o.words.data() + (static_cast<size_t>(oc - 1) << kBlockShift);
          for (size_t j = 0; j < kBlock; ++j) {
            if (mine[j] && theirs[j]) return false;
          }
        }
      }
    }
    return true;
  }

 private:
  uint64_t single(size_t i, size_t part) const {
    const DefSingles& s = singles_[part];
    const uint32_t c = s.chunk_of[i >> kBlockShift];
    return c ? s.words[(static_cast<size_t>(c - 1) << kBlockShift) | (i & (kBlock - 1))] : 0;
  }
  std::vector<uint64_t>& blocks_;
  std::vector<DefSingles>& singles_;
  size_t parts_ = 0;
};

// Per value: the region id of its first definition and whether the walk has
// passed a definition, in one cell as every use reads both. The cells live
// in buffers the caller keeps, in one of four layouts:
// - narrow: 16 bits a value, when the region ids fit in 15 (nearly always);
// - wide: 32 bits a value;
// - blocks (the quick walk): one word per block of 64 values, which is
//   blank, holds the one cell of every value of the block, or names a chunk
//   of 64 wide cells of its own. A region's state is a run of fresh ids, so
//   nearly every block is whole: the table is small and needs no clearing
//   beyond its block words.
// - parts (the quick walk in parts): read from a DefMap, which the parts
//   filled before; a value counts as passed once the walk's position is
//   past its definition's. Writes change nothing.
class ValueCells {
 public:
  static constexpr int32_t kNotDefined = INT32_MIN;
  // Region ids up to kNarrowRegions - 1 fit a narrow cell.
  static constexpr size_t kNarrowRegions = 0x7fff;
  enum class Layout : uint8_t { Narrow, Wide, Blocks, Parts };
  static constexpr size_t kBlockShift = 6;
  static constexpr size_t kBlockSize = size_t{1} << kBlockShift;  // values per block

  ValueCells(VerifyScratch::Tables& t, size_t n, Layout layout);
  ValueCells(const DefMap& defs, size_t part) : layout_(Layout::Parts), defs_(&defs), part_(part) {}
  bool narrow() const { return layout_ == Layout::Narrow; }
  bool parts() const { return layout_ == Layout::Parts; }
  // The walk's position (parts layout): one step per region entry, op,
  // structured op's end and terminator.
  void tick() { ++now_; }
  void set_now(uint32_t t) { now_ = t; }

  // The region of the first definition, -1 while none.
  int32_t def_region(size_t i) const { return static_cast<int32_t>(raw(i) & ~defined_bit()) - 1; }
  // The region of the first definition (-1: none) once defined, else kNotDefined.
  int32_t defined_region(size_t i) const {
    const uint32_t c = raw(i);
    return c & defined_bit() ? static_cast<int32_t>(c & ~defined_bit()) - 1 : kNotDefined;
  }
  bool is_defined(size_t i) const { return raw(i) & defined_bit(); }
  // Neither a definition recorded nor passed.
  bool is_blank(size_t i) const { return raw(i) == 0; }
  void clear(size_t i) { write(i, 0); }
  void set_def_region(size_t i, int32_t rid) {
    write(i, (raw(i) & defined_bit()) | static_cast<uint32_t>(rid + 1));
  }
  // Marks the value defined; returns the region of its first definition.
  int32_t mark_defined(size_t i) {
    const uint32_t c = raw(i);
    if (!(c & defined_bit())) write(i, c | defined_bit());
    return static_cast<int32_t>(c & ~defined_bit()) - 1;
  }
  // Values first .. first + n - 1 as first defined, and passed, in rid.
  void define_run(size_t first, size_t n, int32_t rid);
  // True when values first .. first + n - 1 are all blank.
  bool run_is_blank(size_t first, size_t n) const;

 private:
  static constexpr uint32_t kWideBit = 0x80000000u;
  static constexpr uint16_t kNarrowBit = 0x8000;
  // A block word: the tag in the high half; the cell of a whole block, or
  // the chunk index of a block with cells of its own, in the low half.
  static constexpr uint64_t kWhole = uint64_t{1} << 32;
  static constexpr uint64_t kOwn = uint64_t{2} << 32;

  uint32_t defined_bit() const { return layout_ == Layout::Narrow ? kNarrowBit : kWideBit; }
  uint32_t raw(size_t i) const {
    if (layout_ == Layout::Narrow) return narrow_cells_[i];
    if (layout_ == Layout::Wide) return wide_cells_[i];
    if (layout_ == Layout::Parts) {
      const uint64_t d = defs_->at(i, part_);
      return static_cast<uint32_t>(d) | (d && static_cast<uint32_t>(d >> 32) < now_ ? kWideBit : 0u);
    }
    const uint64_t w = (*blocks_)[i >> kBlockShift];
    if ((w & ~uint64_t{0xffffffffu}) == kOwn) {
      return (*chunks_)[(static_cast<size_t>(static_cast<uint32_t>(w)) << kBlockShift) | (i & (kBlockSize - 1))];
    }
    return static_cast<uint32_t>(w);  // blank (0) or the whole block's cell
  }
  void write(size_t i, uint32_t c) {
    if (layout_ == Layout::Narrow) {
      narrow_cells_[i] = static_cast<uint16_t>(c);
    } else if (layout_ == Layout::Wide) {
      wide_cells_[i] = c;
    } else if (layout_ == Layout::Blocks) {
      write_block_cell(i, c);
    }
  }
  void write_block_cell(size_t i, uint32_t c);
  // The cells of block b (blocks layout), given cells of its own first.
  uint32_t* own_cells(size_t b);
  // Fixed-size blocks, which the compiler turns into vector code.
  template <class T>
  static bool all_zero(const T* p, size_t n) {
    constexpr size_t kStep = 32;
    size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
      T acc = 0;
      for (size_t j = 0; j < kStep; ++j) acc |= p[i + j];
      if (acc) return false;
    }
    T acc = 0;
    for (; i < n; ++i) acc |= p[i];
    return acc == 0;
  }

  Layout layout_;
  uint16_t* narrow_cells_ = nullptr;
  uint32_t* wide_cells_ = nullptr;
  std::vector<uint64_t>* blocks_ = nullptr;
  std::vector<uint32_t>* chunks_ = nullptr;
  const DefMap* defs_ = nullptr;
  size_t part_ = 0;
  uint32_t now_ = 0;
};

// What a list of values and their expected types are, read in one pass.
enum class RunShape : uint8_t {
  NotRun,     // not first, first + 1, ... (or, see id_run_shape, mistyped as well)
  Mistyped,   // a run, but some value's type differs from the expected one
  TypedRun,   // a run of values each of its expected type
};

constexpr size_t kRunBlock = 64;

// The lists of a giant function are long runs through memory, mostly read
// once: their cache lines are asked for this far ahead of the scan, as the
// processor's own prefetch stops at every page.
constexpr size_t kIdsAhead = 1024;
constexpr size_t kIdsPerLine = 64 / sizeof(ValueId);

// Asks for the cache lines of p[from, to).
inline void prefetch_ids(const ValueId* p, size_t from, size_t to) {
  for (size_t k = from; k < to; k += kIdsPerLine) __builtin_prefetch(p + k);
}

// Whether a[0, n) and b[0, n) hold the same ids; a is read ahead.
bool same_ids(const ValueId* a, const ValueId* b, size_t n) {
  for (size_t i = 0; i < n; i += kIdsAhead) {
    const size_t end = std::min(n, i + kIdsAhead);
    prefetch_ids(a, end, std::min(n, end + kIdsAhead));
    if (std::memcmp(a + i, b + i, (end - i) * sizeof(ValueId)) != 0) return false;
  }
  return true;
}

// Eight ids at a time (one vector of the widest unit, or two narrower).
using IdLanes = uint32_t __attribute__((vector_size(32)));
constexpr size_t kIdLanes = sizeof(IdLanes) / sizeof(uint32_t);

// The scan of id_run_shape, inlined into each of its variants.
[[gnu::always_inline]] inline RunShape id_run_shape_in(std::span<const ValueId> vals, const SType* run_types,
                                                      const SType* types) {
  const uint32_t first = static_cast<uint32_t>(vals[0].id);
  const size_t n = vals.size();
  size_t i = 0;
  if (n >= kRunBlock) {
    // The ids a run holds next, a lane each.
    IdLanes next;
    for (size_t j = 0; j < kIdLanes; ++j) next[j] = first + static_cast<uint32_t>(j);
    for (; i + kRunBlock <= n; i += kRunBlock) {
      IdLanes diff = {};
      prefetch_ids(vals.data(), std::min(n, i + kIdsAhead), std::min(n, i + kIdsAhead + kRunBlock));
#pragma GCC unroll 8
      for (size_t j = 0; j < kRunBlock; j += kIdLanes) {
        IdLanes v;
        std::memcpy(&v, vals.data() + i + j, sizeof v);
        diff |= v ^ next;
        next += static_cast<uint32_t>(kIdLanes);
      }
      uint32_t any = 0;
      for (size_t j = 0; j < kIdLanes; ++j) any |= diff[j];
      if (any) return RunShape::NotRun;
    }
  }
  uint32_t diff = 0;
  for (size_t j = i; j < n; ++j) diff |= static_cast<uint32_t>(vals[j].id) ^ (first + static_cast<uint32_t>(j));
  if (diff) return RunShape::NotRun;
  return std::memcmp(run_types, types, n * sizeof(SType)) == 0 ? RunShape::TypedRun : RunShape::Mistyped;
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] RunShape id_run_shape_avx2(std::span<const ValueId> vals, const SType* run_types,
                                                   const SType* types) {
  return id_run_shape_in(vals, run_types, types);
}
#endif

// The shape of vals (each to have the type at its index in types) as a run
// of ids from vals[0], whose types start at run_types. The builder hands
// out a region's state as such a run. The ids are compared block by block
// (a list that is no run mostly differs early), then the types at once.
// A Mistyped list is one a walk value by value fails as well, so callers
// may take either answer for a list that is both no run and mistyped.
// Most of a giant function's verification is this scan, so it runs in the
// widest vector unit the processor has (a flag the runtime set at load).
RunShape id_run_shape(std::span<const ValueId> vals, const SType* run_types, const SType* types) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return id_run_shape_avx2(vals, run_types, types);
#endif
  return id_run_shape_in(vals, run_types, types);
}

// The number of region ids the walk hands out (one per region it enters),
// counted up to limit.
size_t count_region_visits(const Func& f, size_t limit) {
  auto region_of = [&](RegionId r) -> const Region& { return region_at(f, r); };
  size_t n = 1;
  std::vector<const Region*> todo{&region_of(f.body)};
  while (!todo.empty() && n < limit) {
    const Region& r = *todo.back();
    todo.pop_back();
    for (const Op& op : r.ops) {
      if (op.pos < 0) continue;
      if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
        ++n;
        todo.push_back(&region_of(op.region[0]));
      } else if (op.kind == OpKind::If) {
        n += 2;
        todo.push_back(&region_of(op.region[0]));
        todo.push_back(&region_of(op.region[1]));
      }
    }
  }
  return n;
}

// ---------------------------------------------------------------- context

// The quick walk keeps its cells by blocks when a region's state can fill
// whole blocks; else, as the full phases do, a cell per value, narrow
// unless the region ids need more. The quick walk takes the region count
// for the visits, and gives up should the visits outgrow a narrow cell.
ValueCells::Layout cell_layout(const Func& f, bool quick) {
  if (quick && f.mutable_locals.size() >= ValueCells::kBlockSize) return ValueCells::Layout::Blocks;
  const size_t regions = quick ? f.regions.size() : count_region_visits(f, ValueCells::kNarrowRegions + 1);
  return regions > ValueCells::kNarrowRegions ? ValueCells::Layout::Wide : ValueCells::Layout::Narrow;
}

// A region being walked.
struct Frame {
  const Region* region;
  int32_t rid;
  RegionKind kind;
  size_t next_op = 0;
  int32_t prev_pos = -1;
  // The structured op whose nested region is being walked, and how far.
  const Op* pending = nullptr;
  int32_t pending_index = 0;
  int stage = 0;  // 1: body or then arm done; 2: else arm done
  bool label_counted = false;  // collection only
};

// The walk's region visits in pre-order (a visit's index is the region id
// the walk hands out), for the walk in parts. Positions count the walk's
// steps from 0 (the function's entry): one at every region entry, op,
// structured op's end (where its outputs are defined) and terminator; a
// value is passed where the walk's position is past its definition's.
struct PartVisit {
  const Region* region = nullptr;
  int32_t parent = -1;
  int32_t end = 0;       // one past the last visit of its subtree
  uint32_t t_entry = 0;  // the position of its entry
  uint32_t t_end = 0;    // the position of its terminator
  uint64_t weight = 0;   // the list entries of its own shape, ops and terminator
  uint64_t def_weight = 0;  // the values it defines, and its ops
  RegionKind kind = RegionKind::Body;
  bool label_counted = false;  // an arm of an if whose arms share its label
};

}  // namespace

struct VerifyScratch::Tables {
  std::vector<uint16_t> narrow_cells;
  std::vector<uint32_t> wide_cells;
  std::vector<uint64_t> cell_blocks;
  std::vector<uint32_t> cell_chunks;
  std::vector<uint8_t> has_init;
  std::vector<int32_t> local_slot;
  std::vector<int32_t> state_slot;
  std::vector<SType> state_type;
  std::vector<ValueId> state;
  std::vector<int32_t> state_ok;
  std::vector<uint32_t> state_block_gen;
  std::vector<int32_t> parent;
  std::vector<int32_t> subtree_end;
  std::vector<Frame> stack;
  support::LabelIndex labels;
  std::unordered_map<int32_t, int32_t> label_counts;
  // The walk in parts: its definition map, and the tables of the parts
  // after the first (which has these).
  std::vector<uint64_t> def_blocks;
  std::vector<DefSingles> def_singles;
  std::vector<Tables> part_tables;
  // Its plan: the visits, and the first visit of each part of each round.
  std::vector<PartVisit> visits;
  std::vector<int32_t> def_starts;
  std::vector<int32_t> starts;
};

namespace {

ValueCells::ValueCells(VerifyScratch::Tables& t, size_t n, Layout layout) : layout_(layout) {
  switch (layout) {
    case Layout::Narrow:
      t.narrow_cells.assign(n, 0);
      narrow_cells_ = t.narrow_cells.data();
      break;
    case Layout::Wide:
      t.wide_cells.assign(n, 0);
      wide_cells_ = t.wide_cells.data();
      break;
    case Layout::Blocks:
      t.cell_blocks.assign((n + kBlockSize - 1) >> kBlockShift, 0);
      t.cell_chunks.clear();
      blocks_ = &t.cell_blocks;
      chunks_ = &t.cell_chunks;
      break;
    case Layout::Parts: break;
  }
}

uint32_t* ValueCells::own_cells(size_t b) {
  uint64_t& w = (*blocks_)[b];
  if ((w & ~uint64_t{0xffffffffu}) != kOwn) {
    // The block gets cells of its own, each as the block was.
    const size_t chunk = chunks_->size() >> kBlockShift;
    chunks_->resize(chunks_->size() + kBlockSize, static_cast<uint32_t>(w));
    w = kOwn | chunk;
  }
  return chunks_->data() + (static_cast<size_t>(static_cast<uint32_t>(w)) << kBlockShift);
}

void ValueCells::write_block_cell(size_t i, uint32_t c) { own_cells(i >> kBlockShift)[i & (kBlockSize - 1)] = c; }

void ValueCells::define_run(size_t first, size_t n, int32_t rid) {
  const size_t end = first + n;
  const uint32_t c = static_cast<uint32_t>(rid + 1) | defined_bit();
  switch (layout_) {
    case Layout::Narrow: fill(narrow_cells_ + first, n, static_cast<uint16_t>(c)); return;
    case Layout::Wide: fill(wide_cells_ + first, n, c); return;
    case Layout::Parts: return;
    case Layout::Blocks: break;
  }
  // The blocks the run fills whole take one word; the edges, cells of
  // their own.
  size_t i = first;
  if ((i & (kBlockSize - 1)) != 0) {
    const size_t edge = std::min(end, (i | (kBlockSize - 1)) + 1);
    fill(own_cells(i >> kBlockShift) + (i & (kBlockSize - 1)), edge - i, c);
    i = edge;
  }
  const size_t whole = (end - i) >> kBlockShift;
  fill(blocks_->data() + (i >> kBlockShift), whole, kWhole | c);
  i += whole << kBlockShift;
  if (i < end) fill(own_cells(i >> kBlockShift), end - i, c);
}

bool ValueCells::run_is_blank(size_t first, size_t n) const {
  const size_t end = first + n;
  switch (layout_) {
    case Layout::Narrow: return all_zero(narrow_cells_ + first, n);
    case Layout::Wide: return all_zero(wide_cells_ + first, n);
    case Layout::Parts: return false;
    case Layout::Blocks: break;
  }
  // Block by block: a block word of its own cells, or for all of them.
  auto blank = [&](size_t from, size_t to) {
    const uint64_t w = (*blocks_)[from >> kBlockShift];
    if ((w & ~uint64_t{0xffffffffu}) != kOwn) return static_cast<uint32_t>(w) == 0;
    const uint32_t* cells = chunks_->data() + (static_cast<size_t>(static_cast<uint32_t>(w)) << kBlockShift);
    return all_zero(cells + (from & (kBlockSize - 1)), to - from);
  };
  size_t i = first;
  if ((i & (kBlockSize - 1)) != 0) {
    const size_t edge = std::min(end, (i | (kBlockSize - 1)) + 1);
    if (!blank(i, edge)) return false;
    i = edge;
  }
  // The blocks a fresh run fills whole are blank words, read at once.
  const size_t whole = (end - i) >> kBlockShift;
  if (!all_zero(blocks_->data() + (i >> kBlockShift), whole)) {
    for (size_t k = 0; k < whole; ++k) {
      if (!blank(i + (k << kBlockShift), i + ((k + 1) << kBlockShift))) return false;
    }
  }
  i += whole << kBlockShift;
  return i == end || blank(i, end);
}

// A subtree whose end is not known yet: its region is still being walked.
constexpr int32_t kOpenSubtree = INT32_MAX;

// What one part's walk reads: the visits, the definitions every part
// recorded, and the first visit of the next part (the walk passes over the
// subtrees from there on).
struct PartsView {
  const std::vector<PartVisit>* visits;
  const DefMap* defs;
  size_t part;
  int32_t end;
};

// One verification. The quick mode does the collection's work during the
// walk and gives up at the first finding (or doubt), which it does not word;
// the full mode runs the phases in order and words every finding.
class Ctx {
 public:
  Ctx(const Func& f, VerifyScratch::Tables& t, bool quick, const PartsView* parts = nullptr)
      : f_(f),
        nv_(static_cast<int64_t>(f.values.size())),
        np_(static_cast<int32_t>(f.params.size())),
        nl_(static_cast<int32_t>(f.params.size() + f.locals.size())),
        ns_(f.mutable_locals.size()),
        quick_(quick),
        cells_(parts ? ValueCells(*parts->defs, parts->part) : ValueCells(t, f.values.size(), cell_layout(f, quick))),
        has_init_(t.has_init),
        label_counts_(t.label_counts),
        local_slot_(t.local_slot),
        state_slot_(t.state_slot),
        state_type_(t.state_type),
        state_(t.state),
        state_ok_(t.state_ok),
        block_gen_(t.state_block_gen),
        parent_(t.parent),
        subtree_end_(t.subtree_end),
        stack_(t.stack),
        labels_(t.labels),
        parts_(parts) {
    label_counts_.clear();
    local_slot_.assign(static_cast<size_t>(nl_), -1);
    state_slot_.assign(ns_, -1);
    state_type_.assign(ns_, SType::I32);
    state_.assign(ns_, ValueId(-1));
    state_ok_.assign(ns_, -1);
    block_gen_.assign((ns_ + kStateBlock - 1) >> kStateBlockShift, 0);
    parent_.assign(1, -1);
    subtree_end_.assign(1, kOpenSubtree);
    if (parts) {
      // Every region's subtree is known: the visibility test reads the
      // same ends as the walk would have found.
      parent_.resize(parts->visits->size());
      subtree_end_.resize(parts->visits->size());
      for (size_t v = 0; v < parts->visits->size(); ++v) {
        parent_[v] = (*parts->visits)[v].parent;
        subtree_end_[v] = (*parts->visits)[v].end;
      }
    }
    clear_frames();
    for (size_t k = 0; k < ns_; ++k) {
      const int32_t m = f.mutable_locals[k];
      if (!valid_local(m)) {
        dense_ = false;
        continue;
      }
      int32_t& slot = local_slot_[static_cast<size_t>(m)];
      if (slot < 0) slot = static_cast<int32_t>(k);
      if (slot != static_cast<int32_t>(k)) dense_ = false;
      state_slot_[k] = slot;
      state_type_[k] = f.local_type(m);
    }
  }

  // Every finding (full mode).
  std::vector<VerifyError> run();
  // True when the function has no finding (quick mode); false when it may.
  bool run_quick();
  // The quick walk of one part: the visits from `begin` up to the part's
  // end, each with the frames of its enclosing regions; the first part
  // checks the function's header too. True when it met no finding.
  bool run_part(int32_t begin);

 private:
  // Findings and paths.
  void add(Code code, int32_t rid, int32_t op, std::string message);
  std::string path_text(int32_t rid) const;
  bool path_is_prefix(int32_t a, int32_t b) const;
  int32_t new_region_id(int32_t parent);

  bool in_values(ValueId v) const { return v.id >= 0 && v.id < nv_; }
  SType vtype(ValueId v) const { return f_.values[static_cast<size_t>(v.id)]; }
  bool valid_local(int32_t m) const { return m >= 0 && m < nl_; }
  const Region& region_of(RegionId r) const { return region_at(f_, r); }
  ValueId opnd(const Op& op, uint32_t i) const {
    return i < op.operands.count ? f_.value_pool[op.operands.first + i] : ValueId(-1);
  }
  ValueId out(const Op& op, uint32_t i = 0) const {
    return i < op.outs.count ? f_.value_pool[op.outs.first + i] : ValueId(-1);
  }

  // Function-level phases.
  void check_func_header();
  void define_entry_values();
  void set_entry_state();
  void check_local_init_ops();
  void collect_defs();
  void collect_region_entry(Frame& fr);
  void count_label(Label l, int32_t rid);
  void record_def(ValueId v, int32_t rid, int32_t op, const What& what) {
    if (in_values(v) && def_region(v) < 0) {
      set_def_region(v, rid);
    } else {
      record_def_full(v, rid, op, what);
    }
  }
  void record_def_full(ValueId v, int32_t rid, int32_t op, const What& what);

  // Definitions and uses.
  void define_value(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                    const What& what) {
    if (in_values(v)) {
      if (is_defined(v)) return;
      if (!expected || vtype(v) == *expected) {
        mark_defined(v);
        return;
      }
    }
    define_value_full(v, expected, code, rid, op, what);
  }
  void define_value_full(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                         const What& what);
  // Uses are by far the most frequent check (every state entry of every
  // region and branch is one), so the case without a finding is decided
  // here and only a finding takes the full check.
  void use_value(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                 const What& what) {
    if (in_values(v) && is_defined(v)) {
      const int32_t def = def_region(v);
      if ((def < 0 || path_is_prefix(def, rid)) && (!expected || vtype(v) == *expected)) return;
    }
    use_value_full(v, expected, code, rid, op, what);
  }
  // True when a use of v with type t in region rid has no finding.
  bool use_ok(ValueId v, SType t, int32_t rid) const {
    if (!in_values(v)) return false;
    const int32_t def = cells_.defined_region(static_cast<size_t>(v.id));
    if (def == ValueCells::kNotDefined || vtype(v) != t) return false;
    return def < 0 || path_is_prefix(def, rid);
  }
  // use_ok for the k-th mutable local's type, remembered for the current
  // state value: a state is passed on many times (block entries, branches,
  // yields) but checked once per region.
  bool state_use_ok(size_t k, ValueId v, int32_t rid) {
    if (v != state_at(k)) return use_ok(v, state_type_[k], rid);
    if (ok_at(k) == rid) return true;
    if (!use_ok(v, state_type_[k], rid)) return false;
    own_slot(k);
    state_ok_[k] = rid;
    return true;
  }
  // The index of the first of args whose use may have a finding; the
  // checks before it would find nothing, so the full checks start there.
  size_t first_doubtful_use(Values args, Types types, int32_t rid) {
    size_t head = args.size();
    if (args.size() >= ns_ && are_state_types(types.data() + args.size() - ns_)) head -= ns_;
    for (size_t i = 0; i < head; ++i) {
      if (!use_ok(args[i], types[i], rid)) return i;
    }
    if (head < args.size() && is_usable_state(args.data() + head, rid)) {
      tail_is_state_ = true;
      return args.size();
    }
    for (size_t i = head; i < args.size(); ++i) {
      if (!state_use_ok(i - head, args[i], rid)) return i;
    }
    return args.size();
  }
  void use_value_full(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                      const What& what);

  // Region shape, branches, state.
  // Returns true when the state params are sound: every state param value
  // is in range and has its mutable local's type. The param values before
  // first_mistyped are known in range and of their params' types.
  bool check_region_shape(const Region& r, int32_t rid, bool nested, size_t first_mistyped);
  Types target_wasm_types(const Frame& e) const;
  std::optional<Types> try_resolve_target(BranchTarget t, int32_t rid, int32_t op, std::string_view what);
  void check_branch_args(Values args, Types wasm, int32_t rid, int32_t op, std::string_view what);
  void check_args(Values args, Types types, int32_t rid, int32_t op, const What& what, Code arity,
                  Code type_code);
  // Returns true when the state outputs (after value_count values) are in
  // range, have their mutable locals' types and are visible from rid.
  bool check_block_out(Values outs, Types results, int32_t value_count, int32_t rid, int32_t op, const What& what);
  // Quick mode: check_block_out when outs are recorded and defined here.
  bool define_block_out(Values outs, Types results, int32_t value_count, int32_t rid);
  void update_state_from_out(Values outs, int32_t value_count, int32_t ok_region);
  bool shares_label(const Op& if_op) const { return arms_share_label(f_, if_op); }
  // The current state value of the k-th mutable local.
  ValueId state_of(size_t k) const {
    const int32_t s = state_slot_[k];
    return s >= 0 ? state_at(static_cast<size_t>(s)) : ValueId(-1);
  }
  // The value in state slot s, and where it is known usable.
  ValueId state_at(size_t s) const { return in_view(s) ? state_view_[s] : state_[s]; }
  int32_t ok_at(size_t s) const { return in_view(s) ? view_ok_region_ : state_ok_[s]; }
  // Whether slot s is read from the view (its block not written out).
  bool in_view(size_t s) const { return state_view_ && block_gen_[s >> kStateBlockShift] != view_gen_; }
  // Writes out the block of slot s from the view, before a slot of it
  // changes; the rest of the view stays as it is.
  void own_slot(size_t s) {
    if (!in_view(s)) return;
    const size_t b = s >> kStateBlockShift;
    block_gen_[b] = view_gen_;
    ++own_blocks_;
    const size_t first = b << kStateBlockShift;
    const size_t n = std::min(kStateBlock, ns_ - first);
    std::copy(state_view_ + first, state_view_ + first + n, state_.begin() + static_cast<std::ptrdiff_t>(first));
    fill(state_ok_.data() + first, n, view_ok_region_);
  }
  // The state of every mutable local from vals (one per mutable local, in
  // order); ok_region: where they are known usable (-1: not known).
  void set_state(const ValueId* vals, int32_t ok_region) {
    if (dense_) {
      all_ok_region_ = ok_region;
      view_ok_region_ = ok_region;
      // The span (in the value pool, which the verification never
      // changes) is the state; a new generation makes every block read
      // from it again.
      state_view_ = vals;
      own_blocks_ = 0;
      if (++view_gen_ == 0) {
        std::fill(block_gen_.begin(), block_gen_.end(), 0);
        view_gen_ = 1;
      }
      return;
    }
    for (size_t k = 0; k < ns_; ++k) {
      if (state_slot_[k] >= 0) state_[static_cast<size_t>(state_slot_[k])] = vals[k];
    }
  }
  void set_slot(int32_t slot, ValueId v, int32_t ok_region) {
    own_slot(static_cast<size_t>(slot));
    state_[static_cast<size_t>(slot)] = v;
    state_ok_[static_cast<size_t>(slot)] = ok_region;
    if (ok_region != all_ok_region_) all_ok_region_ = -1;
  }
  // True when vals (one per mutable local) are the current state values.
  bool is_current_state(const ValueId* vals) const {
    if (!dense_ || ns_ == 0) return dense_;
    if (!state_view_ || own_blocks_ == 0) {
      const ValueId* cur = state_view_ ? state_view_ : state_.data();
      return vals == cur || same_ids(vals, cur, ns_);
    }
    // Runs of blocks read from one place, each compared at once.
    const size_t nb = block_gen_.size();
    for (size_t b = 0; b < nb;) {
      const bool own = block_gen_[b] == view_gen_;
      size_t e = b + 1;
      while (e < nb && (block_gen_[e] == view_gen_) == own) ++e;
      const size_t first = b << kStateBlockShift;
      const size_t end = std::min(e << kStateBlockShift, ns_);
      const ValueId* cur = (own ? state_.data() : state_view_) + first;
      if (!same_ids(vals + first, cur, end - first)) return false;
      b = e;
    }
    return true;
  }
  // True when vals are the current state values, all known usable in rid.
  bool is_usable_state(const ValueId* vals, int32_t rid) const {
    return all_ok_region_ == rid && is_current_state(vals);
  }
  // True when types (one per mutable local) are the mutable locals' types.
  // A region's state types are asked at its entry, its shape, its
  // terminator and its op's outputs: the spans found equal are remembered.
  bool are_state_types(const SType* types) const {
    if (!dense_ || ns_ == 0) return dense_;
    for (const SType* t : known_state_types_) {
      if (t == types) return true;
    }
    if (std::memcmp(types, state_type_.data(), ns_ * sizeof(SType)) != 0) return false;
    known_state_types_[next_known_++ % known_state_types_.size()] = types;
    return true;
  }
  std::optional<SType> check_mutable_local_target(int32_t local, int32_t rid, int32_t op, std::string_view what);

  // The walk.
  void walk();
  // Walks until the stack is back to `base` frames.
  void walk_from(size_t base);
  void enter_region(const Region& r, int32_t rid, RegionKind kind, bool label_counted = false);
  // Enters a nested region, or in parts passes over it when another part
  // walks it.
  void descend(const Region& r, int32_t rid, RegionKind kind, bool label_counted = false);
  // Quick mode: defines vals in rid, each of the type at its index in types
  // (as long as vals), when each is in range and has no definition yet;
  // false (with some of them defined) otherwise.
  bool define_fresh(Values vals, Types types, int32_t rid);
  // Quick mode: records the op's outputs as the collection does.
  void record_outputs(const Op& op, int32_t rid);
  // Returns true when the op opened a nested region (the walk descends).
  bool check_op(Frame& fr, const Op& op, int32_t i);
  void finish_structured(Frame& fr);
  void check_term(const Frame& fr);

  // Op rule helpers (bulk_i32_args: the names start with a blank).
  void lane_rule(std::string_view m, int32_t lane, int32_t count, int32_t rid, int32_t i);
  void atomic_memarg(std::string_view label, int natural, MemArg m, int32_t rid, int32_t i);
  void memory0(std::string_view label, int32_t mem, int32_t rid, int32_t i);
  void bulk_i32_args(const Op& op, const char* const names[3], std::string_view label, int32_t rid, int32_t i);
  bool table_access_type(int32_t table, SType elem, std::string_view label, int32_t rid, int32_t i);
  void table_i32_triple(const Op& op, std::string_view label, int32_t rid, int32_t i);
  void vec_un(const Op& op, std::string_view m, int32_t rid, int32_t i);
  void vec_bin(const Op& op, std::string_view m, int32_t rid, int32_t i);

  const Func& f_;
  const int64_t nv_;
  const int32_t np_;
  const int32_t nl_;
  const size_t ns_;
  const bool quick_;
  bool failed_ = false;  // quick mode: a finding (or a doubt) was met
  std::vector<VerifyError> errors_;
  ValueCells cells_;
  std::vector<uint8_t>& has_init_;
  int32_t def_region(ValueId v) const { return cells_.def_region(static_cast<size_t>(v.id)); }
  void set_def_region(ValueId v, int32_t rid) { cells_.set_def_region(static_cast<size_t>(v.id), rid); }
  bool is_defined(ValueId v) const { return cells_.is_defined(static_cast<size_t>(v.id)); }
  int32_t mark_defined(ValueId v) { return cells_.mark_defined(static_cast<size_t>(v.id)); }
  std::unordered_map<int32_t, int32_t>& label_counts_;
  int32_t next_region_id_ = 1;
  int32_t last_effect_pos_ = -1;
  // The state of the mutable locals: local_slot_ maps a local to the slot of
  // its state (-1: not mutable), state_slot_ the k-th mutable local to its
  // slot (-1: out of range; a repeated local shares its first slot). The
  // slots are dense (the k-th mutable local in slot k) unless
  // Func::mutable_locals repeats or misnames a local, which lets whole state
  // spans be copied and compared at once.
  std::vector<int32_t>& local_slot_;
  std::vector<int32_t>& state_slot_;
  std::vector<SType>& state_type_;  // type of the k-th mutable local (when in range)
  std::vector<ValueId>& state_;
  // Dense slots only: the region in which state_[k] is known to be usable
  // with the k-th mutable local's type (-1: not known).
  std::vector<int32_t>& state_ok_;
  int32_t all_ok_region_ = -1;  // where every state_ok_ entry is known usable (-1: none)
  // Dense slots only: when set, the span holding the state values (usable
  // in view_ok_region_) but for the blocks of kStateBlock slots marked with
  // view_gen_ in block_gen_ (own_blocks_ of them), which state_ and
  // state_ok_ hold; theirs are stale in the other blocks.
  static constexpr size_t kStateBlockShift = 6;
  static constexpr size_t kStateBlock = size_t{1} << kStateBlockShift;
  const ValueId* state_view_ = nullptr;
  int32_t view_ok_region_ = -1;
  uint32_t view_gen_ = 0;
  size_t own_blocks_ = 0;
  std::vector<uint32_t>& block_gen_;
  // Set when first_doubtful_use found its args' tail to be the usable state.
  bool tail_is_state_ = false;
  mutable std::array<const SType*, 4> known_state_types_{};
  mutable size_t next_known_ = 0;
  bool dense_ = true;
  // Region tree of the pre-order numbering: parent and one past the last
  // descendant (kOpenSubtree while the quick walk is inside), by region id.
  std::vector<int32_t>& parent_;
  std::vector<int32_t>& subtree_end_;
  std::vector<Frame>& stack_;
  // The labels of the walk's frames, for its branches.
  support::LabelIndex& labels_;
  const PartsView* parts_;

  void push_frame(const Frame& fr) {
    if (fr.region->label) labels_.push(fr.region->label->id, static_cast<int32_t>(stack_.size()));
    stack_.push_back(fr);
  }
  void pop_frame() {
    if (const auto& l = stack_.back().region->label) labels_.pop(l->id);
    stack_.pop_back();
  }
  void clear_frames() {
    stack_.clear();
    labels_.clear();
  }
  // The innermost frame whose region carries the label, or null.
  const Frame* frame_of_label(int32_t label) const {
    const int32_t k = labels_.find(label, stack_.size(), [&](size_t i) {
      const Region& r = *stack_[i].region;
      return r.label && r.label->id == label;
    });
    return k < 0 ? nullptr : &stack_[static_cast<size_t>(k)];
  }
};

void Ctx::add(Code code, int32_t rid, int32_t op, std::string message) {
  if (quick_) {
    failed_ = true;
    return;
  }
  errors_.push_back(VerifyError{code, path_text(rid), op, std::move(message)});
}

std::string Ctx::path_text(int32_t rid) const {
  std::vector<int32_t> ids;
  for (int32_t r = rid; r >= 0; r = static_cast<size_t>(r) < parent_.size() ? parent_[static_cast<size_t>(r)] : -1) {
    ids.push_back(r);
  }
  std::string s;
  for (size_t i = ids.size(); i-- > 0;) {
    app(s, ids[i]);
    if (i) s += '/';
  }
  return s;
}

// Region ids are handed out in pre-order, so the regions below a are exactly
// the ids in [a, subtree_end[a]).
bool Ctx::path_is_prefix(int32_t a, int32_t b) const {
  if (a < 0 || static_cast<size_t>(a) >= subtree_end_.size()) return false;
  return a <= b && b < subtree_end_[static_cast<size_t>(a)];
}

int32_t Ctx::new_region_id(int32_t parent) {
  int32_t id = next_region_id_++;
  if (static_cast<size_t>(id) >= parent_.size()) {
    parent_.resize(static_cast<size_t>(id) + 1, -1);
    subtree_end_.resize(static_cast<size_t>(id) + 1, kOpenSubtree);
    parent_[static_cast<size_t>(id)] = parent;
  }
  // A narrow cell holds region ids below kNarrowRegions (see cell_layout).
  if (quick_ && cells_.narrow() && static_cast<size_t>(id) >= ValueCells::kNarrowRegions) failed_ = true;
  return id;
}

// ---------------------------------------------------------------- function-level phases

void Ctx::check_func_header() {
  // Parameter values.
  if (nv_ < np_) {
    add(Code::E_SSA_TYPE_MISMATCH, 0, -1,
        cat("Func.values has fewer entries (", nv_, ") than params (", np_, ")"));
  } else {
    for (int32_t i = 0; i < np_; ++i) {
      if (f_.params[static_cast<size_t>(i)] != f_.values[static_cast<size_t>(i)]) {
        add(Code::E_SSA_TYPE_MISMATCH, 0, -1, cat("Func.values[", i, "] type does not match param type"));
      }
    }
  }
  // Mutable locals.
  int32_t prev = -1;
  for (size_t k = 0; k < f_.mutable_locals.size(); ++k) {
    int32_t m = f_.mutable_locals[k];
    if (m < 0 || m >= nl_) add(Code::E_SSA_STATE_ORDER, 0, -1, cat("mutable local index ", m, " out of range"));
    if (prev >= m) {
      add(Code::E_SSA_STATE_ORDER, 0, -1, cat("mutable_locals must be strictly increasing and unique (index ", k, ")"));
    }
    prev = m;
  }
  // Local inits. A value an init takes is marked in its (still blank)
  // definition cell, and the marks are cleared below: no table of its own.
  std::vector<uint8_t>& has_init = has_init_;
  has_init.assign(static_cast<size_t>(nl_), 0);
  int32_t prev_local = -1;
  for (size_t k = 0; k < f_.local_inits.size(); ++k) {
    int32_t m = f_.local_inits[k].local;
    ValueId v = f_.local_inits[k].value;
    if (prev_local >= m) {
      add(Code::E_SSA_INIT, 0, -1,
          cat("local_inits must be strictly increasing and unique (entry ", k, ", local ", m, ")"));
    }
    prev_local = m;
    if (m < np_ || m >= nl_) {
      add(Code::E_SSA_INIT, 0, -1,
          cat("local_inits[", k, "] local index ", m, " must be a non-parameter local in [", np_, ", ", nl_, ")"));
      continue;
    }
    has_init[static_cast<size_t>(m)] = 1;
    if (v.id >= 0 && v.id < np_) {
      add(Code::E_SSA_INIT, 0, -1,
          cat("local_inits[", k, "] value v", v,
              " must not be a function argument (params are initialized from arguments)"));
    }
    if (!in_values(v)) {
      add(Code::E_SSA_INIT, 0, -1, cat("local_inits[", k, "] value ", v, " out of range"));
      continue;
    }
    if (cells_.is_defined(static_cast<size_t>(v.id))) {
      add(Code::E_SSA_INIT, 0, -1, cat("local_inits[", k, "] value v", v, " is used by more than one local"));
      continue;
    }
    cells_.mark_defined(static_cast<size_t>(v.id));
    SType lt = f_.local_type(m);
    if (vtype(v) != lt) {
      add(Code::E_SSA_INIT, 0, -1,
          cat("local_inits[", k, "] value v", v, " type ", vtype(v), " != local ", m, " type ", lt));
    }
  }
  // Zero inits of mutable declared locals.
  for (int32_t m : f_.mutable_locals) {
    if (m >= np_ && m < nl_ && !has_init[static_cast<size_t>(m)]) {
      add(Code::E_SSA_INIT, 0, -1, cat("mutable local ", m, " is missing its zero init in Func.local_inits"));
    }
  }
  for (const LocalInit& li : f_.local_inits) {
    if (in_values(li.value)) cells_.clear(static_cast<size_t>(li.value.id));
  }
}

bool is_zero_of(const Lit& lit, SType t) {
  if (lit.type() != t) return false;
  switch (lit.kind) {
    case LitKind::I32: return lit.i32_value() == 0;
    case LitKind::I64: return lit.i64_value() == 0;
    case LitKind::F32: return lit.f32_bits() == 0;
    case LitKind::F64: return lit.f64_bits() == 0;
    case LitKind::V128: return lit.lo == 0 && lit.hi == 0;
    case LitKind::RefNull: return true;
  }
  return false;
}

void Ctx::check_local_init_ops() {
  const Region& body = region_of(f_.body);
  const size_t ninit = f_.local_inits.size();
  size_t n = 0;
  bool seen_instr = false;
  for (size_t j = 0; j < body.ops.size(); ++j) {
    const Op& op = body.ops[j];
    const int32_t idx = static_cast<int32_t>(j);
    const int32_t p = op.pos;
    if (p >= 0) {
      seen_instr = true;
      continue;
    }
    if (seen_instr) {
      add(Code::E_SSA_INIT, 0, idx, cat("synthetic init op (pos ", p, ") must precede all instructions"));
      continue;
    }
    if (n >= ninit) {
      add(Code::E_SSA_INIT, 0, idx, cat("unexpected synthetic init op (pos ", p, ")"));
      ++n;
      continue;
    }
    const LocalInit& li = f_.local_inits[n];
    const int64_t expected_pos = -(static_cast<int64_t>(n) + 1);
    const size_t entry = n;
    ++n;
    if (p != expected_pos) add(Code::E_SSA_INIT, 0, idx, cat("synthetic init pos ", p, " != expected ", expected_pos));
    if (op.kind != OpKind::Const) {
      add(Code::E_SSA_INIT, 0, idx, "synthetic init op must be Const");
      continue;
    }
    const Lit lit = op.lit();
    const ValueId o = out(op);
    if (o != li.value) {
      add(Code::E_SSA_INIT, 0, idx, cat("synthetic init output v", o, " != local_inits[", entry, "] value v", li.value));
    }
    if (!in_values(o)) continue;
    if (lit.type() != vtype(o)) {
      add(Code::E_SSA_INIT, 0, idx, cat("synthetic init literal type ", lit.type(), " != value v", o, " type ", vtype(o)));
    }
    const int32_t m = li.local;
    if (!valid_local(m)) continue;
    const SType lt = f_.local_type(m);
    if (vtype(o) != lt) {
      add(Code::E_SSA_INIT, 0, idx, cat("synthetic init type ", vtype(o), " != local ", m, " type ", lt));
    }
    if (!is_zero_of(lit, lt)) {
      add(Code::E_SSA_INIT, 0, idx, cat("synthetic init literal for local ", m, " must be the type's zero value"));
    }
  }
  if (n != ninit) {
    add(Code::E_SSA_INIT, 0, -1,
        cat("Func.local_inits has ", ninit, " entries but body has ", n, " synthetic init op(s)"));
  }
}

void Ctx::count_label(Label l, int32_t rid) {
  auto [it, inserted] = label_counts_.try_emplace(l.id, 1);
  if (!inserted) {
    ++it->second;
    add(Code::E_SSA_BAD_LABEL, rid, -1, cat("duplicate label L", l.id));
  }
}

void Ctx::record_def_full(ValueId v, int32_t rid, int32_t op, const What& what) {
  if (!in_values(v)) {
    add(Code::E_SSA_UNDEF_VALUE, rid, -1, cat(what, ": value ", v, " out of range"));
  } else if (def_region(v) < 0) {
    set_def_region(v, rid);
  } else {
    add(Code::E_SSA_DUP_DEF, rid, op, cat(what, ": value ", v, " is already defined"));
  }
}

// The label under which an op's outputs are recorded; empty for kinds that
// define nothing.
std::string_view output_label(OpKind k) {
  switch (k) {
    case OpKind::Const: return "const output";
    case OpKind::Bin: return "bin output";
    case OpKind::Un: return "un output";
    case OpKind::Cmp: return "cmp output";
    case OpKind::LocalTee: return "local.tee output";
    case OpKind::Select: return "select output";
    case OpKind::GlobalGet: return "global.get output";
    case OpKind::ExtractLane: return "extract_lane output";
    case OpKind::ReplaceLane: return "replace_lane output";
    case OpKind::Splat: return "splat output";
    case OpKind::Bitmask: return "bitmask output";
    case OpKind::AllTrue: return "all_true output";
    case OpKind::AnyTrue: return "any_true output";
    case OpKind::Bitselect: return "v128.bitselect output";
    case OpKind::Shuffle: return "i8x16.shuffle output";
    case OpKind::V128Shift: return "v128.shift output";
    case OpKind::V128Cmp: return "v128.cmp output";
    case OpKind::V128Narrow: return "v128.narrow output";
    case OpKind::V128Extend: return "v128.extend output";
    case OpKind::V128ExtMul: return "v128.extmul output";
    case OpKind::V128ExtAddPairwise: return "v128.extadd_pairwise output";
    case OpKind::V128Dot: return "i32x4.dot_i16x8_s output";
    case OpKind::F32x4Splat: return "f32x4.splat output";
    case OpKind::F64x2Splat: return "f64x2.splat output";
    case OpKind::F32x4ExtractLane: return "f32x4.extract_lane output";
    case OpKind::F64x2ExtractLane: return "f64x2.extract_lane output";
    case OpKind::F32x4ReplaceLane: return "f32x4.replace_lane output";
    case OpKind::F64x2ReplaceLane: return "f64x2.replace_lane output";
    case OpKind::F32x4Un: return "f32x4.un output";
    case OpKind::F64x2Un: return "f64x2.un output";
    case OpKind::F32x4Bin: return "f32x4.bin output";
    case OpKind::F64x2Bin: return "f64x2.bin output";
    case OpKind::F32x4Cmp: return "f32x4.cmp output";
    case OpKind::F64x2Cmp: return "f64x2.cmp output";
    case OpKind::V128Convert: return "v128.convert output";
    case OpKind::Load: return "load output";
    case OpKind::LoadLane: return "load_lane output";
    case OpKind::AtomicLoad: return "atomic load output";
    case OpKind::AtomicRmw: return "atomic rmw output";
    case OpKind::AtomicCmpxchg: return "atomic cmpxchg output";
    case OpKind::AtomicWait: return "atomic wait output";
    case OpKind::AtomicNotify: return "atomic notify output";
    case OpKind::MemorySize: return "memory.size output";
    case OpKind::MemoryGrow: return "memory.grow output";
    case OpKind::RefIsNull: return "ref.is_null output";
    case OpKind::RefFunc: return "ref.func output";
    case OpKind::TableGet: return "table.get output";
    case OpKind::TableSize: return "table.size output";
    case OpKind::TableGrow: return "table.grow output";
    case OpKind::Call: return "call output";
    case OpKind::CallIndirect: return "call_indirect output";
    case OpKind::Block: return "block output";
    case OpKind::Loop: return "loop output";
    case OpKind::If: return "if output";
    case OpKind::LocalGet:
    case OpKind::LocalSet:
    case OpKind::Drop:
    case OpKind::GlobalSet:
    case OpKind::Store:
    case OpKind::StoreLane:
    case OpKind::AtomicStore:
    case OpKind::AtomicFence:
    case OpKind::MemoryInit:
    case OpKind::DataDrop:
    case OpKind::MemoryCopy:
    case OpKind::MemoryFill:
    case OpKind::TableSet:
    case OpKind::TableFill:
    case OpKind::TableCopy:
    case OpKind::TableInit:
    case OpKind::ElemDrop:
    case OpKind::BrIf: return {};
  }
  return {};
}

void Ctx::collect_region_entry(Frame& fr) {
  const Region& r = *fr.region;
  if (r.label) {
    if (fr.kind == RegionKind::Body) add(Code::E_SSA_BAD_LABEL, fr.rid, -1, "function body region must not have a label");
    if (!fr.label_counted) count_label(*r.label, fr.rid);
  }
  Values pv = f_.view(r.param_values);
  for (size_t i = 0; i < pv.size(); ++i) {
    const ValueId v = pv[i];
    if (in_values(v) && def_region(v) < 0) {
      set_def_region(v, fr.rid);
    } else {
      record_def_full(v, fr.rid, -1, What("region param_values[", static_cast<int64_t>(i), "]"));
    }
  }
}

void Ctx::collect_defs() {
  clear_frames();
  push_frame(Frame{&region_of(f_.body), 0, RegionKind::Body});
  collect_region_entry(stack_.back());
  while (!stack_.empty()) {
    Frame& fr = stack_.back();
    if (fr.pending) {
      // The then arm of an if is done: the else arm follows.
      const Op& op = *fr.pending;
      fr.pending = nullptr;
      Frame child{&region_of(op.region[1]), new_region_id(fr.rid), RegionKind::IfArm};
      child.label_counted = fr.label_counted;  // carried over from the then arm
      fr.label_counted = false;
      collect_region_entry(child);
      push_frame(child);
      continue;
    }
    const Region& r = *fr.region;
    bool descended = false;
    while (fr.next_op < r.ops.size()) {
      const Op& op = r.ops[fr.next_op];
      const int32_t i = static_cast<int32_t>(fr.next_op);
      ++fr.next_op;
      if (op.pos < 0) continue;  // the zero inits: defined at entry
      std::string_view what = output_label(op.kind);
      if (!what.empty()) {
        Values outs = f_.view(op.outs);
        for (ValueId v : outs) record_def(v, fr.rid, i, what);
      }
      if (op.kind == OpKind::Block || op.kind == OpKind::Loop) {
        Frame child{&region_of(op.region[0]), new_region_id(fr.rid),
                    op.kind == OpKind::Block ? RegionKind::Block : RegionKind::Loop};
        collect_region_entry(child);
        push_frame(child);
        descended = true;
        break;
      }
      if (op.kind == OpKind::If) {
        const Region& then_arm = region_of(op.region[0]);
        Frame child{&then_arm, new_region_id(fr.rid), RegionKind::IfArm};
        const bool shared = shares_label(op);
        if (shared) count_label(*then_arm.label, child.rid);
        child.label_counted = shared;
        fr.pending = &op;
        fr.label_counted = shared;  // parked here for the else arm
        collect_region_entry(child);
        push_frame(child);
        descended = true;
        break;
      }
    }
    if (descended) continue;
    // Region done (a pending else arm would have been handled above).
    subtree_end_[static_cast<size_t>(fr.rid)] = next_region_id_;
    pop_frame();
  }
}

// ---------------------------------------------------------------- definitions and uses

void Ctx::define_value_full(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                            const What& what) {
  if (!in_values(v)) {
    add(Code::E_SSA_UNDEF_VALUE, rid, op, cat(what, ": output value ", v, " out of range"));
    return;
  }
  if (is_defined(v)) return;
  if (expected && vtype(v) != *expected) {
    add(code, rid, op, cat(what, ": output value ", v, " has type ", vtype(v), ", expected ", *expected));
  }
  mark_defined(v);
}

void Ctx::use_value_full(ValueId v, std::optional<SType> expected, Code code, int32_t rid, int32_t op,
                         const What& what) {
  if (!in_values(v)) {
    add(Code::E_SSA_UNDEF_VALUE, rid, op, cat(what, ": value ", v, " out of range"));
    return;
  }
  const int32_t def = def_region(v);
  if (is_defined(v)) {
    if (def >= 0 && !path_is_prefix(def, rid)) {
      add(Code::E_SSA_OUT_OF_SCOPE, rid, op, cat(what, ": value ", v, " is not visible in this region"));
      return;
    }
    if (expected && vtype(v) != *expected) {
      add(code, rid, op, cat(what, ": value ", v, " has type ", vtype(v), ", expected ", *expected));
    }
    return;
  }
  if (def < 0) {
    add(Code::E_SSA_UNDEF_VALUE, rid, op, cat(what, ": value ", v, " is never defined"));
  } else if (path_is_prefix(def, rid)) {
    add(Code::E_SSA_USE_BEFORE_DEF, rid, op, cat(what, ": value ", v, " used before its definition"));
  } else {
    add(Code::E_SSA_OUT_OF_SCOPE, rid, op, cat(what, ": value ", v, " is defined in another region"));
  }
}

// ---------------------------------------------------------------- region shape, branches, state

bool Ctx::check_region_shape(const Region& r, int32_t rid, bool nested, size_t first_mistyped) {
  Types params = f_.view(r.params);
  Types results = f_.view(r.results);
  Values pv = f_.view(r.param_values);
  const int64_t P = static_cast<int64_t>(params.size());
  const int64_t R = static_cast<int64_t>(results.size());
  const int32_t vp = r.value_param_count;
  const int32_t vr = r.value_result_count;
  const int64_t S = static_cast<int64_t>(ns_);
  if (nested) {
    bool values_sound = false;
    if (!r.label) add(Code::E_SSA_BAD_LABEL, rid, -1, "non-body region must have a label (branch target)");
    if (vp < 0 || vp > P) {
      add(Code::E_SSA_STATE_LAYOUT, rid, -1, cat("value_param_count ", vp, " out of range for params (", P, ")"));
    }
    if (vr < 0 || vr > R) {
      add(Code::E_SSA_STATE_LAYOUT, rid, -1, cat("value_result_count ", vr, " out of range for results (", R, ")"));
    }
    if (static_cast<int64_t>(pv.size()) == P) {
      size_t i = std::min(first_mistyped, pv.size());
      while (i < pv.size() && in_values(pv[i]) && vtype(pv[i]) == params[i]) ++i;
      values_sound = i == pv.size();
      for (; i < pv.size(); ++i) {
        if (!in_values(pv[i])) {
          add(Code::E_SSA_UNDEF_VALUE, rid, -1, cat("param_values[", i, "] value ", pv[i], " out of range"));
        } else if (vtype(pv[i]) != params[i]) {
          add(Code::E_SSA_PARAM_TYPE, rid, -1,
              cat("param_values[", i, "] type ", vtype(pv[i]), " != params type ", params[i]));
        }
      }
    } else {
      add(Code::E_SSA_PARAM_TYPE, rid, -1, cat("param_values length ", pv.size(), " != params length ", P));
    }
    const bool state_types = P == vp + S && vp >= 0 && are_state_types(params.data() + vp);
    if (P != vp + S) {
      add(Code::E_SSA_STATE_ARITY, rid, -1,
          cat("region params arity ", P, " != value_param_count ", vp, " + mutable_locals ", S));
    } else if (vp >= 0 && !state_types) {
      for (size_t k = 0; k < ns_; ++k) {
        int32_t m = f_.mutable_locals[k];
        if (!valid_local(m)) continue;
        SType slot = params[static_cast<size_t>(vp) + k];
        if (slot != f_.local_type(m)) {
          add(Code::E_SSA_STATE_TYPE, rid, -1,
              cat("state param ", k, " type ", slot, " != mutable local type ", f_.local_type(m)));
        }
      }
    }
    if (R != vr + S) {
      add(Code::E_SSA_STATE_ARITY, rid, -1,
          cat("region results arity ", R, " != value_result_count ", vr, " + mutable_locals ", S));
    } else if (vr >= 0 && !are_state_types(results.data() + vr)) {
      for (size_t k = 0; k < ns_; ++k) {
        int32_t m = f_.mutable_locals[k];
        if (!valid_local(m)) continue;
        SType slot = results[static_cast<size_t>(vr) + k];
        if (slot != f_.local_type(m)) {
          add(Code::E_SSA_STATE_TYPE, rid, -1,
              cat("state result ", k, " type ", slot, " != mutable local type ", f_.local_type(m)));
        }
      }
    }
    return values_sound && state_types;
  }
  if (!params.empty() || !pv.empty() || vp != 0) {
    add(Code::E_SSA_STATE_LAYOUT, rid, -1,
        "function body region must have params=[], param_values=[], value_param_count=0");
  }
  const size_t nr = f_.results.size();
  if (results.size() == nr) {
    for (size_t i = 0; i < nr; ++i) {
      if (results[i] != f_.results[i]) {
        add(Code::E_SSA_TYPE_MISMATCH, rid, -1,
            cat("function body results[", i, "] type ", results[i], " != Func.results ", f_.results[i]));
      }
    }
  } else {
    add(Code::E_SSA_STATE_LAYOUT, rid, -1, cat("function body results arity ", R, " != Func.results ", nr));
  }
  if (static_cast<int64_t>(vr) != static_cast<int64_t>(nr)) {
    add(Code::E_SSA_STATE_LAYOUT, rid, -1, cat("function body value_result_count ", vr, " != Func.results ", nr));
  }
  return false;
}

Types Ctx::target_wasm_types(const Frame& e) const {
  const Region& r = *e.region;
  auto first = [](Types ts, int32_t n) {
    if (n <= 0) return ts.first(0);
    return ts.first(std::min(ts.size(), static_cast<size_t>(n)));
  };
  switch (e.kind) {
    case RegionKind::Block:
    case RegionKind::IfArm: return first(f_.view(r.results), r.value_result_count);
    case RegionKind::Loop: return first(f_.view(r.params), r.value_param_count);
    case RegionKind::Body: return f_.view(r.results);
  }
  return {};
}

std::optional<Types> Ctx::try_resolve_target(BranchTarget t, int32_t rid, int32_t op, std::string_view what) {
  if (t.is_func()) return Types(f_.results);
  if (const Frame* fr = frame_of_label(t.label.id)) return target_wasm_types(*fr);
  add(Code::E_SSA_BAD_LABEL, rid, op,
      cat(what, ": label L", t.label.id, " is not visible (self or outer regions only)"));
  return std::nullopt;
}

void Ctx::check_branch_args(Values args, Types wasm, int32_t rid, int32_t op, std::string_view what) {
  const size_t W = wasm.size();
  if (args.size() == W + ns_) {
    const What wasm_what(what, " wasm arg");
    for (size_t i = first_doubtful_use(args.first(W), wasm, rid); i < W; ++i) {
      use_value(args[i], wasm[i], Code::E_SSA_BR_TYPE, rid, op, wasm_what);
    }
    const What state_what(what, " state arg");
    // Mostly the state args are the current state values: those need only
    // the use check.
    size_t k = 0;
    if (dense_) {
      const ValueId* state = args.data() + W;
      if (is_usable_state(state, rid)) k = ns_;
      while (k < ns_ && state[k] == state_at(k) && state_use_ok(k, state[k], rid)) ++k;
    }
    for (; k < ns_; ++k) {
      const int32_t m = f_.mutable_locals[k];
      const ValueId a = args[W + k];
      std::optional<SType> t;
      if (valid_local(m)) t = f_.local_type(m);
      use_value(a, t, Code::E_SSA_STATE_TYPE, rid, op, state_what);
      const ValueId c = state_of(k);
      if (c.id >= 0 && a.id >= 0 && a != c) {
        add(Code::E_SSA_STATE_TYPE, rid, op,
            cat(what, ": state arg v", a, " is not the current state value v", c, " of local ", m));
      }
    }
    return;
  }
  add(Code::E_SSA_BR_ARITY, rid, op,
      cat(what, ": ", args.size(), " argument(s), expected ", W + ns_, " (wasm ", W, " + state ", ns_, ")"));
  for (ValueId a : args) use_value(a, std::nullopt, Code::E_SSA_BR_TYPE, rid, op, what);
}

void Ctx::check_args(Values args, Types types, int32_t rid, int32_t op, const What& what, Code arity,
                     Code type_code) {
  if (args.size() == types.size()) {
    for (size_t i = first_doubtful_use(args, types, rid); i < args.size(); ++i) {
      use_value(args[i], types[i], type_code, rid, op, what);
    }
    return;
  }
  add(arity, rid, op, cat(what, ": ", args.size(), " argument(s), expected ", types.size()));
  for (ValueId a : args) use_value(a, std::nullopt, type_code, rid, op, what);
}

bool Ctx::check_block_out(Values outs, Types results, int32_t value_count, int32_t rid, int32_t op,
                          const What& what) {
  if (outs.size() == results.size()) {
    size_t i = 0;
    // The state outputs, defined here, become the state: the same pass
    // tells whether they are usable here.
    bool usable = false;
    const size_t vc = static_cast<size_t>(value_count);
    if (value_count >= 0 && vc + ns_ == outs.size() && are_state_types(results.data() + vc)) {
      for (; i < vc; ++i) define_value(outs[i], results[i], Code::E_SSA_BLOCK_OUT, rid, op, what);
      usable = true;
      for (; i < outs.size(); ++i) {
        const ValueId v = outs[i];
        if (!in_values(v) || vtype(v) != results[i]) break;
        usable &= mark_defined(v) == rid;
      }
      usable &= i == outs.size() && path_is_prefix(rid, rid);
    }
    for (; i < outs.size(); ++i) define_value(outs[i], results[i], Code::E_SSA_BLOCK_OUT, rid, op, what);
    return usable;
  }
  add(Code::E_SSA_BLOCK_OUT, rid, op, cat(what, " output arity ", outs.size(), " != region results ", results.size()));
  for (ValueId o : outs) define_value(o, std::nullopt, Code::E_SSA_BLOCK_OUT, rid, op, what);
  return false;
}

bool Ctx::define_block_out(Values outs, Types results, int32_t value_count, int32_t rid) {
  // The outputs were never recorded (the collection would record them at
  // the op), so each must be fresh, and of its result's type.
  if (outs.size() != results.size() || !define_fresh(outs, results, rid)) {
    failed_ = true;
    return false;
  }
  const size_t vc = static_cast<size_t>(value_count);
  return value_count >= 0 && vc + ns_ == outs.size() && are_state_types(results.data() + vc);
}

void Ctx::update_state_from_out(Values outs, int32_t value_count, int32_t ok_region) {
  const int64_t vc = value_count;
  if (static_cast<int64_t>(outs.size()) != vc + static_cast<int64_t>(ns_)) return;
  if (vc >= 0) {
    set_state(outs.data() + vc, ok_region);
    return;
  }
  // A negative count: only the tail of the state has an output.
  for (size_t k = 0; k < ns_; ++k) {
    const int64_t at = vc + static_cast<int64_t>(k);
    if (at >= 0 && state_slot_[k] >= 0) set_slot(state_slot_[k], outs[static_cast<size_t>(at)], -1);
  }
}

std::optional<SType> Ctx::check_mutable_local_target(int32_t local, int32_t rid, int32_t op, std::string_view what) {
  if (!valid_local(local)) {
    add(Code::E_SSA_LOCAL_INDEX, rid, op, cat(what, ": local index ", local, " out of range (locals = ", nl_, ")"));
    return std::nullopt;
  }
  if (local_slot_[static_cast<size_t>(local)] >= 0) return f_.local_type(local);
  add(Code::E_SSA_LOCAL_STATE, rid, op, cat(what, ": local ", local, " is not mutable (in Func.mutable_locals)"));
  return std::nullopt;
}

// ---------------------------------------------------------------- the walk

// The effect of an op; inlined where the walk and the plan ask it of every
// op, so only the answer they read is computed.
[[gnu::always_inline]] inline OpEffect effect_of(const Op& op) {
  OpEffect e;
  switch (op.kind) {
    case OpKind::Bin: e.traps = may_trap(op.bin_op()); break;
    case OpKind::Un: e.traps = may_trap(op.un_op()); break;
    case OpKind::LocalSet:
    case OpKind::LocalTee: e.writes_local = true; break;
    case OpKind::GlobalGet: e.reads_global = true; break;
    case OpKind::GlobalSet: e.writes_global = true; break;
    case OpKind::Load:
    case OpKind::LoadLane: e.traps = e.reads_memory = true; break;
    case OpKind::Store:
    case OpKind::StoreLane:
    case OpKind::MemoryFill: e.traps = e.writes_memory = true; break;
    case OpKind::AtomicLoad: e.traps = e.reads_memory = e.atomic = true; break;
    case OpKind::AtomicStore: e.traps = e.writes_memory = e.atomic = true; break;
    case OpKind::AtomicRmw:
    case OpKind::AtomicCmpxchg: e.traps = e.reads_memory = e.writes_memory = e.atomic = true; break;
    case OpKind::AtomicWait:
    case OpKind::AtomicNotify: e.traps = e.reads_memory = e.thread_sync = e.atomic = true; break;
    case OpKind::AtomicFence: e.atomic = true; break;
    case OpKind::MemorySize: e.reads_memory = true; break;
    case OpKind::MemoryGrow:
    case OpKind::DataDrop: e.writes_memory = true; break;
    case OpKind::MemoryInit:
    case OpKind::MemoryCopy: e.traps = e.reads_memory = e.writes_memory = true; break;
    case OpKind::TableGet: e.traps = e.reads_table = true; break;
    case OpKind::TableSet:
    case OpKind::TableFill: e.traps = e.writes_table = true; break;
    case OpKind::TableSize: e.reads_table = true; break;
    case OpKind::TableGrow: e.reads_table = e.writes_table = true; break;
    case OpKind::TableCopy:
    case OpKind::TableInit: e.traps = e.reads_table = e.writes_table = true; break;
    case OpKind::ElemDrop: e.writes_table = true; break;
    case OpKind::Call:
    case OpKind::CallIndirect:
      e.traps = e.reads_memory = e.writes_memory = e.reads_global = e.writes_global = true;
      e.reads_table = e.writes_table = e.calls = e.thread_sync = true;
      break;
    default: break;
  }
  return e;
}

void Ctx::enter_region(const Region& r, int32_t rid, RegionKind kind, bool label_counted) {
  cells_.tick();
  Values pv = f_.view(r.param_values);
  Types params = f_.view(r.params);
  // One pass marks the param values defined (the shape checks do not read
  // the marks), finds the first not of its param's type for the shape
  // checks, and whether the state params were first defined here.
  const bool typed = pv.size() == params.size();
  size_t first_mistyped = typed ? pv.size() : 0;
  bool here = true;
  const size_t vp = static_cast<size_t>(std::max(r.value_param_count, 0));
  if (quick_) {
    // The collection's work at a region entry: its label, and the param
    // values as first defined here (then passed at once). A param value
    // that is not fresh or not of its param's type is a finding.
    if (r.label) {
      if (kind == RegionKind::Body) failed_ = true;
      if (!label_counted) count_label(*r.label, rid);
    }
    if (!typed || !define_fresh(pv, params, rid)) failed_ = true;
  }
  for (size_t i = quick_ ? pv.size() : 0; i < pv.size(); ++i) {
    const ValueId v = pv[i];
    if (!in_values(v)) {
      first_mistyped = std::min(first_mistyped, i);
      here = false;
      continue;
    }
    const int32_t def = mark_defined(v);
    if (typed && vtype(v) != params[i]) first_mistyped = std::min(first_mistyped, i);
    if (i >= vp) here &= def == rid;
  }
  // Sound state params defined here are usable here.
  here &= check_region_shape(r, rid, kind != RegionKind::Body, first_mistyped);
  push_frame(Frame{&r, rid, kind});
  if (kind != RegionKind::Body && r.value_param_count >= 0 && vp + ns_ == pv.size()) {
    set_state(pv.data() + vp, here && path_is_prefix(rid, rid) ? rid : -1);
  }
}

void Ctx::descend(const Region& r, int32_t rid, RegionKind kind, bool label_counted) {
  if (parts_ && rid >= parts_->end) {
    const PartVisit& v = (*parts_->visits)[static_cast<size_t>(rid)];
    next_region_id_ = v.end;
    cells_.set_now(v.t_end);
    return;
  }
  enter_region(r, rid, kind, label_counted);
}

void Ctx::walk() {
  clear_frames();
  enter_region(region_of(f_.body), 0, RegionKind::Body);
  walk_from(0);
}

void Ctx::walk_from(size_t base) {
  while (stack_.size() > base) {
    // The quick walk stops at its first finding.
    if (failed_) return;
    // stack_ may grow inside the loop; index the frame, never keep a reference
    // across a push.
    const size_t top = stack_.size() - 1;
    if (stack_[top].pending) {
      finish_structured(stack_[top]);
      if (stack_.size() != top + 1) continue;  // an else arm was entered
      if (stack_[top].pending) continue;       // an else arm was passed over
    }
    bool descended = false;
    while (stack_[top].next_op < stack_[top].region->ops.size()) {
      if (failed_) return;
      Frame& fr = stack_[top];
      const Op& op = fr.region->ops[fr.next_op];
      const int32_t i = static_cast<int32_t>(fr.next_op);
      ++fr.next_op;
      cells_.tick();
      const int32_t p = op.pos;
      if (p < 0) {
        if (fr.kind != RegionKind::Body) {
          add(Code::E_SSA_INIT, fr.rid, i, cat("synthetic op with pos ", p, " is only allowed at the function entry"));
        }
        continue;
      }
      if (p <= fr.prev_pos) {
        add(Code::E_SSA_EFFECT_ORDER, fr.rid, i, cat("op pos ", p, " is not strictly increasing in region"));
      }
      fr.prev_pos = p;
      if (effect_of(op).effectful()) {
        if (last_effect_pos_ >= p) {
          add(Code::E_SSA_EFFECT_ORDER, fr.rid, i,
              cat("effect op pos ", p, " is not greater than previous effect pos ", last_effect_pos_));
        }
        last_effect_pos_ = p;
      }
      // The structured ops' outputs are recorded after their regions,
      // where they are defined.
      if (quick_ && !op.is_structured()) record_outputs(op, fr.rid);
      if (check_op(fr, op, i)) {
        descended = true;
        break;
      }
    }
    if (descended) continue;
    check_term(stack_[top]);
    if (quick_) subtree_end_[static_cast<size_t>(stack_[top].rid)] = next_region_id_;
    pop_frame();
  }
}

bool Ctx::define_fresh(Values vals, Types types, int32_t rid) {
  // In parts the definitions were checked as they were recorded.
  if (vals.empty() || cells_.parts()) return true;
  const int64_t first = vals[0].id;
  const size_t n = vals.size();
  if (first >= 0 && first + static_cast<int64_t>(n) <= nv_) {
    const size_t at = static_cast<size_t>(first);
    // A mistyped run fails the walk below as well (at its first mistyped
    // value or before), so it can fail here.
    switch (id_run_shape(vals, f_.values.data() + at, types.data())) {
      case RunShape::Mistyped: return false;
      case RunShape::TypedRun:
        if (!cells_.run_is_blank(at, n)) return false;
        cells_.define_run(at, n, rid);
        return true;
      case RunShape::NotRun: break;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const ValueId v = vals[i];
    if (!in_values(v) || !cells_.is_blank(static_cast<size_t>(v.id)) || vtype(v) != types[i]) return false;
    set_def_region(v, rid);
    mark_defined(v);
  }
  return true;
}

void Ctx::record_outputs(const Op& op, int32_t rid) {
  if (output_label(op.kind).empty() || cells_.parts()) return;
  for (ValueId v : f_.view(op.outs)) {
    if (in_values(v) && def_region(v) < 0) {
      set_def_region(v, rid);
    } else {
      failed_ = true;
    }
  }
}

void Ctx::finish_structured(Frame& fr) {
  const Op& op = *fr.pending;
  const int32_t i = fr.pending_index;
  const int32_t rid = fr.rid;
  if (op.kind == OpKind::If && fr.stage == 1) {
    fr.stage = 2;
    descend(region_of(op.region[1]), new_region_id(rid), RegionKind::IfArm, shares_label(op));
    return;  // fr may dangle now
  }
  fr.pending = nullptr;
  fr.stage = 0;
  cells_.tick();
  const Region& body = region_of(op.region[0]);
  const char* what = op.kind == OpKind::Block ? "block" : op.kind == OpKind::Loop ? "loop" : "if";
  Values outs = f_.view(op.outs);
  const bool usable = quick_ ? define_block_out(outs, f_.view(body.results), body.value_result_count, rid)
                             : check_block_out(outs, f_.view(body.results), body.value_result_count, rid, i, what);
  update_state_from_out(outs, body.value_result_count, usable ? rid : -1);
}

void Ctx::lane_rule(std::string_view m, int32_t lane, int32_t count, int32_t rid, int32_t i) {
  if (lane < 0 || lane >= count) {
    add(Code::E_SSA_TYPE_MISMATCH, rid, i, cat(m, " lane ", lane, " out of range 0..", count - 1));
  }
}

void Ctx::atomic_memarg(std::string_view label, int natural, MemArg m, int32_t rid, int32_t i) {
  if (m.align != natural) {
    add(Code::E_SSA_TYPE_MISMATCH, rid, i,
        cat(label, " alignment ", m.align, " must equal natural alignment ", static_cast<int32_t>(natural)));
  }
}

void Ctx::memory0(std::string_view label, int32_t mem, int32_t rid, int32_t i) {
  if (mem != 0) {
    add(Code::E_SSA_TYPE_MISMATCH, rid, i,
        cat(label, ": memory index ", mem, " is out of range (only memory 0 is supported)"));
  }
}

void Ctx::bulk_i32_args(const Op& op, const char* const names[3], std::string_view label, int32_t rid, int32_t i) {
  for (uint32_t k = 0; k < 3; ++k) {
    use_value(opnd(op, k), SType::I32, Code::E_SSA_TYPE_MISMATCH, rid, i, What(label, names[k]));
  }
}

bool Ctx::table_access_type(int32_t table, SType elem, std::string_view label, int32_t rid, int32_t i) {
  bool ok = true;
  if (table < 0) {
    add(Code::E_SSA_TYPE_MISMATCH, rid, i, cat(label, ": table index ", table, " is out of range"));
    ok = false;
  }
  if (elem != SType::FuncRef && elem != SType::ExternRef) {
    add(Code::E_SSA_TYPE_MISMATCH, rid, i,
        cat(label, ": unsupported table element type ", elem, " (funcref/externref only)"));
    ok = false;
  }
  return ok;
}

void Ctx::table_i32_triple(const Op& op, std::string_view label, int32_t rid, int32_t i) {
  use_value(opnd(op, 0), SType::I32, Code::E_SSA_TYPE_MISMATCH, rid, i, What(label, " dst"));
  use_value(opnd(op, 1), SType::I32, Code::E_SSA_TYPE_MISMATCH, rid, i, What(label, " src"));
  use_value(opnd(op, 2), SType::I32, Code::E_SSA_TYPE_MISMATCH, rid, i, What(label, " len"));
}

void Ctx::vec_un(const Op& op, std::string_view m, int32_t rid, int32_t i) {
  use_value(opnd(op, 0), SType::V128, Code::E_SSA_TYPE_MISMATCH, rid, i, What(m, " v"));
  define_value(out(op), SType::V128, Code::E_SSA_TYPE_MISMATCH, rid, i, m);
}

void Ctx::vec_bin(const Op& op, std::string_view m, int32_t rid, int32_t i) {
  use_value(opnd(op, 0), SType::V128, Code::E_SSA_TYPE_MISMATCH, rid, i, What(m, " a"));
  use_value(opnd(op, 1), SType::V128, Code::E_SSA_TYPE_MISMATCH, rid, i, What(m, " b"));
  define_value(out(op), SType::V128, Code::E_SSA_TYPE_MISMATCH, rid, i, m);
}

bool Ctx::check_op(Frame& fr, const Op& op, int32_t i) {
  constexpr Code TM = Code::E_SSA_TYPE_MISMATCH;
  constexpr SType I32 = SType::I32, I64 = SType::I64, F32 = SType::F32, F64 = SType::F64, V128 = SType::V128;
  const int32_t rid = fr.rid;
  auto use = [&](ValueId v, std::optional<SType> t, const What& what) { use_value(v, t, TM, rid, i, what); };
  auto def = [&](ValueId v, std::optional<SType> t, const What& what) { define_value(v, t, TM, rid, i, what); };
  switch (op.kind) {
    case OpKind::Const: def(out(op), op.lit().type(), "const"); break;
    case OpKind::Bin: {
      TypePair t = bin_types(op.bin_op());
      use(opnd(op, 0), t.operand, "bin lhs");
      use(opnd(op, 1), t.operand, "bin rhs");
      def(out(op), t.result, "bin");
      break;
    }
    case OpKind::Un: {
      TypePair t = un_types(op.un_op());
      use(opnd(op, 0), t.operand, "un operand");
      def(out(op), t.result, "un");
      break;
    }
    case OpKind::Cmp: {
      SType t = operand_type(op.cmp_op());
      use(opnd(op, 0), t, "cmp lhs");
      use(opnd(op, 1), t, "cmp rhs");
      def(out(op), I32, "cmp");
      break;
    }
    case OpKind::LocalGet: {
      const int32_t m = op.local();
      std::optional<SType> t = check_mutable_local_target(m, rid, i, "local.get");
      if (!t) break;
      const ValueId o = out(op);
      const ValueId cur = state_at(static_cast<size_t>(local_slot_[static_cast<size_t>(m)]));
      if (cur.id < 0) {
        add(Code::E_SSA_LOCAL_STATE, rid, i, cat("local.get: mutable local ", m, " has no current state"));
      } else if (o != cur) {
        add(Code::E_SSA_LOCAL_STATE, rid, i, cat("local.get: out v", o, " != current state v", cur, " of local ", m));
      }
      if (!in_values(o)) {
        add(Code::E_SSA_UNDEF_VALUE, rid, i, cat("local.get: output value ", o, " out of range"));
      } else if (vtype(o) != *t) {
        add(Code::E_SSA_LOCAL_TYPE, rid, i, cat("local.get: out v", o, " type ", vtype(o), " != local ", m, " type ", *t));
      }
      break;
    }
    case OpKind::LocalSet:
    case OpKind::LocalTee: {
      const bool tee = op.kind == OpKind::LocalTee;
      const int32_t m = op.local();
      std::optional<SType> t = check_mutable_local_target(m, rid, i, tee ? "local.tee" : "local.set");
      if (!t) break;
      const ValueId v = opnd(op, 0);
      const bool usable = use_ok(v, *t, rid);
      if (!usable) use_value_full(v, *t, Code::E_SSA_LOCAL_TYPE, rid, i, tee ? "local.tee value" : "local.set");
      if (tee) define_value(out(op), *t, Code::E_SSA_LOCAL_TYPE, rid, i, "local.tee");
      set_slot(local_slot_[static_cast<size_t>(m)], v, usable ? rid : -1);
      break;
    }
    case OpKind::Select: {
      constexpr Code ST = Code::E_SSA_SELECT_TYPE;
      const ValueId a = opnd(op, 1), b = opnd(op, 2);
      use_value(opnd(op, 0), I32, ST, rid, i, "select cond");
      use_value(a, std::nullopt, ST, rid, i, "select a");
      use_value(b, std::nullopt, ST, rid, i, "select b");
      std::optional<SType> t;
      if (in_values(a) && in_values(b)) {
        if (vtype(a) != vtype(b)) {
          add(ST, rid, i, cat("select branches have different types: ", vtype(a), " and ", vtype(b)));
        } else {
          t = vtype(a);
        }
      }
      define_value(out(op), t, ST, rid, i, "select");
      break;
    }
    case OpKind::Drop: use(opnd(op, 0), std::nullopt, "drop"); break;
    case OpKind::GlobalGet: def(out(op), op.ty(), What("global.get ", op.global(), "")); break;
    case OpKind::GlobalSet: use(opnd(op, 0), op.ty(), What("global.set ", op.global(), " value")); break;
    case OpKind::ExtractLane: {
      LaneKind k = op.lane_kind();
      lane_rule("extract_lane", op.lane(), lane_count(k), rid, i);
      use(opnd(op, 0), V128, "extract_lane input");
      def(out(op), scalar_type(k), "extract_lane");
      break;
    }
    case OpKind::ReplaceLane: {
      LaneKind k = op.lane_kind();
      lane_rule("replace_lane", op.lane(), lane_count(k), rid, i);
      use(opnd(op, 0), V128, "replace_lane vec");
      use(opnd(op, 1), scalar_type(k), "replace_lane scalar");
      def(out(op), V128, "replace_lane");
      break;
    }
    case OpKind::Splat:
      use(opnd(op, 0), scalar_type(op.lane_kind()), "splat scalar");
      def(out(op), V128, "splat");
      break;
    case OpKind::Bitmask:
      use(opnd(op, 0), V128, "bitmask input");
      def(out(op), I32, "bitmask");
      break;
    case OpKind::AllTrue:
      use(opnd(op, 0), V128, "all_true input");
      def(out(op), I32, "all_true");
      break;
    case OpKind::AnyTrue:
      use(opnd(op, 0), V128, "any_true input");
      def(out(op), I32, "any_true");
      break;
    case OpKind::Bitselect:
      use(opnd(op, 0), V128, "v128.bitselect a");
      use(opnd(op, 1), V128, "v128.bitselect b");
      use(opnd(op, 2), V128, "v128.bitselect mask");
      def(out(op), V128, "v128.bitselect");
      break;
    case OpKind::Shuffle: {
      auto lanes = f_.lanes(op);
      if (lanes.size() != 16) add(TM, rid, i, cat("i8x16.shuffle lanes length ", lanes.size(), " != 16"));
      for (size_t k = 0; k < lanes.size(); ++k) {
        if (lanes[k] < 0 || lanes[k] > 31) {
          add(TM, rid, i, cat("i8x16.shuffle lane ", lanes[k], " at index ", k, " out of range 0..31"));
        }
      }
      use(opnd(op, 0), V128, "i8x16.shuffle a");
      use(opnd(op, 1), V128, "i8x16.shuffle b");
      def(out(op), V128, "i8x16.shuffle");
      break;
    }
    case OpKind::V128Shift: {
      const std::string m = mnemonic(op.shift_shape(), op.shift_op());
      use(opnd(op, 1), V128, What(m, " vec"));
      use(opnd(op, 0), I32, What(m, " shift"));
      def(out(op), V128, m);
      break;
    }
    case OpKind::V128Cmp: vec_bin(op, name(op.v128_cmp_kind()), rid, i); break;
    case OpKind::V128Narrow: vec_bin(op, name(op.narrow_kind()), rid, i); break;
    case OpKind::V128Extend: vec_un(op, name(op.extend_kind()), rid, i); break;
    case OpKind::V128ExtMul: vec_bin(op, name(op.extmul_kind()), rid, i); break;
    case OpKind::V128ExtAddPairwise: vec_un(op, name(op.extadd_kind()), rid, i); break;
    case OpKind::V128Dot:
      use(opnd(op, 0), V128, "i32x4.dot_i16x8_s a");
      use(opnd(op, 1), V128, "i32x4.dot_i16x8_s b");
      def(out(op), V128, "i32x4.dot_i16x8_s");
      break;
    case OpKind::F32x4Splat:
      use(opnd(op, 0), F32, "f32x4.splat scalar");
      def(out(op), V128, "f32x4.splat");
      break;
    case OpKind::F64x2Splat:
      use(opnd(op, 0), F64, "f64x2.splat scalar");
      def(out(op), V128, "f64x2.splat");
      break;
    case OpKind::F32x4ExtractLane:
    case OpKind::F64x2ExtractLane: {
      const bool f32 = op.kind == OpKind::F32x4ExtractLane;
      const std::string_view w = f32 ? "f32x4.extract_lane" : "f64x2.extract_lane";
      lane_rule(w, op.lane(), f32 ? 4 : 2, rid, i);
      use(opnd(op, 0), V128, What(w, " v"));
      def(out(op), f32 ? F32 : F64, w);
      break;
    }
    case OpKind::F32x4ReplaceLane:
    case OpKind::F64x2ReplaceLane: {
      const bool f32 = op.kind == OpKind::F32x4ReplaceLane;
      const std::string_view w = f32 ? "f32x4.replace_lane" : "f64x2.replace_lane";
      lane_rule(w, op.lane(), f32 ? 4 : 2, rid, i);
      use(opnd(op, 0), V128, What(w, " v"));
      use(opnd(op, 1), f32 ? F32 : F64, What(w, " scalar"));
      def(out(op), V128, w);
      break;
    }
    case OpKind::F32x4Un: vec_un(op, mnemonic(op.f32_un_op()), rid, i); break;
    case OpKind::F64x2Un: vec_un(op, mnemonic(op.f64_un_op()), rid, i); break;
    case OpKind::F32x4Bin: vec_bin(op, mnemonic(op.f32_bin_op()), rid, i); break;
    case OpKind::F64x2Bin: vec_bin(op, mnemonic(op.f64_bin_op()), rid, i); break;
    case OpKind::F32x4Cmp: vec_bin(op, f32x4_mnemonic(op.float_cmp_op()), rid, i); break;
    case OpKind::F64x2Cmp: vec_bin(op, f64x2_mnemonic(op.float_cmp_op()), rid, i); break;
    case OpKind::V128Convert: vec_un(op, name(op.convert_kind()), rid, i); break;
    case OpKind::Load: {
      const std::string_view m = mnemonic(op.load_kind());
      use(opnd(op, 0), I32, What(m, " addr"));
      def(out(op), result_type(op.load_kind()), m);
      break;
    }
    case OpKind::Store: {
      const std::string_view m = mnemonic(op.store_kind());
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), value_type(op.store_kind()), What(m, " value"));
      break;
    }
    case OpKind::LoadLane:
    case OpKind::StoreLane: {
      const bool load = op.kind == OpKind::LoadLane;
      const LaneMemKind k = op.lane_mem_kind();
      const std::string_view m = load ? load_mnemonic(k) : store_mnemonic(k);
      lane_rule(m, op.lane(), lane_count(k), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), V128, What(m, " vec"));
      if (load) def(out(op), V128, m);
      break;
    }
    case OpKind::AtomicLoad: {
      const AtomicShape s = op.atomic_shape();
      const std::string m = load_mnemonic(s);
      atomic_memarg(m, align_exp(s), op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      def(out(op), value_type(s), m);
      break;
    }
    case OpKind::AtomicStore: {
      const AtomicShape s = op.atomic_shape();
      const std::string m = store_mnemonic(s);
      atomic_memarg(m, align_exp(s), op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), value_type(s), What(m, " value"));
      break;
    }
    case OpKind::AtomicRmw: {
      const AtomicShape s = op.atomic_shape();
      const std::string m = rmw_mnemonic(s, op.rmw_op());
      atomic_memarg(m, align_exp(s), op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), value_type(s), What(m, " value"));
      def(out(op), value_type(s), m);
      break;
    }
    case OpKind::AtomicCmpxchg: {
      const AtomicShape s = op.atomic_shape();
      const std::string m = cmpxchg_mnemonic(s);
      atomic_memarg(m, align_exp(s), op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), value_type(s), What(m, " expected"));
      use(opnd(op, 2), value_type(s), What(m, " replacement"));
      def(out(op), value_type(s), m);
      break;
    }
    case OpKind::AtomicWait: {
      const bool w64 = op.is64();
      const std::string_view m = w64 ? "memory.atomic.wait64" : "memory.atomic.wait32";
      atomic_memarg(m, w64 ? 3 : 2, op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), w64 ? I64 : I32, What(m, " expected"));
      use(opnd(op, 2), I64, What(m, " timeout"));
      def(out(op), I32, m);
      break;
    }
    case OpKind::AtomicNotify: {
      const std::string_view m = "memory.atomic.notify";
      atomic_memarg(m, 2, op.memarg(), rid, i);
      use(opnd(op, 0), I32, What(m, " addr"));
      use(opnd(op, 1), I32, What(m, " count"));
      def(out(op), I32, m);
      break;
    }
    case OpKind::AtomicFence: break;
    case OpKind::MemorySize:
      memory0("memory.size", op.mem(), rid, i);
      def(out(op), I32, "memory.size");
      break;
    case OpKind::MemoryGrow:
      memory0("memory.grow", op.mem(), rid, i);
      use(opnd(op, 0), I32, "memory.grow delta");
      def(out(op), I32, "memory.grow");
      break;
    case OpKind::MemoryInit: {
      static const char* const names[3] = {" dst", " src", " len"};
      memory0("memory.init", op.mem(), rid, i);
      bulk_i32_args(op, names, "memory.init", rid, i);
      break;
    }
    case OpKind::DataDrop: break;
    case OpKind::MemoryCopy: {
      static const char* const names[3] = {" dst", " src", " len"};
      memory0("memory.copy dst", op.dst_mem(), rid, i);
      memory0("memory.copy src", op.src_mem(), rid, i);
      bulk_i32_args(op, names, "memory.copy", rid, i);
      break;
    }
    case OpKind::MemoryFill: {
      static const char* const names[3] = {" dst", " val", " len"};
      memory0("memory.fill", op.mem(), rid, i);
      bulk_i32_args(op, names, "memory.fill", rid, i);
      break;
    }
    case OpKind::RefIsNull: {
      const ValueId v = opnd(op, 0);
      use(v, std::nullopt, "ref.is_null input");
      if (in_values(v) && vtype(v) != SType::FuncRef && vtype(v) != SType::ExternRef) {
        add(TM, rid, i, cat("ref.is_null input has type ", vtype(v), ", expected funcref/externref"));
      }
      def(out(op), I32, "ref.is_null");
      break;
    }
    case OpKind::RefFunc:
      if (op.func() < 0) add(TM, rid, i, cat("ref.func index ", op.func(), " is out of range"));
      def(out(op), SType::FuncRef, "ref.func");
      break;
    case OpKind::TableGet:
    case OpKind::TableSet:
    case OpKind::TableGrow:
    case OpKind::TableFill: {
      const char* base = op.kind == OpKind::TableGet   ? "table.get "
                         : op.kind == OpKind::TableSet ? "table.set "
                         : op.kind == OpKind::TableGrow ? "table.grow "
                                                        : "table.fill ";
      const std::string L = cat(base, op.table());
      std::optional<SType> E;
      if (table_access_type(op.table(), op.elem(), L, rid, i)) E = op.elem();
      if (op.kind == OpKind::TableGet) {
        use(opnd(op, 0), I32, What(L, " index"));
        def(out(op), E, L);
      } else if (op.kind == OpKind::TableSet) {
        use(opnd(op, 0), I32, What(L, " index"));
        use(opnd(op, 1), E, What(L, " value"));
      } else if (op.kind == OpKind::TableGrow) {
        use(opnd(op, 0), E, What(L, " init"));
        use(opnd(op, 1), I32, What(L, " delta"));
        def(out(op), I32, L);
      } else {
        use(opnd(op, 0), I32, What(L, " dst"));
        use(opnd(op, 1), E, What(L, " val"));
        use(opnd(op, 2), I32, What(L, " len"));
      }
      break;
    }
    case OpKind::TableSize:
      if (op.table() < 0) add(TM, rid, i, cat("table.size: table index ", op.table(), " is out of range"));
      def(out(op), I32, "table.size");
      break;
    case OpKind::TableCopy:
      if (op.dst_table() < 0 || op.src_table() < 0) {
        add(TM, rid, i, cat("table.copy: table index dst=", op.dst_table(), " src=", op.src_table(), " is out of range"));
      }
      table_i32_triple(op, "table.copy", rid, i);
      break;
    case OpKind::TableInit:
      if (op.elem_segment() < 0 || op.table() < 0) {
        add(TM, rid, i, cat("table.init: index elem=", op.elem_segment(), " table=", op.table(), " is out of range"));
      }
      table_i32_triple(op, "table.init", rid, i);
      break;
    case OpKind::ElemDrop:
      if (op.elem_segment() < 0) add(TM, rid, i, cat("elem.drop: elem index ", op.elem_segment(), " is out of range"));
      break;
    case OpKind::Call:
    case OpKind::CallIndirect: {
      std::string L;
      if (op.kind == OpKind::Call) {
        L = cat("call ", op.func());
      } else {
        L = cat("call_indirect ", op.table(), " type=", op.type_index());
        use(opnd(op, 0), I32, What(L, " index"));
      }
      Types rt = f_.result_types(op);
      check_args(f_.args(op), f_.param_types(op), rid, i, L, TM, TM);
      Values outs = f_.view(op.outs);
      if (outs.size() != rt.size()) {
        add(TM, rid, i, cat(L, ": result count ", outs.size(), " != result_types length ", rt.size()));
      }
      const What what(L, " result");
      for (size_t k = 0; k < outs.size(); ++k) {
        std::optional<SType> t;
        if (k < rt.size()) t = rt[k];
        def(outs[k], t, what);
      }
      break;
    }
    case OpKind::Block:
    case OpKind::Loop: {
      const bool block = op.kind == OpKind::Block;
      const Region& body = region_of(op.region[0]);
      check_args(f_.entry(op), f_.view(body.params), rid, i, block ? "block entry" : "loop entry",
                 Code::E_SSA_BLOCK_INPUT, Code::E_SSA_BLOCK_INPUT);
      fr.pending = &op;
      fr.pending_index = i;
      fr.stage = 1;
      descend(body, new_region_id(rid), block ? RegionKind::Block : RegionKind::Loop);
      return true;  // fr may dangle now
    }
    case OpKind::If: {
      const Region& then_arm = region_of(op.region[0]);
      const Region& else_arm = region_of(op.region[1]);
      use(opnd(op, 0), I32, "if cond");
      check_args(f_.entry(op), f_.view(then_arm.params), rid, i, "if entry", Code::E_SSA_BLOCK_INPUT,
                 Code::E_SSA_BLOCK_INPUT);
      constexpr Code IA = Code::E_SSA_IF_ARM;
      Types tp = f_.view(then_arm.params), ep = f_.view(else_arm.params);
      Types tr = f_.view(then_arm.results), er = f_.view(else_arm.results);
      if (!type_lists_equal(tp, ep)) add(IA, rid, i, cat("if arm params ", type_list(tp), " != ", type_list(ep)));
      if (!type_lists_equal(tr, er)) add(IA, rid, i, cat("if arm results ", type_list(tr), " != ", type_list(er)));
      if (then_arm.value_param_count != else_arm.value_param_count) {
        add(IA, rid, i,
            cat("if arm value_param_count ", then_arm.value_param_count, " != ", else_arm.value_param_count));
      }
      if (then_arm.value_result_count != else_arm.value_result_count) {
        add(IA, rid, i,
            cat("if arm value_result_count ", then_arm.value_result_count, " != ", else_arm.value_result_count));
      }
      fr.pending = &op;
      fr.pending_index = i;
      fr.stage = 1;
      const int32_t then_rid = new_region_id(rid);
      // Arms that share a label count it once (as the collection does).
      const bool shared = shares_label(op);
      if (quick_ && shared) count_label(*then_arm.label, then_rid);
      descend(then_arm, then_rid, RegionKind::IfArm, shared);
      return true;
    }
    case OpKind::BrIf: {
      use_value(opnd(op, 0), I32, TM, rid, i, "br_if cond");
      Values args = f_.args(op);
      if (std::optional<Types> t = try_resolve_target(op.target(), rid, i, "br_if")) {
        check_branch_args(args, *t, rid, i, "br_if");
      } else {
        for (ValueId a : args) use_value(a, std::nullopt, Code::E_SSA_BR_TYPE, rid, i, "br_if");
      }
      break;
    }
  }
  return false;
}

void Ctx::check_term(const Frame& fr) {
  cells_.tick();
  const Region& r = *fr.region;
  const Terminator& t = r.term;
  const int32_t rid = fr.rid;
  Values vals = f_.view(t.values);
  switch (t.kind) {
    case TermKind::Yield: {
      Types results = f_.view(r.results);
      tail_is_state_ = false;
      check_args(vals, results, rid, -1, "yield", Code::E_SSA_YIELD_ARITY, Code::E_SSA_YIELD_ARITY);
      const int32_t vr = r.value_result_count;
      // The arg checks may have found the state tail current already.
      if (vr >= 0 && static_cast<size_t>(vr) + ns_ == results.size() && static_cast<size_t>(vr) + ns_ == vals.size() &&
          !tail_is_state_ && !is_current_state(vals.data() + vr)) {
        for (size_t j = 0; j < ns_; ++j) {
          const int32_t m = f_.mutable_locals[j];
          const ValueId v = vals[static_cast<size_t>(vr) + j];
          const ValueId cur = state_of(j);
          if (cur.id >= 0 && cur != v) {
            add(Code::E_SSA_STATE_TYPE, rid, -1,
                cat("yield: state arg v", v, " is not the current state value v", cur, " of local ", m));
          }
        }
      }
      break;
    }
    case TermKind::Br: {
      if (const Frame* fr = frame_of_label(t.label.id)) {
        check_branch_args(vals, target_wasm_types(*fr), rid, -1, "br");
        return;
      }
      add(Code::E_SSA_BAD_LABEL, rid, -1, cat("br: label L", t.label.id, " is not visible (self or outer regions only)"));
      break;
    }
    case TermKind::BrTable: {
      use_value(t.index, SType::I32, Code::E_SSA_TYPE_MISMATCH, rid, -1, "br_table index");
      auto targets = f_.view(t.targets);
      if (targets.empty()) add(Code::E_SSA_BAD_LABEL, rid, -1, "br_table requires at least one target");
      std::optional<Types> ref;
      for (const BranchTarget& bt : targets) {
        std::optional<Types> got = try_resolve_target(bt, rid, -1, "br_table");
        if (!got) continue;
        if (!ref) {
          ref = got;
        } else if (!type_lists_equal(*got, *ref)) {
          add(Code::E_SSA_BRTABLE_TYPE, rid, -1, cat("br_table target type ", type_list(*got), " != ", type_list(*ref)));
        }
      }
      if (ref) {
        check_branch_args(vals, *ref, rid, -1, "br_table");
      } else {
        for (ValueId a : vals) use_value(a, std::nullopt, Code::E_SSA_BR_TYPE, rid, -1, "br_table");
      }
      break;
    }
    case TermKind::Return:
      check_args(vals, f_.results, rid, -1, "return", Code::E_SSA_RET_ARITY, Code::E_SSA_RET_ARITY);
      break;
    case TermKind::Unreachable: break;
  }
}

void Ctx::define_entry_values() {
  // Parameters and local-init values.
  for (int32_t i = 0; i < np_ && i < nv_; ++i) {
    if (def_region(ValueId(i)) < 0) {
      set_def_region(ValueId(i), 0);
      mark_defined(ValueId(i));
    }
  }
  for (const LocalInit& li : f_.local_inits) {
    if (in_values(li.value) && def_region(li.value) < 0) {
      set_def_region(li.value, 0);
      mark_defined(li.value);
    }
  }
}

void Ctx::set_entry_state() {
  // Only the mutable locals have a state (the others are never read).
  for (int32_t i = 0; i < np_; ++i) {
    if (local_slot_[static_cast<size_t>(i)] >= 0) state_[static_cast<size_t>(local_slot_[static_cast<size_t>(i)])] = ValueId(i);
  }
  for (const LocalInit& li : f_.local_inits) {
    if (valid_local(li.local) && local_slot_[static_cast<size_t>(li.local)] >= 0) {
      state_[static_cast<size_t>(local_slot_[static_cast<size_t>(li.local)])] = li.value;
    }
  }
}

std::vector<VerifyError> Ctx::run() {
  check_func_header();
  define_entry_values();
  check_local_init_ops();
  collect_defs();
  subtree_end_[0] = next_region_id_;
  set_entry_state();
  next_region_id_ = 1;
  walk();
  return std::move(errors_);
}

bool Ctx::run_quick() {
  check_func_header();
  define_entry_values();
  check_local_init_ops();
  if (failed_) return false;
  set_entry_state();
  walk();
  return !failed_;
}

bool Ctx::run_part(int32_t begin) {
  const std::vector<PartVisit>& visits = *parts_->visits;
  if (begin == 0) {
    check_func_header();
    define_entry_values();
    check_local_init_ops();
    if (failed_) return false;
    set_entry_state();
  }
  clear_frames();
  std::vector<int32_t> chain;
  for (int32_t v = begin; v < parts_->end && !failed_; v = visits[static_cast<size_t>(v)].end) {
    const PartVisit& visit = visits[static_cast<size_t>(v)];
    // The frames of the regions around v, for its branches: a part's later
    // roots lie after the subtree of an earlier one, so their frames are
    // the earlier's, less some innermost ones.
    while (!stack_.empty() && !path_is_prefix(stack_.back().rid, v)) pop_frame();
    const int32_t outer = stack_.empty() ? -1 : stack_.back().rid;
    chain.clear();
    for (int32_t p = visit.parent; p != outer; p = visits[static_cast<size_t>(p)].parent) chain.push_back(p);
    for (size_t k = chain.size(); k-- > 0;) {
      const PartVisit& a = visits[static_cast<size_t>(chain[k])];
      push_frame(Frame{a.region, chain[k], a.kind});
    }
    cells_.set_now(visit.t_entry - 1);
    next_region_id_ = v + 1;
    const size_t base = stack_.size();
    enter_region(*visit.region, v, visit.kind, visit.label_counted);
    walk_from(base);
  }
  return !failed_;
}

// ---------------------------------------------------------------- the quick walk in parts
//
// A large function's quick walk is cut into parts of about equal size, each
// a run of visits in pre-order, each walked on a thread of its own: first
// every part records the definitions of its visits (each value once, in
// range and of its type), then every part walks its visits with the
// recorded definitions, a use seeing a value only where the one walk would
// have passed its definition. What the parts cannot see of each other (the
// order of effects over the whole walk, labels counted twice) is checked
// by the plan of the visits. The parts answer "valid" only where the one
// walk would; anything else falls back to it.

// The visits of f's walk; false when the walk in parts cannot stand for the
// one walk: effects out of order or a label counted twice over the whole
// walk, or more steps than the positions hold.
bool plan_visits(const Func& f, std::vector<PartVisit>& visits) {
  struct PlanFrame {
    int32_t visit;
    size_t next_op;
    const Op* pending;
    int stage;
  };
  std::vector<PlanFrame> stack;
  std::vector<int32_t> labels;
  uint64_t t = 0;
  auto open = [&](const Region& r, int32_t parent, RegionKind kind, bool counted) {
    PartVisit v;
    v.region = &r;
    v.parent = parent;
    v.t_entry = static_cast<uint32_t>(++t);
    v.weight = 1 + r.params.count + r.param_values.count + r.results.count + r.term.values.count;
    v.def_weight = 1 + r.param_values.count;
    v.kind = kind;
    v.label_counted = counted;
    if (r.label && !counted) labels.push_back(r.label->id);
    stack.push_back(PlanFrame{static_cast<int32_t>(visits.size()), 0, nullptr, 0});
    visits.push_back(v);
  };
  constexpr uint64_t kMaxSteps = UINT32_MAX - 1;
  visits.clear();
  open(region_at(f, f.body), -1, RegionKind::Body, false);
  int32_t last_effect = -1;
  while (!stack.empty()) {
    if (t >= kMaxSteps || visits.size() >= static_cast<size_t>(INT32_MAX)) return false;
    PlanFrame& fr = stack.back();
    const int32_t id = fr.visit;
    if (fr.pending) {
      const Op& op = *fr.pending;
      if (op.kind == OpKind::If && fr.stage == 1) {
        fr.stage = 2;
        open(region_at(f, op.region[1]), id, RegionKind::IfArm, arms_share_label(f, op));
        continue;
      }
      fr.pending = nullptr;
      ++t;
    }
    const Region& r = *visits[static_cast<size_t>(id)].region;
    bool descended = false;
    while (fr.next_op < r.ops.size()) {
      const Op& op = r.ops[fr.next_op++];
      ++t;
      // An op costs about as much as a few list entries.
      visits[static_cast<size_t>(id)].weight += 4 + op.operands.count + op.outs.count;
      visits[static_cast<size_t>(id)].def_weight += 1 + op.outs.count;
      if (op.pos < 0) continue;
      if (effect_of(op).effectful()) {
        if (last_effect >= op.pos) return false;
        last_effect = op.pos;
      }
      if (!op.is_structured()) continue;
      fr.pending = &op;
      fr.stage = 1;
      const Region& first = region_at(f, op.region[0]);
      const bool shared = op.kind == OpKind::If && arms_share_label(f, op);
      if (shared) labels.push_back(first.label->id);
      open(first, id,
           op.kind == OpKind::Block  ? RegionKind::Block
           : op.kind == OpKind::Loop ? RegionKind::Loop
                                     : RegionKind::IfArm,
           shared);
      descended = true;
      break;
    }
    if (descended) continue;
    ++t;
    PartVisit& done = visits[static_cast<size_t>(id)];
    done.t_end = static_cast<uint32_t>(t);
    done.end = static_cast<int32_t>(visits.size());
    stack.pop_back();
  }
  if (t >= kMaxSteps) return false;
  std::sort(labels.begin(), labels.end());
  return std::adjacent_find(labels.begin(), labels.end()) == labels.end();
}

// Records the definitions of one part's visits [begin, end) in defs, at
// the positions where the walk meets them: in range, of the types the
// walk asks for, each value once within the part (across the parts, see
// DefMap::singles_apart). False on any doubt.
class PartDefs {
 public:
  PartDefs(const Func& f, const std::vector<PartVisit>& visits, DefMap& defs, size_t part)
      : f_(f), visits_(visits), defs_(defs), part_(part) {}

  bool claim(ValueId v, uint64_t w) {
    return v.id >= 0 && static_cast<size_t>(v.id) < f_.values.size() &&
           defs_.claim_single(static_cast<size_t>(v.id), part_, w);
  }

  bool claim_entry_values() {
    const uint64_t w = DefMap::word(0, 0);
    for (size_t i = 0; i < f_.params.size() && i < f_.values.size(); ++i) {
      if (!claim(ValueId(static_cast<int32_t>(i)), w)) return false;
    }
    for (const LocalInit& li : f_.local_inits) {
      if (li.value.id >= 0 && static_cast<size_t>(li.value.id) < f_.values.size() && !claim(li.value, w)) return false;
    }
    return true;
  }

  bool record(int32_t begin, int32_t end) {
    for (int32_t id = begin; id < end; ++id) {
      const PartVisit& visit = visits_[static_cast<size_t>(id)];
      const Region& r = *visit.region;
      uint32_t t = visit.t_entry;
      if (!claim_list(f_.view(r.param_values), f_.view(r.params), DefMap::word(id, t))) return false;
      int32_t child = id + 1;
      for (const Op& op : r.ops) {
        ++t;
        if (op.pos < 0) continue;
        if (op.is_structured()) {
          // Past the arms' visits; the outputs are defined at the op's end.
          for (int arm = op.kind == OpKind::If ? 2 : 1; arm > 0; --arm) {
            t = visits_[static_cast<size_t>(child)].t_end;
            child = visits_[static_cast<size_t>(child)].end;
          }
          ++t;
          if (!claim_list(f_.view(op.outs), f_.view(region_at(f_, op.region[0]).results), DefMap::word(id, t))) {
            return false;
          }
        } else if (!output_label(op.kind).empty()) {
          for (ValueId v : f_.view(op.outs)) {
            if (!claim(v, DefMap::word(id, t))) return false;
          }
        }
      }
    }
    return true;
  }

 private:
  // vals, each of the type at its index in types: a run of ids claims its
  // whole blocks at once.
  bool claim_list(Values vals, Types types, uint64_t w) {
    if (vals.size() != types.size()) return false;
    if (vals.empty()) return true;
    const int64_t first = vals[0].id;
    const size_t n = vals.size();
    if (first >= 0 && static_cast<size_t>(first) + n <= f_.values.size()) {
      switch (id_run_shape(vals, f_.values.data() + first, types.data())) {
        case RunShape::Mistyped: return false;
        case RunShape::TypedRun: {
          constexpr size_t kBlock = DefMap::kBlock;
          const size_t e = static_cast<size_t>(first) + n;
          size_t i = static_cast<size_t>(first);
          for (; i < e && (i & (kBlock - 1)) != 0; ++i) {
            if (!claim(ValueId(static_cast<int32_t>(i)), w)) return false;
          }
          for (; i + kBlock <= e; i += kBlock) {
            if (!defs_.claim_block(i >> DefMap::kBlockShift, w)) return false;
          }
          for (; i < e; ++i) {
            if (!claim(ValueId(static_cast<int32_t>(i)), w)) return false;
          }
          return true;
        }
        case RunShape::NotRun: break;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const ValueId v = vals[i];
      if (v.id < 0 || static_cast<size_t>(v.id) >= f_.values.size() || f_.values[static_cast<size_t>(v.id)] != types[i] ||
          !claim(v, w)) {
        return false;
      }
    }
    return true;
  }

  const Func& f_;
  const std::vector<PartVisit>& visits_;
  DefMap& defs_;
  size_t part_;
};

// Runs prepare() on the calling thread while up to `threads` - 1 more
// threads start, so their start overlaps it; it returns the number n of
// calls of each round (0: none, and false). Then first(k) for every k in
// [0, n), then, once all of them are done, second(k) for every k, on the
// threads started once for both rounds; true when every call was. A system
// out of threads runs the work on the threads it gave.
template <class Prepare, class First, class Second>
bool in_two_rounds(size_t threads, Prepare&& prepare, First&& first, Second&& second) {
  constexpr size_t kPreparing = SIZE_MAX;
  std::atomic<size_t> count{kPreparing};
  std::atomic<size_t> next_first{0};
  std::atomic<size_t> firsts_done{0};
  std::atomic<size_t> next_second{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    size_t n = count.load(std::memory_order_acquire);
    for (; n == kPreparing; n = count.load(std::memory_order_acquire)) count.wait(kPreparing, std::memory_order_acquire);
    for (size_t k; (k = next_first.fetch_add(1)) < n;) {
      if (!failed.load(std::memory_order_relaxed) && !first(k)) failed.store(true, std::memory_order_relaxed);
      if (firsts_done.fetch_add(1) + 1 == n) firsts_done.notify_all();
    }
    // Every first call taken is being run by a thread that does not wait.
    for (size_t d = firsts_done.load(); d < n; d = firsts_done.load()) firsts_done.wait(d);
    for (size_t k; (k = next_second.fetch_add(1)) < n;) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (!second(k)) failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> pool;
  support::start_workers(pool, std::max<size_t>(threads, 1) - 1, [&](int32_t) { work(); });
  const size_t n = prepare();
  count.store(n, std::memory_order_release);
  count.notify_all();
  work();
  for (std::thread& t : pool) t.join();
  return n > 0 && !failed.load();
}

// At most this many parts: beyond, their fixed costs outweigh.
constexpr int32_t kMaxParts = 8;

// The first visits of n runs of visits of about equal weight, and one past
// the last visit.
void split_visits(const std::vector<PartVisit>& visits, size_t n, uint64_t PartVisit::*weight,
                  std::vector<int32_t>& starts) {
  uint64_t total = 0;
  for (const PartVisit& v : visits) total += v.*weight;
  starts.assign(1, 0);
  uint64_t acc = 0;
  for (size_t v = 0; v < visits.size(); ++v) {
    if (v > 0 && starts.size() < n && acc * n >= total * starts.size()) starts.push_back(static_cast<int32_t>(v));
    acc += visits[v].*weight;
  }
  // Parts left empty start at the end.
  starts.resize(n, static_cast<int32_t>(visits.size()));
  starts.push_back(static_cast<int32_t>(visits.size()));
}

// The quick walk in up to `parts` parts on up to `threads` threads (part 0
// with `first_tables`): true only when the one walk would find no finding
// either.
bool passes_in_parts(const Func& f, VerifyScratch::Tables& first_tables, int32_t parts, int32_t threads) {
  std::vector<PartVisit>& visits = first_tables.visits;
  // Each round's parts: runs of visits of about equal weight in it (the
  // definitions for the first, every entry for the second).
  std::vector<int32_t>& def_starts = first_tables.def_starts;
  std::vector<int32_t>& starts = first_tables.starts;
  std::optional<DefMap> defs;
  const size_t want = static_cast<size_t>(std::max(parts, 1));
  auto prepare = [&]() -> size_t {
    if (!plan_visits(f, visits)) return 0;
    // The one walk gives up should its visits outgrow a narrow cell.
    if (cell_layout(f, true) == ValueCells::Layout::Narrow && visits.size() - 1 >= ValueCells::kNarrowRegions) {
      return 0;
    }
    const size_t n = std::min(want, visits.size());
    split_visits(visits, n, &PartVisit::def_weight, def_starts);
    split_visits(visits, n, &PartVisit::weight, starts);
    defs.emplace(f.values.size(), n, first_tables.def_blocks, first_tables.def_singles);
    if (first_tables.part_tables.size() < n - 1) first_tables.part_tables.resize(n - 1);
    return n;
  };
  auto record = [&](size_t k) {
    defs->open_part(k);
    PartDefs part(f, visits, *defs, k);
    // The first part has the entry values: the params, and the locals'
    // initial values.
    if (k == 0 && !part.claim_entry_values()) return false;
    return part.record(def_starts[k], def_starts[k + 1]);
  };
  auto walk = [&](size_t k) {
    if (!defs->singles_apart(k)) return false;
    const PartsView view{&visits, &*defs, k, starts[k + 1]};
    VerifyScratch::Tables& tables = k == 0 ? first_tables : first_tables.part_tables[k - 1];
    return Ctx(f, tables, /*quick=*/true, &view).run_part(starts[k]);
  };
  return in_two_rounds(std::min(want, static_cast<size_t>(std::max(threads, 1))), prepare, record, walk);
}

}  // namespace

std::string_view verify_code_name(VerifyCode c) {
  constexpr std::string_view names[kVerifyCodeCount] = {
      "E_SSA_UNDEF_VALUE",   "E_SSA_TYPE_MISMATCH", "E_SSA_DUP_DEF",          "E_SSA_USE_BEFORE_DEF",
      "E_SSA_OUT_OF_SCOPE",  "E_SSA_BAD_LABEL",     "E_SSA_BR_ARITY",         "E_SSA_BR_TYPE",
      "E_SSA_BRTABLE_TYPE",  "E_SSA_IF_ARM",        "E_SSA_YIELD_ARITY",      "E_SSA_RET_ARITY",
      "E_SSA_STATE_ARITY",   "E_SSA_STATE_TYPE",    "E_SSA_STATE_ORDER",      "E_SSA_STATE_LAYOUT",
      "E_SSA_PARAM_TYPE",    "E_SSA_EFFECT_ORDER",  "E_SSA_BLOCK_INPUT",      "E_SSA_BLOCK_OUT",
      "E_SSA_LOCAL_INDEX",   "E_SSA_LOCAL_STATE",   "E_SSA_LOCAL_TYPE",       "E_SSA_SELECT_TYPE",
      "E_SSA_INIT",          "E_SSA_UNSUPPORTED_SHAPE"};
  return names[clamp_tag(static_cast<int>(c), kVerifyCodeCount)];
}

std::string VerifyError::text() const {
  std::string s(verify_code_name(code));
  s += " at region ";
  s += region;
  if (op >= 0) {
    s += " op ";
    app(s, op);
  } else {
    s += " term";
  }
  s += ": ";
  s += message;
  return s;
}

OpEffect op_effect(const Op& op) { return effect_of(op); }

VerifyScratch::VerifyScratch(int32_t threads, size_t parts_from)
    : tables_(std::make_unique<Tables>()), threads_(threads), parts_from_(parts_from) {}
VerifyScratch::~VerifyScratch() = default;
VerifyScratch::VerifyScratch(VerifyScratch&&) noexcept = default;
VerifyScratch& VerifyScratch::operator=(VerifyScratch&&) noexcept = default;

std::vector<VerifyError> verify(const Func& func, VerifyScratch& scratch) {
  if (!scratch.tables_) scratch.tables_ = std::make_unique<VerifyScratch::Tables>();
  // Nearly every function is valid: one quick walk proves it (in parts,
  // for a large one with threads to spare); the full phases run only for
  // a function with a finding, to word them.
  if (scratch.threads_ > 1 && func.value_pool.size() >= scratch.parts_from_ &&
      passes_in_parts(func, *scratch.tables_, std::min(scratch.threads_, kMaxParts),
                      std::min(scratch.threads_, kMaxParts))) {
    return {};
  }
  if (Ctx(func, *scratch.tables_, /*quick=*/true).run_quick()) return {};
  return Ctx(func, *scratch.tables_, /*quick=*/false).run();
}

std::vector<VerifyError> verify(const Func& func, int32_t threads) {
  VerifyScratch scratch(threads);
  return verify(func, scratch);
}

bool passes_in_parts(const Func& func, int32_t parts, int32_t threads) {
  VerifyScratch::Tables tables;
  return passes_in_parts(func, tables, parts, threads);
}

}  // namespace corvane::ssa

