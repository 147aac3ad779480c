#!/usr/bin/env bash
# Runs corvane-ssa-check over the SSA fixtures: every module verifies with no
# finding, its dump is the same on two runs, and a dump with a checked-in
# expectation matches it byte for byte (x.wat with x.expected). Modules named
# bad-* must be rejected by the validation with an "error: " line.
set -u
tool=$1 built=$2 src=$3
status=0
for wasm in "$built"/*.wasm; do
  name=$(basename "$wasm" .wasm)
  if [[ $name == bad-* ]]; then
    out=$("$tool" "$wasm"); rc=$?
    if [ $rc -eq 1 ] && [[ $out == "error: "* ]]; then echo "ok $name: $out"; else echo "FAIL $name: $out"; status=1; fi
    continue
  fi
  out=$("$tool" "$wasm") || { echo "FAIL $name: $out"; status=1; continue; }
  case "$out" in
    "functions="*" findings=0") ;;
    *) echo "FAIL $name: $out"; status=1 ;;
  esac
  a=$("$tool" --dump "$wasm"); b=$("$tool" --dump "$wasm")
  [ "$a" == "$b" ] || { echo "FAIL $name: dump differs between runs"; status=1; }
  if [ -f "$src/$name.expected" ]; then
    if ! diff -u "$src/$name.expected" <("$tool" --dump "$wasm"); then
      echo "FAIL $name: dump differs from $name.expected"; status=1
    fi
  fi
  echo "ok $name: $out"
done
exit $status
