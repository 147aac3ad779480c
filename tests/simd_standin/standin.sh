#!/usr/bin/env bash
# Copies a generated project and points its SIMD package at the stand-in
# kept beside this script, so the checking compiler (which has no SIMD
# package) can build and run it:
#   standin.sh <generated project> <copy>
# Every package that uses `@simd.` or the type V128 imports the stand-in as
# @simd (the experimental-package option goes), and the bare type V128 is
# written @simd.V128. Packages may sit at any depth below the root. A
# project without vector code is copied unchanged.
set -euo pipefail
src=$1 dst=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dst" && mkdir -p "$(dirname "$dst")" && cp -r "$src" "$dst" && chmod -R u+w "$dst"
if ! grep -rqE --include='*.mbt' '@simd\.|\bV128\b' "$dst"; then exit 0; fi
mod=$(sed -n 's/^name = "\(.*\)"$/\1/p' "$dst/moon.mod")
[[ -n "$mod" ]] || { echo "standin: no module name in $dst/moon.mod" >&2; exit 1; }
cp -r "$here/simd" "$dst/simd_standin"
import="  \"$mod/simd_standin\" @simd,"
while IFS= read -r pkg; do
  dir=$(dirname "$pkg")
  [[ "$dir" == "$dst/simd_standin" ]] && continue
  sed -i -e '/"allow-experimental-packages": \[ "moonbitlang\/core\/simd" \],/d' \
         -e "s#^  \"moonbitlang/core/simd\" @simd,\$#$import#" "$pkg"
  compgen -G "$dir/*.mbt" >/dev/null || continue
  if grep -qE '@simd\.|\bV128\b' "$dir"/*.mbt && ! grep -qF "$import" "$pkg"; then
    if grep -q '^import {$' "$pkg"; then
      sed -i "/^import {\$/a\\$import" "$pkg"
    else
      printf 'import {\n%s\n}\n\n%s\n' "$import" "$(cat "$pkg")" >"$pkg"
    fi
  fi
  # The type's bare name, where no package prefix or field access precedes it.
  sed -i -E 's/(^|[^.@A-Za-z0-9_])V128\b/\1@simd.V128/g' "$dir"/*.mbt
done < <(find "$dst" -name moon.pkg | sort)
