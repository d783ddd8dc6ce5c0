#!/usr/bin/env bash
# The R package, installed from a copy of bindings/r (it compiles the module
# and the engine itself): its engine's boundary and hardening, its tests
# (testthat), its own module before the installed library, the test printed
# as R prints it, and the example faithful.R. R CMD check of the tarball is 25-packages.sh's.
. "$(dirname "$0")/../lib/hosts.sh" r

step "module, engine and varnholt-fit"
# varnholt-fit is what the screen tests compare unimodality_screen with; the
# installed library is what the package's own module must come before.
hosts_install

step "R: install the package"
hosts_r_package

step "R: the package's engine: only vhf_* exported, hardened as the CMake build"
# The same check as the CMake build's engine (tests/boundary/check_engine.sh):
# exactly the header's functions, full RELRO, BIND_NOW, no executable stack.
bash tests/boundary/check_engine.sh 1 "$R_LIBS/varnholt/libs/libvarnholt-fit.so.1" include/varnholt_fit.h \
  || fail "the R package's engine fails the engine's boundary check"

step "R: testthat"
# From a copy: testthat leaves files beside failing tests.
cp -r bindings/r/tests/testthat "$out/Rtests"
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
' "$R_LIBS/varnholt/libs/")

# The test printed as R prints a test: from VARNHOLT_LIB (the engine next to
# the module), and from the package's own, with the installed library on the
# loader's path.
r_test() {  # r_test LABEL [env assignments...]
  local label=$1; shift
  (cd "$out" && env -u VARNHOLT_LIB -u VARNHOLT_ENGINE "$@" Rscript -e '
    library(varnholt); unimodality_test(faithful$eruptions)
    e <- varnholt_engine(); cat("engine:", e$path, "(", e$from, ")\n")' >"$out/R-test-$label.txt" 2>&1) \
    || { cat "$out/R-test-$label.txt"; fail "R: unimodality_test failed ($label)"; }
  if ! grep -q "LR = 155.6, B = 999, p-value = 0.001" "$out/R-test-$label.txt"; then
    cat "$out/R-test-$label.txt"; fail "R: unimodality_test printed no LR = 155.6, p-value = 0.001 ($label)"
  fi
  echo "R ($label): $(grep -E "^LR = " "$out/R-test-$label.txt"); $(grep "^engine:" "$out/R-test-$label.txt")"
}
step "R: unimodality_test(faithful\$eruptions) from Rscript"
r_test "VARNHOLT_LIB" VARNHOLT_LIB="$module"
r_test "the package's own" LD_LIBRARY_PATH="$libdir"

step "R: example faithful.R"
VARNHOLT_LIB=$module Rscript bindings/r/examples/faithful.R "$out/faithful.png" | tee "$out/faithful.txt"
grep -q "^likelihood-ratio statistic" "$out/faithful.txt" || fail "faithful.R printed no statistic"
[ "$(head -c 8 "$out/faithful.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || fail "faithful.R wrote no PNG"
step "done"
