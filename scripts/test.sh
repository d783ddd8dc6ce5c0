#!/usr/bin/env bash
# Sets up a fresh machine and runs every test of the project:
#   1. the unit suite in build/ (gcc, the default build);
#   2. the bit-for-bit suites again under other compilers and flags: clang,
#      and gcc and clang at -O3 -march=native -mfma; and the module built with
#      -ffast-math checked against the independent reference from Python;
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

# configure_build DIR [cmake options...]: configure and build one tree.
configure_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir"
}
build_and_test() {
  local dir=$1; shift
  configure_build "$dir" "$@" && ctest --test-dir "$dir" --output-on-failure --no-tests=error
}
module_only_fast_math() {
  local dir=build-matrix/gcc-fast-math
  configure_build "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-O3 -march=native -mfma -ffast-math" \
    "${module_only[@]}" \
    && ctest --test-dir "$dir" --output-on-failure --no-tests=error -R '^(reference|boundary)\.'
}

native="-O3 -march=native -mfma"
# The matrix is about the module's bits: it leaves out the tool and the benchmarks.
module_only=(-DVARNHOLT_BUILD_TOOLS=OFF -DVARNHOLT_BUILD_BENCHMARKS=OFF)
# build/ may have been made by scripts/fit.sh, without the tests.
suite "unit (gcc)" build_and_test build -DVARNHOLT_BUILD_TESTS=ON -DVARNHOLT_BUILD_BENCHMARKS=ON
suite "bits (clang -O2)" build_and_test build-matrix/clang -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${module_only[@]}"
suite "bits (gcc $native)" build_and_test build-matrix/gcc-native -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=$native" "${module_only[@]}"
suite "bits (clang $native)" build_and_test build-matrix/clang-native -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=$native" "${module_only[@]}"
suite "bits (module built with -ffast-math)" module_only_fast_math

for s in scripts/suites/*.sh; do
  [ -e "$s" ] || continue
  suite "$(basename "$s" .sh)" bash "$s"
done

echo
[ ${#failures[@]} -eq 0 ] || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
