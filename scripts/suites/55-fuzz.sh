#!/usr/bin/env bash
# The libFuzzer targets (clang, address,undefined), each for a bounded time
# from its seeds, all at once: the module's three from the generated corpus
# of extremes, the readers' and the engine interface's from the committed
# corpus in fuzz/corpus/TARGET. Fails on any report: a
# sanitizer error, a broken property, a crash, a timeout or a leak. Findings
# are kept in build-reliability/fuzz-run/artifacts/TARGET/; see fuzz/README.md
# for reproducing one.
#
#   VARNHOLT_FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${VARNHOLT_FUZZ_SECONDS:-20}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "VARNHOLT_FUZZ_SECONDS must be a positive whole number, not '$seconds'" >&2; exit 2; }
targets=(loglik penalty scalar sample table api)

mkdir -p build-reliability
log=build-reliability/fuzz.configure.log
cmake --preset fuzz >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build --preset fuzz >build-reliability/fuzz.build.log 2>&1 \
  || { tail -50 build-reliability/fuzz.build.log; exit 1; }

run=build-reliability/fuzz-run
rm -rf "$run"
mkdir -p "$run"
python3 fuzz/inputs.py seeds "$run/seeds"
for t in sample table api; do cp -r "fuzz/corpus/$t" "$run/seeds/$t"; done

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$run/corpus/$t" "$run/artifacts/$t"
  max_len=()
  [ "$t" = scalar ] && max_len=(-max_len=24)
  [ "$t" = api ] && max_len=(-max_len=832)  # 64 operations of 13 bytes
  build-reliability/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${max_len[@]}" -artifact_prefix="$run/artifacts/$t/" \
    "$run/corpus/$t" "$run/seeds/$t" >"$run/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$t.log")
  found=$(find "$run/artifacts/$t" -type f | head -1)
  if [ "$rc" -ne 0 ] || [ -n "$found" ] \
     || grep -qE 'ERROR: (Address|Leak|Undefined|libFuzzer)|runtime error:|property violated|deadly signal' "$run/$t.log"; then
    failed=1
    echo "fuzz_$t: FAILED (exit $rc)"
    tail -40 "$run/$t.log"
    [ -n "$found" ] && echo "reproduce: build-reliability/fuzz/fuzz/fuzz_$t $found" \
      && echo "show it:   python3 fuzz/inputs.py show $t $found"
  else
    echo "fuzz_$t: ${runs:-?} inputs in ${seconds} s, no report"
  fi
done
exit $failed
