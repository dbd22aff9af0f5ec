// SPDX-License-Identifier: BSD-2-Clause
// An independent model of the sharpen filter, written from the rules rather
// than from the library: a correction computed per sample, no table, no
// kernels, no working copy.
#ifndef KELVF_TEST_SHARPEN_MODEL_H
#define KELVF_TEST_SHARPEN_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvf_test {

// strength x response toward zero; beyond +-255 (and for NaN, which has no
// sign) the documented saturation, which a clamped result cannot tell apart.
inline int sharpen_correction(float strength, int response) {
    const double p = static_cast<double>(strength) * response;
    if (std::isnan(p)) return 0;
    return static_cast<int>(std::trunc(std::clamp(p, -255.0, 255.0)));
}

// Sharpens a packed w x h plane held in row order.
inline std::vector<std::uint8_t> sharpen_model(const std::vector<std::uint8_t> &in, int w, int h, float strength) {
    std::vector<std::uint8_t> out = in;
    auto px = [&](int x, int y) { return int{in[static_cast<std::size_t>(y) * w + x]}; };
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) n += px(x + dx, y + dy);
            const int e = std::clamp(8 * px(x, y) - n, -255, 255);
            const int v = std::clamp(px(x, y) + sharpen_correction(strength, e), 0, 255);
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(v);
        }
    return out;
}

}  // namespace kelvf_test

#endif
