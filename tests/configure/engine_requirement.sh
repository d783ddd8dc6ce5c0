#!/usr/bin/env bash
# The engine is required unless turned off: configured where NLopt cannot be
# found (pkg-config pointed at an empty directory), the tree stops with an
# error that names what is missing and the way out; with
# -DVARNHOLT_BUILD_ENGINE=OFF it configures, the module alone.
#   engine_requirement.sh CMAKE GENERATOR SOURCE_DIR WORK_DIR
set -u
cmake=${1:?usage: engine_requirement.sh CMAKE GENERATOR SOURCE_DIR WORK_DIR}
generator=${2:?generator}
src=${3:?source}
work=${4:?work}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
configure() {  # configure DIR [options...]
  local dir=$1; shift
  PKG_CONFIG_LIBDIR=$work/no-pkgconfig PKG_CONFIG_PATH= "$cmake" -S "$src" -B "$work/$dir" -G "$generator" \
    -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCHMARKS=OFF "$@" >"$work/$dir.log" 2>&1
}
mkdir -p "$work/no-pkgconfig"

if configure required; then
  fail "configured without NLopt (see $work/required.log)"
fi
tr -s ' \n' ' ' <"$work/required.log" >"$work/required.txt"
grep -q "the engine cannot be built: it needs NLopt" "$work/required.txt" \
  || { cat "$work/required.log"; fail "no message naming NLopt"; }
grep -q -- "-DVARNHOLT_BUILD_ENGINE=OFF" "$work/required.txt" \
  || { cat "$work/required.log"; fail "the message does not name -DVARNHOLT_BUILD_ENGINE=OFF"; }

configure off -DVARNHOLT_BUILD_ENGINE=OFF || { cat "$work/off.log"; fail "-DVARNHOLT_BUILD_ENGINE=OFF does not configure"; }
grep -q "the engine (libvarnholt-fit) is not built: VARNHOLT_BUILD_ENGINE is OFF" "$work/off.log" \
  || { cat "$work/off.log"; fail "-DVARNHOLT_BUILD_ENGINE=OFF: no note that the engine is left out"; }
echo "without NLopt: configure stops; with VARNHOLT_BUILD_ENGINE=OFF the module alone"
