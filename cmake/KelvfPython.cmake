# SPDX-License-Identifier: BSD-2-Clause
# KELVF_BUILD_PYTHON: the Python package (a pybind11 extension over the host
# layer), on by default in a top-level build where Debian's python3 with its
# headers and pybind11 are present. Off where the extension could not be loaded by that python3:
# a cross build, a build of another pointer width (the 64-bit headers would
# be found and would not fit), and sanitizer builds (python3 would need the
# sanitizer runtime preloaded).
set(KELVF_PYTHON "/usr/bin/python3" CACHE FILEPATH "The Python interpreter the package is built for")
set(_kelvf_python_usable OFF)
set(_kelvf_python_why "")
if(NOT PROJECT_IS_TOP_LEVEL)
  set(_kelvf_python_why "kelvf is a subproject")
elseif(CMAKE_CROSSCOMPILING)
  set(_kelvf_python_why "cross build")
elseif(KELVF_SANITIZE)
  set(_kelvf_python_why "sanitizer build")
elseif(NOT EXISTS "${KELVF_PYTHON}")
  set(_kelvf_python_why "${KELVF_PYTHON} is missing")
else()
  # Another Python may stand first on PATH; the package is for this one.
  set(Python3_EXECUTABLE "${KELVF_PYTHON}")
  find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
  if(Python3_FOUND)
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import struct; print(struct.calcsize('P'))"
                    OUTPUT_VARIABLE _kelvf_python_ptr OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_package(pybind11 CONFIG QUIET)
    if(NOT _kelvf_python_ptr STREQUAL CMAKE_SIZEOF_VOID_P)
      set(_kelvf_python_why "${Python3_EXECUTABLE} has ${_kelvf_python_ptr}-byte pointers, this build ${CMAKE_SIZEOF_VOID_P}")
    elseif(NOT pybind11_FOUND)
      set(_kelvf_python_why "pybind11 is missing")
    else()
      set(_kelvf_python_usable ON)
    endif()
  else()
    set(_kelvf_python_why "no headers for ${KELVF_PYTHON}")
  endif()
endif()

option(KELVF_BUILD_PYTHON "Build the Python package" ${_kelvf_python_usable})
if(KELVF_BUILD_PYTHON AND NOT _kelvf_python_usable)
  message(FATAL_ERROR "KELVF_BUILD_PYTHON is on, but the package cannot be built: ${_kelvf_python_why}")
endif()
if(KELVF_BUILD_PYTHON)
  message(STATUS "Python package: ON (${Python3_EXECUTABLE}, pybind11 ${pybind11_VERSION})")
else()
  message(STATUS "Python package: OFF ${_kelvf_python_why}")
endif()
