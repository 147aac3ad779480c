#!/usr/bin/env bash
# Runs the test-suite replay (replay.mjs) with node; exit 77 (skipped) when
# node is missing. The checker's paths come from the environment that
# corvane_add_mbcheck_test sets (MBCHECK, MBCHECK_DIR, MBCHECK_CACHE).
set -uo pipefail
if ! command -v node >/dev/null; then
  echo "skipped: node missing"; exit 77
fi
: "${MBCHECK:?}" "${MBCHECK_DIR:?}"
exec node "$(dirname "$0")/replay.mjs" --mbcheck "$MBCHECK" --mbcheck-dir "$MBCHECK_DIR" "$@"
