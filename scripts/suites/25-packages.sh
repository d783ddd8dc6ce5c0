#!/usr/bin/env bash
# The packages as R and Python users install them, each carrying the module
# and the engine built inside it: nothing from a CMake tree, no VARNHOLT_LIB.
#   R:      R CMD build bindings/r, R CMD check on the tarball (its tests and
#           vignette against the engine built in the package), R CMD INSTALL
#           of the tarball, and the test from a new session elsewhere;
#   Python: python3 -m build (the sdist, and the wheel built from it), the
#           wheel's tag and run path, pip install into fresh virtual
#           environments, the test with the system's libnlopt hidden (a mount
#           namespace of this process only), and the annotations (mypy);
#   both:   the agreement table against the command line, bit for bit.
# Everything it writes goes under build-hosts/packages/.
. "$(dirname "$0")/../lib/hosts.sh" packages
# Debian's python3 with python3-build, python3-venv, python3-mypy.
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs MAKEFLAGS=-j$jobs
unset VARNHOLT_LIB VARNHOLT_ENGINE LD_LIBRARY_PATH R_LIBS_USER

step "varnholt-fit, the command line the packages must agree with"
hosts_build
cli_lr=$("$fit" --json --example | "$python" -c 'import json, sys; print(repr(json.load(sys.stdin)["lr"]))')
echo "varnholt-fit --example: LR = $cli_lr"
# same_lr WHO VALUE: VALUE (17 significant digits or repr) is the command line's LR as a double.
same_lr() {
  "$python" -c 'import sys; sys.exit(float(sys.argv[1]) != float(sys.argv[2]))' "$2" "$cli_lr" \
    || fail "$1 gives LR = $2, the command line $cli_lr"
  echo "$1: LR = $2, the command line's bit for bit"
}

step "R: R CMD build bindings/r"
mkdir -p "$out/r"
(cd "$out/r" && R CMD build "$root/bindings/r" >build.log 2>&1) || { cat "$out/r/build.log"; exit 1; }
tarball=$(ls "$out"/r/varnholt_*.tar.gz)
tar tzf "$tarball" >"$out/r/contents.txt"
# The engine's sources in the tarball are those of src/fit, whatever files it has.
for f in include/varnholt.h include/varnholt_fit.h likelihood/likelihood.cpp auxiliary/auxiliary.cpp \
         boundary/varnholt.map $(cd src/fit && ls *.cpp *.hpp | sed 's|^|fit/|'); do
  grep -qx "varnholt/src/varnholt/$f" "$out/r/contents.txt" || fail "the tarball lacks src/varnholt/$f"
done
grep -qx "varnholt/tools/FloatingPoint.cmake" "$out/r/contents.txt" || fail "the tarball lacks tools/FloatingPoint.cmake"
grep -qx "varnholt/inst/doc/varnholt.html" "$out/r/contents.txt" || fail "the tarball has no built vignette"
! grep -E '\.(o|so)$|\.so\.1$|src/Makevars$' "$out/r/contents.txt" || fail "the tarball carries build products"
echo "$(basename "$tarball"): $(wc -l <"$out/r/contents.txt") files, $(du -k "$tarball" | cut -f1) kB"

step "R: R CMD check (tests and vignette against the engine built in the package)"
mkdir -p "$out/r/repo/src/contrib"
: >"$out/r/repo/src/contrib/PACKAGES"  # an empty local repository: check asks no network
printf 'options(repos = c(CRAN = "file://%s/r/repo"))\n' "$out" >"$out/r/Rprofile"
# _R_CHECK_FF_AS_CRAN_: foreign calls checked as --as-cran checks them (every
# one a registered routine), which Status: OK then requires.
(cd "$out/r" && R_PROFILE_USER=$out/r/Rprofile VARNHOLT_FIT=$fit _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false \
   _R_CHECK_FF_AS_CRAN_=true R CMD check --no-manual "$tarball" >check.log 2>&1) || { cat "$out/r/check.log"; fail "R CMD check failed"; }
grep -E "^Status: " "$out/r/check.log"
grep -qx "Status: OK" "$out/r/check.log" || { cat "$out/r/check.log"; fail "R CMD check: not Status: OK"; }
grep -E "^\[ FAIL" "$out/r/varnholt.Rcheck/tests/testthat.Rout" | tail -1

step "R: R CMD INSTALL of the tarball, and the test from a new session in another directory"
mkdir -p "$out/Rlib" "$out/elsewhere"
R CMD INSTALL --library="$out/Rlib" "$tarball" >"$out/r/install.log" 2>&1 \
  || { cat "$out/r/install.log"; fail "R CMD INSTALL failed"; }
(cd "$out/elsewhere" && R_LIBS=$out/Rlib Rscript -e '
  library(varnholt)
  r <- unimodality_test(faithful$eruptions)
  print(r)
  cat(sprintf("LR %.17g\n", r$statistic))
  cat("module:", varnholt_module()$from, varnholt_module()$path, "\n")
  cat("engine:", varnholt_engine()$from, varnholt_engine()$path, "\n")' >"$out/r/test.txt" 2>&1) \
  || { cat "$out/r/test.txt"; fail "R: unimodality_test failed"; }
grep -q "^LR = 155.6, B = 999, p-value = 0.001$" "$out/r/test.txt" || { cat "$out/r/test.txt"; fail "R: unexpected print"; }
grep -q "^module: the package $out/Rlib/varnholt/libs/libvarnholt.so.1" "$out/r/test.txt" \
  || { cat "$out/r/test.txt"; fail "R: the module is not the package's own"; }
grep -q "^engine: next to the module $out/Rlib/varnholt/libs/libvarnholt-fit.so.1" "$out/r/test.txt" \
  || { cat "$out/r/test.txt"; fail "R: the engine is not the package's own"; }
same_lr "R (the installed tarball)" "$(awk '$1 == "LR" && $2 != "=" {print $2}' "$out/r/test.txt")"

step "R: the module's floating-point options win over ~/.R/Makevars; a missing NLopt is a clear error"
# A user's flags that would change the bits (fused multiply-add, fast-math)
# come before the module's own options on its compile lines, and lose.
printf 'CXX17FLAGS = -O3 -march=native -mfma -ffast-math\n' >"$out/r/Makevars-fast-math"
mkdir -p "$out/Rlib-fast-math"
R_MAKEVARS_USER=$out/r/Makevars-fast-math R CMD INSTALL --library="$out/Rlib-fast-math" "$tarball" \
  >"$out/r/install-fast-math.log" 2>&1 || { cat "$out/r/install-fast-math.log"; fail "R CMD INSTALL (fast-math) failed"; }
grep -q -- "-ffast-math.*-ffp-contract=off -fno-fast-math" "$out/r/install-fast-math.log" \
  || fail "the module's options do not come after the user's -ffast-math"
fm=$(cd "$out/elsewhere" && R_LIBS=$out/Rlib-fast-math Rscript -e \
  'cat(sprintf("%.17g", varnholt::unimodality_test(faithful$eruptions, progress = FALSE)$statistic))')
same_lr "R (built with CXX17FLAGS = -O3 -march=native -mfma -ffast-math)" "$fm"
# The module's log-likelihoods at a few points, which differ in their last
# bits where the options are lost, against the plain build's.
logliks() {
  (cd "$out/elsewhere" && R_LIBS=$1 Rscript -e '
    x <- faithful$eruptions
    for (th in list(c(0.3, 2, 4.3, log(0.36)), c(-1, 1.5, 5, 0), c(2, 3, 3.5, log(0.9))))
      cat(sprintf("%.17g", varnholt::loglik_unres_equal(th, x)$loglik), "\n")')
}
[ "$(logliks "$out/Rlib-fast-math")" = "$(logliks "$out/Rlib")" ] \
  || fail "the module built under -ffast-math gives other log-likelihoods"
echo "R: the module's log-likelihoods under CXX17FLAGS = ... -ffast-math are the plain build's, bit for bit"
if PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH= R CMD INSTALL --library="$out/Rlib-fast-math" "$tarball" \
     >"$out/r/install-no-nlopt.log" 2>&1; then
  fail "R CMD INSTALL succeeded without NLopt"
fi
grep -q "configure: NLopt was not found" "$out/r/install-no-nlopt.log" \
  || { cat "$out/r/install-no-nlopt.log"; fail "R CMD INSTALL without NLopt: no clear message"; }
echo "without NLopt: $(grep -m1 'configure: NLopt was not found' "$out/r/install-no-nlopt.log")"

step "python: python3 -m build (the sdist, and the wheel built from it)"
"$python" -m build --no-isolation --outdir "$out/dist" bindings/python >"$out/python-build.log" 2>&1 \
  || { cat "$out/python-build.log"; fail "python3 -m build failed"; }
ls "$out/dist"
wheel=$(ls "$out"/dist/varnholt-*-py3-none-linux_"$(uname -m)".whl 2>/dev/null) \
  || fail "no wheel tagged py3-none-linux_$(uname -m) in $out/dist"
tar tzf "$out"/dist/varnholt-*.tar.gz >"$out/sdist-contents.txt"
grep -q "/_native/src/fit/api.cpp$" "$out/sdist-contents.txt" || fail "the sdist lacks the engine's sources"
mkdir -p "$out/wheel" && (cd "$out/wheel" && "$python" -m zipfile -e "$wheel" .)
engine=$out/wheel/varnholt/libvarnholt-fit.so.1
[ -f "$out/wheel/varnholt/libvarnholt.so.1" ] && [ -f "$engine" ] && [ -f "$out/wheel/varnholt/py.typed" ] \
  || fail "the wheel lacks the module, the engine or py.typed"
readelf -d "$engine" >"$out/engine-dynamic.txt"
grep 'RUNPATH' "$out/engine-dynamic.txt" | grep -qF '[$ORIGIN]' || fail "the engine's run path is not \$ORIGIN"
! grep -q 'NEEDED.*\[libnlopt\.so' "$out/engine-dynamic.txt" || fail "the engine still needs the system's libnlopt"
nlopt=$(sed -n 's/.*NEEDED.*\[\(libnlopt-[0-9a-f]*\.so\.[0-9]*\)\].*/\1/p' "$out/engine-dynamic.txt")
[ -n "$nlopt" ] && [ -f "$out/wheel/varnholt/$nlopt" ] || fail "the engine's NLopt ($nlopt) is not in the wheel"
echo "$(basename "$wheel"): the engine needs $nlopt, bundled; RUNPATH \$ORIGIN"

if PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH= "$python" -m pip wheel -q --no-build-isolation --no-deps \
     --no-index -w "$out/no-nlopt" "$out"/dist/varnholt-*.tar.gz >"$out/pip-no-nlopt.log" 2>&1; then
  fail "the wheel was built without NLopt"
fi
grep -q "the engine cannot be built: it needs NLopt" "$out/pip-no-nlopt.log" \
  || { cat "$out/pip-no-nlopt.log"; fail "pip wheel without NLopt: no clear message"; }
echo "without NLopt: $(grep -m1 -o "the engine cannot be built: it needs NLopt.*" "$out/pip-no-nlopt.log")"

step "python: pip install bindings/python, and the wheel, into fresh virtual environments"
"$python" -m venv --system-site-packages "$out/venv-src"
"$out/venv-src/bin/python" -m pip install -q --no-build-isolation --no-deps --no-index bindings/python \
  >"$out/pip-src.log" 2>&1 || { cat "$out/pip-src.log"; fail "pip install bindings/python failed"; }
"$python" -m venv --system-site-packages "$out/venv"
"$out/venv/bin/python" -m pip install -q --no-deps --no-index "$wheel" >"$out/pip-wheel.log" 2>&1 \
  || { cat "$out/pip-wheel.log"; fail "pip install of the wheel failed"; }

# The test from another directory; prints the LR and the files mapped.
check_python() {  # check_python VENV_PYTHON
  (cd "$out/elsewhere" && "$1" - "$root/data/faithful-eruptions.txt" <<'PY'
import ctypes, os, sys
import numpy as np
import varnholt
site = os.path.dirname(os.path.abspath(varnholt.__file__))
x = np.loadtxt(sys.argv[1], comments="#")
r = varnholt.unimodality_test(x)
lib = varnholt.library()
assert lib.source == "next to the package" and lib.path.startswith(site + os.sep), (lib.source, lib.path)
maps = {line.split()[-1] for line in open("/proc/self/maps") if "nlopt" in line or "varnholt" in line}
foreign = sorted(m for m in maps if ("nlopt" in m or "libvarnholt" in m) and not m.startswith(site + os.sep))
assert not foreign, f"loaded from outside the package: {foreign}"
try:
    ctypes.CDLL("libnlopt.so.0")
    system_nlopt = "loadable"
except OSError as e:
    system_nlopt = f"not loadable ({e})"
print(f"LR {r.statistic!r}")
print((r.statistic, r.pvalue, r.verdict))  # as the README shows it
print(f"loaded: {', '.join(sorted(os.path.basename(m) for m in maps if 'lib' in os.path.basename(m)))} "
      f"from {site}; the system's libnlopt.so.0: {system_nlopt}")
PY
  )
}
res=$(check_python "$out/venv-src/bin/python") || fail "python (pip install bindings/python): the test failed"
echo "$res" | tail -1
same_lr "python (pip install bindings/python)" "$(echo "$res" | awk '$1 == "LR" && $2 != "=" {print $2}')"
# The README's examples: Python's (statistic, pvalue, verdict), R's print.
grep -qxF "$(sed -n 's/^(\(.*\))$/(\1)/p' <<<"$res")" README.md \
  || fail "README.md does not show Python's $(sed -n '/^(/p' <<<"$res")"
grep -qxF "$(grep '^LR = ' "$out/r/test.txt")" README.md || fail "README.md does not show R's print"

# The system's libnlopt hidden: /dev/null mounted over the file, in a mount
# namespace of this command only (the file itself is untouched).
system_nlopt=$(readlink -f "$(ldconfig -p | awk '$1 == "libnlopt.so.0" {print $NF; exit}')")
[ -f "$system_nlopt" ] || fail "no system libnlopt.so.0 to hide"
export -f check_python
res=$(out=$out root=$root unshare -m bash -c \
  'mount --bind /dev/null "$1" && check_python "$2"' _ "$system_nlopt" "$out/venv/bin/python") \
  || fail "python (the wheel, the system's libnlopt hidden): the test failed"
echo "$res" | tail -1
grep -q "the system's libnlopt.so.0: not loadable" <<<"$res" || fail "the system's libnlopt was not hidden"
same_lr "python (the wheel, the system's libnlopt hidden)" "$(echo "$res" | awk '$1 == "LR" && $2 != "=" {print $2}')"

step "python: the README's install commands as they stand, in a shell of their own"
# The block marked <!-- install: python --> (docs/python.md shows the same),
# run with Debian's PATH, a HOME of its own and no package index.
install_block() { awk '/^<!-- install: python -->$/ {f = 1; next} f && /^```sh$/ {g = 1; next} g && /^```$/ {exit} g' "$1"; }
install_block "$root/README.md" >"$out/readme-install.sh"
[ -s "$out/readme-install.sh" ] || fail "README.md has no block marked <!-- install: python -->"
install_block "$root/docs/python.md" | cmp -s - "$out/readme-install.sh" \
  || fail "docs/python.md's install commands are not the README's"
rm -rf "$out/home" && mkdir -p "$out/home"
(cd "$root" && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME="$out/home" \
   CMAKE_BUILD_PARALLEL_LEVEL="$jobs" PIP_NO_INDEX=1 bash -euo pipefail "$out/readme-install.sh") \
  >"$out/readme-install.log" 2>&1 || { cat "$out/readme-install.log"; fail "the README's Python install commands failed"; }
[ "$(tail -1 "$out/readme-install.log")" = "next to the package" ] \
  || { cat "$out/readme-install.log"; fail "the README's install: not the package's own module"; }
"$out/home/.venvs/varnholt/bin/python" -c 'import varnholt; print(varnholt.library().path)' \
  | grep -Eq "^$out/home/\.venvs/varnholt/lib/python3\.[0-9]+/site-packages/varnholt/libvarnholt\.so\.1$" \
  || fail "the README's install: the module is not in the virtual environment"
echo "the README's install: the package in $out/home/.venvs/varnholt, its module next to it"

step "python: the annotations, as mypy --strict sees the installed package in a user's script"
(cd "$out/elsewhere" && "$out/venv/bin/python" -m mypy --strict --cache-dir "$out/mypy-cache" \
   --follow-imports=silent "$root/tests/packages/typed_use.py") || fail "mypy --strict: the typed use does not check"
if (cd "$out/elsewhere" && "$out/venv/bin/python" -m mypy --strict --cache-dir "$out/mypy-cache" \
      --follow-imports=silent "$root/tests/packages/typed_misuse.py" >"$out/mypy-misuse.txt" 2>&1); then
  fail "mypy accepts a str for seed: the annotations are not seen"
fi
# One error on each line marked "# error", and on no other line.
want=$(grep -n "# error$" "$root/tests/packages/typed_misuse.py" | cut -d: -f1 | tr '\n' ' ')
got=$(sed -n 's/^[^:]*typed_misuse\.py:\([0-9]*\): error:.*/\1/p' "$out/mypy-misuse.txt" | sort -nu | tr '\n' ' ')
[ "$got" = "$want" ] || { cat "$out/mypy-misuse.txt"; fail "mypy: misuse: errors on lines $got, marked $want"; }
echo "mypy --strict: typed_use.py checks; typed_misuse.py gives an error on each of its lines $want"

step "one answer everywhere: the command line, the wheel and the R tarball on the agreement table"
(cd "$out/elsewhere" && R_LIBS=$out/Rlib "$out/venv/bin/python" "$root/tests/agreement/run.py" "$fit" --installed)
step "done"
