#include "common/cpu.h"

#if defined(KELVF_SIMD_X86)
#include <cpuid.h>
#endif

namespace kelvf {

namespace {

enum : unsigned { kSse2 = 1u << 0, kAvx2 = 1u << 1, kNeon = 1u << 2 };

#if defined(KELVF_SIMD_X86)
// XCR0 through xgetbv; written as an instruction so this file needs no
// -mxsave. Only called once CPUID says OSXSAVE is set.
unsigned long long read_xcr0() noexcept {
    unsigned eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

unsigned detect() noexcept {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    unsigned flags = 0;
    if (d & bit_SSE2) flags |= kSse2;
    // AVX needs the CPU feature and an OS that saves xmm and ymm state
    // (XCR0 bits 1 and 2); without OSXSAVE, xgetbv itself would fault.
    const bool os_ymm = (c & bit_OSXSAVE) && (c & bit_AVX) && (read_xcr0() & 6u) == 6u;
    if (os_ymm && (flags & kSse2) && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if (b & bit_AVX2) flags |= kAvx2;
    }
    return flags;
}
#elif defined(KELVF_SIMD_NEON)
// Advanced SIMD is part of every aarch64 CPU.
unsigned detect() noexcept { return kNeon; }
#else
unsigned detect() noexcept { return 0; }
#endif

unsigned cpu_flags() noexcept {
    // Computed once, thread-safely, and never changed afterwards.
    static const unsigned flags = detect();
    return flags;
}

}  // namespace

bool cpu_supports(cpu_level level) noexcept {
    switch (level) {
    case cpu_level::c: return true;
    case cpu_level::sse2: return (cpu_flags() & kSse2) != 0;
    case cpu_level::avx2: return (cpu_flags() & kAvx2) != 0;
    case cpu_level::neon: return (cpu_flags() & kNeon) != 0;
    }
    return false;
}

cpu_level cpu_best() noexcept {
    if (cpu_supports(cpu_level::neon)) return cpu_level::neon;
    if (cpu_supports(cpu_level::avx2)) return cpu_level::avx2;
    if (cpu_supports(cpu_level::sse2)) return cpu_level::sse2;
    return cpu_level::c;
}

const char *cpu_level_name(cpu_level level) noexcept {
    switch (level) {
    case cpu_level::c: return "c";
    case cpu_level::sse2: return "sse2";
    case cpu_level::avx2: return "avx2";
    case cpu_level::neon: return "neon";
    }
    return "?";
}

}  // namespace kelvf
