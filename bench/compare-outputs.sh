#!/usr/bin/env bash
# Translates every module of the WebAssembly test suite with two corvane
# binaries (with --dump-ssa) and compares the projects, dumps, console output
# and exit codes byte for byte. Exits 0 when all agree.
#   bench/compare-outputs.sh <old-corvane> <new-corvane> [suite-dir] [work-dir]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
suite=${3:-$(dirname "$0")/../../shared/testsuite}
work=${4:-$(mktemp -d)}
jobs=${JOBS:-6}
rm -rf "$work/old" "$work/new"
mkdir -p "$work/json"

# Scripts to modules; threads scripts need the threads feature.
for w in "$suite"/*.wast "$suite"/proposals/threads/*.wast; do
  [ -e "$w" ] || continue
  case "$w" in */threads/*) flags=--enable-threads; tag=threads-;; *) flags=; tag=;; esac
  name=$tag$(basename "$w" .wast)
  mkdir -p "$work/json/$name"
  wast2json $flags "$w" -o "$work/json/$name/$name.json" >/dev/null 2>&1 || true
done

run_one() {  # <binary> <side> <module>
  local bin=$1 side=$2 wasm=$3
  local id=${wasm#"$WORK/json/"}
  id=${id//\//__}
  local dir="$WORK/$side/$id"
  mkdir -p "$dir"
  (cd "$dir" && "$bin" "$wasm" out --dump-ssa dump.ssa >stdout 2>stderr; echo $? >rc) || true
}
export -f run_one
export WORK=$work

find "$work/json" -name '*.wasm' | sort >"$work/modules"
for side in old new; do
  bin=$old; [ $side = new ] && bin=$new
  xargs -a "$work/modules" -P "$jobs" -I{} bash -c 'run_one "$0" "$1" "$2"' "$bin" $side {}
done

echo "modules: $(wc -l <"$work/modules")"
if diff -r "$work/old" "$work/new" >"$work/diff"; then
  echo "identical"
else
  echo "differences: $(grep -c '^diff\|^Only' "$work/diff" || true) (see $work/diff)"
  exit 1
fi
