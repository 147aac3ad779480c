#!/usr/bin/env bash
# Translates a fixture with the corvane binary, points a vector project's
# SIMD package at the stand-in (tests/simd_standin), adds a main package that
# makes the fixture's "run:" calls on one module instance and prints every
# result, compiles and runs the project with the MoonBit checking tool and
# compares the output with node's WebAssembly engine running the same
# module. A "trap:" line names one more call that must stop the program
# with the given trap message. With CHECK_NATIVE=1 the project is then
# type-checked for the native target, its own target.
#   run-check.sh <corvane> <module.wasm> <module.wat> <work dir> [corvane options...]
# The lines may also begin with "//" instead of ";;" (C sources).
# Exit 77 (skipped) when node or the checking tool is missing.
set -uo pipefail
corvane=$1 wasm=$2 wat=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../support/mbcheck-run.sh"
command -v node >/dev/null || { echo "skipped: node missing"; exit 77; }

rm -rf "$work" && mkdir -p "$work" || exit 1
project="$work/project"
"$corvane" "$wasm" "$project" "$@" >"$work/corvane.log" 2>&1 || {
  echo "FAIL: corvane"; cat "$work/corvane.log"; exit 1; }
node "$here/expected.js" "$wasm" "$wat" >"$work/expected.txt" || { echo "FAIL: node reference run"; exit 1; }
if grep -rqF '"moonbitlang/core/simd"' "$project"; then
  bash "$here/../simd_standin/standin.sh" "$project" "$work/checked" || { echo "FAIL: stand-in rewrite"; exit 1; }
  project="$work/checked"
fi

# "i32:<n>" is an Int literal, "i64:<n>" an Int64 one.
args_mbt() {
  local out="" a
  for a in "$@"; do
    case $a in
      i32:*) out+="${out:+, }${a#i32:}" ;;
      i64:*) out+="${out:+, }${a#i64:}L" ;;
    esac
  done
  printf '%s' "$out"
}

host="@rt.Host::stub()"
fields=$(sed -n 's#^\(;;\|//\) mbt-host: \(.*\)$#    \2,#p' "$wat")
[[ -n "$fields" ]] && host=$'{\n    ..@rt.Host::stub(),\n'"$fields"$'\n  }'

write_main() {  # <package> <call lines>
  mkdir -p "$project/$1"
  printf 'import {\n  "corvane/gen/boot" @boot,\n  "corvane/gen/rt" @rt,\n}\n\noptions(\n  "is-main": true,\n)\n' \
    >"$project/$1/moon.pkg"
  { printf '///|\nfn main {\n  let m = @boot.Module::new(host=%s)\n' "$host"
    printf '%s' "$2"
    printf '}\n'; } >"$project/$1/main.mbt"
}

calls=""
while read -r name rest; do
  # shellcheck disable=SC2086
  calls+="  println(m.$name($(args_mbt $rest)))"$'\n'
done < <(sed -n 's#^\(;;\|//\) run: ##p' "$wat")
write_main main "$calls"

bash "$runner" "$project" --blocks-as-loops --run main -q >"$work/out.txt" 2>"$work/stderr.txt"
rc=$?
[[ $rc -eq 77 ]] && { cat "$work/out.txt"; exit 77; }
grep -E '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt"
grep -vE '^/.*:[0-9]+:[0-9]+: (warning|error)' "$work/out.txt" >"$work/stdout.txt"
if [[ $rc -ne 0 ]] || ! cmp -s "$work/stdout.txt" "$work/expected.txt"; then
  echo "FAIL: the program ended with status $rc or printed other values"
  cat "$work/stderr.txt"
  diff "$work/expected.txt" "$work/stdout.txt"
  exit 1
fi
echo "js: $(wc -l <"$work/expected.txt") results as node computes them"

trap_line=$(sed -n 's#^\(;;\|//\) trap: ##p' "$wat" | head -n 1)
if [[ -n "$trap_line" ]]; then
  call=${trap_line%% => *} want=${trap_line#* => }
  read -r name rest <<<"$call"
  # shellcheck disable=SC2086
  write_main trap_main "  println(m.$name($(args_mbt $rest)))"$'\n'
  bash "$runner" "$project" --blocks-as-loops --run trap_main -q >"$work/trap_out.txt" 2>"$work/trap_err.txt"
  rc=$?
  if [[ $rc -ne 3 ]] || ! grep -qF "abort: $want" "$work/trap_err.txt"; then
    echo "FAIL: expected the abort \"$want\", status $rc"; cat "$work/trap_out.txt" "$work/trap_err.txt"; exit 1
  fi
  echo "trap: $want"
  rm -rf "$project/trap_main"
fi

[[ "${CHECK_NATIVE:-0}" == 1 ]] || exit 0
rm -rf "$project/main"
out=$(bash "$runner" "$project" --blocks-as-loops --target native 2>&1)
rc=$?
[[ $rc -eq 77 ]] && exit 77
[[ $rc -ne 0 ]] && { echo "$out"; echo "FAIL: the project does not type-check for the native target"; exit 1; }
exit 0
