#!/usr/bin/env bash
# One answer everywhere: one table of samples (tests/agreement/run.py) run
# through the command line, the Python package of the source tree and the
# installed R package, against the module built in build-hosts/build,
# compared bit for bit. The same table against the packages as users install
# them is 25-packages.sh's.
. "$(dirname "$0")/../lib/hosts.sh" agreement

step "module, engine and varnholt-fit"
hosts_build
step "R: the package (installed unless its sources are unchanged since the last install)"
hosts_r_package

step "one answer everywhere: the command line, Python and R on one table of samples"
env VARNHOLT_LIB="$module" VARNHOLT_ENGINE="$engine" "$python" tests/agreement/run.py "$fit"
step "done"
