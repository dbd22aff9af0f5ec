// SPDX-License-Identifier: BSD-2-Clause
// The differential harness: every optimised level this machine runs against
// the scalar reference, on rows laid out so that a kernel touching a byte
// outside its row fails. check_rows() drives a filter's row kernels over
// every level, width and start offset; a filter's test supplies only the
// generators that set up one call (row_calls.h, where the row benchmarks in
// bench/ find them too), and its exhaustive domains.
#ifndef KELVF_TEST_CHECK_ROWS_H
#define KELVF_TEST_CHECK_ROWS_H

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "row_calls.h"

namespace kelvf_test {

// Runs the following statement once per level of simd_levels(); a test on
// a machine without any reports itself skipped instead of passing silently.
#define KELVF_FOR_EACH_SIMD_LEVEL(level)                                             \
    if (kelvf_test::simd_levels().empty()) GTEST_SKIP() << "no optimised path here"; \
    for (kelvf::cpu_level level : kelvf_test::simd_levels())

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

// For every level of simd_levels(), width and offset: generator(n, offset,
// rng) sets up a call; the reference table and the level's table each run
// it on their own copy of the rows, and every byte must agree.
//
// A level whose table is the one of the level below (its init never called,
// or overriding nothing) fails: comparing it would only run the lower path
// again, and the suite would stay green while that level's kernels, which
// the table lists and the CPU has, are never run.
template <class Kernels, class Generator>
void check_rows(const Kernels &ref, Kernels (*kernels_for)(kelvf::cpu_level), Generator generator,
                RowShapes shapes = {RowShapes::up_to(130)}) {
    if (simd_levels().empty()) GTEST_SKIP() << "no optimised path here";
    Kernels below = kernels_for(kelvf::cpu_level::c);
    for (kelvf::cpu_level level : simd_levels()) {
        const Kernels opt = kernels_for(level);
        ASSERT_NE(std::memcmp(&opt, &below, sizeof opt), 0)
            << "level " << level_name(level) << " adds no kernels of its own: the differential tests cannot reach it";
        below = opt;
        std::mt19937 rng(shapes.seed);
        for (int n : shapes.widths) {
            for (int offset = 0; offset < shapes.offsets; ++offset) {
                RowCall<Kernels> want = generator(n, offset, rng);
                RowCall<Kernels> got = want;
                want.run(ref, want.rows);
                got.run(opt, got.rows);
                for (std::size_t r = 0; r < want.rows.size(); ++r)
                    ASSERT_EQ(got.rows[r].bytes(), want.rows[r].bytes())
                        << level_name(level) << " n=" << n << " offset=" << offset << " row " << r << " " << want.label;
            }
        }
    }
}

}  // namespace kelvf_test

#endif
