// SPDX-License-Identifier: BSD-2-Clause
#include "noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kelvf_host {

double NoiseEstimator::estimate(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride) {
    blocks_.clear();
    if (!luma || width < kBlock + 2 || height < kBlock + 2) return -1;
    // Blocks of interior samples (the kernel needs a neighbour each way).
    const int bw = (width - 2) / kBlock, bh = (height - 2) / kBlock;
    const double scale = std::sqrt(std::acos(-1.0) / 2) / 6 / (kBlock * kBlock);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            std::int64_t response = 0, sum = 0;
            for (int y = 1 + by * kBlock; y < 1 + (by + 1) * kBlock; ++y) {
                const std::uint8_t *up = luma + (y - 1) * stride, *row = luma + y * stride,
                                   *down = luma + (y + 1) * stride;
                for (int x = 1 + bx * kBlock; x < 1 + (bx + 1) * kBlock; ++x) {
                    const int r = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) -
                                  2 * (up[x] + down[x] + row[x - 1] + row[x + 1]) + 4 * row[x];
                    response += std::abs(r);
                    sum += row[x];
                }
            }
            const std::int64_t n = kBlock * kBlock;
            if (sum < kDarkest * n || sum > kBrightest * n) continue;
            blocks_.push_back(static_cast<double>(response) * scale);
        }
    if (blocks_.empty()) return -1;
    const auto tenth = blocks_.begin() + static_cast<std::ptrdiff_t>(blocks_.size() / 10);
    std::nth_element(blocks_.begin(), tenth, blocks_.end());
    return *tenth;
}

double SharpenAuto::strength(double noise) {
    if (noise < 0) return 0;
    const double share = (kNoisyNoise - noise) / (kNoisyNoise - kCleanNoise);
    return kStrength * std::min(1.0, std::max(0.0, share));
}

}  // namespace kelvf_host
