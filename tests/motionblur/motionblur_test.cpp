// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvf.h"
#include "motionblur_support.h"
#include "picture.h"

using kelvf_test::blend;
using kelvf_test::fill_all;
using kelvf_test::filter;
using kelvf_test::MotionblurState;
using kelvf_test::TestPicture;

namespace {
MotionblurState make() { return kelvf_test::make_motionblur(); }
}  // namespace

TEST(MotionblurFilter, NullArguments) {
    EXPECT_EQ(kel_motionblur_create(nullptr), -1);
    MotionblurState s = make();
    TestPicture p(4, 4);
    fill_all(p, 200);
    vf_frame f = p.frame();
    EXPECT_EQ(kel_motionblur_filter(nullptr, &f, 64), -1);
    EXPECT_EQ(kel_motionblur_filter(nullptr, nullptr, 64), -1);
    ASSERT_EQ(kel_motionblur_filter(s.get(), &f, 64), 0);
    // A rejected call between two pictures changes nothing: the next one
    // still blends with the history.
    EXPECT_EQ(kel_motionblur_filter(s.get(), nullptr, 64), -1);
    fill_all(p, 0);
    ASSERT_EQ(filter(s.get(), p, 64), 0);
    EXPECT_EQ(p.at(0, 0, 0), 100);
    EXPECT_EQ(kel_motionblur_destroy(nullptr), -1);
    EXPECT_EQ(kel_motionblur_destroy(make().release()), 0) << "a state that never saw a picture";
}

TEST(MotionblurFilter, FirstPicturePassesUnchanged) {
    std::mt19937 rng(1);
    for (int weight : {INT32_MIN, 0, 1, 64, 127, 128}) {
        MotionblurState s = make();
        TestPicture p(10, 6, 14, 8);
        for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
        const auto before = p.bytes();
        const int first = p.at(2, 4, 2);
        ASSERT_EQ(filter(s.get(), p, weight), 0);
        EXPECT_EQ(p.bytes(), before) << "weight " << weight;
        fill_all(p, 0);
        ASSERT_EQ(filter(s.get(), p, 64), 0);
        EXPECT_EQ(p.at(2, 4, 2), first / 2) << "the second picture blends with the first";
    }
}

// The weight is clamped to 1..127 on every call; the first call's weight
// (100) must not linger into the second.
TEST(MotionblurFilter, WeightClampAndRounding) {
    struct Case {
        int weight, history, input, out;
    } cases[] = {
        {INT32_MIN, 255, 0, 1}, {-1, 255, 0, 1},    {0, 255, 0, 1},     {1, 255, 0, 1},
        {1, 0, 255, 253},       {2, 255, 0, 3},     {64, 255, 0, 127},  {64, 0, 255, 127},
        {126, 255, 0, 251},     {127, 255, 0, 253}, {128, 255, 0, 253}, {INT32_MAX, 255, 0, 253},
    };
    for (const Case &c : cases) {
        MotionblurState s = make();
        TestPicture p(4, 2);
        fill_all(p, static_cast<std::uint8_t>(c.history));
        ASSERT_EQ(filter(s.get(), p, 100), 0);
        fill_all(p, static_cast<std::uint8_t>(c.input));
        ASSERT_EQ(filter(s.get(), p, c.weight), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p.samples(i), std::vector<std::uint8_t>(p.samples(i).size(), static_cast<std::uint8_t>(c.out)))
                << "weight " << c.weight << ", " << c.history << " then " << c.input << ", plane " << i;
    }
}

// A constant input after a constant history, picture after picture: the
// first outputs, then the value the recursion settles at.
TEST(MotionblurFilter, SequencesSettle) {
    struct Case {
        int weight, history, input;
        std::vector<int> first;
        int settles;
    } cases[] = {
        {80, 255, 0, {159, 99, 61, 38, 23, 14, 8, 5}, 0},
        {80, 0, 255, {95, 155, 192, 215, 230, 239, 245, 248}, 253},
        {127, 0, 255, {1, 2, 3}, 128},
    };
    for (const Case &c : cases) {
        MotionblurState s = make();
        TestPicture p(2, 2);
        fill_all(p, static_cast<std::uint8_t>(c.history));
        ASSERT_EQ(filter(s.get(), p, c.weight), 0);
        int last = -1;
        for (int n = 0; n < 2000; ++n) {
            fill_all(p, static_cast<std::uint8_t>(c.input));
            ASSERT_EQ(filter(s.get(), p, c.weight), 0);
            const int v = p.at(1, 0, 0);
            ASSERT_EQ(p.at(0, 1, 1), v);
            if (n < static_cast<int>(c.first.size())) {
                EXPECT_EQ(v, c.first[n]) << "picture " << n + 1;
            }
            last = v;
        }
        EXPECT_EQ(last, c.settles) << "weight " << c.weight << ", " << c.history << " then " << c.input;
        EXPECT_EQ(blend(last, c.input, c.weight), last) << "a fixed point";
    }
}

// Only the luma pitch and buffer_height are watched. A change of either
// makes the picture the new history; a change of width or height blends.
TEST(MotionblurFilter, RestartOnLumaPitchOrBufferHeight) {
    struct Case {
        const char *what;
        int width, height, pitch, buffer_height;
        bool restarts;
    } cases[] = {
        {"pitch", 8, 8, 10, 8, true},  {"buffer_height", 8, 8, 8, 10, true}, {"width", 6, 8, 8, 8, false},
        {"height", 8, 6, 8, 8, false}, {"nothing", 8, 8, 8, 8, false},
    };
    for (const Case &c : cases) {
        MotionblurState s = make();
        TestPicture a(8, 8, 8, 8), b(c.width, c.height, c.pitch, c.buffer_height);
        fill_all(a, 200);
        ASSERT_EQ(filter(s.get(), a, 64), 0);
        fill_all(b, 100);
        const auto before = b.bytes();
        ASSERT_EQ(filter(s.get(), b, 64), 0);
        if (c.restarts)
            EXPECT_EQ(b.bytes(), before) << c.what;
        else
            for (int i = 0; i < 3; ++i)
                b.for_each(i, [&](std::uint8_t &v, int, int) { ASSERT_EQ(v, 150) << c.what << " plane " << i; });

        // The next picture of the same geometry blends with what b became.
        const int history = c.restarts ? 100 : 150;
        fill_all(b, 0);
        ASSERT_EQ(filter(s.get(), b, 64), 0);
        for (int i = 0; i < 3; ++i)
            b.for_each(i, [&](std::uint8_t &v, int, int) { ASSERT_EQ(v, history / 2) << c.what << " plane " << i; });
    }
}

// The chroma geometry is not watched: a picture whose chroma rows become
// packed blends without a restart, walking its own pitch while the history
// keeps the padded pitch it was built with.
TEST(MotionblurFilter, ChromaPitchChangeBlendsWithoutRestart) {
    MotionblurState s = make();
    TestPicture a(6, 4, 8, 4), b(6, 4, 8, 4);
    fill_all(a, 0);
    for (int i = 1; i < 3; ++i)
        a.for_each(i, [](std::uint8_t &v, int x, int y) { v = static_cast<std::uint8_t>(40 + 10 * y + x); });
    ASSERT_EQ(filter(s.get(), a, 64), 0);

    vf_frame f = b.frame();
    f.planes[1].pitch = f.planes[2].pitch = f.planes[1].width;
    for (int i = 0; i < 3; ++i) std::fill_n(f.planes[i].data, f.planes[i].pitch * f.planes[i].height, 0);
    ASSERT_EQ(kel_motionblur_filter(s.get(), &f, 64), 0);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(f.planes[i].data[y * 3 + x], (40 + 10 * y + x) / 2) << "plane " << i << " " << x << "," << y;
}

// A picture with buffer_height 0 leaves a history of no bytes; the next
// picture with rows must restart rather than blend past its end.
TEST(MotionblurFilter, ZeroByteHistoryThenPicture) {
    MotionblurState s = make();
    TestPicture empty(8, 0, 8, 0), p(8, 4);
    ASSERT_EQ(filter(s.get(), empty, 64), 0);
    fill_all(p, 200);
    const auto before = p.bytes();
    ASSERT_EQ(filter(s.get(), p, 64), 0);
    EXPECT_EQ(p.bytes(), before);
    fill_all(p, 0);
    ASSERT_EQ(filter(s.get(), p, 64), 0);
    EXPECT_EQ(p.at(0, 7, 3), 100);
    EXPECT_EQ(p.at(2, 3, 1), 100);
}

// plane_count 1 leaves the chroma alone; when later pictures list all three
// planes, their chroma blends with a history that no copy filled: zero.
TEST(MotionblurFilter, PlaneCountOne) {
    MotionblurState s = make();
    TestPicture p(8, 4);
    fill_all(p, 200);
    ASSERT_EQ(filter(s.get(), p, 64, 1), 0);
    p.fill(0, 100);
    p.fill(1, 60);
    p.fill(2, 70);
    const auto from = static_cast<std::size_t>(p.plane(1) - p.bytes().data());
    auto chroma = [&] {
        return std::vector<std::uint8_t>(p.bytes().begin() + static_cast<std::ptrdiff_t>(from), p.bytes().end());
    };
    const auto before = chroma();
    ASSERT_EQ(filter(s.get(), p, 64, 1), 0);
    EXPECT_EQ(p.samples(0), std::vector<std::uint8_t>(32, 150));
    EXPECT_EQ(chroma(), before);

    ASSERT_EQ(filter(s.get(), p, 64, 3), 0);
    EXPECT_EQ(p.samples(0), std::vector<std::uint8_t>(32, 150));
    EXPECT_EQ(p.samples(1), std::vector<std::uint8_t>(8, 30));
    EXPECT_EQ(p.samples(2), std::vector<std::uint8_t>(8, 35));
}

// Random streams in packed and padded layouts: every sample follows the rule
// against the previous output, and no other byte of the picture (padding,
// spare rows, guards) ever changes.
TEST(MotionblurFilter, RandomStreamsTouchOnlySamples) {
    struct Case {
        int width, height, pitch, buffer_height;
    } cases[] = {{16, 6, 16, 6}, {13, 5, 20, 8}, {1, 1, 2, 2}, {30, 2, 32, 2}};
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        MotionblurState s = make();
        TestPicture p(c.width, c.height, c.pitch, c.buffer_height);
        std::vector<std::uint8_t> history[3];
        for (int n = 0; n < 6; ++n) {
            for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
            std::vector<std::uint8_t> want = p.bytes();
            const int weight = std::uniform_int_distribution<int>(-10, 140)(rng);
            const int w = weight < 1 ? 1 : weight > 127 ? 127 : weight;
            for (int i = 0; i < 3; ++i) {
                if (n == 0) {
                    history[i] = p.samples(i);
                    continue;
                }
                std::size_t k = 0;
                p.for_each(i, [&](std::uint8_t &v, int, int) {
                    const auto out = static_cast<std::uint8_t>(blend(history[i][k], v, w));
                    want[static_cast<std::size_t>(&v - p.bytes().data())] = out;
                    history[i][k++] = out;
                });
            }
            ASSERT_EQ(filter(s.get(), p, weight), 0);
            ASSERT_EQ(p.bytes(), want) << c.width << "x" << c.height << " pitch " << c.pitch << " picture " << n;
        }
    }
}

// The restart copy takes a plane with its padding as one block when the
// padding is narrower than a row, and row by row otherwise; blending never
// touches the history's padding. A later picture as wide as the pitch shows
// what the history's padding holds: the picture's padding, or zero.
TEST(MotionblurFilter, HistoryPaddingAfterCopyAndBlend) {
    struct Case {
        int width;
        bool padding_copied;
    } cases[] = {{6, true}, {5, true}, {4, false}, {3, false}};
    for (const Case &c : cases) {
        MotionblurState s = make();
        TestPicture narrow(c.width, 4, 8, 4), wide(8, 4, 8, 4);
        fill_all(narrow, 10);
        ASSERT_EQ(filter(s.get(), narrow, 64), 0);
        fill_all(narrow, 20);
        ASSERT_EQ(filter(s.get(), narrow, 64), 0);
        fill_all(wide, 0);
        ASSERT_EQ(filter(s.get(), wide, 127), 0);
        for (int i = 0; i < 3; ++i) {
            const int samples = narrow.geometry(i).width;
            wide.for_each(i, [&](std::uint8_t &v, int x, int) {
                const int history = x < samples ? 15 : c.padding_copied ? kelvf_test::kGuardByte : 0;
                ASSERT_EQ(v, blend(history, 0, 127)) << "width " << c.width << " plane " << i << " column " << x;
            });
        }
    }
}
