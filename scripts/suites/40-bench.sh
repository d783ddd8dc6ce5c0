#!/usr/bin/env bash
# The benchmarks keep working: build them, run each for a token time, and run
# bench/compare and bench/whole_test.py on small samples. No timing is
# checked. What is checked: that
# everything runs, that the timed loops allocated nothing, and (inside
# bench/compare) that the module, NumPy and R give the same log-likelihood.
set -euo pipefail
dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir"
log=$dir/token-run.txt
"$dir/bench/varnholt_bench" --benchmark_min_time=0.001 --benchmark_color=false >"$log"
sed -n '/^ns per observation/,$p' "$log"
grep -q '^allocations inside the timed loops: 0$' "$log" \
  || { echo "40-bench: a timed loop allocated (see $log)" >&2; exit 1; }
grep -q '^throughput of k threads' "$log" \
  || { echo "40-bench: no concurrency table (see $log)" >&2; exit 1; }
bench/compare --quick --no-build --build-dir "$dir"
# The whole test next to its references, for a token time (tiny n and B, no
# mclust): the script, the tool's --stats and the floor's scaling keep working.
if [ -x "$dir/bench/varnholt_dip_cost" ]; then
  "$dir/bench/varnholt_dip_cost" "$dir/src/libvarnholt.so" 2000 1 1
fi
if [ -x "$dir/tools/varnholt-fit" ]; then
  /usr/bin/python3 bench/whole_test.py --quick --build-dir "$dir"
fi
