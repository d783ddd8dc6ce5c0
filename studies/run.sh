#!/usr/bin/env bash
# Reproduces every table and figure of docs/level-and-power.md: builds the
# engine in build/ if it is missing, runs the whole study (about 7 minutes on
# 15 cores) and fills the document's tables and plots.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -e build/src/libvarnholt.so ] || [ ! -e build/src/libvarnholt-fit.so.1 ]; then
  cmake -S . -B build -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DVARNHOLT_BUILD_BENCHMARKS=OFF
  cmake --build build
fi
exec /usr/bin/python3 studies/level_power.py --full "$@"
