#!/usr/bin/env bash
# The installed library: the module and the engine built in build-hosts/build
# (shared with the other host suites), cmake --install'ed, moved, and consumed
# through find_package(varnholt) and pkg-config (tests/install/run.sh).
. "$(dirname "$0")/../lib/hosts.sh" install

step "module, engine and varnholt-fit"
hosts_build

step "installed library: find_package and pkg-config consumers"
tests/install/run.sh "$hosts/build" "$out"
step "done"
