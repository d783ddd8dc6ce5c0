#!/usr/bin/env bash
# The main job: fit the mixtures to a sample and test one mode against two.
#   scripts/fit.sh [varnholt-fit options] [FILE | -]
# With no arguments: the shipped Old Faithful sample (--example), B = 999 bootstrap
# replicates, the report on stdout. Installs what is missing for this job only
# (scripts/setup.sh main), builds the module and varnholt-fit in build/
# (messages on stderr), then runs it. A build/ made here leaves out the tests
# and the benchmarks; scripts/test.sh turns them on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" main >&2
build=$root/build
if [ ! -f "$build/CMakeCache.txt" ]; then
  gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  cmake -S "$root" -B "$build" "${gen[@]}" -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCHMARKS=OFF >&2
fi
cmake --build "$build" --target varnholt-fit >&2
[ $# -eq 0 ] && set -- --example
exec "$build/tools/varnholt-fit" "$@"
