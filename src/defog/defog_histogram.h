// SPDX-License-Identifier: BSD-2-Clause
// The luma histogram for the optimised defog paths, in plain C++: no vector
// instruction set counts 256 bins faster than the scalar stores.
#ifndef KELVF_DEFOG_HISTOGRAM_H
#define KELVF_DEFOG_HISTOGRAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvf {
namespace {

// Four sub-histograms per row: successive samples of equal value (the
// common case in flat areas) then increment different counters, instead of
// waiting on each other's store.
inline void count_four(std::uint32_t (*sub)[256], std::uint32_t x) {
    ++sub[0][x & 255];
    ++sub[1][(x >> 8) & 255];
    ++sub[2][(x >> 16) & 255];
    ++sub[3][x >> 24];
}

// Two rows far apart (one from each half of the plane) counted in step, each
// into its own four sub-histograms: the two rows rarely hold the same values
// at the same moment, so eight increments in flight seldom wait on one
// another, where a single row's flat runs still chain every fourth one.
// Counts are added up once, at the end of the plane.
void histogram_plane(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist) {
    std::uint32_t sub[8][256];
    std::memset(sub, 0, sizeof sub);
    const int half = height / 2;
    const auto row_at = [&](int y) { return data + static_cast<std::size_t>(y) * pitch; };
    for (int y = 0; y < half; ++y) {
        const std::uint8_t *a = row_at(y), *b = row_at(y + half);
        int i = 0;
        for (; i + 8 <= width; i += 8) {
            std::uint32_t a0, a1, b0, b1;
            std::memcpy(&a0, a + i, 4);
            std::memcpy(&b0, b + i, 4);
            std::memcpy(&a1, a + i + 4, 4);
            std::memcpy(&b1, b + i + 4, 4);
            count_four(sub, a0);
            count_four(sub + 4, b0);
            count_four(sub, a1);
            count_four(sub + 4, b1);
        }
        for (; i < width; ++i) {
            ++sub[0][a[i]];
            ++sub[4][b[i]];
        }
    }
    if (height & 1) {
        const std::uint8_t *row = row_at(height - 1);
        int i = 0;
        for (; i + 4 <= width; i += 4) {
            std::uint32_t x;
            std::memcpy(&x, row + i, 4);
            count_four(sub, x);
        }
        for (; i < width; ++i) ++sub[0][row[i]];
    }
    for (int v = 0; v < 256; ++v) {
        std::uint32_t total = 0;
        for (const auto &s : sub) total += s[v];
        hist[v] += total;
    }
}

}  // namespace
}  // namespace kelvf

#endif
