#!/usr/bin/env bash
# Translates a module twice, with the SSA dump, and requires the same bytes
# in every file both times, a dump block per translated function and a
# summary line whose ssa_funcs matches them.
#   determinism.sh <corvane> <module.wasm> <work dir> [corvane options...]
set -uo pipefail
corvane=$1 wasm=$2 work=$3
shift 3
rm -rf "$work" && mkdir -p "$work" || exit 1
for run in a b; do
  "$corvane" "$wasm" "$work/$run" --dump-ssa "$work/$run.dump" "$@" >"$work/$run.log" 2>&1 || {
    echo "FAIL: corvane"; cat "$work/$run.log"; exit 1; }
done
diff -r "$work/a" "$work/b" || { echo "FAIL: the two projects differ"; exit 1; }
cmp "$work/a.dump" "$work/b.dump" || { echo "FAIL: the two dumps differ"; exit 1; }
summary_a=$(tail -n 1 "$work/a.log" | sed "s#$work/a##")
summary_b=$(tail -n 1 "$work/b.log" | sed "s#$work/b##")
[[ "$summary_a" == "$summary_b" ]] || { echo "FAIL: summaries differ"; echo "$summary_a"; echo "$summary_b"; exit 1; }
blocks=$(grep -c '^// func #' "$work/a.dump")
funcs=$(sed -n 's/.*ssa_funcs=\([0-9]*\),.*/\1/p' <<<"$summary_a")
[[ "$blocks" == "$funcs" && "$blocks" -gt 0 ]] || {
  echo "FAIL: $blocks dump blocks, ssa_funcs=$funcs"; exit 1; }
echo "same bytes twice: $(find "$work/a" -type f | wc -l) files, $blocks dump blocks"
