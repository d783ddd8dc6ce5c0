#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and without a terminal:
#   wine_run.sh WINE PREFIX PROGRAM [ARGUMENTS...]
# PREFIX is a Wine prefix of the build's own; it is created on first use (the
# slow part: some 10 to 60 seconds), by one caller at a time. Fails with a
# message, never hangs, when Wine cannot start: every step has a time limit
# (VARNHOLT_WINE_TIMEOUT seconds, default 120).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 WINE PREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
wine=$1 prefix=$2
shift 2
limit=${VARNHOLT_WINE_TIMEOUT:-120}

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEARCH=win64
# no Mono or Gecko installer dialogs, no display, no sound
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
export WINE_AUDIO_DRIVER=""

run() { timeout -k 10 "$limit" "$@" </dev/null; }

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    server=$(dirname "$wine")/wineserver
    [ -x "$server" ] || server=$(command -v wineserver || echo true)
    # set the prefix up, then wait for its wineserver to write the registry out
    rc=0
    { run "$wine" wineboot.exe --init && run "$server" -w; } >"$prefix.init.log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ] || [ ! -f "$prefix/system.reg" ]; then
      why="exit status $rc"
      [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && why="no answer within $limit s"
      echo "wine_run.sh: Wine could not set up its prefix $prefix ($why; see $prefix.init.log):" >&2
      tail -n 20 "$prefix.init.log" >&2
      exit 125
    fi
  fi
  flock -u 9
fi

status=0
run "$wine" "$@" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "wine_run.sh: $1 did not finish within $limit s under Wine" >&2
fi
exit "$status"
