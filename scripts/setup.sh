#!/usr/bin/env bash
# Installs from Debian what this machine lacks of the package lists in
# scripts/packages.d/, one file an area:
#   scripts/setup.sh              every list (the tests need them all)
#   scripts/setup.sh main r ...   only the lists named (main.txt, r.txt, ...)
# Installs nothing when everything is there; otherwise runs apt-get update
# once, as root (or through sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages.d/*.txt)
else
  for name in "$@"; do
    [ -f "$here/packages.d/$name.txt" ] \
      || { echo "setup: no list $name (scripts/packages.d/$name.txt)" >&2; exit 2; }
    lists+=("$here/packages.d/$name.txt")
  done
fi
mapfile -t wanted < <(sed 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
