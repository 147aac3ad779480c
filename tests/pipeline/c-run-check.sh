#!/usr/bin/env bash
# Compiles a freestanding C program for wasm32 with clang and checks the
# translated project as run-check.sh does.
#   c-run-check.sh <clang> <corvane> <program.c> <work dir> <clang flags> [corvane options...]
# where <clang flags> is one argument, split at spaces ("-O2 -msimd128").
# Exit 77 (skipped) when clang cannot build for wasm32.
set -uo pipefail
clang=$1 corvane=$2 src=$3 work=$4 flags=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
[[ -n "$clang" && -x "$clang" ]] || { echo "skipped: clang missing"; exit 77; }
rm -rf "$work" && mkdir -p "$work" || exit 1
# shellcheck disable=SC2086
"$clang" --target=wasm32 $flags -nostdlib -Wl,--no-entry -o "$work/program.wasm" "$src" \
  >"$work/clang.log" 2>&1 || { cat "$work/clang.log"; echo "skipped: clang cannot build for wasm32"; exit 77; }
exec bash "$here/run-check.sh" "$corvane" "$work/program.wasm" "$src" "$work/run" "$@"
