#!/usr/bin/env bash
# Windows: cross-builds varnholt.dll and its tests with mingw-w64 in
# build-windows/, checks the DLL's export and import tables, and runs the unit
# suite and the LoadLibrary host under Wine (a prefix of its own inside
# build-windows/; the first start sets it up, some 15 s here). About a minute
# from a clean clone.
set -euo pipefail
dir=build-windows
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir"
wine=$(sed -n 's/^VARNHOLT_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
[ -x "$wine" ] || { echo "Wine not found: cannot run the Windows tests" >&2; exit 1; }
status=0
ctest --test-dir "$dir" --output-on-failure || status=$?
# leave no wineserver of this prefix behind
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=$(command -v wineserver || true)
if [ -n "$server" ]; then WINEPREFIX="$PWD/$dir/wine" timeout 30 "$server" -k 2>/dev/null || true; fi
exit "$status"
