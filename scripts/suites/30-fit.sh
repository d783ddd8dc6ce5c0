#!/usr/bin/env bash
# The main job as the README gives it: scripts/fit.sh on the default sample
# with the default bootstrap (B = 999); then the same run timed on all cores
# and on two.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
scripts/fit.sh >"$out"
cat "$out"
grep -q '^Conclusion: Two modes' "$out" || { echo "30-fit: the report lacks its conclusion" >&2; exit 1; }
grep -q 'bootstrap p-value = 0.0010  (0 of 999 ' "$out" || { echo "30-fit: unexpected p-value" >&2; exit 1; }
TIMEFORMAT="default run on $(nproc) cores: %R s"
time build/tools/varnholt-fit --example >/dev/null
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  TIMEFORMAT="default run on 2 cores (taskset -c 0,1): %R s"
  time taskset -c 0,1 build/tools/varnholt-fit --example >/dev/null
fi
