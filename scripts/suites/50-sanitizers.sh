#!/usr/bin/env bash
# The unit suite (unit, host, stress and floating-point environment tests)
# under AddressSanitizer + UndefinedBehaviorSanitizer and again under
# ThreadSanitizer, the module instrumented too (gcc, the presets in
# CMakePresets.json); then the differential check against the Python
# reference with the ASan module loaded into Python. The first report of any
# sanitizer ends its test with a failure.
#
# Left out: the module-boundary check (it checks the plain build's linking,
# which an instrumented module cannot have: it needs the sanitizer runtime),
# and the Python tests under ThreadSanitizer (Python is not instrumented, and
# those tests run on one thread).
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build-reliability
py=-DPython3_EXECUTABLE=/usr/bin/python3

for preset in asan-ubsan tsan; do
  echo "--- $preset: configure and build"
  log=build-reliability/$preset.configure.log
  cmake --preset "$preset" "$py" >"$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build --preset "$preset" >build-reliability/$preset.build.log 2>&1 \
    || { tail -50 build-reliability/$preset.build.log; exit 1; }
  echo "--- $preset: tests"
  ctest --preset "$preset"
done
echo "--- asan-ubsan: differential check against the reference"
ctest --preset asan-ubsan-reference
