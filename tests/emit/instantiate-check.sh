#!/usr/bin/env bash
# Translates a fixture with the corvane binary and runs its "case:" lines,
# each as a main package of its own that instantiates the module and runs
# the fixture's statements, compiled and run with the MoonBit checking tool:
#   instantiate-check.sh <corvane> <module.wasm> <module.wat> <work dir> [corvane options...]
# Lines of the .wat:
#   ";; host: <field>: <value>"   a Host field every case sets
#   ";; main: <statement>"        the statements after Module::new
#   ";; case: <fields> [| <statements>] => <lines> [abort: <message>]"
# A case sets its comma-separated Host fields ("-" for none) over the
# common ones, runs its own statements when given (else the main lines),
# and must print the space-separated lines; with "abort:" it must then end
# with status 3 and that abort message.
# Exit 77 (skipped) when the checking tool is missing.
set -uo pipefail
corvane=$1 wasm=$2 wat=$3 work=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work" && mkdir -p "$work" || exit 1
project="$work/project"
"$corvane" "$wasm" "$project" "$@" >"$work/corvane.log" 2>&1 || {
  echo "FAIL: corvane"; cat "$work/corvane.log"; exit 1; }

common=$(sed -n 's#^;; host: \(.*\)$#    \1,#p' "$wat")
body=$(sed -n 's#^;; main: \(.*\)$#  \1#p' "$wat")

source "$here/../support/mbcheck-retry.sh"

n=0 failed=0
while IFS= read -r line; do
  n=$((n + 1))
  spec=${line% => *} want=${line##* => }
  fields=${spec%% | *} stmts=$body
  [[ $spec == *" | "* ]] && stmts="  ${spec#* | }"
  host=$common
  if [[ $fields != - ]]; then
    host+="${host:+$'\n'}$(tr ',' '\n' <<<"$fields" | sed 's#^ *#    #; s#$#,#')"
  fi
  if [[ -n $host ]]; then
    host=$'{\n    ..@rt.Host::stub(),\n'"$host"$'\n  }'
  else
    host="@rt.Host::stub()"
  fi
  pkg="case_$n"
  mkdir -p "$project/$pkg"
  printf 'import {\n  "corvane/gen/boot" @boot,\n  "corvane/gen/rt" @rt,\n}\n\noptions(\n  "is-main": true,\n)\n' \
    >"$project/$pkg/moon.pkg"
  printf '///|\nfn main {\n  let m = @boot.Module::new(host=%s)\n  ignore(m)\n%s\n}\n' "$host" "$stmts" \
    >"$project/$pkg/main.mbt"

  out="$work/$pkg.out" err="$work/$pkg.err"
  mbcheck "$project" --blocks-as-loops --run "$pkg" -q
  rm -rf "$project/$pkg"
  [[ $status == 77 ]] && { cat "$out"; exit 77; }
  lines=${want%%abort: *} abort=""
  [[ $want == *"abort: "* ]] && abort=${want#*abort: }
  expected=$(tr ' ' '\n' <<<"$lines" | sed '/^$/d')
  # Compiler diagnostics are shown, not compared: a case that sets every
  # Host field warns about the stub spread.
  grep -E '^/.*:[0-9]+:[0-9]+: (warning|error)' "$out" | grep -v unused_struct_update
  got=$(grep -vE '^/.*:[0-9]+:[0-9]+: (warning|error)' "$out")
  wanted_status=0
  [[ -n $abort ]] && wanted_status=3
  if [[ $status != "$wanted_status" || "$got" != "$expected" ]] ||
     { [[ -n $abort ]] && ! grep -qF "abort: $abort" "$err"; }; then
    echo "FAIL: case $n ($spec): want \"$want\", got status $status"
    cat "$out" "$err"
    failed=1
  else
    echo "ok: case $n ($spec) => $want"
  fi
done < <(sed -n 's#^;; case: ##p' "$wat")
exit $failed
