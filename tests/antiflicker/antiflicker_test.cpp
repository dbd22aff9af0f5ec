// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "antiflicker_model.h"
#include "kelvf.h"
#include "picture.h"

using kelvf_test::AntiflickerModel;
using kelvf_test::TestPicture;

namespace {

struct Destroy {
    void operator()(antiflicker_state *s) const { kel_antiflicker_destroy(s); }
};
using State = std::unique_ptr<antiflicker_state, Destroy>;

State make(int window, int threshold) {
    antiflicker_state *s = nullptr;
    EXPECT_EQ(kel_antiflicker_create(&s, window, threshold), 0);
    return State(s);
}

// A w x h luma plane (chroma ignored) holding the given samples row by row,
// the last one repeated.
void set_luma(TestPicture &p, const std::vector<int> &v) {
    std::size_t i = 0;
    p.for_each(0, [&](std::uint8_t &s, int, int) {
        s = static_cast<std::uint8_t>(v[i < v.size() ? i : v.size() - 1]);
        ++i;
    });
}

int filter(antiflicker_state *s, TestPicture &p) {
    vf_frame f = p.frame();
    return kel_antiflicker_filter(s, &f);
}

}  // namespace

TEST(AntiflickerCreate, ArgumentStatuses) {
    struct Case {
        int window, threshold, status;
    } cases[] = {
        {0, 0, 0},   {1, 0, 0},    {99, 31, 0},  {100, 0, 0},        {101, 0, -2},
        {-1, 0, -2}, {10, 32, -2}, {10, -1, -2}, {INT32_MIN, 0, -2}, {10, INT32_MAX, -2},
    };
    for (const Case &c : cases) {
        antiflicker_state *s = reinterpret_cast<antiflicker_state *>(0x1);
        const int st = kel_antiflicker_create(&s, c.window, c.threshold);
        EXPECT_EQ(st, c.status) << c.window << "," << c.threshold;
        if (st == 0)
            EXPECT_EQ(kel_antiflicker_destroy(s), 0);
        else
            EXPECT_EQ(s, reinterpret_cast<antiflicker_state *>(0x1)) << "slot written on failure";
    }
    // The null slot is reported before the other arguments are looked at.
    EXPECT_EQ(kel_antiflicker_create(nullptr, 101, 32), -1);
    EXPECT_EQ(kel_antiflicker_create(nullptr, 10, 8), -1);
}

TEST(AntiflickerFilter, NullArguments) {
    State s = make(10, 8);
    TestPicture p(4, 4);
    vf_frame f = p.frame();
    EXPECT_EQ(kel_antiflicker_filter(nullptr, &f), -1);
    EXPECT_EQ(kel_antiflicker_filter(s.get(), nullptr), -1);
    EXPECT_EQ(kel_antiflicker_destroy(nullptr), -1);
}

// Window 0 acts as 1, 100 as 99. A window of means 101,...,101 followed by a
// picture of mean 1 gives a fixed-point gain of 25597 with 99 entries and
// 25346 with 100: sample 1 becomes 100 or 99.
TEST(AntiflickerFilter, WindowIsNormalised) {
    struct Case {
        int window, expected;
    } cases[] = {{100, 100}, {99, 100}, {0, 1}, {1, 1}};
    for (const Case &c : cases) {
        State s = make(c.window, 0);
        TestPicture p(4, 4);
        p.fill(0, 101);
        ASSERT_EQ(filter(s.get(), p), 0);
        p.fill(0, 1);
        ASSERT_EQ(filter(s.get(), p), 0);
        EXPECT_EQ(p.at(0, 0, 0), c.expected) << "window " << c.window;
    }
}

TEST(AntiflickerFilter, GainWorkedExample) {
    State s = make(4, 0);
    TestPicture p(4, 4);
    p.fill(0, 100);
    ASSERT_EQ(filter(s.get(), p), 0);
    EXPECT_EQ(p.samples(0), std::vector<std::uint8_t>(16, 100)) << "first picture passes unchanged";

    // Mean exactly 80; window 100,100,100,80, gain 380/320, g = 304.
    set_luma(p, {80, 200, 255, 61, 57});
    ASSERT_EQ(filter(s.get(), p), 0);
    EXPECT_EQ(p.at(0, 0, 0), 95);
    EXPECT_EQ(p.at(0, 1, 0), 238);
    EXPECT_EQ(p.at(0, 2, 0), 255) << "303 limited";
    EXPECT_EQ(p.at(0, 3, 0), (61 * 304 + 128) >> 8);
    EXPECT_EQ(p.at(0, 3, 3), (57 * 304 + 128) >> 8);
}

TEST(AntiflickerFilter, SmoothingWorkedExample) {
    // Window 1: the gain is always 1, so only the smoothing changes samples.
    State s = make(1, 9);
    const std::vector<int> in = {91, 92, 95, 96, 100, 104, 105, 106, 108, 109, 60, 200};
    const std::vector<int> out = {91, 94, 96, 100, 100, 100, 103, 104, 105, 109, 60, 200};
    TestPicture p(static_cast<int>(in.size()), 1);
    p.fill(0, 100);
    ASSERT_EQ(filter(s.get(), p), 0);
    set_luma(p, in);
    ASSERT_EQ(filter(s.get(), p), 0);
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(p.at(0, int(i), 0), out[i]) << "new value " << in[i];
}

TEST(AntiflickerFilter, SceneChangeAboveAJumpOf100) {
    struct Case {
        int second;
        bool gained;
    } cases[] = {{150, true}, {151, false}, {0, true}};
    for (const Case &c : cases) {
        State s = make(2, 0);
        TestPicture p(8, 8);
        p.fill(0, c.second == 0 ? 100 : 50);
        ASSERT_EQ(filter(s.get(), p), 0);
        p.fill(0, static_cast<std::uint8_t>(c.second));
        ASSERT_EQ(filter(s.get(), p), 0);
        // Mean 150 against 50: gain 200/300, g = 170, 150 -> 100. Mean 0 has
        // gain 1 and so is unchanged even though it is gained.
        const int expect = c.second == 150 ? 100 : c.second;
        EXPECT_EQ(p.at(0, 3, 3), expect) << "second mean " << c.second << (c.gained ? " gained" : " restarts");
    }
}

TEST(AntiflickerFilter, BlackPictureLowersTheWindowAverage) {
    State s = make(2, 0);
    TestPicture p(4, 4);
    p.fill(0, 100);
    ASSERT_EQ(filter(s.get(), p), 0);
    p.fill(0, 0);
    ASSERT_EQ(filter(s.get(), p), 0);
    EXPECT_EQ(p.at(0, 0, 0), 0);
    p.fill(0, 50);  // window 0, 50: gain 0.5
    ASSERT_EQ(filter(s.get(), p), 0);
    EXPECT_EQ(p.at(0, 0, 0), 25);
}

TEST(AntiflickerFilter, EmptyPlanes) {
    State s = make(10, 8);
    TestPicture empty(0, 0);
    EXPECT_EQ(filter(s.get(), empty), -3) << "0 x 0 on a fresh state holds no buffer";
    State t = make(10, 8);
    TestPicture column(0, 4);
    EXPECT_EQ(filter(t.get(), column), 0);
    EXPECT_EQ(filter(t.get(), column), 0);
}

// A size change is gained but not smoothed, the next picture of that size is
// smoothed against it, and the window goes on across the change.
TEST(AntiflickerFilter, SizeChangeKeepsTheWindow) {
    State s = make(1, 31);
    TestPicture a(4, 4), b(6, 2);
    a.fill(0, 100);
    ASSERT_EQ(filter(s.get(), a), 0);
    b.fill(0, 120);
    ASSERT_EQ(filter(s.get(), b), 0);
    EXPECT_EQ(b.at(0, 0, 0), 120) << "no smoothing on the picture that obtained the buffer";
    b.fill(0, 125);
    ASSERT_EQ(filter(s.get(), b), 0);
    EXPECT_EQ(b.at(0, 0, 0), 120) << "a change of 5 under threshold 31 is held";

    // With a window of 2 the window keeps 100 across the change: no restart.
    State w = make(2, 0);
    a.fill(0, 100);
    ASSERT_EQ(filter(w.get(), a), 0);
    b.fill(0, 150);
    ASSERT_EQ(filter(w.get(), b), 0);
    EXPECT_EQ(b.at(0, 0, 0), 125) << "gain 250/300 from the window that spans the change";
}

TEST(AntiflickerFilter, TouchesOnlyTheLumaSamples) {
    State s = make(3, 8);
    std::mt19937 rng(7);
    TestPicture p(13, 7, 19, 9);  // padded rows, spare rows
    for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
    ASSERT_EQ(filter(s.get(), p), 0);
    for (int k = 0; k < 4; ++k) {
        std::vector<std::uint8_t> before = p.bytes();
        p.for_each(0, [&](std::uint8_t &v, int, int) { v = static_cast<std::uint8_t>((v + 37 * k) & 0xff); });
        p.fill_random(0, rng, 60, 90);
        std::vector<std::uint8_t> luma = p.samples(0);
        before = p.bytes();
        ASSERT_EQ(filter(s.get(), p), 0);
        std::vector<std::uint8_t> after = p.bytes();
        // Everything but the w x h luma samples is byte for byte the same.
        std::vector<std::uint8_t> masked_before = before, masked_after = after;
        const std::size_t base = static_cast<std::size_t>(p.plane(0) - p.bytes().data());
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) masked_before[base + y * 19 + x] = masked_after[base + y * 19 + x] = 0;
        EXPECT_EQ(masked_before, masked_after) << "picture " << k;
    }
}

// Random streams, with size changes, scene cuts, padded pitches and every
// window and threshold class, against the independent model.
TEST(AntiflickerFilter, RandomStreamsMatchTheModel) {
    std::mt19937 rng(2024);
    for (int stream = 0; stream < 60; ++stream) {
        const int window = std::uniform_int_distribution<int>(0, 100)(rng);
        const int threshold = std::uniform_int_distribution<int>(0, 31)(rng);
        State s = make(window, threshold);
        AntiflickerModel model(window, threshold);
        int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 20);
        int level = rng() % 256;
        for (int n = 0; n < 25; ++n) {
            if (rng() % 8 == 0) {
                w = static_cast<int>(rng() % 41);
                h = static_cast<int>(rng() % 21);
            }
            if (rng() % 10 == 0) level = rng() % 256;
            const int pitch = w + static_cast<int>(rng() % 5);
            TestPicture got(w, h, pitch), want(w, h, pitch);
            const int lo = std::max(0, level - 30 - static_cast<int>(rng() % 40));
            const int hi = std::min(255, level + 30);
            got.fill_random(0, rng, lo, hi);
            want.for_each(0, [&](std::uint8_t &v, int x, int y) { v = got.at(0, x, y); });
            vf_frame fg = got.frame(), fw = want.frame();
            fg.reserved = static_cast<std::uint32_t>(rng());
            ASSERT_EQ(kel_antiflicker_filter(s.get(), &fg), model.filter(fw))
                << "stream " << stream << " picture " << n;
            ASSERT_EQ(got.samples(0), want.samples(0)) << "stream " << stream << " picture " << n;
        }
    }
}
