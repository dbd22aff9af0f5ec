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

// Four sub-histograms: successive samples of equal value (the common case
// in flat areas) then increment different counters, instead of waiting on
// each other's store; counts are added up once, at the end of the plane.
void histogram_plane(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist) {
    std::uint32_t sub[4][256];
    std::memset(sub, 0, sizeof sub);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = data + y * pitch;
        int i = 0;
        for (; i + 8 <= width; i += 8) {
            std::uint32_t lo, hi;
            std::memcpy(&lo, row + i, 4);
            std::memcpy(&hi, row + i + 4, 4);
            ++sub[0][lo & 255];
            ++sub[1][(lo >> 8) & 255];
            ++sub[2][(lo >> 16) & 255];
            ++sub[3][lo >> 24];
            ++sub[0][hi & 255];
            ++sub[1][(hi >> 8) & 255];
            ++sub[2][(hi >> 16) & 255];
            ++sub[3][hi >> 24];
        }
        for (; i < width; ++i) ++sub[0][row[i]];
    }
    for (int v = 0; v < 256; ++v) hist[v] += (sub[0][v] + sub[1][v]) + (sub[2][v] + sub[3][v]);
}

}  // namespace
}  // namespace kelvf

#endif
