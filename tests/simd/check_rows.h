// The differential harness: every optimised level this machine runs against
// the scalar reference, on rows laid out so that a kernel touching a byte
// outside its row fails. check_rows() drives a filter's row kernels over
// every level, width and start offset; a filter's test supplies only the
// generator that sets up one call, and its exhaustive domains. The same
// generators feed the row benchmarks (bench/), through run_rows().
#ifndef KELVF_TEST_CHECK_ROWS_H
#define KELVF_TEST_CHECK_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"

namespace kelvf_test {

// Every optimised level of the table that the CPU has (none on a build for
// an architecture without kernels). levels_test checks that each of them
// gives every filter kernels of its own, so none is compared twice.
inline std::vector<kelvf::cpu_level> simd_levels() {
    std::vector<kelvf::cpu_level> v;
    for (kelvf::cpu_level l : kelvf::kCpuLevels)
        if (l != kelvf::cpu_level::c && kelvf::cpu_supports(l)) v.push_back(l);
    return v;
}

// Runs the following statement once per level of simd_levels(); a test on
// a machine without any reports itself skipped instead of passing silently.
#define KELVF_FOR_EACH_SIMD_LEVEL(level)                                                 \
    if (kelvf_test::simd_levels().empty()) GTEST_SKIP() << "no optimised path here"; \
    for (kelvf::cpu_level level : kelvf_test::simd_levels())

inline std::string level_name(kelvf::cpu_level l) { return kelvf::cpu_level_name(l); }

// A row of n bytes that starts `offset` bytes after a run of guard bytes and
// ends exactly at the end of its allocation, so the sanitizer build catches
// any access past n and a comparison of bytes() catches any write before it.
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

// One call of a row kernel as a generator sets it up: the rows it works on
// (compared whole afterwards, guards included), the call on a kernel table,
// and a label for failures. A call with a result of its own (a sum, a
// histogram) writes it into one of the rows.
template <class Kernels>
struct RowCall {
    std::vector<GuardedRow> rows;
    std::function<void(const Kernels &k, std::vector<GuardedRow> &rows)> run;
    std::string label;
};

// The widths and start offsets check_rows() goes through: by default every
// width up to 130 (every tail of every vector width, after zero, one and
// several whole vectors) at four offsets.
struct RowShapes {
    std::vector<int> widths;
    int offsets = 4;
    unsigned seed = 1;

    static std::vector<int> up_to(int last) {
        std::vector<int> v;
        for (int n = 0; n <= last; ++n) v.push_back(n);
        return v;
    }
};

// The bench hook: runs a generator's call on a table once more, on the rows
// it already has (a benchmark repeats this in its timing loop).
template <class Kernels>
void run_rows(const Kernels &k, RowCall<Kernels> &call) {
    call.run(k, call.rows);
}

// For every level of simd_levels(), width and offset: generator(n, offset,
// rng) sets up a call; the reference table and the level's table each run
// it on their own copy of the rows, and every byte must agree.
template <class Kernels, class Generator>
void check_rows(const Kernels &ref, Kernels (*kernels_for)(kelvf::cpu_level), Generator generator,
                RowShapes shapes = {RowShapes::up_to(130)}) {
    if (simd_levels().empty()) GTEST_SKIP() << "no optimised path here";
    for (kelvf::cpu_level level : simd_levels()) {
        const Kernels opt = kernels_for(level);
        std::mt19937 rng(shapes.seed);
        for (int n : shapes.widths) {
            for (int offset = 0; offset < shapes.offsets; ++offset) {
                RowCall<Kernels> want = generator(n, offset, rng);
                RowCall<Kernels> got = want;
                want.run(ref, want.rows);
                got.run(opt, got.rows);
                for (std::size_t r = 0; r < want.rows.size(); ++r)
                    ASSERT_EQ(got.rows[r].bytes(), want.rows[r].bytes())
                        << level_name(level) << " n=" << n << " offset=" << offset << " row " << r << " "
                        << want.label;
            }
        }
    }
}

}  // namespace kelvf_test

#endif
