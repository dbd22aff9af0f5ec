# SPDX-License-Identifier: BSD-2-Clause
include(CMakePackageConfigHelpers)

install(TARGETS kelvf
  EXPORT kelvfTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KELVF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvf)
install(EXPORT kelvfTargets NAMESPACE kelvf:: DESTINATION ${KELVF_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelvfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvfConfig.cmake
  INSTALL_DESTINATION ${KELVF_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvfConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvfConfig.cmake ${PROJECT_BINARY_DIR}/kelvfConfigVersion.cmake
  DESTINATION ${KELVF_CMAKE_DIR})

# Paths relative to the .pc file keep the package relocatable
# (cmake --install --prefix, staging directories).
file(RELATIVE_PATH KELVF_PC_TO_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KELVF_PC_TO_PREFIX "${KELVF_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELVF_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KELVF_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KELVF_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KELVF_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvf.pc.in ${PROJECT_BINARY_DIR}/kelvf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvf.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
