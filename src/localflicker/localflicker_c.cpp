// SPDX-License-Identifier: BSD-2-Clause
#include "localflicker.h"

namespace kelvf {

void localflicker_cell_sums_c(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums) {
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i) sums[i >> kLocalflickerCellShift] += src[r * pitch + i];
}

void localflicker_apply_row_c(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u,
                              int shift) {
    for (int i = 0; i < n; ++i) {
        // A negative product shifts to its floor (arithmetic shift).
        const int g = top[i] + ((diff[i] * u) >> (shift + 1));
        const int v = ((2 * row[i] + 1) * g) >> (kLocalflickerGainBits + 1);
        row[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
}

localflicker_kernels localflicker_kernels_c() { return {localflicker_cell_sums_c, localflicker_apply_row_c}; }

KELVF_DEFINE_KERNEL_SELECTION(localflicker)

}  // namespace kelvf
