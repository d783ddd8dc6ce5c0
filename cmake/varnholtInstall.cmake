# Install rules: the module with its SONAME links, the public header, a CMake
# package (find_package(varnholt) gives varnholt::varnholt) and a pkg-config
# file, laid out by GNUInstallDirs. Everything installed is relocatable: the
# CMake files find the prefix from their own location, and varnholt.pc from
# ${pcfiledir}, so `cmake --install build --prefix DIR` works for any DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The same name inside this build, for projects that add varnholt with
# add_subdirectory() or FetchContent.
add_library(varnholt::varnholt ALIAS varnholt)
target_include_directories(varnholt PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

set(VARNHOLT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/varnholt"
    CACHE STRING "Where the CMake package files go, relative to the prefix")

install(TARGETS varnholt EXPORT varnholtTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT varnholt_Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT varnholt_Runtime
          NAMELINK_COMPONENT varnholt_Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT varnholt_Development)
install(FILES "${PROJECT_SOURCE_DIR}/include/varnholt.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT varnholt_Development)

# The engine, where it is built: varnholt::fit and its header.
if(TARGET varnholt_fit)
  set_target_properties(varnholt_fit PROPERTIES EXPORT_NAME fit)
  install(TARGETS varnholt_fit EXPORT varnholtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT varnholt_Runtime
            NAMELINK_COMPONENT varnholt_Development)
  install(FILES "${PROJECT_SOURCE_DIR}/include/varnholt_fit.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT varnholt_Development)
endif()

install(EXPORT varnholtTargets NAMESPACE varnholt::
  DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR} COMPONENT varnholt_Development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/varnholtConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/varnholtConfig.cmake"
  INSTALL_DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR})
# The SONAME carries the major version, so only the same major version is
# compatible.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/varnholtConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/varnholtConfig.cmake"
              "${PROJECT_BINARY_DIR}/varnholtConfigVersion.cmake"
  DESTINATION ${VARNHOLT_INSTALL_CMAKEDIR} COMPONENT varnholt_Development)

# varnholt.pc: the prefix is found relative to the file itself, so the file
# stays right when the prefix is chosen only at install time or the tree is
# moved. Directories given as absolute paths are kept as they are.
set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VARNHOLT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up "/root/${_pc_dir}" "/root")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(VARNHOLT_PC_PREFIX "\${pcfiledir}/${_pc_up}")
endif()
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(VARNHOLT_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(VARNHOLT_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
set(_pc_files varnholt)
if(TARGET varnholt_fit)
  list(APPEND _pc_files varnholt-fit)
  # The engine's own version (VHF_VERSION_* of its header), not the module's.
  get_target_property(VARNHOLT_FIT_PC_VERSION varnholt_fit VERSION)
endif()
foreach(_pc IN LISTS _pc_files)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in" "${PROJECT_BINARY_DIR}/${_pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${_pc}.pc"
    DESTINATION ${_pc_dir} COMPONENT varnholt_Development)
endforeach()
