#!/usr/bin/env bash
# Runs README's worked example as a user would and checks that README shows
# what really happens:
#   readme-example.sh <corvane> <source dir> <work dir> <mbcheck-run.sh>
# - every file of examples/hello_main is quoted in README, byte for byte;
# - README's commands (translate, add the main package, embed data.bin) run
#   with out/hello moved into the work dir and ./build/corvane replaced;
# - the checking tool compiles and runs the project on the JS target, and
#   the program prints README's output; then it type-checks for native.
# Exit 77 (skipped) when the checking tool is missing.
set -uo pipefail
corvane="$1" src="$2" work="$3" run="$4"
readme="$src/README.md"
fail() { echo "$*"; exit 1; }

# The fenced block right after the line that is exactly $1.
block_after() {
  awk -v label="$1" '
    found == 0 && $0 == label { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
    found == 1 && $0 != "" { exit }' "$readme"
}

rm -rf "$work"
mkdir -p "$work"
for file in "$src"/examples/hello_main/*; do
  rel="examples/hello_main/${file##*/}"
  block_after "\`$rel\`:" >"$work/quoted"
  cmp -s "$work/quoted" "$file" || { diff "$work/quoted" "$file"; fail "README does not quote $rel as it is"; }
done

block_after "From the source folder:" >"$work/commands"
grep -q '^cd out/hello && moon build --target native' "$work/commands" ||
  fail "README's commands do not end with the moon build"
grep -v '^cd out/hello' "$work/commands" |
  sed "s#\./build/corvane#$corvane#; s#out/hello#$work/hello#g" >"$work/commands.sh"
[[ $(wc -l <"$work/commands.sh") == 3 ]] || fail "expected three commands before the build"
(cd "$src" && bash -e "$work/commands.sh") >"$work/commands.log" 2>&1 ||
  { cat "$work/commands.log"; fail "README's commands failed"; }

# A cache of its own, started from a copy of the warmed one: parallel
# first uses of one cache folder collide.
mkdir -p "$work/cache"
[[ -d "${MBCHECK_CACHE:-}" ]] && cp -r "$MBCHECK_CACHE/." "$work/cache/"
export MBCHECK_CACHE="$work/cache"
bash "$run" "$work/hello" -q --blocks-as-loops --run main >"$work/run.out" 2>"$work/run.err"
status=$?
[[ $status == 77 ]] && { cat "$work/run.out"; exit 77; }
[[ $status == 0 ]] || { cat "$work/run.out" "$work/run.err"; fail "the example failed (status $status)"; }
block_after "It prints:" >"$work/expected"
[[ -s "$work/expected" ]] || fail "README shows no output"
diff "$work/expected" "$work/run.out" || fail "the example's output differs from README's"

bash "$run" "$work/hello" -q --blocks-as-loops --target native >"$work/native.out" 2>&1 ||
  { cat "$work/native.out"; fail "the example does not type-check for native"; }
exit 0
