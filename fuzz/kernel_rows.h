// SPDX-License-Identifier: BSD-2-Clause
// Rows for checking an optimised kernel against the scalar one: fuzzed
// lengths (short, and long enough for every vector width and its tail),
// an unaligned start, and filler bytes around each row so that a read or
// write past the row shows in the comparison.
#ifndef KELVF_FUZZ_KERNEL_ROWS_H
#define KELVF_FUZZ_KERNEL_ROWS_H

#include <cstdint>
#include <vector>

#include "common/cpu.h"
#include "fuzz_input.h"
#include "picture.h"

namespace kelvf_fuzz {

struct KernelRows {
    // count rows of n samples, plus `margin` samples of context either side.
    KernelRows(FuzzInput &in, int count, int margin = 0) {
        n = in.flag() ? in.range(0, 80) : in.range(0, 2100);
        at = margin + in.range(0, 31);
        kelvf_test::TestPicture content(n + 2 * margin, count);
        fill_plane(content, 0, in);
        rows.resize(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            rows[r].assign(static_cast<std::size_t>(at + n + margin) + 32, static_cast<std::uint8_t>(0xA5 + r));
            for (int x = 0; x < n + 2 * margin; ++x) rows[r][at - margin + x] = content.at(0, x, r);
        }
    }
    std::uint8_t *row(int r) { return rows[r].data() + at; }

    int n, at;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Calls f(level) for every optimised kernel level the running CPU has.
template <class F>
void for_each_simd_level(F f) {
    for (kelvf::cpu_level l : kelvf::kCpuLevels)
        if (l != kelvf::cpu_level::c && kelvf::cpu_supports(l)) f(l);
}

}  // namespace kelvf_fuzz

#endif
