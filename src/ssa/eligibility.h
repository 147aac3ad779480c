// The eligibility scan: a cheap walk over a function's live instructions
// that decides whether the SSA construction and the backend can take the
// function, and otherwise names the first obstacle as a short reason text
// (for example "call@12", "block-type-index:7@4", "memory-absent").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plan/plan.h"
#include "ssa/leaf.h"
#include "support/result.h"
#include "wasm/instr.h"
#include "wasm/module.h"

namespace corvane::ssa {

enum class SsaScanKind : uint8_t { Block = 0, If = 1, Loop = 2 };

struct SsaScan {
  int32_t pos = 0;
  std::optional<std::string> reason;
  std::vector<SsaScanKind> kinds;
  std::vector<bool> branched;
  bool allow_unplanned_calls = false;

  // Scans one list (nested lists included, with an explicit stack); true
  // when control can reach the end of the list.
  bool scan_instrs(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                   const ModuleFacts& facts, wasm::InstrSeq list, int32_t local_count);

 private:
  void mark(int32_t depth);
  void leaf_checks(const wasm::WasmModule& module, const plan::ModulePlan& plan,
                   const ModuleFacts& facts, wasm::InstrRef in, int32_t pos,
                   int32_t local_count);
  void note(std::optional<std::string> r) {
    if (!reason && r) reason = std::move(r);
  }
};

using BlockShape = std::pair<std::vector<SType>, std::vector<SType>>;

// The parameter and result types of a block type; an index outside the type
// section fails with "block-type-index:<index>".
support::Result<BlockShape, std::string> ssa_blocktype_shape(const wasm::WasmModule& module,
                                                             wasm::BlockType bt);

std::optional<std::string> ssa_global_access_reason(const wasm::WasmModule& module, int32_t global,
                                                    bool is_set, int32_t pos);
std::optional<std::string> ssa_global_access_reason(const ModuleFacts& facts, int32_t global,
                                                    bool is_set, int32_t pos);
std::optional<std::string> ssa_bulk_index_reason(const wasm::WasmModule& module, int32_t data,
                                                 int32_t pos);
std::optional<std::string> ssa_table_access_reason(const plan::ModulePlan& plan, int32_t table,
                                                   std::string_view mnemonic, int32_t pos);

// None when the function is eligible, else the first reason in pre-order.
std::optional<std::string> ssa_eligibility_reason(const wasm::WasmModule& module,
                                                  const plan::ModulePlan& plan,
                                                  const wasm::FuncType& type,
                                                  const wasm::FuncBody& body,
                                                  bool allow_unplanned_calls);
std::optional<std::string> ssa_eligibility_reason(const wasm::WasmModule& module,
                                                  const plan::ModulePlan& plan,
                                                  const ModuleFacts& facts,
                                                  const wasm::FuncType& type,
                                                  const wasm::FuncBody& body,
                                                  bool allow_unplanned_calls);

}  // namespace corvane::ssa
