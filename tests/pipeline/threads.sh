#!/usr/bin/env bash
# Translates modules with CORVANE_THREADS=1, 7 and 16, with the SSA dump, and
# requires the same console lines, exit status, project bytes and dump every
# time; then once more without a dump file, which must write the same project.
# The C programs are built with clang at -O0 and -O2 first (for wasm32-wasi,
# or freestanding when they need no C library); chunks of 7 functions make
# the programs span several chunks. Modules with one large function are
# generated besides.
#   threads.sh <corvane> <clang> <work dir> <module.wasm | program.c>...
set -uo pipefail
corvane=$1 clang=$2 work=$3
shift 3
rm -rf "$work" && mkdir -p "$work/in" || exit 1

modules=()
for input in "$@"; do
  case "$input" in
    *.c)
      [[ -n "$clang" && -x "$clang" ]] || { echo "skipped: clang missing"; exit 77; }
      for opt in -O0 -O2; do
        out="$work/in/$(basename "$input" .c)$opt.wasm"
        "$clang" --target=wasm32-wasi "$opt" "$input" -o "$out" -lm >/dev/null 2>&1 ||
          "$clang" --target=wasm32 "$opt" -nostdlib -Wl,--no-entry -Wl,--export-all "$input" -o "$out" \
            >"$work/clang.log" 2>&1 ||
          { cat "$work/clang.log"; echo "FAIL: clang cannot build $input"; exit 1; }
        modules+=("$out")
      done ;;
    *) modules+=("$input") ;;
  esac
done

# A function that alone is most of its module's work (many blocks, each
# writing many locals) takes another path through the workers; it is made
# live, dead and invalid.
big_function() {
  local variant=$1 n=400 i
  {
    echo '(module'
    echo '  (func $small (export "small") (param i32) (result i32) local.get 0)'
    if [[ $variant == dead ]]; then echo '  (func $big (param i32) (result i32)'
    else echo '  (func $big (export "big") (param i32) (result i32)'; fi
    printf '    (local'; for ((i = 0; i < n; i++)); do printf ' i32'; done; echo ')'
    for ((i = 1; i <= n; i++)); do
      echo "    (block local.get $i local.get 0 i32.add local.set $i local.get 0 br_if 0 local.get $((i - 1)) local.set $i)"
    done
    if [[ $variant == bad ]]; then echo '    i64.const 0)'; else echo "    local.get $n)"; fi
    echo ')'
  } >"$work/in/big_$variant.wat"
  wat2wasm --no-check "$work/in/big_$variant.wat" -o "$work/in/big_$variant.wasm" ||
    { echo "FAIL: wat2wasm cannot assemble big_$variant.wat"; exit 1; }
  modules+=("$work/in/big_$variant.wasm")
}
for variant in live dead bad; do big_function "$variant"; done

# One run into $work/<tag>: console lines with the exit status, the project
# and the dump (absent when the run writes none).
run() {
  local tag=$1 threads=$2 wasm=$3
  shift 3
  rm -rf "$work/out" "$work/dump"
  CORVANE_THREADS=$threads "$corvane" "$wasm" "$work/out" "$@" >"$work/$tag.log" 2>&1
  echo "exit $?" >>"$work/$tag.log"
  rm -rf "$work/$tag" && mkdir -p "$work/$tag"
  [[ -d "$work/out" ]] && mv "$work/out" "$work/$tag/project"
  [[ -f "$work/dump" ]] && mv "$work/dump" "$work/$tag/dump"
  return 0
}

same() {
  local a=$1 b=$2 what=$3
  cmp -s "$work/$a.log" "$work/$b.log" && diff -r "$work/$a" "$work/$b" >/dev/null && return 0
  echo "FAIL: $what"
  diff "$work/$a.log" "$work/$b.log" | head -5
  diff -r "$work/$a" "$work/$b" | head -5
  exit 1
}

count=0
for wasm in "${modules[@]}"; do
  run t1 1 "$wasm" --chunk-size 7 --dump-ssa "$work/dump"
  for threads in 7 16; do
    run "t$threads" "$threads" "$wasm" --chunk-size 7 --dump-ssa "$work/dump"
    same t1 "t$threads" "$(basename "$wasm"): 1 and $threads threads differ"
  done
  # Without a dump file the project and the console lines stay the same.
  run plain 16 "$wasm" --chunk-size 7
  rm -rf "$work/t1/dump"
  same t1 plain "$(basename "$wasm"): the run without a dump file differs"
  count=$((count + 1))
done
echo "same output on 1, 7 and 16 threads: $count modules"
