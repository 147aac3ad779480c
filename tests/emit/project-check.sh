#!/usr/bin/env bash
# Translates a fixture with the corvane binary, adds a MoonBit test program
# and compiles and runs it with the MoonBit checking tool:
#   project-check.sh <corvane> <fixture.wasm> <work dir> <mbt dir> <files> <program> [corvane options...]
# <files> is the number of project files expected (data.bin included);
# <program> is the test package under <mbt dir>; with a program named
# *_abort the run must abort with the message in <mbt dir>/<program>/expected.
# Exit 77 (skipped) when the checking tool is missing.
set -uo pipefail
corvane="$1" wasm="$2" work="$3" mbt="$4" files="$5" program="$6"
shift 6
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$work"
mkdir -p "$work"
if ! "$corvane" "$wasm" "$work/project" "$@" >"$work/corvane.log" 2>&1; then
  echo "corvane failed:"; cat "$work/corvane.log"; exit 1
fi
count=$(cd "$work/project" && find . -type f | wc -l)
if [[ "$count" != "$files" ]]; then
  echo "expected $files project files, got $count:"; (cd "$work/project" && find . -type f | sort); exit 1
fi

cp -r "$mbt/$program" "$work/project/$program"
rm -f "$work/project/$program/expected"
# The program takes the blob as a literal, so every target can run it.
blob="$work/project/data.bin"
[[ -f "$blob" ]] || blob=/dev/null
bash "$here/../../examples/embed-data.sh" "$blob" "$work/project/$program/blob.mbt" data_blob
[[ "$program" == *_abort ]] && rm -f "$work/project/$program/blob.mbt"

out="$work/run.out" err="$work/run.err"
source "$here/../support/mbcheck-retry.sh"
mbcheck "$work/project" --run "$program"
[[ $status == 77 ]] && { cat "$out"; exit 77; }
if [[ "$program" == *_abort ]]; then
  want="$(cat "$mbt/$program/expected")"
  if [[ $status != 3 ]] || ! grep -qF "abort: $want" "$err"; then
    echo "expected an abort with: $want (status $status)"; cat "$out" "$err"; exit 1
  fi
  exit 0
fi
if [[ $status != 0 ]] || [[ "$(tail -n 1 "$out")" != "ok" ]]; then
  echo "run failed (status $status)"; cat "$out" "$err"; exit 1
fi
# The project's own target: type-check against the native core library.
if [[ "${CHECK_NATIVE:-0}" == 1 ]]; then
  rm -rf "$work/project/$program"
  mbcheck "$work/project" --target native
  if [[ $status != 0 ]]; then
    echo "native check failed"; cat "$out" "$err"; exit 1
  fi
fi
exit 0
