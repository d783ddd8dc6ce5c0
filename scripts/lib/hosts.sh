# The set-up the host suites share (scripts/suites/2*.sh), sourced, never run:
#   . scripts/lib/hosts.sh NAME
# goes to the top of the tree, sets strict mode, and gives
#   root        the top of the tree
#   hosts       build-hosts/, where the shared builds live
#   out         build-hosts/NAME/, this suite's own files, made empty
#   python      Debian's interpreter (python3-numpy, python3-pytest, ...)
#   step TEXT   a line "--- TEXT (N s)"
#   fail TEXT   "NAME: TEXT" on stderr, exit 1
# and the shared builds, each made once and brought up to date by the next
# suite that asks for it:
#   hosts_build      the module, the engine and varnholt-fit in build-hosts/build
#                    (sets module, engine, fit);
#   hosts_install    that build installed (cmake --install) into
#                    build-hosts/install (sets libdir);
#   hosts_r_package  the R package installed into build-hosts/Rlib from a copy
#                    of bindings/r (R CMD INSTALL compiles the module and the
#                    engine too), again only when its sources have changed;
#                    exports R_LIBS.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
hosts=$root/build-hosts
suite_name=${1:?usage: . scripts/lib/hosts.sh NAME}
out=$hosts/$suite_name
rm -rf "$out"
mkdir -p "$out"
python=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
t0=$SECONDS
step() { echo "--- $* ($((SECONDS - t0)) s)"; }
fail() { echo "$suite_name: $*" >&2; exit 1; }

hosts_build() {
  local b=$hosts/build
  mkdir -p "$b"
  cmake -S "$root" -B "$b" -G Ninja -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_TOOLS=ON \
    -DVARNHOLT_BUILD_BENCHMARKS=OFF >"$b/configure.log" 2>&1 || { cat "$b/configure.log"; exit 1; }
  cmake --build "$b" >"$b/build.log" 2>&1 || { cat "$b/build.log"; exit 1; }
  module=$b/src/libvarnholt.so
  engine=$b/src/libvarnholt-fit.so.1
  fit=$b/tools/varnholt-fit
  local f
  for f in "$module" "$engine" "$fit"; do
    [ -f "$f" ] || fail "no $f after the build (see $b/configure.log)"
  done
}

hosts_install() {
  hosts_build
  rm -rf "$hosts/install"
  cmake --install "$hosts/build" --prefix "$hosts/install" >"$out/install.log" \
    || { cat "$out/install.log"; fail "cmake --install failed"; }
  libdir=$(dirname "$(find "$hosts/install" -name 'libvarnholt.so.*.*.*' -type f)")
}

hosts_r_package() {
  local stamp
  stamp=$(cd "$root" && find -L bindings/r include src -type f ! -name '*.o' ! -name '*.so*' \
            -print0 | sort -z | xargs -0 sha1sum | sha1sum | cut -d' ' -f1)
  export R_LIBS=$hosts/Rlib
  if [ -f "$hosts/Rlib.stamp" ] && [ "$(cat "$hosts/Rlib.stamp")" = "$stamp" ] \
     && [ -d "$hosts/Rlib/varnholt" ]; then
    return 0
  fi
  # From a copy (the sources it links to in the repository copied in), which
  # R CMD INSTALL builds in place.
  rm -rf "$hosts/rpkg" "$hosts/Rlib" "$hosts/Rlib.stamp"
  cp -rL "$root/bindings/r" "$hosts/rpkg"
  (cd "$hosts/rpkg" && ./cleanup)
  mkdir -p "$hosts/Rlib"
  MAKEFLAGS=-j${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} R CMD INSTALL --library="$hosts/Rlib" "$hosts/rpkg" \
    >"$hosts/R-install.log" 2>&1 || { cat "$hosts/R-install.log"; fail "R CMD INSTALL failed"; }
  echo "$stamp" >"$hosts/Rlib.stamp"
}
