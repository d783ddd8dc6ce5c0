#!/usr/bin/env bash
# Installs a built varnholt into a temporary prefix, moves the installed tree
# elsewhere (the installed files must not depend on where they were put), and
# builds and runs a small consumer against it twice: through
# find_package(varnholt) and through pkg-config.
#   tests/install/run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR]}" && pwd)
if [ -n "${2:-}" ]; then
  mkdir -p "$2"; work=$(cd "$2" && pwd)
  # Only what this script makes there is replaced.
  rm -rf "$work/staged" "$work/prefix" "$work/cmake" "$work/cmake-v2" "$work/pkgconfig_consumer" "$work/pkgconfig_engine"
else
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fi
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" >"$work/install.log" \
  || { cat "$work/install.log"; fail "cmake --install failed"; }
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

# The layout: the module with its SONAME links, the header, the package files.
lib=$(find "$prefix" -name 'libvarnholt.so.*.*.*' -type f)
[ -n "$lib" ] && [ "$(printf '%s\n' "$lib" | wc -l)" -eq 1 ] || fail "no single installed libvarnholt.so.X.Y.Z"
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$(readlink "$libdir/$soname")" = "$(basename "$lib")" ] || fail "$soname does not link to $(basename "$lib")"
[ "$(readlink "$libdir/libvarnholt.so")" = "$soname" ] || fail "libvarnholt.so does not link to $soname"
cmp -s "$prefix/include/varnholt.h" "$here/../../include/varnholt.h" || fail "installed header differs"
cmp -s "$prefix/include/varnholt_fit.h" "$here/../../include/varnholt_fit.h" || fail "installed engine header differs"
[ -f "$libdir/libvarnholt-fit.so.1" ] && [ -L "$libdir/libvarnholt-fit.so" ] || fail "no installed engine with its links"
for f in cmake/varnholt/varnholtConfig.cmake cmake/varnholt/varnholtConfigVersion.cmake \
         cmake/varnholt/varnholtTargets.cmake pkgconfig/varnholt.pc pkgconfig/varnholt-fit.pc; do
  [ -f "$libdir/$f" ] || fail "missing $libdir/$f"
done
if grep -rl "$work/staged" "$prefix" >/dev/null; then
  fail "installed files name the install-time prefix: $(grep -rl "$work/staged" "$prefix" | tr '\n' ' ')"
fi

# uses_installed EXE: the program runs and loads the module from the prefix.
uses_installed() {
  "$1" || fail "$1 failed"
  local resolved
  resolved=$(ldd "$1" | awk '$1 ~ /^libvarnholt/ {print $3}')
  case "$resolved" in
    "$prefix"/*) ;;
    *) fail "$1 loads libvarnholt from '${resolved:-nowhere}', not from $prefix" ;;
  esac
}

# 1. CMake: find_package(varnholt) -> varnholt::varnholt, in C and in C++.
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DVARNHOLT_REQUEST=1.0 \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "consumer does not configure"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "consumer does not build"; }
uses_installed "$work/cmake/consumer_c"
uses_installed "$work/cmake/consumer_cpp"
uses_installed "$work/cmake/consumer_fit"
# Another major version is not compatible.
if cmake -S "$here/consumer" -B "$work/cmake-v2" -DCMAKE_PREFIX_PATH="$prefix" -DVARNHOLT_REQUEST=2 \
     >"$work/cmake-v2.log" 2>&1; then
  fail "find_package(varnholt 2) accepted the installed version"
fi
grep -q 'compatible with requested version "2"' "$work/cmake-v2.log" || { cat "$work/cmake-v2.log"; fail "find_package(varnholt 2) failed for another reason"; }

# 2. pkg-config, with nothing but the installed tree on its search path.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
version=$(pkg-config --modversion varnholt) || fail "pkg-config does not find varnholt"
cc=${CC:-cc}
# shellcheck disable=SC2046 # the flags are meant to split into words
"$cc" -o "$work/pkgconfig_consumer" "$here/consumer/consumer.c" -DEXPECTED_VERSION="\"$version\"" \
  $(pkg-config --cflags varnholt) $(pkg-config --libs varnholt) -lm \
  -Wl,-rpath,"$(pkg-config --variable=libdir varnholt)" || fail "pkg-config consumer does not build"
uses_installed "$work/pkgconfig_consumer"
# The engine through its own pkg-config file, with its own version; it loads
# the module beside itself.
fit_version=$(pkg-config --modversion varnholt-fit) || fail "pkg-config does not find varnholt-fit"
"$cc" -o "$work/pkgconfig_engine" "$here/consumer/consumer_fit.c" -DEXPECTED_VERSION="\"$fit_version\"" \
  $(pkg-config --cflags varnholt-fit) $(pkg-config --libs varnholt-fit) -lm \
  -Wl,-rpath,"$(pkg-config --variable=libdir varnholt-fit)" || fail "pkg-config engine consumer does not build"
uses_installed "$work/pkgconfig_engine"
echo "install test: ok ($prefix)"
