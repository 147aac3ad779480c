/*
 * Checks memory alignments and local indices over a flat node list, with no recursion into nested
 * bodies. The alignment walk sorts leaves by kind, derives a byte width or a required exponent,
 * and hands it to one of two checkers: plain and lane accesses have an upper bound, atomic ones
 * need an exact match. The local walk is independent of it. No state is kept between calls; a
 * violation comes back as a TranspileError holding the full message.
 */
#include "ssa/prebuild.h"

#include "ssa/leaf.h"
#include "support/text.h"
#include "wasm/mnemonic.h"

namespace corvane::ssa {

namespace {

support::Err<plan::TranspileError> fail(std::string message) {
  return support::Err<plan::TranspileError>{plan::TranspileError{std::move(message)}};
}

// Natural access width in bytes of a scalar or vector load.
int32_t load_width(LoadKind k) {
  // The width is what is read from memory, not the size of the result: I64Load8S gives 1, and
  // V128Load8x8S gives 8 although it fills 16 bytes.
  switch (k) {
    case LoadKind::I32Load:
    case LoadKind::F32Load:
    case LoadKind::I64Load32S:
    case LoadKind::I64Load32U:
    case LoadKind::V128Load32Splat:
    case LoadKind::V128Load32Zero: return 4;
    case LoadKind::I64Load:
    case LoadKind::F64Load:
    case LoadKind::V128Load8x8S:
    case LoadKind::V128Load8x8U:
    case LoadKind::V128Load16x4S:
    case LoadKind::V128Load16x4U:
    case LoadKind::V128Load32x2S:
    case LoadKind::V128Load32x2U:
    case LoadKind::V128Load64Splat:
    case LoadKind::V128Load64Zero: return 8;
    case LoadKind::I32Load8S:
    case LoadKind::I32Load8U:
    case LoadKind::I64Load8S:
    case LoadKind::I64Load8U:
    case LoadKind::V128Load8Splat: return 1;
    case LoadKind::I32Load16S:
    case LoadKind::I32Load16U:
    case LoadKind::I64Load16S:
    case LoadKind::I64Load16U:
    case LoadKind::V128Load16Splat: return 2;
    case LoadKind::V128Load: return 16;
  }
  return 16;
}

// Counts the bytes written to memory, so a narrowing store has its truncated size: I64Store8 gives
// 1.
int32_t store_width(StoreKind k) {
  switch (k) {
    case StoreKind::I32Store:
    case StoreKind::F32Store:
    case StoreKind::I64Store32: return 4;
    case StoreKind::I64Store:
    case StoreKind::F64Store: return 8;
    case StoreKind::I32Store8:
    case StoreKind::I64Store8: return 1;
    case StoreKind::I32Store16:
    case StoreKind::I64Store16: return 2;
    case StoreKind::V128Store: return 16;
  }
  return 16;
}

}  // namespace

PrebuildStatus ssa_check_memarg_align(std::string_view mnemonic, MemArg memarg, int32_t width,
                                      int32_t func_number) {
  uint32_t natural = 0;
  // Takes the base-2 logarithm of the width, since memarg.align is an exponent: 8 bytes gives 3.
  // Another width is an internal fault, so it goes to support::fatal instead of being reported as
  // invalid wasm.
  switch (width) {
    case 1: natural = 0; break;
    case 2: natural = 1; break;
    case 4: natural = 2; break;
    case 8: natural = 3; break;
    case 16: natural = 4; break;
    default: {
      support::StrBuilder s;
      s << "internal error: unsupported memory access width " << width << " in validation";
      support::fatal(s.str());
    }
  }
  // As unsigned, an exponent with the top bit set is huge instead of negative: -1 becomes
  // 4294967295 and is rejected.
  const uint32_t align = static_cast<uint32_t>(memarg.align);
  if (align <= natural) return {};
  support::StrBuilder s;
  s << "invalid wasm: alignment must not be larger than natural alignment: " << mnemonic
    << " align=" << align << " (natural max " << natural << ") (function #" << func_number << ")";
  return fail(s.take());
}

PrebuildStatus ssa_check_atomic_memarg_align(std::string_view mnemonic, MemArg memarg,
                                             int32_t natural, int32_t func_number) {
  // Here natural is already an exponent, not a byte width, and a smaller alignment fails too.
  if (memarg.align == natural) return {};
  support::StrBuilder s;
  s << "invalid wasm: atomic alignment must equal natural alignment: " << mnemonic
    << " align=" << static_cast<uint32_t>(memarg.align) << " (natural " << natural
    << ") (function #" << func_number << ")";
  return fail(s.take());
}

PrebuildStatus ssa_validate_alignment(const wasm::InstrList& body, int32_t func_number) {
  // The nodes are the whole tree in pre-order: the order of a walk into
  // block bodies and then-before-else arms, reachable or not.
  for (uint32_t i = 0; i < body.nodes.size(); ++i) {
    wasm::InstrRef ref = body.at(i);
    std::optional<SsaLeaf> leaf = SsaLeaf::of(ref);
    if (!leaf) continue;
    std::string_view mn = wasm::instr_mnemonic(ref.instr());
    switch (leaf->kind) {
      case SsaLeaf::Load:
        CVN_TRY_VOID(ssa_check_memarg_align(mn, leaf->memarg, load_width(leaf->load_kind()), func_number));
        break;
      case SsaLeaf::Store:
        CVN_TRY_VOID(ssa_check_memarg_align(mn, leaf->memarg, store_width(leaf->store_kind()), func_number));
        break;
      case SsaLeaf::LoadLane:
      case SsaLeaf::StoreLane:
        // The enum value serves as the base-2 logarithm of the lane's bytes: value 3 gives 1 << 3
        // = 8, which the check turns back into exponent 3. Renumbering LaneMemKind would break
        // this.
        CVN_TRY_VOID(ssa_check_memarg_align(
            mn, leaf->memarg, 1 << static_cast<int>(leaf->lane_mem_kind()), func_number));
        break;
      case SsaLeaf::AtomicLoad:
      case SsaLeaf::AtomicStore:
      case SsaLeaf::AtomicRmw:
      case SsaLeaf::AtomicCmpxchg:
        CVN_TRY_VOID(ssa_check_atomic_memarg_align(mn, leaf->memarg, align_exp(leaf->atomic_shape()),
                                                   func_number));
        break;
      case SsaLeaf::AtomicWait:
        // The exponent follows the compared value: 8 bytes for a 64-bit wait, 4 for a 32-bit one.
        CVN_TRY_VOID(ssa_check_atomic_memarg_align(mn, leaf->memarg, leaf->is64() ? 3 : 2, func_number));
        break;
      case SsaLeaf::AtomicNotify:
        CVN_TRY_VOID(ssa_check_atomic_memarg_align(mn, leaf->memarg, 2, func_number));
        break;
      default: break;
    }
  }
  return {};
}

PrebuildStatus ssa_validate_local_indices(const wasm::InstrList& body, int32_t local_count,
                                          int32_t func_number) {
  for (const wasm::Instr& in : body.nodes) {
    if (in.tag != wasm::Instr::LocalGet && in.tag != wasm::Instr::LocalSet &&
        in.tag != wasm::Instr::LocalTee) {
      continue;
    }
    const int32_t i = in.local_index();
    // With local_count 3, indices 0 to 2 pass and 3 fails. The lower bound catches an index that
    // is negative as int32_t.
    if (i >= 0 && i < local_count) continue;
    support::StrBuilder s;
    s << "invalid wasm: unknown local " << i << " (locals = " << local_count << ") (function #"
      << func_number << ")";
    return fail(s.take());
  }
  return {};
}

}  // namespace corvane::ssa
