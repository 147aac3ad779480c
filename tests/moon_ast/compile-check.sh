#!/usr/bin/env bash
# Compiles the project of printed functions with the MoonBit checking tool,
# runs it on the JS target and compares its output with the expected values,
# checks that a checked store traps out of bounds, then type-checks the
# project for the native target.
#   compile-check.sh <work dir> <project writer>
# Labelled blocks need --blocks-as-loops (the tool's compiler predates them).
# Exit 77 (skipped) when node or the checking tool is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../support/mbcheck-run.sh"
work=$1
writer=$2

rm -rf "$work" && mkdir -p "$work" || exit 1
"$writer" "$work" || { echo "FAIL: $writer $work"; exit 1; }

bash "$runner" "$work" --blocks-as-loops --run main -q >"$work/out.txt" 2>"$work/stderr.txt"
rc=$?
[[ $rc -eq 77 ]] && { cat "$work/out.txt"; exit 77; }
# Compiler diagnostics share standard output with the program; warnings are
# shown, and errors fail through the status.
grep -E '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt"
grep -vE '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt" >"$work/stdout.txt"
if [[ $rc -ne 0 ]] || ! cmp -s "$work/stdout.txt" "$work/expected.txt"; then
  echo "FAIL: the program ended with status $rc or printed other values"
  cat "$work/stderr.txt"
  diff "$work/expected.txt" "$work/stdout.txt"
  echo "--- chunk_000/funcs.mbt"
  cat -n "$work/chunk_000/funcs.mbt"
  exit 1
fi
echo "js: $(wc -l <"$work/expected.txt") results as expected"

# The checked store of f_3 traps past the end of memory.
bash "$runner" "$work" --blocks-as-loops --run trap_main -q >"$work/trap_out.txt" 2>"$work/trap_err.txt"
rc=$?
[[ $rc -eq 77 ]] && exit 77
if [[ $rc -ne 3 ]] || ! grep -qx 'abort: wasm trap: out of bounds memory access' "$work/trap_err.txt"; then
  echo "FAIL: trap_main ended with status $rc, not the bounds trap"
  cat "$work/trap_out.txt" "$work/trap_err.txt"
  exit 1
fi
echo "js: the checked store traps"

out=$(bash "$runner" "$work" --blocks-as-loops --target native 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 77 ]] && exit 77
if [[ $rc -ne 0 ]]; then
  echo "FAIL: the project does not type-check for the native target"
  exit 1
fi
exit 0
