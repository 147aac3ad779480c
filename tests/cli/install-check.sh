#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed corvane on
# the example module:
#   install-check.sh <cmake> <build dir> <prefix> <input.wasm>
set -euo pipefail
cmake="$1" build="$2" prefix="$3" input="$4"
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix"
[[ -x "$prefix/bin/corvane" ]] || { echo "no $prefix/bin/corvane"; exit 1; }
"$prefix/bin/corvane" "$input" "$prefix/out" | tee "$prefix/run.log"
grep -q '^Generated ' "$prefix/run.log"
