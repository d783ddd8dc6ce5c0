# The hardening of the engine and the command line, in one place: the
# module's link options (every symbol bound at load, the GOT read-only after
# relocation, no executable stack), a stack protector, and glibc's checked
# string and memory calls where the compiler can see a buffer's size.
#
#   -fstack-protector-strong   a canary in every function with a local array
#                              or whose locals' addresses are taken.
#   -D_FORTIFY_SOURCE=2        the *_chk variants of memcpy, snprintf, read...;
#                              needs optimisation, so not in Debug builds, and
#                              left out under the sanitizers, which check the
#                              same accesses themselves. Any level the
#                              compiler or the user set before is replaced.
#   -z relro -z now            full RELRO with BIND_NOW.
#   -z noexecstack
function(varnholt_hardening target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR WIN32 OR APPLE)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  if(NOT VARNHOLT_SANITIZE)
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  endif()
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "OBJECT_LIBRARY")
    target_link_options(${target} PRIVATE
      "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
  endif()
endfunction()
