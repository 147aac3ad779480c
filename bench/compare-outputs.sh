#!/usr/bin/env bash
# Translates a set of modules with two corvane binaries and reports every
# difference in the project tree, the SSA dump, the console output and the
# exit status.
#
#   bench/compare-outputs.sh ORIG NEW [WORKDIR]
#
# Inputs: every module of the test-suite scripts (/work/shared/testsuite or
# $CORVANE_TESTSUITE), the synthetic single-function modules of
# bench/gen/synth.mjs at two small scales, and the C programs under
# tests/fixtures built by clang for wasm32-wasi at -O0 and -O2 (skipped when
# clang or wasi-libc is missing). Each module runs three ways: default
# options, --ssa-simplify none, and default with --dump-ssa.
# Exit status 0 when every run matches, 1 otherwise.
set -u
orig=$(realpath "$1") new=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
work=${3:-$(mktemp -d)}
suite=${CORVANE_TESTSUITE:-$root/../shared/testsuite}
jobs=${JOBS:-6}
mkdir -p "$work/in"

# --- inputs
if command -v wast2json >/dev/null && [ -d "$suite" ]; then
  find "$suite" -name '*.wast' | sort | while read -r w; do
    name=$(echo "${w#$suite/}" | tr '/' '_')
    mkdir -p "$work/wast/$name"
    wast2json --enable-all "$w" -o "$work/wast/$name/m.json" >/dev/null 2>&1 || true
  done
  for d in "$work"/wast/*/; do
    for m in "$d"*.wasm; do
      [ -f "$m" ] || continue
      cp "$m" "$work/in/$(basename "$d")-$(basename "$m")"
    done
  done
fi
for kind in blocks brif brtable mixed nested; do
  for s in 0.05 0.1; do
    node "$here/gen/synth.mjs" "$kind" "$s" > "$work/synth-$kind-$s.wat"
    wat2wasm "$work/synth-$kind-$s.wat" -o "$work/in/synth-$kind-$s.wasm"
  done
done
sysroot=/usr
if command -v clang >/dev/null && [ -f "$sysroot/lib/wasm32-wasi/libc.a" ]; then
  find "$root/tests/fixtures" -name '*.c' | sort | while read -r c; do
    for o in O0 O2; do
      out="$work/in/c-$(basename "$(dirname "$c")")-$(basename "$c" .c)-$o.wasm"
      clang --target=wasm32-wasi --sysroot="$sysroot" -isystem "$sysroot/include/wasm32-wasi" -"$o" \
        "$c" -o "$out" -L"$sysroot/lib/wasm32-wasi" -lm 2>/dev/null ||
        # A freestanding program (no libc, no entry).
        clang --target=wasm32 -"$o" -nostdlib -Wl,--no-entry -Wl,--export-all "$c" -o "$out" 2>/dev/null ||
        rm -f "$out"
    done
  done
fi

# --- runs
one() {
  bin=$1 tag=$2 m=$3 mode=$4
  base=$(basename "$m" .wasm)
  dir="$work/out/$tag/$mode/$base"
  rm -rf "$dir"; mkdir -p "$dir"
  case $mode in
    default) "$bin" "$m" "$dir/proj" >"$dir/stdout" 2>"$dir/stderr" ;;
    none) "$bin" "$m" "$dir/proj" --ssa-simplify none >"$dir/stdout" 2>"$dir/stderr" ;;
    dump) "$bin" "$m" "$dir/proj" --dump-ssa "$dir/dump.txt" >"$dir/stdout" 2>"$dir/stderr" ;;
  esac
  echo $? >"$dir/status"
  # The console names the output directory: make it the same for both.
  sed -i "s#$work/out/$tag/#OUT/#g" "$dir/stdout" "$dir/stderr"
}
export -f one
export work
ls "$work"/in/*.wasm >"$work/list"
for tag in orig new; do
  bin=$orig; [ $tag = new ] && bin=$new
  for mode in default none dump; do
    xargs -P "$jobs" -I{} bash -c "one '$bin' $tag {} $mode" <"$work/list"
  done
done
count=$(wc -l <"$work/list")
if diff -r "$work/out/orig" "$work/out/new" >"$work/diff.txt"; then
  echo "same: $count modules x 3 runs ($work)"
  exit 0
fi
echo "DIFFERENT ($count modules x 3 runs): see $work/diff.txt"
head -20 "$work/diff.txt"
exit 1
