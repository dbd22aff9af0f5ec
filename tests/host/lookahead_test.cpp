// SPDX-License-Identifier: BSD-2-Clause
#include "lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "host_scenes.h"

namespace {

using kelvf_host::AntiflickerLookahead;
using kelvf_test::Scene;

constexpr int kW = 48, kH = 28;
using Luma = std::vector<std::uint8_t>;

vf_frame frame_of(Luma &luma) {
    vf_frame f{};
    f.plane_count = 1;
    f.planes[0] = {luma.data(), kH, kW, kH, kW};
    return f;
}

// Runs a clip through a look-ahead, cuts at the given frames, and returns
// the filtered pictures (every status checked).
std::vector<Luma> run(std::vector<Luma> clip, const std::vector<bool> &cut, int lookahead,
                      AntiflickerLookahead::Feed feed = AntiflickerLookahead::Feed::forward) {
    AntiflickerLookahead la(10, 0, lookahead, feed);
    std::size_t next = 0;
    AntiflickerLookahead::Item item;
    auto drain = [&] {
        while (la.pop(item)) {
            EXPECT_EQ(item.status, 0);
            EXPECT_EQ(item.user, &clip[next]) << "pictures come back in order";
            ++next;
        }
    };
    for (std::size_t i = 0; i < clip.size(); ++i) {
        la.push(frame_of(clip[i]), cut[i], &clip[i]);
        drain();
    }
    la.finish();
    drain();
    EXPECT_EQ(next, clip.size());
    return clip;
}

// The library's anti-flicker over a clip with one state, as without a host.
std::vector<Luma> plain(std::vector<Luma> clip) {
    antiflicker_state *s = nullptr;
    EXPECT_EQ(kel_antiflicker_create(&s, 10, 0), 0);
    for (Luma &l : clip) {
        vf_frame f = frame_of(l);
        EXPECT_EQ(kel_antiflicker_filter(s, &f), 0);
    }
    kel_antiflicker_destroy(s);
    return clip;
}

// A scene after a cut as the look-ahead must filter it: a fresh state fed
// copies of the scene's first pictures (up to the look-ahead) in the given
// order, then the scene itself.
std::vector<Luma> fed(std::vector<Luma> scene, int lookahead, AntiflickerLookahead::Feed feed) {
    antiflicker_state *s = nullptr;
    EXPECT_EQ(kel_antiflicker_create(&s, 10, 0), 0);
    const std::size_t n = std::min(scene.size(), static_cast<std::size_t>(lookahead));
    for (std::size_t k = 0; k < n; ++k) {
        Luma copy = scene[feed == AntiflickerLookahead::Feed::forward ? k : n - 1 - k];
        vf_frame f = frame_of(copy);
        EXPECT_EQ(kel_antiflicker_filter(s, &f), 0);
    }
    for (Luma &l : scene) {
        vf_frame f = frame_of(l);
        EXPECT_EQ(kel_antiflicker_filter(s, &f), 0);
    }
    kel_antiflicker_destroy(s);
    return scene;
}

// Gains of +-30 % whose average over ten pictures is 1.
const double kGains[] = {1.3, 0.7, 1.2, 0.8, 1.1, 0.9, 1.25, 0.75, 1.15, 0.85};

// Scene a for `a` pictures, then scene b, both flickering; the clean
// pictures in truth.
std::vector<Luma> cut_clip(int a, int b, std::vector<Luma> *truth, std::vector<bool> *cut) {
    const Scene sa(31, 80, 20), sb(32, 120, 25);
    std::vector<Luma> clip;
    for (int i = 0; i < a + b; ++i) {
        const Scene &s = i < a ? sa : sb;
        clip.push_back(s.luma(kW, kH, i, 0, kGains[(i < a ? i : i - a) % 10]));
        if (truth) truth->push_back(s.luma(kW, kH, i, 0));
        if (cut) cut->push_back(i == a);
    }
    return clip;
}

TEST(Lookahead, HoldsLookaheadPicturesAndGivesThemBackInOrder) {
    std::vector<Luma> clip = cut_clip(4, 3, nullptr, nullptr);
    AntiflickerLookahead la(10, 4, 3);
    EXPECT_EQ(la.latency(), 3);
    AntiflickerLookahead::Item item;
    for (int i = 0; i < 3; ++i) {
        la.push(frame_of(clip[i]), false, &clip[i]);
        EXPECT_FALSE(la.pop(item)) << "only " << i + 1 << " pictures known";
    }
    la.push(frame_of(clip[3]), false, &clip[3]);
    ASSERT_TRUE(la.pop(item));
    EXPECT_EQ(item.user, &clip[0]);
    EXPECT_TRUE(item.cut) << "the first picture starts a scene";
    EXPECT_EQ(item.frame.planes[0].data, clip[0].data());
    EXPECT_FALSE(la.pop(item));
    la.push(frame_of(clip[4]), true, &clip[4]);
    la.finish();
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(la.pop(item));
        EXPECT_EQ(item.user, &clip[i]);
        EXPECT_EQ(item.cut, i == 4);
        EXPECT_EQ(item.status, 0);
    }
    EXPECT_FALSE(la.pop(item));
    // After a reset the queue is empty and the next picture starts a stream.
    la.push(frame_of(clip[5]), false, &clip[5]);
    la.reset();
    EXPECT_EQ(la.queued(), 0u);
    la.push(frame_of(clip[6]), false, &clip[6]);
    la.finish();
    ASSERT_TRUE(la.pop(item));
    EXPECT_EQ(item.user, &clip[6]);
    EXPECT_TRUE(item.cut);

    EXPECT_THROW(AntiflickerLookahead(101, 0), std::invalid_argument);
    EXPECT_THROW(AntiflickerLookahead(10, 32), std::invalid_argument);
    EXPECT_THROW(AntiflickerLookahead(10, 0, -2), std::invalid_argument);
    EXPECT_THROW(AntiflickerLookahead(10, 0, AntiflickerLookahead::kMaxLookahead + 1), std::invalid_argument);
    EXPECT_EQ(AntiflickerLookahead(12, 0).latency(), 12);
    EXPECT_EQ(AntiflickerLookahead(0, 0).latency(), 1);
    EXPECT_EQ(AntiflickerLookahead(100, 0).latency(), 99);
}

TEST(Lookahead, WithoutLookaheadACutIsAFreshState) {
    std::vector<bool> cut;
    const std::vector<Luma> clip = cut_clip(12, 9, nullptr, &cut);
    std::vector<Luma> expected = plain({clip.begin(), clip.begin() + 12});
    const std::vector<Luma> second = plain({clip.begin() + 12, clip.end()});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(run(clip, cut, 0), expected);
}

TEST(Lookahead, ScenesAreFilteredIndependentlyEvenWhenShorterThanTheLookahead) {
    for (auto feed : {AntiflickerLookahead::Feed::forward, AntiflickerLookahead::Feed::reverse}) {
        std::vector<bool> cut;
        std::vector<Luma> clip = cut_clip(6, 4, nullptr, &cut);
        const std::vector<Luma> tail = cut_clip(7, 0, nullptr, nullptr);
        clip.insert(clip.end(), tail.begin(), tail.end());
        cut.resize(clip.size(), false);
        cut[10] = true;
        // The stream's first scene as the library starts it, each scene
        // after a cut from its own pictures only.
        std::vector<Luma> expected = plain({clip.begin(), clip.begin() + 6});
        for (auto [from, to] : {std::pair{6, 10}, std::pair{10, 17}}) {
            const std::vector<Luma> part = fed({clip.begin() + from, clip.begin() + to}, 10, feed);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(run(clip, cut, 10, feed), expected);
    }
}

double mean_error(const std::vector<Luma> &out, const std::vector<Luma> &truth, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to; ++i)
        e += std::fabs(kelvf_test::plane_mean(out[i]) - kelvf_test::plane_mean(truth[i]));
    return e / static_cast<double>(to - from);
}

TEST(Lookahead, TheSceneAfterACutStartsFromItsOwnBrightness) {
    std::vector<Luma> truth;
    std::vector<bool> cut;
    const std::vector<Luma> clip = cut_clip(20, 20, &truth, &cut);
    // The brightness error of the ten pictures after the cut.
    const double input = mean_error(clip, truth, 20, 30);
    const double library = mean_error(plain(clip), truth, 20, 30);
    const double restart = mean_error(run(clip, cut, 0), truth, 20, 30);
    // The library alone drags the new scene toward the old one's level;
    // a restart alone starts from the first picture's flicker.
    EXPECT_GT(library, input / 2);
    EXPECT_LT(restart, library);
    for (auto feed : {AntiflickerLookahead::Feed::forward, AntiflickerLookahead::Feed::reverse}) {
        const std::vector<Luma> out = run(clip, cut, 10, feed);
        const double ahead = mean_error(out, truth, 20, 30);
        EXPECT_LT(ahead, restart / 2);
        EXPECT_LT(ahead, input / 4);
        // The stream's start is the library's own: nothing is read ahead
        // there, so a stream without cuts gets the bytes of a chain that
        // does not look ahead.
        const std::vector<Luma> start = plain({clip.begin(), clip.begin() + 20});
        EXPECT_TRUE(std::equal(start.begin(), start.end(), out.begin()));
    }
}

TEST(Lookahead, InALimitedRangeStreamTheGainStaysInsideTheLegalRange) {
    // A bright scene whose second half is darker: the gain lifts it back
    // and pushes its highlights past 235. Column 0 holds real headroom (245).
    const Scene s(40, 185, 35);
    std::vector<Luma> clip;
    for (int i = 0; i < 12; ++i) {
        clip.push_back(s.luma(kW, kH, 0, 0, i < 6 ? 1.0 : 0.8));
        for (int y = 0; y < kH; ++y) clip.back()[static_cast<std::size_t>(y) * kW] = 245;
    }
    const std::vector<Luma> full = run(clip, std::vector<bool>(12, false), 0);
    AntiflickerLookahead la(10, 0, 0, AntiflickerLookahead::Feed::forward, kelvf_host::VideoRange::limited);
    std::vector<Luma> limited = clip;
    AntiflickerLookahead::Item item;
    for (Luma &l : limited) {
        la.push(frame_of(l), false);
        ASSERT_TRUE(la.pop(item));
        ASSERT_EQ(item.status, 0);
    }
    int overshoot = 0;
    for (std::size_t i = 0; i < clip.size(); ++i)
        for (std::size_t k = 0; k < clip[i].size(); ++k) {
            const int in = clip[i][k], f = full[i][k], l = limited[i][k];
            overshoot += f > kelvf_host::kLumaHigh && in <= kelvf_host::kLumaHigh;
            // Moved out of range: clamped; otherwise the full-range result.
            EXPECT_EQ(l, kelvf_host::RangeGuard::clamp_sample(static_cast<std::uint8_t>(in),
                                                              static_cast<std::uint8_t>(f), 16, 235));
        }
    EXPECT_GT(overshoot, 100) << "the fixture must push samples out of range";
    for (const Luma &l : limited) EXPECT_EQ(l[0], 245) << "headroom that the gain would raise stays";
}

}  // namespace

namespace {

// The pictures at which the look-ahead found a change of light, and the
// filtered clip.
std::vector<int> light_changes(std::vector<Luma> &clip, int lookahead = 10) {
    AntiflickerLookahead la(10, 0, lookahead);
    std::vector<int> at;
    int next = 0;
    AntiflickerLookahead::Item item;
    auto drain = [&] {
        while (la.pop(item)) {
            if (item.light_change) at.push_back(next);
            ++next;
        }
    };
    for (Luma &l : clip) {
        la.push(frame_of(l), false);
        drain();
    }
    la.finish();
    drain();
    return at;
}

}  // namespace

// A change of light that holds is kept at once: the state restarts at it
// and learns the new level from the pictures ahead, so the pictures after
// it come out as they went in instead of pulled back to the old level;
// flicker, however strong, and a single flash are no change of light.
TEST(Lookahead, AChangeOfLightThatHoldsIsKeptAndFlickerIsNot) {
    const Scene s(33, 120, 20);
    struct Case {
        const char *what;
        std::vector<double> gains;
        std::vector<int> changes;
    };
    std::vector<Case> cases(4);
    for (int i = 0; i < 40; ++i) {
        cases[0].gains.push_back(i < 20 ? 1.0 : 0.7);
        cases[1].gains.push_back(i < 15 ? 0.8 : 1.2);
        cases[2].gains.push_back(kGains[i % 10]);
        cases[3].gains.push_back(i == 20 ? 1.6 : 1.0);
    }
    cases[0] = {"the light falls by 30 % and stays", cases[0].gains, {20}};
    cases[1] = {"the light rises by half and stays", cases[1].gains, {15}};
    cases[2] = {"flicker of +-30 %", cases[2].gains, {}};
    cases[3] = {"one flash", cases[3].gains, {}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Luma> clip;
        for (double g : c.gains) clip.push_back(s.luma(kW, kH, 0, 0, g));
        std::vector<Luma> out = clip;
        EXPECT_EQ(light_changes(out), c.changes);
        // Without a look-ahead nothing is known ahead: no change is found.
        std::vector<Luma> blind = clip;
        EXPECT_TRUE(light_changes(blind, 0).empty());
        if (c.changes.empty()) continue;
        // From the change on, the pictures keep their new level.
        const auto from = static_cast<std::size_t>(c.changes[0]);
        for (std::size_t i = from; i < clip.size(); ++i)
            EXPECT_NEAR(kelvf_test::plane_mean(out[i]), kelvf_test::plane_mean(clip[i]), 1.0) << "picture " << i;
        EXPECT_GT(std::abs(kelvf_test::plane_mean(blind[from]) - kelvf_test::plane_mean(clip[from])), 10.0)
            << "without the restart the old level is dragged over the change";
    }
}
