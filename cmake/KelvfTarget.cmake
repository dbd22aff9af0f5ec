# SPDX-License-Identifier: BSD-2-Clause
# Flags every library source shares.
#
# Results must not depend on the compiler's choice of floating-point
# evaluation: no contraction into FMA, no fast-math, and on 32-bit x86 SSE2
# arithmetic instead of the x87 unit's extended precision.
set(KELVF_EXACT_FP_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR
   (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"))
  list(APPEND KELVF_EXACT_FP_FLAGS -msse2 -mfpmath=sse)
  set(KELVF_X86_32 ON)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  set(KELVF_X86 ON)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(KELVF_AARCH64 ON)
endif()

# The warnings of every target of the project (library, tests, benchmarks,
# fuzz targets, tools, plugin), as one interface target. Third-party headers
# come in as SYSTEM (imported targets are by default), so only the
# project's own code is held to them; CI configurations make them errors.
option(KELVF_WERROR "Treat warnings as errors" OFF)
set(KELVF_WARNINGS -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wconversion -Wno-sign-conversion>
    $<$<BOOL:${KELVF_WERROR}>:-Werror>)
add_library(kelvf_warnings INTERFACE)
target_compile_options(kelvf_warnings INTERFACE ${KELVF_WARNINGS})
# kelvf_install_rpath(TARGET DESTINATION): an installed program or plugin
# finds the library through a RUNPATH relative to its own folder, so an
# install under any prefix runs as it is. Packagers who put the library on
# the system path turn it off with CMAKE_SKIP_INSTALL_RPATH.
function(kelvf_install_rpath target destination)
  if(NOT IS_ABSOLUTE "${destination}")
    set(destination ${CMAKE_INSTALL_PREFIX}/${destination})
  endif()
  file(RELATIVE_PATH rel ${destination} ${CMAKE_INSTALL_FULL_LIBDIR})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
endfunction()

# kelvf_shared_exports(TARGET MAP): a shared library's names come out through
# its version script only, the second fence after hidden visibility; a
# static one leaves the C++ runtime to its host's link (Libs.private).
function(kelvf_shared_exports target map)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    if(NOT KELVF_SANITIZE)
      # Sanitizer runtimes resolve their hooks at load time, so only a plain
      # build can insist that the library names everything it uses.
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  else()
    # Named, so that a C host's link (C driver) has them too.
    target_link_libraries(${target} PRIVATE stdc++ m)
  endif()
endfunction()
