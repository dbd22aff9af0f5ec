// What the differential tests share: the optimised paths this machine runs,
// and rows laid out so that a kernel touching a byte outside its row fails.
#ifndef KELVF_TEST_SIMD_PATHS_H
#define KELVF_TEST_SIMD_PATHS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"

namespace kelvf_test {

// Every optimised level the build has and the CPU runs (none on a plain
// build for an architecture without kernels).
inline std::vector<kelvf::cpu_level> simd_levels() {
    std::vector<kelvf::cpu_level> v;
    for (kelvf::cpu_level l : kelvf::kCpuLevels)
        if (l != kelvf::cpu_level::c && kelvf::cpu_supports(l)) v.push_back(l);
    return v;
}

// The levels among simd_levels() at which a filter has kernels of its own
// (some filters have none on some architectures, and their table there is
// the scalar one, which a comparison could not fault).
template <class Optimised>
std::vector<kelvf::cpu_level> simd_levels(Optimised optimised) {
    std::vector<kelvf::cpu_level> v;
    for (auto l : simd_levels())
        if (optimised(l)) v.push_back(l);
    return v;
}

// Runs the following statement once per level at which `optimised` (a
// predicate on cpu_level) holds; a test on a machine without any reports
// itself skipped instead of passing silently.
#define KELVF_FOR_EACH_SIMD_LEVEL(level, optimised)                                           \
    if (kelvf_test::simd_levels(optimised).empty()) GTEST_SKIP() << "no optimised path here"; \
    for (kelvf::cpu_level level : kelvf_test::simd_levels(optimised))

inline std::string level_name(kelvf::cpu_level l) { return kelvf::cpu_level_name(l); }

// A row of n bytes that starts `offset` bytes after a run of guard bytes and
// ends exactly at the end of its allocation, so the sanitizer build catches
// any access past n and compare() catches any write before the row.
class GuardedRow {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0x5A;

    GuardedRow(int n, int offset) : offset_(kGuard + offset), bytes_(kGuard + offset + n, kGuardByte) {}
    std::uint8_t *data() { return bytes_.data() + offset_; }
    int size() const { return static_cast<int>(bytes_.size() - offset_); }
    std::uint8_t &operator[](int i) { return data()[i]; }
    void fill_random(std::mt19937 &rng, int lo = 0, int hi = 255) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (std::size_t i = offset_; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(d(rng));
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::size_t offset_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvf_test

#endif
