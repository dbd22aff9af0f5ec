// SPDX-License-Identifier: BSD-2-Clause
// Small scenes for the host-side tests: a textured luma of a given mean made
// from random waves, so that two seeds give two unrelated pictures whose
// brightness the test chooses, and a view of it shifted for a pan.
#ifndef KELVF_TEST_HOST_SCENES_H
#define KELVF_TEST_HOST_SCENES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvf_test {

class Scene {
public:
    // A texture of about mean and spread (standard deviation) in luma levels.
    Scene(unsigned seed, double mean, double spread) : mean_(mean), spread_(spread) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < 8; ++i)
            waves_.push_back({0.6 * u(rng) - 0.3, 0.6 * u(rng) - 0.3, 6.2832 * u(rng), 0.3 + u(rng)});
        double norm = 0;
        for (const Wave &w : waves_) norm += w.amp * w.amp / 2;
        scale_ = spread_ / std::sqrt(norm);
    }
    // The luma at (x, y) of the picture whose top-left corner is at (dx, dy)
    // of the texture, times gain.
    std::uint8_t at(int x, int y, int dx = 0, int dy = 0, double gain = 1.0) const {
        double v = 0;
        for (const Wave &w : waves_) v += w.amp * std::sin(w.fx * (x + dx) + w.fy * (y + dy) + w.phase);
        return static_cast<std::uint8_t>(std::clamp(std::lround(gain * (mean_ + scale_ * v)), 0L, 255L));
    }
    // A packed luma plane.
    std::vector<std::uint8_t> luma(int width, int height, int dx = 0, int dy = 0, double gain = 1.0) const {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p[static_cast<std::size_t>(y) * width + x] = at(x, y, dx, dy, gain);
        return p;
    }

private:
    struct Wave {
        double fx, fy, phase, amp;
    };
    double mean_, spread_, scale_;
    std::vector<Wave> waves_;
};

inline double plane_mean(const std::vector<std::uint8_t> &p) {
    double s = 0;
    for (std::uint8_t v : p) s += v;
    return p.empty() ? 0 : s / static_cast<double>(p.size());
}

}  // namespace kelvf_test

#endif
