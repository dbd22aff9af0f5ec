// Which instruction sets the running CPU and operating system support, and
// the levels that kernel tables are filled up to.
#ifndef KELVF_COMMON_CPU_H
#define KELVF_COMMON_CPU_H

namespace kelvf {

// Kernel levels, in the order a table is filled: each level of an
// architecture implies the ones before it on that architecture.
enum class cpu_level : int {
    c = 0,     // the scalar reference, always present
    sse2 = 1,  // x86
    avx2 = 2,  // x86, with the OS saving the ymm registers
    neon = 3,  // aarch64
};

// True when this build has kernels of that level and the running CPU (and
// OS) can execute them. cpu_level::c is always supported.
bool cpu_supports(cpu_level level) noexcept;

// The best level cpu_supports() accepts.
cpu_level cpu_best() noexcept;

// Whether a table asked to go up to `want` takes the kernels of `level`:
// the cascade stops at the first level the CPU lacks.
inline bool cpu_use(cpu_level want, cpu_level level) noexcept {
    return static_cast<int>(want) >= static_cast<int>(level) && cpu_supports(level);
}

// Lowercase name of a level, for test and benchmark labels.
const char *cpu_level_name(cpu_level level) noexcept;

}  // namespace kelvf

#endif
