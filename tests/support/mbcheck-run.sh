#!/usr/bin/env bash
# Runs the MoonBit checking tool from its npm install in the build tree:
#   mbcheck-run.sh <project dir> [mbcheck options...]
# Exit 77 (skipped) when the tool or its install is missing.
set -uo pipefail
: "${MBCHECK:?}" "${MBCHECK_DIR:?}"
if [[ ! -f "$MBCHECK" ]] || ! command -v node >/dev/null; then
  echo "skipped: MoonBit checking tool or node missing"; exit 77
fi
if [[ ! -d "$MBCHECK_DIR/node_modules/@moonbit/moonc-worker" ]]; then
  echo "skipped: mbcheck npm packages not installed in $MBCHECK_DIR"; exit 77
fi
mkdir -p "${MBCHECK_CACHE:-$MBCHECK_DIR/cache}"
cd "$MBCHECK_DIR" && exec node "$MBCHECK" "$@"
