#!/usr/bin/env bash
# Translates one module into a folder, adds a main package of the user's,
# translates a second module into the same folder, and compiles and runs
# the folder with the MoonBit checking tool: the project of the second
# module must build beside the user's package, which stays byte for byte.
#   rerun-check.sh <corvane> <first.wasm> <second.wasm> <work dir> [options of the first run...]
# The main package calls the second module's export "f", which returns 1.
# Exit 77 (skipped) when the checking tool is missing.
set -uo pipefail
corvane=$1 first=$2 second=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work" && mkdir -p "$work" || exit 1
project="$work/project"
"$corvane" "$first" "$project" "$@" >"$work/first.log" 2>&1 || { echo "FAIL: first run"; cat "$work/first.log"; exit 1; }
mkdir -p "$project/main" "$work/main"
printf 'import {\n  "corvane/gen/boot" @boot,\n}\n\noptions(\n  "is-main": true,\n)\n' >"$work/main/moon.pkg"
printf '///|\nfn main {\n  println(@boot.Module::new().f())\n}\n' >"$work/main/main.mbt"
cp "$work/main/moon.pkg" "$work/main/main.mbt" "$project/main/"
"$corvane" "$second" "$project" >"$work/second.log" 2>&1 || { echo "FAIL: second run"; cat "$work/second.log"; exit 1; }

out="$work/run.out" err="$work/run.err"
source "$here/../support/mbcheck-retry.sh"
# Every package first, as the MoonBit toolchain builds them; then the program.
mbcheck "$project" --blocks-as-loops -q
[[ $status == 77 ]] && { cat "$out"; exit 77; }
if [[ $status != 0 ]]; then
  echo "FAIL: the folder does not build (status $status)"; cat "$out" "$err"
  (cd "$project" && find . -type f | sort)
  exit 1
fi
mbcheck "$project" --blocks-as-loops --run main -q
if [[ $status != 0 || "$(cat "$out")" != 1 ]]; then
  echo "FAIL: the program does not run (status $status)"; cat "$out" "$err"
  exit 1
fi
for f in moon.pkg main.mbt; do
  cmp -s "$work/main/$f" "$project/main/$f" || { echo "FAIL: main/$f changed"; exit 1; }
done
echo "ok: $(cd "$project" && find . -name moon.pkg | sort | tr '\n' ' ')"
