// SPDX-License-Identifier: BSD-2-Clause
// The noise estimate and sharpen's automatic strength built on it: the
// estimate reads the noise of flat and smoothly shaded pictures, errs high
// on texture, leaves out what it cannot measure; the strength follows each
// scene's noise, and a noisy scene comes out of the default sharpen as it
// went in.
#include "noise_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "host_chain.h"
#include "host_scenes.h"
#include "host_test_support.h"

using namespace kelvf_host;
using namespace kelvf_host_test;
using kelvf_test::Scene;

namespace {

constexpr int kW = 160, kH = 96;

// luma plus Gaussian noise of deviation sigma, rounded and clipped.
std::vector<std::uint8_t> noisy(std::vector<std::uint8_t> luma, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (std::uint8_t &v : luma) v = static_cast<std::uint8_t>(std::clamp(std::lround(v + n(rng)), 0L, 255L));
    return luma;
}

double estimate(const std::vector<std::uint8_t> &luma, int w = kW, int h = kH) {
    NoiseEstimator e;
    return e.estimate(luma.data(), w, h, w);
}

TEST(NoiseEstimate, ReadsTheNoiseOfFlatAndShadedPicturesAndErrsHighOnTexture) {
    const std::vector<std::uint8_t> grey(kW * kH, 128);
    const Scene smooth(3, 110, 30);
    for (double sigma : {1.0, 2.0, 4.0}) {
        SCOPED_TRACE(sigma);
        EXPECT_NEAR(estimate(noisy(grey, sigma, 1)), sigma, 0.15 * sigma) << "flat grey";
        EXPECT_NEAR(estimate(noisy(smooth.luma(kW, kH), sigma, 2)), sigma, 0.15 * sigma) << "smooth shading";
    }
    EXPECT_LT(estimate(smooth.luma(kW, kH)), 0.3) << "clean shading is no noise";
    // Every sample random: all texture, read as heavy noise.
    std::mt19937 rng(4);
    std::vector<std::uint8_t> texture(kW * kH);
    for (std::uint8_t &v : texture) v = static_cast<std::uint8_t>(60 + rng() % 120);
    EXPECT_GT(estimate(texture), 20.0);
}

TEST(NoiseEstimate, LeavesOutWhatItCannotMeasureAndTakesAnyStride) {
    // Too small for one block with its neighbours, and only near-black
    // blocks (clipped noise would read low).
    EXPECT_EQ(estimate(std::vector<std::uint8_t>(17 * 40, 128), 17, 40), -1);
    EXPECT_EQ(estimate(std::vector<std::uint8_t>(40 * 17, 128), 40, 17), -1);
    EXPECT_EQ(estimate(noisy(std::vector<std::uint8_t>(kW * kH, 16), 2, 3)), -1);
    NoiseEstimator e;
    EXPECT_EQ(e.estimate(nullptr, kW, kH, kW), -1);
    // A picture in padded rows, the padding white: the same estimate. The
    // dark left half is left out; the right half alone gives the reading.
    std::vector<std::uint8_t> p = noisy(Scene(5, 120, 20).luma(kW, kH), 3, 6);
    for (int y = 0; y < kH; ++y) std::fill(p.begin() + y * kW, p.begin() + y * kW + kW / 2, std::uint8_t{8});
    const int stride = kW + 13;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * kH, 255);
    for (int y = 0; y < kH; ++y) std::copy(p.begin() + y * kW, p.begin() + (y + 1) * kW, padded.begin() + y * stride);
    const double packed = estimate(p);
    EXPECT_NEAR(packed, 3.0, 0.45);
    EXPECT_DOUBLE_EQ(e.estimate(padded.data(), kW, kH, stride), packed);
}

TEST(SharpenAuto, StrengthFallsWithTheNoise) {
    struct Case {
        double noise, strength;
    } cases[] = {{-1, 0},
                 {0, SharpenAuto::kStrength},
                 {SharpenAuto::kCleanNoise, SharpenAuto::kStrength},
                 {(SharpenAuto::kCleanNoise + SharpenAuto::kNoisyNoise) / 2, SharpenAuto::kStrength / 2},
                 {SharpenAuto::kNoisyNoise, 0},
                 {4, 0}};
    for (const Case &c : cases) EXPECT_NEAR(SharpenAuto::strength(c.noise), c.strength, 1e-12) << c.noise;
}

// A picture whose luma is given, chroma grey.
Packed picture(const std::vector<std::uint8_t> &luma) {
    Packed p(kW, kH);
    p.plane[0] = luma;
    for (int i = 1; i < 3; ++i) std::fill(p.plane[i].begin(), p.plane[i].end(), std::uint8_t{128});
    return p;
}

// The luma the library gives at this strength.
std::vector<std::uint8_t> sharpened(std::vector<std::uint8_t> luma, float strength) {
    sharpen_state *s = nullptr;
    EXPECT_EQ(kel_sharpen_create(&s, kW, kH), 0);
    vf_frame f{};
    f.plane_count = 1;
    f.planes[0] = {luma.data(), kH, kW, kH, kW};
    EXPECT_EQ(kel_sharpen_filter(s, &f, strength), 0);
    kel_sharpen_destroy(s);
    return luma;
}

// A noisy scene, then a clean one: through the default sharpen the noisy
// pictures come out as they went in and the clean ones get the full
// strength, which needs the estimate to start again at the cut; without
// scene cuts the stream is one scene, judged by its noisy start.
TEST(SharpenAuto, EachSceneGetsTheStrengthOfItsOwnNoise) {
    const Scene a(7, 120, 30), b(8, 110, 30);
    std::vector<std::vector<std::uint8_t>> clip;
    for (int i = 0; i < 12; ++i) clip.push_back(i < 6 ? noisy(a.luma(kW, kH), 3, 10 + i) : b.luma(kW, kH));
    for (bool cuts : {true, false}) {
        SCOPED_TRACE(cuts);
        ChainOptions o;
        o.range = Range::full;
        o.scene_cuts = cuts;
        Chain chain("sharpen", o);
        for (std::size_t i = 0; i < clip.size(); ++i) {
            Packed p = picture(clip[i]);
            Strided mem(p, 5);
            bool cut = false;
            chain.filter(mem.view(), nullptr, static_cast<std::int64_t>(i), &cut);
            EXPECT_EQ(cut, cuts && i == 6) << i;
            const bool sharpen = cuts && i >= 6;
            const std::vector<std::uint8_t> want =
                sharpen ? sharpened(clip[i], static_cast<float>(SharpenAuto::kStrength)) : clip[i];
            EXPECT_TRUE(mem.packed().plane[0] == want) << "picture " << i;
        }
    }
    // A number is used as it is, noise or not.
    Chain fixed("sharpen=strength=0.15", library_options());
    Packed p = picture(clip[0]);
    Strided mem(p, 0);
    fixed.filter(mem.view());
    EXPECT_TRUE(mem.packed().plane[0] == sharpened(clip[0], 0.15f));
}

}  // namespace
