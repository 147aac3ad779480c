#!/usr/bin/env bash
# Translates one module with corvane and compiles the generated project
# with the MoonBit checking tool:
#   mbcheck_project.sh <corvane> <input.wasm> <out dir> <mbcheck-run.sh> [corvane options...]
# Exit 77 (skipped) when the checking tool is missing.
set -euo pipefail
corvane="$1" input="$2" out="$3" runner="$4"
shift 4
rm -rf "$out"
# A cache of its own: the tool's first use fills its cache, and parallel
# first uses of one cache folder collide.
export MBCHECK_CACHE="$out.cache"
"$corvane" "$input" "$out" "$@"
# The checking compiler predates labelled blocks; it compiles them as loops.
exec bash "$runner" "$out" -q --blocks-as-loops
