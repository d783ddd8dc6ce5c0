# The floating-point discipline of the module, in one place.
#
# Every result of the module is fixed to the bit by its order of evaluation:
# binary64 throughout, each operation rounded on its own. These options make
# the compiler keep that, whatever CMAKE_CXX_FLAGS a user passes (-O3,
# -march=native, -mfma, even -ffast-math): target options come after the
# user's flags on the command line, and the later option wins.
#
#   -ffp-contract=off   no fused multiply-add: a * b + c is two roundings, on
#                       every target and with clang too (clang contracts
#                       within a statement by default).
#   -fno-fast-math and the options it bundles, each named so that none is left
#                       behind by a partial override: no reassociation, no
#                       reciprocal for division, no assumption that NaN and
#                       infinities are absent (the module passes them through),
#                       signed zeros kept (a_n = 0 gives -0.0), and no
#                       rewriting of pow(x, 3.0) into x * x * x or of
#                       pow(y, 0.5) into sqrt(y).
#   -msse2 -mfpmath=sse on 32-bit x86 only: SSE2 registers round to double at
#                       every step, where the x87 stack would keep 80 bits.
#                       x86-64 has no other choice.
#
# No operation of the module has only constant operands, so nothing is folded
# at compile time under an assumed rounding mode: every result is computed
# under the mode the host has set.
#
# The two lists below are the options for gcc and clang. The R package's
# configure (bindings/r/configure) reads them from this file, one option a
# line between "set(NAME" and ")", and puts them last on the compile lines of
# the module and the engine; the Python package builds with this file itself.
set(VARNHOLT_FP_OPTIONS
  -ffp-contract=off
  -fno-fast-math
  -fno-unsafe-math-optimizations
  -fno-associative-math
  -fno-reciprocal-math
  -fno-finite-math-only
  -fsigned-zeros
  -fmath-errno
)
set(VARNHOLT_FP_OPTIONS_X86_32
  -msse2
  -mfpmath=sse
)
function(varnholt_floating_point_discipline target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE ${VARNHOLT_FP_OPTIONS})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")
      target_compile_options(${target} PRIVATE ${VARNHOLT_FP_OPTIONS_X86_32})
    endif()
  elseif(MSVC)
    # /fp:precise forbids reassociation and, since VS 2022, contraction too.
    target_compile_options(${target} PRIVATE /fp:precise)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE /arch:SSE2)
    endif()
  endif()
endfunction()
