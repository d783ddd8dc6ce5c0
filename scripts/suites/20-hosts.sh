#!/usr/bin/env bash
# The hosts: the installed library (cmake --install, consumed through
# find_package and pkg-config), the R package and the Python module, each
# tested with the real interpreter against a module and an engine
# (libvarnholt-fit) built here.
# Everything it writes goes under build-hosts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build-hosts
rm -rf "$out"
mkdir -p "$out"
python=/usr/bin/python3  # Debian's, with python3-numpy and python3-pytest
export PYTHONDONTWRITEBYTECODE=1
t0=$SECONDS
step() { echo "--- $* ($((SECONDS - t0)) s)"; }

step "module, engine and varnholt-fit"
# The engine (src/fit) is built beside the module; varnholt-fit, its other
# host, is what the Python tests compare unimodality_test with.
cmake -S . -B "$out/build" -G Ninja -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_TOOLS=ON \
  -DVARNHOLT_BUILD_BENCHMARKS=OFF >"$out/configure.log" 2>&1 \
  || { cat "$out/configure.log"; exit 1; }
cmake --build "$out/build" >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
module=$out/build/src/libvarnholt.so
engine=$out/build/src/libvarnholt-fit.so.1
fit=$out/build/tools/varnholt-fit
for f in "$module" "$engine" "$fit"; do
  [ -f "$f" ] || { echo "no $f after the build (see $out/configure.log)" >&2; exit 1; }
done

step "installed library: find_package and pkg-config consumers"
tests/install/run.sh "$out/build" "$out/install"
libdir=$(dirname "$(find "$out/install/prefix" -name 'libvarnholt.so.*.*.*' -type f)")

step "python: pytest"
# The engine is found next to the module, as the package looks for it.
rc=0
env -u VARNHOLT_ENGINE VARNHOLT_LIB="$module" VARNHOLT_FIT="$fit" MPLBACKEND=Agg \
  "$python" -m pytest -q -p no:cacheprovider bindings/python/tests || rc=$?
case $rc in
  0) ;;
  5) echo "pytest collected no tests in bindings/python/tests" >&2; exit 1 ;;
  *) echo "pytest failed (exit status $rc)" >&2; exit 1 ;;
esac

step "python: examples/bladder, a token screen (200 probes, B = 19)"
# The whole bladder screen takes minutes (bench/README.md); this checks that
# the example runs and that the command line and Python agree on it.
if Rscript -e 'quit(status = !requireNamespace("bladderbatch", quietly = TRUE))' 2>/dev/null; then
  env -u VARNHOLT_ENGINE VARNHOLT_BUILD="$out/build" MPLBACKEND=Agg examples/bladder/run.sh \
    --probes 200 --bootstrap 19 --out "$out/bladder" --plot "$out/bladder/top.png" >"$out/bladder.log" 2>&1 \
    || { cat "$out/bladder.log"; echo "examples/bladder failed" >&2; exit 1; }
  grep "agree bit for bit" "$out/bladder.log"
else
  echo "skipped: no R package bladderbatch (scripts/packages.d/screen.txt)"
fi

step "python: the installed location"
# The package as pip builds it, with the module and the engine inside, is
# scripts/suites/25-packages.sh's; here the source tree's package finds the
# library that cmake --install put on the loader's path.
check_python() {  # check_python SOURCE PATH_PREFIX ENGINE_SOURCE [env assignments...]
  local source=$1 prefix=$2 engine_source=$3; shift 3
  (cd "$out" && env -u VARNHOLT_LIB -u VARNHOLT_ENGINE "$@" "$python" - "$source" "$prefix" \
     "$engine_source" "$root/data/faithful-eruptions.txt" <<'PY'
import sys
import numpy as np
import varnholt
from varnholt import _engine_ctypes
v = varnholt.library()
source, prefix, engine_source, data = sys.argv[1:]
assert v.source == source and v.path.startswith(prefix), (v.source, v.path)
assert v.fold_alpha(0.25) == 0.5 and v.mu0(1.0) == 2.0
print(f"python: {v.path} ({v.source})")
if engine_source:
    r = varnholt.unimodality_test(np.loadtxt(data, comments="#"), bootstrap=99)
    e = _engine_ctypes.engine_for(v.path)
    assert e.source == engine_source and e.path.startswith(prefix), (e.source, e.path)
    assert round(r.statistic, 2) == 155.60 and r.pvalue == 0.01 and r.verdict == "two modes", r  # two sigmas, the default (README)
    print(f"python: {e.path} ({e.source}): LR = {r.statistic:.2f}, p = {r.pvalue}")
PY
  )
}
# cmake --install puts the engine beside the module.
check_python "the installed location" "$libdir/" "next to the module" PYTHONPATH="$root/bindings/python" \
  LD_LIBRARY_PATH="$libdir"

step "R: install the package"
# From a copy (the sources it links to in the repository copied in), which
# R CMD INSTALL builds in place; it compiles the module and the engine too.
cp -rL bindings/r "$out/rpkg"
(cd "$out/rpkg" && ./cleanup)
mkdir -p "$out/Rlib"
MAKEFLAGS=-j${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} R CMD INSTALL --library="$out/Rlib" "$out/rpkg" >"$out/R-install.log" 2>&1 \
  || { cat "$out/R-install.log"; exit 1; }
export R_LIBS=$out/Rlib

step "R: testthat"
# From a copy: testthat leaves files beside failing tests.
cp -r bindings/r/tests/testthat "$out/Rtests"
# varnholt-fit, which the screen tests compare unimodality_screen with.
VARNHOLT_LIB=$module VARNHOLT_FIT=$fit Rscript -e '
  res <- as.data.frame(testthat::test_dir(commandArgs(TRUE)[[1]], package = "varnholt",
                                          load_package = "installed", stop_on_failure = TRUE))
  if (nrow(res) == 0L || sum(res$nb) == 0L) { cat("testthat ran no tests\n"); quit(status = 1) }
' "$out/Rtests"

step "R: the package's own module before the installed location"
(cd "$out" && env -u VARNHOLT_LIB LD_LIBRARY_PATH="$libdir" Rscript -e '
  library(varnholt)
  stopifnot(fold_alpha(0.25) == 0.5, identical(varnholt_module()$from, "the package"),
            startsWith(varnholt_module()$path, commandArgs(TRUE)[[1]]))
  cat("R:", varnholt_module()$path, "\n")
' "$out/Rlib/varnholt/libs/")

# The test printed as R prints a test: from VARNHOLT_LIB (the engine next to
# the module), and from the package's own, with the installed library on the
# loader's path.
r_test() {  # r_test LABEL [env assignments...]
  local label=$1; shift
  (cd "$out" && env -u VARNHOLT_LIB -u VARNHOLT_ENGINE "$@" Rscript -e '
    library(varnholt); unimodality_test(faithful$eruptions)
    e <- varnholt_engine(); cat("engine:", e$path, "(", e$from, ")\n")' >"$out/R-test-$label.txt" 2>&1) \
    || { cat "$out/R-test-$label.txt"; echo "R: unimodality_test failed ($label)" >&2; exit 1; }
  if ! grep -q "LR = 155.6, B = 999, p-value = 0.001" "$out/R-test-$label.txt"; then
    cat "$out/R-test-$label.txt"; echo "R: unimodality_test printed no LR = 155.6, p-value = 0.001 ($label)" >&2
    exit 1
  fi
  echo "R ($label): $(grep -E "^LR = " "$out/R-test-$label.txt"); $(grep "^engine:" "$out/R-test-$label.txt")"
}
step "R: unimodality_test(faithful\$eruptions) from Rscript"
r_test "VARNHOLT_LIB" VARNHOLT_LIB="$module"
r_test "the package's own" LD_LIBRARY_PATH="$libdir"

step "one answer everywhere: the command line, Python and R on one table of samples"
env -u VARNHOLT_ENGINE VARNHOLT_LIB="$module" "$python" tests/agreement/run.py "$fit"

step "R: example faithful.R"
VARNHOLT_LIB=$module Rscript bindings/r/examples/faithful.R "$out/faithful.png" | tee "$out/faithful.txt"
grep -q "^likelihood-ratio statistic" "$out/faithful.txt"
[ "$(head -c 8 "$out/faithful.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || { echo "faithful.R wrote no PNG" >&2; exit 1; }

# R CMD check of the tarball is scripts/suites/25-packages.sh's.
step "done"
