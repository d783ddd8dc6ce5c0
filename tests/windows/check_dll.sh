#!/usr/bin/env bash
# The boundary of varnholt.dll, read off its PE tables with objdump -p:
#   - the export table names the DLL varnholt.dll and holds exactly the nine
#     functions of varnholt.h, undecorated, with ordinals 1 to 9 in
#     alphabetical order (ordinal base 1, no gaps, nothing exported by
#     ordinal only);
#   - it imports only from the C runtime and KERNEL32 (no libstdc++-6.dll,
#     libgcc_s_seh-1.dll, libwinpthread-1.dll or anything else);
#   - exp, log, pow and sqrt come from the C runtime DLL, and no x87 code of
#     a static math library was linked in its place;
#   - no fused multiply-add instruction (a build with -mfma must not contract).
#   check_dll.sh OBJDUMP PATH_TO_varnholt.dll
set -u
objdump=${1:?usage: check_dll.sh OBJDUMP PATH_TO_varnholt.dll}
dll=${2:?usage: check_dll.sh OBJDUMP PATH_TO_varnholt.dll}
fail=0
no() { echo "FAIL: $*"; fail=1; }

tables=$("$objdump" -p "$dll") || { echo "FAIL: $objdump -p $dll"; exit 1; }

# --- exports ---------------------------------------------------------------
want="1 calc_mu0_func
2 likelihood_res1_equal_sigmas
3 likelihood_res2_equal_sigmas
4 likelihood_unres_diff_sigmas
5 likelihood_unres_equal_sigmas
6 p_grenzen_equal_sigmas
7 palpha
8 penalty_func
9 pol_func"
base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$tables")
[ "$base" = 1 ] || no "ordinal base '$base', not 1"
name=$(sed -n 's/^Name[[:space:]]*[0-9a-fA-F]* \(.*\)$/\1/p' <<<"$tables")
[ "$name" = varnholt.dll ] || no "export table names the DLL '$name'"
entries=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$tables" | head -1)
[ "$((16#${entries:-0}))" -eq 9 ] || no "export address table has $((16#${entries:-0})) entries, not 9"
# "[Ordinal/Name Pointer] Table" lists, for each name, the index of its entry
# in the export address table: ordinal = index + ordinal base.
got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" \
  | sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\([^[:space:]]*\).*/\1 \2/p' \
  | awk -v b="${base:-1}" '{print $1 + b, $2}' | sort -n)
[ "$got" = "$want" ] || no "exports (ordinal name):
$got"

# --- imports ---------------------------------------------------------------
dlls=$(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$tables" | sort -u)
[ -n "$dlls" ] || no "no import table found"
for d in $dlls; do
  case "${d,,}" in
    kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
    *) no "imports from $d" ;;
  esac
done
# the functions imported from each DLL, as "dll function" lines
imports=$(sed -n '/^The Import Tables/,/^The Export Tables/p' <<<"$tables" \
  | awk '/DLL Name:/ {dll = tolower($3); next}
         dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}')
for f in exp log pow sqrt; do
  grep -Eq "^(msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-math-l1-1-0\.dll) $f\$" <<<"$imports" \
    || no "$f is not imported from the C runtime"
done
code=$("$objdump" -d --no-show-raw-insn "$dll")
if grep -Eq '[[:space:]](f2xm1|fyl2x|fyl2xp1|fscale)[[:space:]]*$' <<<"$code"; then
  no "x87 exponential or logarithm code linked into the DLL"
fi
# every product and sum rounded on its own: no fused multiply-add anywhere
grep -Eq '[[:space:]]v?f(n)?m(add|sub)[0-9]' <<<"$code" && no "fused multiply-add instructions in the DLL"

[ $fail -eq 0 ] && echo "varnholt.dll OK: nine exports, ordinals 1-9 alphabetical; imports from $(tr '\n' ' ' <<<"$dlls")"
exit $fail
