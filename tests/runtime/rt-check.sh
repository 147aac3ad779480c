#!/usr/bin/env bash
# Compiles and runs the fixed runtime package `rt` with the MoonBit checking
# tool. Every project is made afresh under <work dir>: the module file and
# rt/moon.pkg as corvane writes them, the two fixed sources written by
# <rt writer> from the texts embedded in the translator.
#
#   rt-check.sh compile <work dir> <rt writer> <target>...
#       builds the rt package, and a main package naming each of its public
#       declarations with its type, for each target; fails on any diagnostic.
#   rt-check.sh cases <work dir> <rt writer> <target> <cases file>...
#       runs one program printing every case of the files for that target and
#       compares the lines. A case line is "[js: |wasm: ]<expression> => <text>";
#       the prefix limits it to one target, "#" starts a comment line.
#   rt-check.sh traps <work dir> <rt writer> <traps file> [jobs]
#       one case per line "<statements> => <message>": run alone, it must end
#       the program with status 3 and "abort: <message>" on standard error.
#
# Exit 77 (skipped) when node or the checking tool is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../support/mbcheck-run.sh"

mode=$1
work=$2
writer=$3
shift 3

make_project() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir/rt" || return 1
  printf 'name = "corvane/gen"\nversion = "0.1.0"\npreferred_target = "native"\n' >"$dir/moon.mod"
  printf '\n' >"$dir/rt/moon.pkg"
  "$writer" "$dir" || { echo "FAIL: $writer $dir"; return 1; }
}

# add_main <project> <package folder>: a main package importing rt.
add_main() {
  mkdir -p "$1/$2"
  printf 'import {\n  "corvane/gen/rt" @rt,\n}\n\noptions(\n  "is-main": true,\n)\n' >"$1/$2/moon.pkg"
}

# Splits "<left> => <right>" at the last " => ".
split_case() {
  lhs=${1% => *}
  rhs=${1##* => }
}

case "$mode" in
compile)
  proj="$work/compile"
  make_project "$proj" || exit 1
  add_main "$proj" signatures
  cp "$here/signatures.mbt" "$proj/signatures/main.mbt"
  status=0
  for target in "$@"; do
    out=$(bash "$runner" "$proj" --target "$target" 2>&1)
    rc=$?
    [[ $rc -eq 77 ]] && { echo "$out"; exit 77; }
    echo "$out"
    # The fixed files carry no warnings line, so even warnings count.
    if [[ $rc -ne 0 ]] || ! grep -q ' 0 errors, 0 warnings' <<<"$out"; then
      echo "FAIL: rt does not build cleanly for $target"
      status=1
    fi
  done
  exit $status
  ;;

cases)
  target=$1
  shift
  proj="$work/cases-$target"
  make_project "$proj" || exit 1
  add_main "$proj" main
  cp "$here/prelude.mbt" "$proj/main/prelude.mbt"
  src="$proj/main/main.mbt"
  want="$proj/expected.txt"
  : >"$want"
  declare -A text=()
  n=0 block=0
  {
    for cases in "$@"; do
      lineno=0
      while IFS= read -r line || [[ -n $line ]]; do
        lineno=$((lineno + 1))
        [[ -z ${line// /} || $line == \#* ]] && continue
        case "$line" in
        js:\ *) [[ $target == js ]] || continue; line=${line#js: } ;;
        wasm:\ *) [[ $target == wasm ]] || continue; line=${line#wasm: } ;;
        esac
        split_case "$line"
        # Groups of 40 cases per function keep each function small.
        if ((n % 40 == 0)); then
          ((n > 0)) && printf '}\n\n'
          block=$((block + 1))
          printf '///|\nfn cases_%d() -> Unit {\n' "$block"
        fi
        n=$((n + 1))
        id="$(basename "$cases"):$lineno"
        printf '  let v%d = %s\n  println("%s \\{v%d}")\n' "$n" "$lhs" "$id" "$n"
        printf '%s %s\n' "$id" "$rhs" >>"$want"
        text[$id]=$lhs
      done <"$cases"
    done
    ((n > 0)) && printf '}\n\n'
    printf '///|\nfn main {\n'
    for ((i = 1; i <= block; i++)); do printf '  cases_%d()\n' "$i"; done
    printf '}\n'
  } >"$src"
  got="$proj/stdout.txt"
  bash "$runner" "$proj" --target "$target" --run main -q >"$got" 2>"$proj/stderr.txt"
  rc=$?
  [[ $rc -eq 77 ]] && { cat "$got" "$proj/stderr.txt"; exit 77; }
  status=0
  if [[ $rc -ne 0 ]]; then
    echo "FAIL: the case program ended with status $rc"
    cat "$proj/stderr.txt" "$got"
    status=1
  fi
  # Report each differing case with its source line.
  declare -A seen=()
  while IFS= read -r g; do seen[${g%% *}]=${g#* }; done <"$got"
  while IFS= read -r w; do
    id=${w%% *}
    if [[ "${seen[$id]-<missing>}" != "${w#* }" ]]; then
      echo "FAIL: $id: ${text[$id]}"
      echo "  want: ${w#* }"
      echo "  got:  ${seen[$id]-<missing>}"
      status=1
    fi
  done <"$want"
  echo "$n cases on $target, status $status"
  exit $status
  ;;

traps)
  traps=$1
  jobs=${2:-4}
  proj="$work/traps"
  make_project "$proj" || exit 1
  add_main "$proj" traps
  cp "$here/prelude.mbt" "$proj/traps/prelude.mbt"
  lineno=0
  ids=()
  declare -A msg=() text=()
  {
    while IFS= read -r line || [[ -n $line ]]; do
      lineno=$((lineno + 1))
      [[ -z ${line// /} || $line == \#* ]] && continue
      split_case "$line"
      id=$(printf 't%03d' "$lineno")
      printf '///|\nfn %s() -> Unit {\n  let _ = {\n    %s\n  }\n\n}\n\n' "$id" "$lhs"
      msg[$id]=$rhs
      text[$id]=$lhs
      ids+=("$id")
    done <"$traps"
    # The last program argument names the case to run.
    printf '///|\nfn main {\n  let args = @env.args()\n  match args[args.length() - 1] {\n'
    for id in "${ids[@]}"; do printf '    "%s" => %s()\n' "$id" "$id"; done
    printf '    _ => ()\n  }\n  println("no trap")\n}\n'
  } >"$proj/traps/main.mbt"
  # Build and link once; a run without a case must not trap. The tool keeps
  # the linked program and its runner prelude beside --out, so each case is
  # then one run of that program in its own process.
  bin="$proj/bin"
  out=$(bash "$runner" "$proj" --run traps --out "$bin/traps.cjs" -q --no-warnings -- none 2>"$proj/stderr.txt")
  rc=$?
  [[ $rc -eq 77 ]] && { echo "$out"; cat "$proj/stderr.txt"; exit 77; }
  if [[ $rc -ne 0 || $out != "no trap" ]]; then
    echo "FAIL: the trap program does not build or run (status $rc)"
    echo "$out"
    cat "$proj/stderr.txt"
    exit 1
  fi
  prelude="$bin/.mbcheck-prelude.cjs"
  [[ -f $prelude ]] || { echo "FAIL: $prelude missing"; exit 1; }
  printf '%s\n' "${ids[@]}" | xargs -P "$jobs" -I{} sh -c \
    'node --require "$1" "$2" "$3" >"$4/$3.out" 2>"$4/$3.err"; echo $? >"$4/$3.rc"' \
    sh "$prelude" "$bin/traps.cjs" {} "$bin"
  status=0
  for id in "${ids[@]}"; do
    rc=$(cat "$bin/$id.rc" 2>/dev/null || echo missing)
    if [[ $rc != 3 ]] || ! grep -qxF "abort: ${msg[$id]}" "$bin/$id.err"; then
      echo "FAIL: $traps:$((10#${id#t})): ${text[$id]}"
      echo "  want: status 3, abort: ${msg[$id]}"
      echo "  got:  status $rc, $(tr '\n' '|' <"$bin/$id.err") $(tr '\n' '|' <"$bin/$id.out")"
      status=1
    fi
  done
  echo "${#ids[@]} trapping runs, status $status"
  exit $status
  ;;

*)
  echo "usage: rt-check.sh compile|cases|traps <work dir> <rt writer> ..." >&2
  exit 2
  ;;
esac
