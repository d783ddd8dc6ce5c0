#!/usr/bin/env bash
# The engine's boundary and the hardening of the engine and the command line,
# read off the built ELF files:
#   - the engine's dynamic symbol table defines exactly the functions its
#     header declares, every one vhf_*, and no symbol of the C++ library;
#   - the engine and varnholt-fit are linked with full RELRO and BIND_NOW and
#     a non-executable stack, call the stack protector's __stack_chk_fail,
#     and (with FORTIFY=1: gcc builds with optimisation) glibc's checked *_chk
#     functions.
#
#   check_engine.sh FORTIFY ENGINE HEADER [TOOL]
set -u
fortify=${1:?usage: check_engine.sh FORTIFY ENGINE HEADER [TOOL]}
lib=${2:?engine}
header=${3:?header}
tool=${4:-}
fail=0
no() { echo "FAIL: $*"; fail=1; }

want=$(grep -oE '^VHF_API [^(]*\bvhf_[a-z_]+\(' "$header" | grep -oE 'vhf_[a-z_]+\($' | tr -d '(' | sort | tr '\n' ' ')
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
[ -n "$want" ] || no "no functions found in $header"
[ "$got" = "$want" ] || no "$lib exports '$got', the header declares '$want'"

hardened() {
  local f=$1
  readelf -d "$f" | grep -q 'BIND_NOW' || no "$f: not linked with BIND_NOW"
  readelf -d "$f" | grep -q 'FLAGS_1).*NOW' || no "$f: no DF_1_NOW"
  readelf -lW "$f" | grep -q 'GNU_RELRO' || no "$f: no RELRO segment"
  readelf -lW "$f" | grep 'GNU_STACK' | grep -q 'RWE' && no "$f: executable stack"
  nm -D --undefined-only "$f" | grep -q ' __stack_chk_fail' || no "$f: no stack protector (__stack_chk_fail)"
  if [ "$fortify" = 1 ]; then
    nm -D --undefined-only "$f" | grep -qE ' __[a-z]+_chk(@|$)' || no "$f: no fortified calls (*_chk)"
  fi
}
hardened "$lib"
[ -n "$tool" ] && hardened "$tool"

what="the engine"
[ -n "$tool" ] && what="the engine and $(basename "$tool")"
[ $fail -eq 0 ] && echo "engine boundary OK: $(echo $want | wc -w) exports, all vhf_*; $what hardened"
exit $fail
