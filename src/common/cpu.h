// SPDX-License-Identifier: BSD-2-Clause
// The instruction sets this library has kernels for, in one table that CPU
// detection, level names, kernel dispatch, the tests, the fuzz targets and
// the benchmarks all read. The build's list of the same sets, with their
// compiler flags, is KELVF_ISAS_<arch> in cmake/KelvfKernels.cmake; a set missing
// there leaves its kernels undefined, which the link reports.
#ifndef KELVF_COMMON_CPU_H
#define KELVF_COMMON_CPU_H

namespace kelvf {

// X(name, detection, ...) for each level of an architecture, in the order a
// kernel table is filled: each level implies the ones before it. The
// detection is an expression over the CPUID words, read by cpu.cpp alone;
// the rest of the arguments are the caller's, passed through.
#define KELVF_ISAS_X86(X, ...)                   \
    X(sse2, (leaf1.edx & bit_SSE2), __VA_ARGS__) \
    X(avx2, (leaf1.ecx & bit_AVX) && (leaf7.ebx & bit_AVX2) && os_saves(kXcr0Ymm), __VA_ARGS__)
// Advanced SIMD is part of every aarch64 CPU.
#define KELVF_ISAS_ARM(X, ...) X(neon, true, __VA_ARGS__)
#define KELVF_ISAS(X, ...) KELVF_ISAS_X86(X, __VA_ARGS__) KELVF_ISAS_ARM(X, __VA_ARGS__)

// Kernel levels: the scalar reference, then every row of the table.
enum class cpu_level : int {
    c = 0,
#define KELVF_LEVEL_(isa, ...) isa,
    KELVF_ISAS(KELVF_LEVEL_, )
#undef KELVF_LEVEL_
};

// Every level of the table, the scalar one first (for loops over levels).
constexpr cpu_level kCpuLevels[] = {cpu_level::c,
#define KELVF_LEVEL_(isa, ...) cpu_level::isa,
                                    KELVF_ISAS(KELVF_LEVEL_, )
#undef KELVF_LEVEL_
};

// The bit of a level in a set of CPU flags.
constexpr unsigned cpu_flag(cpu_level level) noexcept { return 1u << static_cast<int>(level); }

// The levels this build has kernels of and the running CPU (and OS) can
// execute, cpu_level::c included.
unsigned cpu_flags() noexcept;

// cpu_flags() without the levels past `want`: a table filled from them stops
// at `want`, or earlier where the CPU does.
inline unsigned cpu_flags_up_to(cpu_level want) noexcept { return cpu_flags() & ((cpu_flag(want) << 1) - 1); }

// True when `level` is among cpu_flags().
inline bool cpu_supports(cpu_level level) noexcept { return (cpu_flags() & cpu_flag(level)) != 0; }

// The best level cpu_supports() accepts.
cpu_level cpu_best() noexcept;

// Lowercase name of a level ("c", "sse2", ...), for test and benchmark labels.
const char *cpu_level_name(cpu_level level) noexcept;

// Each level's kernel file defines init(Kernels &) in a namespace named after
// the level, overriding the entries of the table that it implements. Only
// that function is external: everything else a kernel file compiles is in an
// anonymous namespace (see kelvf_add_kernels in cmake/KelvfKernels.cmake).
#define KELVF_DECLARE_INIT_(isa, detection, Kernels) \
    namespace isa {                                  \
    void init(Kernels &k);                           \
    }
#define KELVF_DECLARE_ISA_INITS(Kernels) KELVF_ISAS(KELVF_DECLARE_INIT_, Kernels)

// The body of a per-architecture init function (dav1d's shape): each level
// of the architecture in table order overrides what it implements, and the
// first level missing from flags ends the cascade. Names are qualified so
// that a kernel table of the host layer (namespace kelvf_host) uses it too;
// isa::init is found in the namespace where the cascade is written.
#define KELVF_INIT_STEP_(isa, detection, k, flags)                       \
    if (!((flags) & ::kelvf::cpu_flag(::kelvf::cpu_level::isa))) return; \
    isa::init(k);
#define KELVF_INIT_CASCADE_X86(k, flags) KELVF_ISAS_X86(KELVF_INIT_STEP_, k, flags)
#define KELVF_INIT_CASCADE_ARM(k, flags) KELVF_ISAS_ARM(KELVF_INIT_STEP_, k, flags)
// The cascade of this build's architecture (KELVF_SIMD_X86 or
// KELVF_SIMD_NEON, from the build); none where there are no kernels.
#if defined(KELVF_SIMD_X86)
#define KELVF_INIT_CASCADE(k, flags) KELVF_INIT_CASCADE_X86(k, flags)
#elif defined(KELVF_SIMD_NEON)
#define KELVF_INIT_CASCADE(k, flags) KELVF_INIT_CASCADE_ARM(k, flags)
#else
#define KELVF_INIT_CASCADE(k, flags) \
    (void)(k);                       \
    (void)(flags);
#endif

// The kernel selection of a table `name`_kernels whose scalar form is
// `name`_kernels_c(), written once for every filter: defines
// `name`_kernels_for(want), the scalar table with every level up to want
// (capped to what the CPU supports) laid over it, and `name`_kernels_best().
// Expanded in the namespace of the table, after KELVF_DECLARE_ISA_INITS.
#define KELVF_DEFINE_KERNEL_SELECTION(name)                                                      \
    namespace {                                                                                  \
    void name##_init_levels_(name##_kernels &k, unsigned flags) { KELVF_INIT_CASCADE(k, flags) } \
    }                                                                                            \
    name##_kernels name##_kernels_for(::kelvf::cpu_level want) {                                 \
        name##_kernels k = name##_kernels_c();                                                   \
        name##_init_levels_(k, ::kelvf::cpu_flags_up_to(want));                                  \
        return k;                                                                                \
    }                                                                                            \
    name##_kernels name##_kernels_best() { return name##_kernels_for(::kelvf::cpu_best()); }

}  // namespace kelvf

#endif
