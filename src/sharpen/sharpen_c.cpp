// SPDX-License-Identifier: BSD-2-Clause
#include "sharpen_kernels.h"

#include "common/floor_fit.h"

namespace kelvf {

KELVF_SHARPEN_ROW(sharpen_row_c) {
    (void)fit;
    for (int i = 0; i < n; ++i) {
        const int c = cur[i];
        const int sum =
            above[i - 1] + above[i] + above[i + 1] + cur[i - 1] + cur[i + 1] + below[i - 1] + below[i] + below[i + 1];
        int e = 8 * c - sum;
        if (e > 255) e = 255;
        if (e < -255) e = -255;
        const int v = c + gain[256 + e];
        dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// A float strength's table holds min(floor(|s| x a), 255) for a = |L|, with
// the sign of s x L: its magnitudes are a floor_fit's domain.
sharpen_gain_fit sharpen_fit_gain(const std::int32_t *gain) {
    const int zero = kSharpenGainEntries / 2;
    sharpen_gain_fit fit{false, false, 0, 0};
    for (int a = 1; a < 256; ++a) {
        if (gain[zero + a] != 0) {
            fit.negative = gain[zero + a] < 0;
            break;
        }
    }
    std::int32_t mag[256];
    for (int a = 0; a < 256; ++a) {
        mag[a] = fit.negative ? -gain[zero + a] : gain[zero + a];
        if (gain[zero - a] != -gain[zero + a]) return fit;
    }
    const floor_fit f = fit_floor_mul(mag);
    fit.exact = f.exact;
    fit.whole = f.whole;
    fit.frac = f.frac;
    return fit;
}

sharpen_kernels sharpen_kernels_c() { return {sharpen_row_c}; }

KELVF_DEFINE_KERNEL_SELECTION(sharpen)

}  // namespace kelvf
