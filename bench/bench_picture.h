// SPDX-License-Identifier: BSD-2-Clause
// Synthetic photographic-like I420 content for the benchmarks: smooth
// gradients and soft shapes, fine texture and grain, and hard edges, so that
// histograms, edge responses and temporal differences resemble camera video
// rather than a flat field or random noise.
#ifndef KELVF_BENCH_PICTURE_H
#define KELVF_BENCH_PICTURE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture.h"

namespace kelvf_bench {

// Drawing helpers of scene() below.
struct scene_drawing {
    static std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
        std::uint32_t v = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
        v ^= v >> 15;
        v *= 0x2C1B3C6Du;
        v ^= v >> 12;
        return v;
    }
    // Value noise: random lattice values every `cell` pixels, smoothly
    // interpolated; -1..1.
    static double noise(double x, double y, int cell, std::uint32_t seed) {
        const double fx = x / cell, fy = y / cell;
        const int ix = int(fx), iy = int(fy);
        const double tx = fx - ix, ty = fy - iy;
        auto at = [&](int a, int b) {
            return (hash(std::uint32_t(a) + seed, std::uint32_t(b)) & 0xFFFF) / 32767.5 - 1.0;
        };
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
        const double bot = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
        return top + (bot - top) * sy;
    }
    static std::uint8_t clamp8(double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

    static void draw(kelvf_test::TestPicture &p, int width, int height, int variant) {
        const double sw = width / 1920.0, shift = 6.0 * variant;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double u = x / double(width), v = y / double(height);
                double l = 70 + 70 * u + 35 * v;                                            // lighting gradient
                l += 45 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.4) * (v - 0.4)) * 18);  // soft highlight
                l += 22 * noise(x + shift, y, int(96 * sw) + 1, 1);                         // large shapes
                l += 9 * noise(x + shift, y, int(9 * sw) + 1, 2);                           // texture
                l += (hash(std::uint32_t(x), std::uint32_t(y) + variant) & 7) - 3.5;        // grain
                if (u > 0.55 && u < 0.8 && v > 0.2 && v < 0.6) l -= 55;                     // a dark object, hard edges
                if ((int(x + y + shift) / int(24 * sw + 1)) % 2 && v > 0.75) l += 30;       // stripes
                p.y(x, y) = clamp8(l + 3 * variant);
            }
        }
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                const double u = x / double(width / 2), v = y / double(height / 2);
                const double n = noise(2 * x + shift, 2 * y, int(64 * sw) + 1, 3);
                p.u(x, y) = clamp8(128 - 25 * u + 18 * n + (u > 0.55 && u < 0.8 && v > 0.2 && v < 0.6 ? 20 : 0));
                p.v(x, y) = clamp8(120 + 30 * v - 14 * n);
            }
        }
    }
};

// One contiguous packed I420 picture (pitch = width), as defog takes it.
// variant shifts the brightness and moves the shapes a little, so that
// successive pictures of a stream differ the way video frames do.
inline kelvf_test::TestPicture scene(int width, int height, int variant = 0) {
    kelvf_test::TestPicture p = kelvf_test::TestPicture::contiguous(width, height, width);
    scene_drawing::draw(p, width, height, variant);
    return p;
}

}  // namespace kelvf_bench

#endif
