#!/usr/bin/env bash
# Builds tests/fixtures/ssa/clang_libc.c with clang -O2 for wasm32-wasi and
# checks that every function of the module verifies. Skipped (77) when clang,
# wasm-ld or wasi-libc are missing.
set -u
tool=$1 src=$2 out=$3
command -v clang >/dev/null && command -v wasm-ld >/dev/null || { echo "SKIP: clang or wasm-ld missing"; exit 77; }
sysroot=/usr
[ -f "$sysroot/lib/wasm32-wasi/libc.a" ] || { echo "SKIP: wasi-libc missing"; exit 77; }
mkdir -p "$out"
if ! clang --target=wasm32-wasi --sysroot="$sysroot" -isystem "$sysroot/include/wasm32-wasi" -O2 \
     "$src/clang_libc.c" -o "$out/clang_libc.wasm" -L"$sysroot/lib/wasm32-wasi" -lm 2>"$out/clang.log"; then
  echo "SKIP: clang could not build the module"; cat "$out/clang.log"; exit 77
fi
result=$("$tool" "$out/clang_libc.wasm")
echo "$result"
case "$result" in
  "functions="*" findings=0") exit 0 ;;
  *) exit 1 ;;
esac
