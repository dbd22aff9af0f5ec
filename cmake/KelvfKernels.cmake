# SPDX-License-Identifier: BSD-2-Clause
# The instruction sets with kernels of their own, per architecture in
# cascade order, and the flags each is compiled with: the build's side of
# KELVF_ISAS_X86 / KELVF_ISAS_ARM in common/cpu.h. Advanced SIMD is part of
# the base aarch64 architecture, so it needs no flag.
set(KELVF_ISAS_x86 sse2 avx2)
set(KELVF_ISA_FLAGS_sse2 -msse2)
set(KELVF_ISA_FLAGS_avx2 -mavx2)
set(KELVF_ISAS_arm neon)
set(KELVF_ISA_FLAGS_neon)
# KELVF_SIMD_DEFINITION names the architecture to the sources that pick
# its cascade (common/cpu.h): the library's and the host layer's.
set(KELVF_SIMD_DEFINITION)
if(KELVF_X86)
  set(KELVF_ARCH x86)
  set(KELVF_SIMD_DEFINITION KELVF_SIMD_X86)
elseif(KELVF_AARCH64)
  set(KELVF_ARCH arm)
  set(KELVF_SIMD_DEFINITION KELVF_SIMD_NEON)
endif()

# kelvf_add_kernels(NAME [X86 source] [ARM source] [TARGETS target...]):
# compiles a kernel source of this build's architecture once per instruction
# set of that architecture, each into an object library of its own with that
# set's flag and nothing wider, and with KELVF_ISA naming the set, and adds
# the objects to the targets (by default the library, kelvf and
# kelvf_internal; the host layer names its own); the rest of the code runs
# on any CPU of the architecture. A source path is relative to the calling
# folder.
#
# Such a source keeps everything but its init() in an anonymous namespace.
# An inline or template function of external linkage compiled here would be
# emitted once per instruction set under one name, and the linker keeps any
# one of those copies for every caller: an AVX2 copy could end up in the SSE2
# path (or in code that runs before any check), and a CPU without AVX2 would
# crash in a way no AVX2 test machine shows. abi.kernel_objects checks the
# objects for such symbols.
function(kelvf_add_kernels name)
  cmake_parse_arguments(K "" "X86;ARM" "TARGETS" ${ARGN})
  if(NOT K_TARGETS)
    set(K_TARGETS kelvf kelvf_internal)
  endif()
  if(NOT KELVF_ARCH)
    return()
  endif()
  string(TOUPPER ${KELVF_ARCH} arch)
  set(source ${K_${arch}})
  if(NOT source)
    return()
  endif()
  foreach(isa ${KELVF_ISAS_${KELVF_ARCH}})
    set(lib kelvf_${name}_${isa})
    add_library(${lib} OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    set_target_properties(${lib} PROPERTIES
      POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${lib} PRIVATE kelvf_lib_flags)
    target_compile_definitions(${lib} PRIVATE KELVF_ISA=${isa})
    target_compile_options(${lib} PRIVATE ${KELVF_ISA_FLAGS_${isa}})
    foreach(target ${K_TARGETS})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KELVF_KERNEL_LIBRARIES ${lib})
  endforeach()
endfunction()
