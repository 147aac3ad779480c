// The SSA verifier: checks one Func against every structural, scoping,
// typing and ordering rule of the structured form and returns every finding
// (it never stops early and never fails).
//
// Phases, in this order: function header (values of the params, mutable
// locals, local inits), the synthetic zero constants at the head of the body,
// the definition and label collection over all regions, then the region walk
// (region shapes, positions and effect order, every op kind, terminators).
// Regions are numbered in pre-order (the body is 0); a finding names its
// region by the path of ids from the body ("0", "0/1", "0/1/3") and the
// index of the op in that region (-1: terminator, header or function).
//
// Cost: a function is first checked by one quick walk that does the
// collection's work as it goes and stops at its first finding; only a
// function with a finding goes through the phases above, which word and
// order the findings (one pass per phase). Per-value state lives in tables
// indexed by value id (the quick walk's by blocks of 64 values, as a
// region's state values are one run of ids); visibility is an O(1)
// pre-order interval test on region ids. Nested regions are walked with an
// explicit stack, so depth costs no native stack. A giant function's quick
// walk may run in parts on several threads (see VerifyScratch).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ssa/ssa.h"

namespace corvane::ssa {

enum class VerifyCode : uint8_t {
  E_SSA_UNDEF_VALUE = 0,
  E_SSA_TYPE_MISMATCH = 1,
  E_SSA_DUP_DEF = 2,
  E_SSA_USE_BEFORE_DEF = 3,
  E_SSA_OUT_OF_SCOPE = 4,
  E_SSA_BAD_LABEL = 5,
  E_SSA_BR_ARITY = 6,
  E_SSA_BR_TYPE = 7,
  E_SSA_BRTABLE_TYPE = 8,
  E_SSA_IF_ARM = 9,
  E_SSA_YIELD_ARITY = 10,
  E_SSA_RET_ARITY = 11,
  E_SSA_STATE_ARITY = 12,
  E_SSA_STATE_TYPE = 13,
  E_SSA_STATE_ORDER = 14,
  E_SSA_STATE_LAYOUT = 15,
  E_SSA_PARAM_TYPE = 16,
  E_SSA_EFFECT_ORDER = 17,
  E_SSA_BLOCK_INPUT = 18,
  E_SSA_BLOCK_OUT = 19,
  E_SSA_LOCAL_INDEX = 20,
  E_SSA_LOCAL_STATE = 21,
  E_SSA_LOCAL_TYPE = 22,
  E_SSA_SELECT_TYPE = 23,
  E_SSA_INIT = 24,
  E_SSA_UNSUPPORTED_SHAPE = 25,  // reserved; no rule reports it
};
inline constexpr int kVerifyCodeCount = 26;

// The code's name, which is also its printed text.
std::string_view verify_code_name(VerifyCode c);

struct VerifyError {
  VerifyCode code = VerifyCode::E_SSA_UNSUPPORTED_SHAPE;
  std::string region;  // region path, ids joined by "/"
  int32_t op = -1;     // op index in that region; -1 for the terminator, header or function
  std::string message;

  // "<code> at region <path> op <i>: <message>", or "... term: ..." when op < 0.
  std::string text() const;
};

// The role of a region; also used by the lowering validation.
enum class RegionKind : uint8_t { Body = 0, Block = 1, Loop = 2, IfArm = 3 };

// What an op may do besides computing its outputs. Pure when all are false.
struct OpEffect {
  bool traps = false;
  bool reads_memory = false;
  bool writes_memory = false;
  bool writes_local = false;
  bool reads_global = false;
  bool writes_global = false;
  bool reads_table = false;
  bool writes_table = false;
  bool calls = false;
  bool thread_sync = false;
  bool atomic = false;

  bool effectful() const {
    return traps || reads_memory || writes_memory || writes_local || reads_global || writes_global ||
           reads_table || writes_table || calls || thread_sync || atomic;
  }
  friend bool operator==(const OpEffect&, const OpEffect&) = default;
};

// The effect of an op (its kind, and for Bin and Un whether the operator traps).
OpEffect op_effect(const Op& op);

// Every finding, in the order the phases find them; empty when valid. A
// large function is checked on up to `threads` threads (see VerifyScratch).
std::vector<VerifyError> verify(const Func& func, int32_t threads = 1);

// A value pool of at least this many entries makes a function large enough
// for the walk in parts: only the few giants whose verifications hold up a
// run gain by it; smaller ones run beside other functions' work, where the
// parts' threads would only crowd it.
inline constexpr size_t kVerifyInPartsFrom = size_t{1} << 23;

// The verifier's per-value, per-local and per-region tables, kept between
// the verifications of one function (a large function is verified after
// every step that changed it), so each verification reuses them rather
// than allocating fresh ones.
//
// With threads above 1, the quick walk of a large function (a value pool of
// at least `parts_from` entries) is cut into parts walked on threads of
// their own; it answers "valid" only where the one walk would, and
// anything else goes to the one walk, so the findings are the same. With 1
// no thread is started.
class VerifyScratch {
 public:
  explicit VerifyScratch(int32_t threads = 1, size_t parts_from = kVerifyInPartsFrom);
  ~VerifyScratch();
  VerifyScratch(VerifyScratch&&) noexcept;
  VerifyScratch& operator=(VerifyScratch&&) noexcept;

  struct Tables;

 private:
  friend std::vector<VerifyError> verify(const Func& func, VerifyScratch& scratch);
  std::unique_ptr<Tables> tables_;
  int32_t threads_ = 1;
  size_t parts_from_ = kVerifyInPartsFrom;
};

// The same findings as verify(func), with the tables and threads of `scratch`.
std::vector<VerifyError> verify(const Func& func, VerifyScratch& scratch);

// The quick walk in up to `parts` parts on up to `threads` threads on its
// own, whatever the function's size (for tests): true only when verify
// finds nothing; false as well where the parts cannot tell.
bool passes_in_parts(const Func& func, int32_t parts, int32_t threads);

}  // namespace corvane::ssa
