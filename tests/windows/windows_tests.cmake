# The tests of varnholt.dll, included from tests/CMakeLists.txt on Windows
# builds (cross-built with cmake/toolchains/mingw-w64-x86_64.cmake and run
# under Wine here):
#   module.windows.exports  the DLL's export and import tables, read with objdump;
#   module.windows.unit     the unit suite of tests/unit, linked against the DLL;
#   module.windows.host     a host that loads the DLL with LoadLibrary and calls every
#                    export by name and by ordinal.

# GoogleTest: an installed one when building natively, else built here from
# its sources (Debian's googletest package ships them; there is no mingw
# build of the library).
set(VARNHOLT_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources, built with the cross compiler when no GoogleTest for the target is installed")
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest)
  if(NOT EXISTS "${VARNHOLT_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${VARNHOLT_GOOGLETEST_SOURCE_DIR} "
                        "(Debian: apt-get install googletest), or pass -DVARNHOLT_BUILD_TESTS=OFF")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)  # MSVC: the runtime DLL, as the tests use
  add_subdirectory("${VARNHOLT_GOOGLETEST_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)  # GoogleTest before 1.11 makes no aliases of its own
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Under a cross build the programs run through Wine, in a prefix of its own
# inside the build tree (created on first use).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VARNHOLT_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
               DOC "Wine, to run the cross-built Windows tests")
  if(VARNHOLT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_run.sh;${VARNHOLT_WINE};${PROJECT_BINARY_DIR}/wine")
  else()
    message(WARNING "No Wine found: the Windows tests are built but cannot run here")
  endif()
endif()

# The programs beside the DLL they load.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
endif()

varnholt_add_unit_tests()

add_executable(varnholt_windows_host windows/load_library_test.cpp)
target_include_directories(varnholt_windows_host PRIVATE ${VARNHOLT_TEST_HARNESS_DIR})
target_link_libraries(varnholt_windows_host PRIVATE GTest::gtest)
varnholt_floating_point_discipline(varnholt_windows_host)

if(MINGW)
  # Static C and C++ runtimes (and GoogleTest is static anyway): the test
  # programs need no mingw DLL at run time, only varnholt.dll and the system.
  target_link_options(varnholt_unit_tests PRIVATE -static)
  target_link_options(varnholt_windows_host PRIVATE -static)
endif()

add_test(NAME module.windows.unit COMMAND varnholt_unit_tests)
add_test(NAME module.windows.host COMMAND varnholt_windows_host $<TARGET_FILE_NAME:varnholt>)
if(MINGW AND CMAKE_OBJDUMP)
  add_test(NAME module.windows.exports
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_dll.sh "${CMAKE_OBJDUMP}" $<TARGET_FILE:varnholt>)
endif()
set_tests_properties(module.windows.unit module.windows.host PROPERTIES TIMEOUT 300 LABELS "module;windows")
if(TEST module.windows.exports)
  set_tests_properties(module.windows.exports PROPERTIES LABELS "module;windows;boundary")
endif()
