// SPDX-License-Identifier: BSD-2-Clause
#include "common/cpu.h"

#if defined(KELVF_SIMD_X86)
#include <cpuid.h>
#endif

namespace kelvf {

namespace {

#if defined(KELVF_SIMD_X86)
struct cpuid_words {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// XCR0 through xgetbv; written as an instruction so this file needs no
// -mxsave. Only called once CPUID says OSXSAVE is set.
unsigned long long read_xcr0() noexcept {
    unsigned eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

// The xmm and ymm state (XCR0 bits 1 and 2).
constexpr unsigned long long kXcr0Ymm = 6u;

unsigned detect() noexcept {
    cpuid_words leaf1, leaf7;
    if (!__get_cpuid(1, &leaf1.eax, &leaf1.ebx, &leaf1.ecx, &leaf1.edx)) return cpu_flag(cpu_level::c);
    if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, leaf7.eax, leaf7.ebx, leaf7.ecx, leaf7.edx);
    // Wider registers need the CPU feature and an OS that saves their state;
    // without OSXSAVE, xgetbv itself would fault.
    const bool osxsave = (leaf1.ecx & bit_OSXSAVE) != 0;
    const unsigned long long xcr0 = osxsave ? read_xcr0() : 0;
    const auto os_saves = [xcr0](unsigned long long state) { return (xcr0 & state) == state; };
    unsigned flags = cpu_flag(cpu_level::c);
    // A level counts only above every level before it, as the cascade reads them.
#define KELVF_DETECT_(isa, detection, ...) \
    if (!(detection)) return flags;        \
    flags |= cpu_flag(cpu_level::isa);
    KELVF_ISAS_X86(KELVF_DETECT_, )
#undef KELVF_DETECT_
    return flags;
}
#elif defined(KELVF_SIMD_NEON)
unsigned detect() noexcept {
    unsigned flags = cpu_flag(cpu_level::c);
#define KELVF_DETECT_(isa, detection, ...) \
    if (!(detection)) return flags;        \
    flags |= cpu_flag(cpu_level::isa);
    KELVF_ISAS_ARM(KELVF_DETECT_, )
#undef KELVF_DETECT_
    return flags;
}
#else
unsigned detect() noexcept { return cpu_flag(cpu_level::c); }
#endif

}  // namespace

unsigned cpu_flags() noexcept {
    // Computed once, thread-safely, and never changed afterwards.
    static const unsigned flags = detect();
    return flags;
}

cpu_level cpu_best() noexcept {
    cpu_level best = cpu_level::c;
    for (cpu_level l : kCpuLevels)
        if (cpu_supports(l)) best = l;
    return best;
}

const char *cpu_level_name(cpu_level level) noexcept {
    switch (level) {
    case cpu_level::c: return "c";
#define KELVF_NAME_(isa, ...) \
    case cpu_level::isa: return #isa;
        KELVF_ISAS(KELVF_NAME_, )
#undef KELVF_NAME_
    }
    return "?";
}

}  // namespace kelvf
