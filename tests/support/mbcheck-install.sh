#!/usr/bin/env bash
# Installs the MoonBit checking tool's npm packages into a writable folder of
# the build tree. Exit 77 (skipped) when node, npm or the tool is missing.
set -euo pipefail
tool_dir="$1"
dest="$2"
if [[ ! -f "$tool_dir/mbcheck.mjs" ]]; then
  echo "skipped: $tool_dir/mbcheck.mjs not found"; exit 77
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node or npm missing"; exit 77
fi
mkdir -p "$dest"
if [[ -d "$dest/node_modules/@moonbit/moonc-worker" ]] &&
   cmp -s "$tool_dir/package-lock.json" "$dest/package-lock.json"; then
  echo "mbcheck already installed in $dest"; exit 0
fi
cp "$tool_dir/package.json" "$tool_dir/package-lock.json" "$dest/"
cd "$dest"
npm ci --ignore-scripts --legacy-peer-deps --no-audit --no-fund
