#!/usr/bin/env bash
# The small version of the level and power study (studies/test_level_power.py):
# the level on the edge of the two-mode interval within its Monte Carlo band and
# the power at one clearly bimodal cell above the bound set by the full study;
# skewed, heavy-tailed and outlying unimodal samples not called two modes by
# the default model, which still finds them at a bimodal cell; and the
# sequential bootstrap's level on the hardest null cell
# (studies/test_sequential_level.py); its smallest p-values: one bound under
# every name and seed far beyond the replicates, and their level on a null
# cell (studies/test_tail_pvalues.py); the conclusion's note on a fit that runs
# past an end, rare on normal samples and given on cut ones (studies/test_end_note.py);
# which samples get the null held to their range (studies/test_hard_ends.py).
# Builds the module and the engine in build/ first if they are missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -e build/src/libvarnholt.so ] || [ ! -e build/src/libvarnholt-fit.so.1 ]; then
  mkdir -p build
  cmake -S . -B build -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 >build/configure.log 2>&1 \
    || { cat build/configure.log; exit 1; }
  cmake --build build
fi
rc=0
env VARNHOLT_LIB="$PWD/build/src/libvarnholt.so" VARNHOLT_ENGINE="$PWD/build/src/libvarnholt-fit.so.1" MPLBACKEND=Agg \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider studies/test_level_power.py \
  studies/test_sequential_level.py studies/test_tail_pvalues.py studies/test_end_note.py \
  studies/test_hard_ends.py || rc=$?
case $rc in
  0) ;;
  5) echo "pytest collected no tests in studies/" >&2; exit 1 ;;
  *) echo "pytest failed (exit status $rc)" >&2; exit 1 ;;
esac
