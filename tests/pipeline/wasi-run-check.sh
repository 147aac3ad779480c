#!/usr/bin/env bash
# Builds a C program for wasm32-wasi with clang and wasi-libc, runs it with
# node's WASI, translates it, runs the translation with the WASI host of
# wasi/host.mbt under the MoonBit checking tool and compares standard
# output, standard error and the exit status. The program reads its own
# source as standard input and gets three fixed arguments.
#   wasi-run-check.sh <clang> <corvane> <program.c> <work dir> <clang flags> [corvane options...]
# where <clang flags> is one argument, split at spaces.
# Exit 77 (skipped) when clang cannot build for wasm32-wasi or node is missing.
set -uo pipefail
clang=$1 corvane=$2 src=$3 work=$4 flags=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
command -v node >/dev/null || { echo "skipped: node missing"; exit 77; }
[[ -n "$clang" && -x "$clang" ]] || { echo "skipped: clang missing"; exit 77; }
rm -rf "$work" && mkdir -p "$work" || exit 1
# shellcheck disable=SC2086
"$clang" --target=wasm32-wasi $flags -o "$work/program.wasm" "$src" -lm >"$work/clang.log" 2>&1 ||
  { cat "$work/clang.log"; echo "skipped: clang cannot build for wasm32-wasi"; exit 77; }
args=(one "two words" -x=5)

node --no-warnings "$here/wasi/ref.mjs" "$work/program.wasm" "${args[@]}" <"$src" \
  >"$work/node_out.txt" 2>"$work/node_err.txt"
rc=$?
{ cat "$work/node_out.txt"; echo; echo "--- stderr"; cat "$work/node_err.txt"; echo; echo "--- exit $rc"; } \
  >"$work/expected.txt"

project="$work/project"
"$corvane" "$work/program.wasm" "$project" "$@" >"$work/corvane.log" 2>&1 || {
  echo "FAIL: corvane"; cat "$work/corvane.log"; exit 1; }

# One host field per WASI import the program has; an import missing here
# keeps the stub, which stops the program if it is called.
field() {
  case $1 in
    fd_write) echo 'fn(rt, fd, iovs, n, out) { wasi.fd_write(rt, fd, iovs, n, out) }' ;;
    fd_read) echo 'fn(rt, fd, iovs, n, out) { wasi.fd_read(rt, fd, iovs, n, out) }' ;;
    args_sizes_get) echo 'fn(rt, count, size) { wasi.args_sizes_get(rt, count, size) }' ;;
    args_get) echo 'fn(rt, argv, buf) { wasi.args_get(rt, argv, buf) }' ;;
    environ_sizes_get) echo 'fn(rt, count, size) { rt.mem.store_i32(count, 0); rt.mem.store_i32(size, 0); 0 }' ;;
    environ_get) echo 'fn(_rt, _env, _buf) { 0 }' ;;
    fd_fdstat_get) echo 'fn(rt, fd, buf) { wasi_fdstat_get(rt, fd, buf) }' ;;
    fd_close) echo 'fn(_rt, fd) { if fd > 2 { 8 } else { 0 } }' ;;
    fd_seek) echo 'fn(_rt, fd, _off, _whence, _pos) { if fd > 2 { 8 } else { 70 } }' ;;
    proc_exit) echo 'fn(_rt, code) { wasi.finish(code); abort("proc_exit") }' ;;
    *) return 1 ;;
  esac
}
fields=""
while read -r name; do
  impl=$(field "${name#wasi_snapshot_preview1_}") && fields+="    $name: $impl,"$'\n'
done < <(sed -n '/^pub(all) struct Host {/,/^}/s/^  \(wasi_snapshot_preview1_[A-Za-z0-9_]*\) :.*/\1/p' \
  "$project/rt/runtime.mbt")

mkdir -p "$project/main"
cp "$here/wasi/host.mbt" "$project/main/host.mbt"
bash "$here/../../examples/embed-data.sh" "$src" "$project/main/stdin.mbt" stdin_bytes
printf 'import {\n  "corvane/gen/boot" @boot,\n  "corvane/gen/rt" @rt,\n}\n\noptions(\n  "is-main": true,\n)\n' \
  >"$project/main/moon.pkg"
argv='"wasi_prog"'
for a in "${args[@]}"; do argv+=", \"$a\""; done
cat >"$project/main/main.mbt" <<MBT
///|
fn main {
  let wasi = Wasi::new([$argv], stdin_bytes())
  let host : @rt.Host = {
    ..@rt.Host::stub(),
$fields  }
  @boot.Module::new(host~)._start()
  wasi.finish(0)
}
MBT

bash "$here/../support/mbcheck-run.sh" "$project" --blocks-as-loops --run main -q \
  >"$work/out.txt" 2>"$work/stderr.txt"
rc=$?
[[ $rc -eq 77 ]] && { cat "$work/out.txt"; exit 77; }
grep -vE '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt" >"$work/stdout.txt"
# proc_exit ends the MoonBit program with an abort (status 3).
if ! { [[ $rc -eq 0 ]] || { [[ $rc -eq 3 ]] && grep -qx 'abort: proc_exit' "$work/stderr.txt"; }; } ||
   ! cmp -s "$work/stdout.txt" "$work/expected.txt"; then
  echo "FAIL: the program ended with status $rc or wrote other output"
  grep -E '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt"
  cat "$work/stderr.txt"
  diff "$work/expected.txt" "$work/stdout.txt"
  exit 1
fi
last=$(tail -n 1 "$work/expected.txt")
echo "$(wc -l <"$work/expected.txt") lines as node's WASI writes them, exit status ${last#--- exit }"
