#!/usr/bin/env bash
# Copies a generated project and points its SIMD package at the stand-in
# kept beside this script, so the checking compiler (which has no SIMD
# package) can build and run it:
#   standin.sh <generated project> <copy>
# The stand-in becomes the package simd_standin of the copy; rewrite.mjs
# does the rest. A project without vector code is copied unchanged.
set -euo pipefail
src=$1 dst=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dst" && mkdir -p "$(dirname "$dst")" && cp -r "$src" "$dst" && chmod -R u+w "$dst"
grep -rqE --include='*.mbt' '@simd\.|\bV128\b' "$dst" || exit 0
mod=$(sed -n 's/^name = "\(.*\)"$/\1/p' "$dst/moon.mod")
[[ -n "$mod" ]] || { echo "standin: no module name in $dst/moon.mod" >&2; exit 1; }
cp -r "$here/simd" "$dst/simd_standin"
exec node "$here/rewrite.mjs" "$dst" "$mod/simd_standin"
