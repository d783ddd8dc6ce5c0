#!/usr/bin/env bash
# The bladder screen in one command, from the top of a built tree:
#   examples/bladder/run.sh                      # all 22,283 probes, the sequential bootstrap
#   examples/bladder/run.sh --probes 200 --bootstrap 19
#   examples/bladder/run.sh --dask 2000 --plot docs/bladder-probes.png
# Needs r-bioc-bladderbatch (scripts/packages.d/screen.txt), python3-pandas,
# and for --dask python3-distributed, for --plot python3-matplotlib.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VARNHOLT_BUILD:-$root/build}
export VARNHOLT_LIB=${VARNHOLT_LIB:-$build/src/libvarnholt.so}
export VARNHOLT_ENGINE=${VARNHOLT_ENGINE:-$build/src/libvarnholt-fit.so.1}
export VARNHOLT_FIT=${VARNHOLT_FIT:-$build/tools/varnholt-fit}
export PYTHONDONTWRITEBYTECODE=1
for f in "$VARNHOLT_LIB" "$VARNHOLT_FIT"; do
  [ -e "$f" ] || { echo "run.sh: no $f; build first (cmake -S . -B build -G Ninja && cmake --build build)" >&2; exit 2; }
done
Rscript -e 'quit(status = !requireNamespace("bladderbatch", quietly = TRUE))' 2>/dev/null \
  || { echo "run.sh: the R package bladderbatch is missing (apt-get install r-bioc-bladderbatch)" >&2; exit 2; }
exec /usr/bin/python3 "$root/examples/bladder/bladder.py" "$@"
