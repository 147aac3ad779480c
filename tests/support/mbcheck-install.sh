#!/usr/bin/env bash
# Installs the MoonBit checking tool's npm packages into a writable folder of
# the build tree and warms its cache (the core library extraction and the
# wasm-target core rebuild), so that the tests using it can run side by side
# without racing on a cold cache. Exit 77 (skipped) when node, npm or the
# tool is missing.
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
  echo "mbcheck already installed in $dest"
else
  cp "$tool_dir/package.json" "$tool_dir/package-lock.json" "$dest/"
  (cd "$dest" && npm ci --ignore-scripts --legacy-peer-deps --no-audit --no-fund)
fi
export MBCHECK_CACHE="${MBCHECK_CACHE:-$dest/cache}"
mkdir -p "$MBCHECK_CACHE"
rm -rf "$dest/warm" && cp -r "$tool_dir/demo" "$dest/warm" && chmod -R u+w "$dest/warm"
cd "$dest"
node "$tool_dir/mbcheck.mjs" warm -q --run main >/dev/null
node "$tool_dir/mbcheck.mjs" warm -q --run main --target wasm >/dev/null
node "$tool_dir/mbcheck.mjs" warm -q --target native >/dev/null
echo "mbcheck ready in $dest"
