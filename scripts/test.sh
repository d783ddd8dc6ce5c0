#!/usr/bin/env bash
# Sets up a fresh machine and runs every test of the project:
#   1. the unit suite in build/ (gcc, the default build);
#   2. the bit-for-bit suites again under other compilers and flags: clang,
#      and gcc and clang at -O3 -march=native -mfma; and the module built with
#      -ffast-math checked against the independent reference from Python
#      (each a preset of CMakePresets.json: cmake --preset NAME);
#   3. every further suite in scripts/suites/, in name order.
# Prints one line per suite and a closing count; exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh || exit 1
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

passed=0 failed=0 failures=()
suite() {
  local name=$1; shift
  echo "=== $name"
  local t0=$SECONDS
  if "$@"; then
    passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "=== $name: FAILED ($((SECONDS - t0)) s)"
  fi
}

# preset_build_and_test NAME DIR: configure, build and test the tree of one
# preset of CMakePresets.json (its compiler, flags and test filter are there;
# DIR is its binaryDir, for the configure log).
preset_build_and_test() {
  local name=$1 dir=$2
  mkdir -p "$dir"
  cmake --preset "$name" -DPython3_EXECUTABLE=/usr/bin/python3 >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; return 1; }
  cmake --build --preset "$name" && ctest --preset "$name"
}

# The matrix is about the module's bits (cmake/FloatingPoint.cmake keeps them
# under any of these flags); it leaves out the tool and the benchmarks, and
# the -ffast-math build the engine too.
native="-O3 -march=native -mfma"
suite "unit (gcc)" preset_build_and_test default build
suite "bits (clang -O2)" preset_build_and_test clang build-matrix/clang
suite "bits (gcc $native)" preset_build_and_test gcc-native build-matrix/gcc-native
suite "bits (clang $native)" preset_build_and_test clang-native build-matrix/clang-native
suite "bits (module built with -ffast-math)" preset_build_and_test gcc-fast-math build-matrix/gcc-fast-math

for s in scripts/suites/*.sh; do
  [ -e "$s" ] || continue
  suite "$(basename "$s" .sh)" bash "$s"
done

echo
[ ${#failures[@]} -eq 0 ] || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
