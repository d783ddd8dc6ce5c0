# Cross-building varnholt.dll for 64-bit Windows with the mingw-w64 compilers
# (Debian: g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#
# The tools are found on PATH as <triplet>-gcc and so on; the target's headers
# and libraries under /usr/<triplet> (Debian's layout).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VARNHOLT_MINGW_TRIPLET "x86_64-w64-mingw32")
# The compilers of the posix thread model where there is a choice (Debian
# installs both): only they have std::mutex, which GoogleTest needs. The
# module itself uses no threads, so the choice does not reach the DLL.
find_program(VARNHOLT_MINGW_CC NAMES ${VARNHOLT_MINGW_TRIPLET}-gcc-posix ${VARNHOLT_MINGW_TRIPLET}-gcc)
find_program(VARNHOLT_MINGW_CXX NAMES ${VARNHOLT_MINGW_TRIPLET}-g++-posix ${VARNHOLT_MINGW_TRIPLET}-g++)
if(NOT VARNHOLT_MINGW_CC OR NOT VARNHOLT_MINGW_CXX)
  message(FATAL_ERROR "No ${VARNHOLT_MINGW_TRIPLET}-gcc/g++ on PATH (Debian: apt-get install g++-mingw-w64-x86-64)")
endif()
set(CMAKE_C_COMPILER   "${VARNHOLT_MINGW_CC}")
set(CMAKE_CXX_COMPILER "${VARNHOLT_MINGW_CXX}")
set(CMAKE_RC_COMPILER  "${VARNHOLT_MINGW_TRIPLET}-windres")

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH "/usr/${VARNHOLT_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
