// SPDX-License-Identifier: BSD-2-Clause
// Scenes for the local-flicker tests: a textured still picture, a bright
// square crossing it, and the flicker laid over them, with the clean truth
// kept beside each picture.
#ifndef KELVF_TEST_LOCALFLICKER_SCENES_H
#define KELVF_TEST_LOCALFLICKER_SCENES_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "picture.h"

namespace kelvf_test {

enum class Flicker { none, bands, lamp, whole };

struct Scene {
    int width, height;
    Flicker flicker;
    bool moving_square;
    std::vector<std::uint8_t> background;

    Scene(int w, int h, Flicker f, bool square, unsigned seed = 5)
        : width(w), height(h), flicker(f), moving_square(square), background(static_cast<std::size_t>(w) * h) {
        // Smooth texture with some grain: what a camera sees, not noise alone.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                background[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(
                    110 + 50 * std::sin(x / 23.0) * std::cos(y / 17.0) + 20 * std::sin((x + 2 * y) / 9.0) + grain(rng));
    }

    // The clean picture t.
    std::uint8_t clean(int t, int x, int y) const {
        if (moving_square) {
            const int x0 = 4 + 5 * t, y0 = height / 3;
            if (x >= x0 && x < x0 + 24 && y >= y0 && y < y0 + 24) return static_cast<std::uint8_t>(235 - (x - x0));
        }
        return background[static_cast<std::size_t>(y) * width + x];
    }

    // The light on sample (x, y) of picture t.
    double gain(int t, int x, int y) const {
        switch (flicker) {
        case Flicker::none: break;
        case Flicker::bands: return 1 + 0.15 * std::sin(2 * 3.14159265358979 * (y / 96.0 - 0.13 * t));
        case Flicker::lamp: {
            const double reach = std::fmin(std::fmax((x - (2.0 * width / 3 - 16)) / 32, 0.0), 1.0);
            return 1 + 0.25 * reach * std::sin(2.3 * t);
        }
        case Flicker::whole: return 1 + 0.2 * std::sin(2.3 * t);
        }
        return 1;
    }

    std::uint8_t seen(int t, int x, int y) const {
        const double v = std::round(clean(t, x, y) * gain(t, x, y));
        return static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }

    // Picture t as the camera saw it, into pic's luma (any pitch); chroma
    // is left as it is.
    void render(int t, TestPicture &pic) const {
        pic.for_each(0, [&](std::uint8_t &s, int x, int y) { s = seen(t, x, y); });
    }

    // Mean squared error of pic's luma against the clean picture t.
    double error(int t, TestPicture &pic) const {
        double e = 0;
        pic.for_each(0, [&](std::uint8_t &s, int x, int y) {
            const double d = static_cast<double>(s) - clean(t, x, y);
            e += d * d;
        });
        return e / (static_cast<double>(width) * height);
    }
};

}  // namespace kelvf_test

#endif
