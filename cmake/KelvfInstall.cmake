# SPDX-License-Identifier: BSD-2-Clause
include(CMakePackageConfigHelpers)

# The prefix and the library folder are chosen when the tree is configured,
# as GNUInstallDirs does (lib/<multiarch> only for the prefix /usr);
# `cmake --install --prefix` moves that layout elsewhere, as staging wants.
# Moved to /usr from a tree configured for another prefix, the library
# lands in /usr/lib and the GStreamer plugin where Debian's GStreamer never
# looks: say so, and how to get the system's folders.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND NOT CMAKE_INSTALL_LIBDIR MATCHES "${CMAKE_LIBRARY_ARCHITECTURE}")
  set(_where "its library goes to /usr/${CMAKE_INSTALL_LIBDIR}")
  if(TARGET gstkelvf)
    string(APPEND _where " and its GStreamer plugin to /usr/${KELVF_GST_PLUGINDIR}, where GStreamer does not look")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?\$\")
      message(WARNING \"This tree was configured for the prefix ${CMAKE_INSTALL_PREFIX}: under /usr ${_where}. \"
        \"For the system's folders (lib/${CMAKE_LIBRARY_ARCHITECTURE}) configure with -DCMAKE_INSTALL_PREFIX=/usr.\")
    endif()")
endif()

install(TARGETS kelvf
  EXPORT kelvfTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KELVF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvf)
install(EXPORT kelvfTargets NAMESPACE kelvf:: DESTINATION ${KELVF_CMAKE_DIR})
# libkelvfchain comes with the host layer (a subproject build has neither).
# Its target, kelvf::chain, is in the same package but a file of its own,
# which the package reads where it is installed: the chain library's
# development files can then be installed, or packaged, apart.
if(TARGET kelvfchain)
  install(TARGETS kelvfchain
    EXPORT kelvfChainTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT kelvfChainTargets NAMESPACE kelvf:: DESTINATION ${KELVF_CMAKE_DIR})
endif()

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
if(TARGET kelvfchain)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvfchain.pc.in ${PROJECT_BINARY_DIR}/kelvfchain.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kelvfchain.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
