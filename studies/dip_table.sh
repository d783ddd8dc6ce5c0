#!/usr/bin/env bash
# Simulates the null distribution of the dip (uniform samples) at each size of
# the engine's table and writes src/fit/dip_table.cpp. About 6 minutes on four
# processes (`studies/dip_table.sh [PROCESSES]`, 4 by default). The sizes,
# the samples at each (10^6 up to n = 1000, 2 x 10^5 up to 10^4, 10^5
# beyond) and the seed are fixed here; the same run gives the same table.
set -euo pipefail
cd "$(dirname "$0")/.."
procs=${1:-4}
seed=20270101
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
${CXX:-g++} -O2 -std=c++17 -ffp-contract=off -Isrc/fit studies/dip_table.cpp src/fit/dip.cpp -o "$work/dip_table"
{
  for n in 100000 50000 30000 20000 15000; do echo "$n 100000"; done
  for n in 10000 7000 5000 3000 2000 1500; do echo "$n 200000"; done
  for n in 1000 700 500 400 300 250 200 150 120 100 80 70 60 50 40 35 30 25 20 17 \
           15 14 13 12 11 10 9 8 7 6 5 4; do echo "$n 1000000"; done
} | xargs -P "$procs" -L 1 sh -c '"$0" "$1" "$2" '"$seed"' > "'"$work"'/n$1.txt"' "$work/dip_table"
cat "$work"/n*.txt | sort -n > "$work/table.txt"
python3 studies/dip_table_source.py "$work/table.txt" "$seed" > src/fit/dip_table.cpp
echo "wrote src/fit/dip_table.cpp"
