// SPDX-License-Identifier: BSD-2-Clause
#include "scene_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "host_scenes.h"

namespace {

using kelvf_host::SceneCutDetector;
using kelvf_test::Scene;

constexpr int kW = 96, kH = 54;

bool push(SceneCutDetector &d, const std::vector<std::uint8_t> &luma, int w = kW, int h = kH) {
    return d.push(luma.data(), w, h, w);
}

// Frame numbers the detector reports over a clip.
std::vector<int> cuts_of(const std::vector<std::vector<std::uint8_t>> &clip,
                         int sensitivity = SceneCutDetector::kDefaultSensitivity) {
    SceneCutDetector d(sensitivity);
    std::vector<int> cuts;
    for (std::size_t i = 0; i < clip.size(); ++i)
        if (push(d, clip[i])) cuts.push_back(static_cast<int>(i));
    return cuts;
}

// Per-frame gains of up to +-30 %, as flickering lights give.
std::vector<double> flicker(int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> g(0.7, 1.3);
    std::vector<double> gains;
    for (int i = 0; i < frames; ++i) gains.push_back(g(rng));
    return gains;
}

// A scene of seed whose picture has exactly about the given mean.
Scene scene_of_mean(unsigned seed, double mean) {
    const double m = kelvf_test::plane_mean(Scene(seed, mean, 30).luma(kW, kH));
    return Scene(seed, 2 * mean - m, 30);
}

TEST(SceneCut, TwoScenesOfEqualMeanGiveOneCutThroughFlicker) {
    const Scene a = scene_of_mean(1, 110), b = scene_of_mean(2, 110);
    const std::vector<double> gains = flicker(40, 7);
    std::vector<std::vector<std::uint8_t>> clip;
    for (int i = 0; i < 40; ++i) clip.push_back((i < 20 ? a : b).luma(kW, kH, 0, 0, gains[i]));
    // The two scenes really have the same brightness: a mean test sees nothing.
    EXPECT_NEAR(kelvf_test::plane_mean(a.luma(kW, kH)), kelvf_test::plane_mean(b.luma(kW, kH)), 2.0);
    EXPECT_EQ(cuts_of(clip), std::vector<int>{20});
    // Off: none.
    EXPECT_TRUE(cuts_of(clip, 0).empty());
}

TEST(SceneCut, BrightnessChangesPansAndMotionAreNotCuts) {
    const Scene s(3, 100, 35);
    struct Case {
        const char *what;
        std::vector<std::vector<std::uint8_t>> clip;
    };
    std::vector<Case> cases(5);
    const std::vector<double> gains = flicker(60, 11);
    for (int i = 0; i < 60; ++i) {
        cases[0].what = "flicker of up to 30 %";
        cases[0].clip.push_back(s.luma(kW, kH, 0, 0, gains[i]));
        cases[1].what = "a fade to black and back";
        cases[1].clip.push_back(s.luma(kW, kH, 0, 0, i < 30 ? 1.0 - i / 29.0 : (i - 30) / 29.0));
        cases[2].what = "a slow drift";
        cases[2].clip.push_back(s.luma(kW, kH, 0, 0, 0.6 + i / 100.0));
        cases[3].what = "a pan of 3 samples a frame";
        cases[3].clip.push_back(s.luma(kW, kH, 3 * i, i));
    }
    // A moving object: a bright square crossing the scene.
    cases[4].what = "a moving object";
    for (int i = 0; i < 60; ++i) {
        std::vector<std::uint8_t> p = s.luma(kW, kH);
        for (int y = 20; y < 36; ++y)
            for (int x = i; x < i + 16 && x < kW; ++x) p[static_cast<std::size_t>(y) * kW + x] = 230;
        cases[4].clip.push_back(p);
    }
    for (const Case &c : cases) EXPECT_TRUE(cuts_of(c.clip).empty()) << c.what;
}

TEST(SceneCut, CutsFromAndToFlatPicturesAreFoundAndFadesAreNot) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-1, 1);
    // Near-flat pictures: a level with +-1 of noise, the level changing.
    std::vector<std::vector<std::uint8_t>> ramp;
    for (int i = 0; i < 30; ++i) {
        std::vector<std::uint8_t> p(kW * kH);
        for (std::uint8_t &v : p) v = static_cast<std::uint8_t>(40 + 3 * i + noise(rng));
        ramp.push_back(p);
    }
    EXPECT_TRUE(cuts_of(ramp).empty());

    const Scene a(8, 90, 30), b(9, 90, 30);
    const auto flat = [](int level) { return std::vector<std::uint8_t>(kW * kH, static_cast<std::uint8_t>(level)); };
    // Runs of pictures: n of scene a or b (gain g), or of a flat level;
    // a fade of n pictures from or to black on a scene.
    struct Run {
        char what;  // 'a', 'b', 'f' (flat), 'i' (a fading in), 'o' (a fading out), 'I' (b fading in)
        int n;
        int level = 16;
    };
    struct Case {
        const char *what;
        std::vector<Run> runs;
        std::vector<int> cuts;
    };
    const Case cases[] = {
        {"a black leader, then the first shot", {{'f', 3}, {'a', 5}}, {3}},
        {"a shot, then black to the end", {{'a', 5}, {'f', 3}}, {5}},
        {"a, black, b", {{'a', 5}, {'f', 3}, {'b', 5}}, {5, 8}},
        {"a, black, a again", {{'a', 5}, {'f', 3}, {'a', 5}}, {5, 8}},
        {"a, a flat grey picture, a", {{'a', 5}, {'f', 1, 128}, {'a', 5}}, {5, 6}},
        {"black, then a fade in of 8 pictures", {{'f', 3}, {'i', 8}, {'a', 3}}, {}},
        {"a fade out of 8 pictures to black, back in", {{'a', 3}, {'o', 8}, {'f', 3}, {'i', 8}, {'a', 3}}, {}},
        {"a fade out to black, a fade in of b", {{'a', 3}, {'o', 8}, {'f', 3}, {'I', 8}, {'b', 3}}, {14}},
        {"black, then a slow fade in of 30 pictures", {{'f', 2}, {'i', 30}}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<std::uint8_t>> clip;
        for (const Run &r : c.runs)
            for (int i = 0; i < r.n; ++i) {
                // Fades from 16 to the scene: i + 1 of n + 1 steps in.
                const double in = (i + 1.0) / (r.n + 1.0);
                const auto fade = [&](const Scene &s, double share) {
                    std::vector<std::uint8_t> p = s.luma(kW, kH);
                    for (std::uint8_t &v : p) v = static_cast<std::uint8_t>(std::lround(16 + share * (v - 16)));
                    return p;
                };
                switch (r.what) {
                case 'a': clip.push_back(a.luma(kW, kH)); break;
                case 'b': clip.push_back(b.luma(kW, kH)); break;
                case 'f': clip.push_back(flat(r.level)); break;
                case 'i': clip.push_back(fade(a, in)); break;
                case 'o': clip.push_back(fade(a, 1 - in)); break;
                default: clip.push_back(fade(b, in)); break;
                }
            }
        EXPECT_EQ(cuts_of(clip), c.cuts) << c.what;
        // Off: none, flat pictures or not.
        EXPECT_TRUE(cuts_of(clip, 0).empty()) << c.what;
    }
}

TEST(SceneCut, AnySizeAndStrideGivesTheSameVerdicts) {
    // The second scene is the first one's negative: whatever the size, no
    // chance likeness between two textures can hide the cut.
    const Scene a(12, 100, 30);
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{33, 19}, Size{1, 100}, Size{100, 1}, Size{7, 5}, Size{641, 359}}) {
        // Rows 5 bytes longer than the picture, the spare bytes white: they
        // must not count.
        const int stride = sz.w + 5;
        SceneCutDetector packed, padded;
        std::vector<int> cuts;
        for (int i = 0; i < 6; ++i) {
            std::vector<std::uint8_t> p = a.luma(sz.w, sz.h, 0, 0, i % 2 ? 1.2 : 0.9);
            if (i >= 3)
                for (std::uint8_t &v : p) v = static_cast<std::uint8_t>(255 - v);
            std::vector<std::uint8_t> q(static_cast<std::size_t>(stride) * sz.h, 255);
            for (int y = 0; y < sz.h; ++y)
                std::copy(p.begin() + y * sz.w, p.begin() + (y + 1) * sz.w, q.begin() + y * stride);
            const bool c = packed.push(p.data(), sz.w, sz.h, sz.w);
            EXPECT_EQ(padded.push(q.data(), sz.w, sz.h, stride), c) << sz.w << "x" << sz.h;
            EXPECT_DOUBLE_EQ(padded.last_similarity(), packed.last_similarity());
            if (c) cuts.push_back(i);
        }
        EXPECT_EQ(cuts, std::vector<int>{3}) << sz.w << "x" << sz.h;
    }
    // Pictures without structure to compare: never a cut.
    SceneCutDetector d(SceneCutDetector::kMaxSensitivity);
    const std::uint8_t one[1] = {200}, other[1] = {10};
    EXPECT_FALSE(d.push(one, 1, 1, 1));
    EXPECT_FALSE(d.push(other, 1, 1, 1));
    EXPECT_FALSE(d.push(nullptr, 0, 0, 0));
    EXPECT_FALSE(d.push(other, 1, 1, 1));
}

TEST(SceneCut, ThumbnailHoldsTheBlockMeansAtAnyShape) {
    // Random samples in padded rows, against the means summed sample by
    // sample: the tall picture's block rows (500 rows) are summed in parts,
    // the wide one's blocks are hundreds of columns across.
    struct Size {
        int w, h;
    };
    std::mt19937 rng(7);
    for (const Size sz : {Size{33, 19}, Size{641, 361}, Size{40, 9001}, Size{3000, 7}, Size{2, 2}}) {
        const int stride = sz.w + 3, tw = std::min(sz.w, SceneCutDetector::kThumbWidth),
                  th = std::min(sz.h, SceneCutDetector::kThumbHeight);
        std::vector<std::uint8_t> p(static_cast<std::size_t>(stride) * sz.h);
        for (std::uint8_t &v : p) v = static_cast<std::uint8_t>(rng());
        SceneCutDetector d;
        d.push(p.data(), sz.w, sz.h, stride);
        ASSERT_EQ(d.last_thumbnail().size(), static_cast<std::size_t>(tw) * th) << sz.w << "x" << sz.h;
        for (int j = 0; j < th; ++j)
            for (int i = 0; i < tw; ++i) {
                std::uint64_t sum = 0, n = 0;
                for (int y = j * sz.h / th; y < (j + 1) * sz.h / th; ++y)
                    for (int x = i * sz.w / tw; x < (i + 1) * sz.w / tw; ++x, ++n)
                        sum += p[static_cast<std::size_t>(y) * stride + x];
                EXPECT_DOUBLE_EQ(d.last_thumbnail()[static_cast<std::size_t>(j) * tw + i],
                                 static_cast<double>(sum) / static_cast<double>(n))
                    << sz.w << "x" << sz.h << " block " << i << "," << j;
            }
    }
}

TEST(SceneCut, SensitivityOrdersTheVerdictsAndResetForgets) {
    EXPECT_DOUBLE_EQ(SceneCutDetector::cut_below(0), -1.0);
    EXPECT_DOUBLE_EQ(SceneCutDetector::cut_below(100), 1.0);
    EXPECT_LT(SceneCutDetector::cut_below(40), SceneCutDetector::cut_below(60));
    EXPECT_EQ(SceneCutDetector(-5).sensitivity(), 0);
    EXPECT_EQ(SceneCutDetector(500).sensitivity(), 100);

    const Scene a(20, 100, 30), b(21, 100, 30);
    SceneCutDetector d;
    EXPECT_FALSE(push(d, a.luma(kW, kH)));
    d.reset();
    // After a reset the next picture is a stream's first again.
    EXPECT_FALSE(push(d, b.luma(kW, kH)));
    EXPECT_DOUBLE_EQ(d.last_similarity(), 1.0);
    EXPECT_TRUE(push(d, a.luma(kW, kH)));
    EXPECT_LT(d.last_similarity(), SceneCutDetector::cut_below(SceneCutDetector::kDefaultSensitivity));
}

}  // namespace
