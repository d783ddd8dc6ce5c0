#!/usr/bin/env bash
# The module's boundary, read off the built ELF file:
#   - the dynamic symbol table defines exactly the nine functions of varnholt.h;
#   - the only functions it calls are the math library's exp, log, pow, sqrt;
#   - pow stays a library call (four calls: x^3 in pol_func, r^4, r^6 and the
#     one-half power in calc_mu0_func), not multiplications or sqrt;
#   - it needs only libc and libm, has a SONAME, full RELRO with BIND_NOW, and
#     a non-executable stack.
set -u
lib=${1:?usage: check_module.sh PATH_TO_libvarnholt.so}
fail=0
no() { echo "FAIL: $*"; fail=1; }

want="calc_mu0_func likelihood_res1_equal_sigmas likelihood_res2_equal_sigmas likelihood_unres_diff_sigmas likelihood_unres_equal_sigmas p_grenzen_equal_sigmas palpha penalty_func pol_func"
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] || no "exported names: '$got'"

undef=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u | tr '\n' ' ' | sed 's/ $//')
for s in $undef; do
  case "$s" in exp|log|pow|sqrt) ;; *) no "calls $s, which is not a math function" ;; esac
done

pow_calls=$(objdump -d --no-show-raw-insn "$lib" | grep -c 'call.*<pow@plt>')
[ "$pow_calls" -eq 4 ] || no "expected 4 calls of pow, found $pow_calls"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for n in $needed; do
  case "$n" in libm.so.*|libc.so.*) ;; *) no "needs $n" ;; esac
done
readelf -d "$lib" | grep -q '(SONAME).*\[libvarnholt\.so\.[0-9]*\]' || no "no SONAME libvarnholt.so.N"
readelf -d "$lib" | grep -q 'BIND_NOW' || no "not linked with BIND_NOW"
readelf -lW "$lib" | grep -q 'GNU_RELRO' || no "no RELRO segment"
readelf -lW "$lib" | grep 'GNU_STACK' | grep -q 'RWE' && no "executable stack"

[ $fail -eq 0 ] && echo "module boundary OK: nine exports, calls only $undef, needs only ${needed% }"
exit $fail
