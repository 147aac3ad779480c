#!/usr/bin/env bash
# Translates a module with the corvane binary, points the project at the
# SIMD stand-in and compiles it with the MoonBit checking tool for each
# given target: every `@simd.` name and literal form the generated code
# uses must exist in the stand-in with matching types.
#   compile-check.sh <corvane> <module.wasm> <work dir> <target>... [-- corvane options...]
# Exit 77 (skipped) when node or the checking tool is missing.
set -uo pipefail
corvane=$1 wasm=$2 work=$3
shift 3
targets=()
while [[ $# -gt 0 && $1 != -- ]]; do targets+=("$1"); shift; done
[[ $# -gt 0 ]] && shift
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
"$corvane" "$wasm" "$work/project" "$@" >"$work/corvane.log" 2>&1 || { echo "FAIL: corvane"; cat "$work/corvane.log"; exit 1; }
grep -rqF '"moonbitlang/core/simd"' "$work/project" || { echo "FAIL: the project does not import the SIMD package"; exit 1; }
bash "$here/../simd_standin/standin.sh" "$work/project" "$work/checked" || { echo "FAIL: stand-in rewrite"; exit 1; }
for t in "${targets[@]}"; do
  out=$(bash "$here/../support/mbcheck-run.sh" "$work/checked" --blocks-as-loops --target "$t" -q 2>&1)
  rc=$?
  [[ $rc -eq 77 ]] && { echo "$out"; exit 77; }
  [[ $rc -ne 0 ]] && { echo "$out" | grep -E ' error' | head -40; echo "FAIL: $t"; exit 1; }
  echo "$t: compiles"
done
