#!/usr/bin/env bash
# Lowers every function of a module into a project, compiles and runs it
# with the MoonBit checking tool and compares the printed results with
# node's WebAssembly engine running the same module (once per chunk),
# checks that the trap calls abort with their messages, then
# type-checks the project for the native target.
#   run-check.sh <work dir> <project writer> <module.wasm> <module.wat>
# Exit 77 (skipped) when node or the checking tool is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../support/mbcheck-run.sh"
work=$1 writer=$2 wasm=$3 wat=$4

command -v node >/dev/null || { echo "skipped: node missing"; exit 77; }
rm -rf "$work" && mkdir -p "$work" || exit 1
"$writer" "$wasm" "$wat" "$work" || { echo "FAIL: $writer"; exit 1; }
{ node "$here/expected.js" "$wasm" "$work/calls.txt" && node "$here/expected.js" "$wasm" "$work/calls.txt"; } \
  >"$work/expected.txt" || { echo "FAIL: node reference run"; exit 1; }

bash "$runner" "$work" --blocks-as-loops --run main -q >"$work/out.txt" 2>"$work/stderr.txt"
rc=$?
[[ $rc -eq 77 ]] && { cat "$work/out.txt"; exit 77; }
grep -E '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt"
grep -vE '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt" >"$work/stdout.txt"
if [[ $rc -ne 0 ]] || ! cmp -s "$work/stdout.txt" "$work/expected.txt"; then
  echo "FAIL: the program ended with status $rc or printed other values"
  cat "$work/stderr.txt"
  diff "$work/expected.txt" "$work/stdout.txt"
  exit 1
fi
echo "js: $(wc -l <"$work/expected.txt") results as node computes them"

# Each trap call aborts with its message.
while read -r pkg message; do
  bash "$runner" "$work" --blocks-as-loops --run "$pkg" -q >"$work/$pkg.out" 2>"$work/$pkg.err"
  rc=$?
  [[ $rc -eq 77 ]] && exit 77
  if [[ $rc -ne 3 ]] || ! grep -qxF "abort: $message" "$work/$pkg.err"; then
    echo "FAIL: $pkg ended with status $rc, not the trap \"$message\""
    cat "$work/$pkg.out" "$work/$pkg.err"
    exit 1
  fi
done <"$work/traps.txt"
echo "js: $(wc -l <"$work/traps.txt") trap calls abort with their messages"

out=$(bash "$runner" "$work" --blocks-as-loops --target native 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 77 ]] && exit 77
[[ $rc -ne 0 ]] && { echo "FAIL: the project does not type-check for the native target"; exit 1; }
exit 0
