// SPDX-License-Identifier: BSD-2-Clause
#include <algorithm>

#include "video_range_kernels.h"

namespace kelvf_host {

void map_row_c(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &form) {
    (void)form;
    for (int i = 0; i < n; ++i) out[i] = lut[in[i]];
}

bool outside_row_c(const std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    for (int i = 0; i < n; ++i)
        if (row[i] < low || row[i] > high) return true;
    return false;
}

void clamp_row_c(std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    for (int i = 0; i < n; ++i) row[i] = std::min(std::max(row[i], low), high);
}

void clamp_row_around_c(std::uint8_t *row, const std::uint8_t *was, int n, std::uint8_t low, std::uint8_t high) {
    for (int i = 0; i < n; ++i) row[i] = RangeGuard::clamp_sample(was[i], row[i], low, high);
}

video_range_kernels video_range_kernels_c() { return {map_row_c, outside_row_c, clamp_row_c, clamp_row_around_c}; }

KELVF_DEFINE_KERNEL_SELECTION(video_range)

}  // namespace kelvf_host
