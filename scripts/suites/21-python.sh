#!/usr/bin/env bash
# The Python package from the source tree, with the real interpreter, against
# the module and the engine built in build-hosts/build: its tests (pytest),
# the bladder example as a token screen, and the package finding the library
# that cmake --install put on the loader's path. The package as pip builds
# it, with the module and the engine inside, is 25-packages.sh's.
. "$(dirname "$0")/../lib/hosts.sh" python

step "module, engine and varnholt-fit"
hosts_build

step "python: pytest"
# The module and the engine named (nothing is loaded from beside a module
# one names without being asked for); varnholt-fit is what the tests compare
# unimodality_test with.
rc=0
env VARNHOLT_LIB="$module" VARNHOLT_ENGINE="$engine" VARNHOLT_FIT="$fit" MPLBACKEND=Agg \
  "$python" -m pytest -q -p no:cacheprovider bindings/python/tests || rc=$?
case $rc in
  0) ;;
  5) fail "pytest collected no tests in bindings/python/tests" ;;
  *) fail "pytest failed (exit status $rc)" ;;
esac

step "python: examples/bladder, a token screen (200 probes, B = 19)"
# The whole bladder screen takes minutes (bench/README.md); this checks that
# the example runs and that the command line and Python agree on it.
if Rscript -e 'quit(status = !requireNamespace("bladderbatch", quietly = TRUE))' 2>/dev/null; then
  env -u VARNHOLT_LIB -u VARNHOLT_ENGINE VARNHOLT_BUILD="$hosts/build" MPLBACKEND=Agg examples/bladder/run.sh \
    --probes 200 --bootstrap 19 --out "$out/bladder" --plot "$out/bladder/top.png" >"$out/bladder.log" 2>&1 \
    || { cat "$out/bladder.log"; fail "examples/bladder failed"; }
  grep "agree bit for bit" "$out/bladder.log"
else
  echo "skipped: no R package bladderbatch (scripts/packages.d/screen.txt)"
fi

step "python: the installed location"
# The source tree's package finds the library that cmake --install put on
# the loader's path, and the engine beside it.
hosts_install
(cd "$out" && env -u VARNHOLT_LIB -u VARNHOLT_ENGINE PYTHONPATH="$root/bindings/python" LD_LIBRARY_PATH="$libdir" \
   "$python" - "$libdir/" "$root/data/faithful-eruptions.txt" <<'PY'
import sys
import numpy as np
import varnholt
from varnholt import _engine_ctypes as _engine
prefix, data = sys.argv[1:]
v = varnholt.library()
assert v.source == "the installed location" and v.path.startswith(prefix), (v.source, v.path)
assert v.fold_alpha(0.25) == 0.5 and v.mu0(1.0) == 2.0
print(f"python: {v.path} ({v.source})")
r = varnholt.unimodality_test(np.loadtxt(data, comments="#"), bootstrap=99)
e = _engine.engine_for(v.path)
assert e.source == "next to the module" and e.path.startswith(prefix), (e.source, e.path)
assert round(r.statistic, 2) == 155.60 and r.pvalue == 0.01 and r.verdict == "two modes", r  # two sigmas, the default (README)
print(f"python: {e.path} ({e.source}): LR = {r.statistic:.2f}, p = {r.pvalue}")
PY
) || fail "python: the installed location"
step "done"
