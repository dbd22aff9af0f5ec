// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "kelvf.h"
#include "picture.h"
#include "sharpen_model.h"

using kelvf_test::TestPicture;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Destroy {
    void operator()(sharpen_state *s) const { kel_sharpen_destroy(s); }
};
using State = std::unique_ptr<sharpen_state, Destroy>;

State make(int w, int h) {
    sharpen_state *s = nullptr;
    EXPECT_EQ(kel_sharpen_create(&s, w, h), 0) << w << "x" << h;
    return State(s);
}

int filter(sharpen_state *s, TestPicture &p, float strength, int plane_count = 3) {
    vf_frame f = p.frame(plane_count);
    unsigned char before[sizeof f];
    std::memcpy(before, &f, sizeof f);
    const int st = kel_sharpen_filter(s, &f, strength);
    EXPECT_EQ(std::memcmp(before, &f, sizeof f), 0) << "descriptor written";
    return st;
}

// The whole allocation of p as it must look once its packed luma plane holds
// luma: guards, padding and chroma as they are now.
std::vector<std::uint8_t> with_luma(TestPicture &p, const std::vector<std::uint8_t> &luma) {
    std::vector<std::uint8_t> v = p.bytes();
    std::copy(luma.begin(), luma.end(), v.begin() + (p.plane(0) - p.bytes().data()));
    return v;
}

}  // namespace

TEST(SharpenCreate, Statuses) {
    struct Case {
        int w, h, status;
    } cases[] = {
        {0, 0, 0},   {0, 7, 0},          {7, 0, 0},    {1, 1, 0},          {640, 360, 0},      {-1, 4, -3},
        {4, -1, -3}, {INT32_MIN, 1, -3}, {-2, -2, -3}, {46341, 46341, -3}, {65536, 32768, -3}, {INT32_MAX, 2, -3},
    };
    for (const Case &c : cases) {
        sharpen_state *s = reinterpret_cast<sharpen_state *>(0x1);
        const int st = kel_sharpen_create(&s, c.w, c.h);
        EXPECT_EQ(st, c.status) << c.w << "x" << c.h;
        if (st == 0)
            EXPECT_EQ(kel_sharpen_destroy(s), 0);
        else
            EXPECT_EQ(s, reinterpret_cast<sharpen_state *>(0x1)) << "slot written on failure";
    }
    EXPECT_EQ(kel_sharpen_create(nullptr, 8, 8), -1);
    EXPECT_EQ(kel_sharpen_create(nullptr, -1, 8), -1) << "the slot is tested first";
    EXPECT_EQ(kel_sharpen_destroy(nullptr), -1);
}

TEST(SharpenFilter, NullArguments) {
    State s = make(4, 4);
    TestPicture p(4, 4);
    vf_frame f = p.frame();
    EXPECT_EQ(kel_sharpen_filter(nullptr, &f, 1.0f), -1);
    EXPECT_EQ(kel_sharpen_filter(s.get(), nullptr, 1.0f), -1);
    f.planes[0].data = nullptr;
    EXPECT_EQ(kel_sharpen_filter(s.get(), &f, 1.0f), -1);
    // A null state is reported even when the descriptor is null as well.
    EXPECT_EQ(kel_sharpen_filter(nullptr, nullptr, 1.0f), -1);
}

// The one interior sample of a 3 x 3 plane: centre c, its eight neighbours
// n, except that the top-left one is odd when odd >= 0.
TEST(SharpenFilter, SingleSamples) {
    struct Case {
        float strength;
        int c, n, odd, expected;
        const char *why;
    } cases[] = {
        {0.05f, 128, 100, -1, 139, "response 224, +11"},
        {0.05f, 100, 128, -1, 89, "response -224, -11"},
        {0.05f, 200, 0, -1, 212, "response 1600 limited to 255, +12"},
        {0.05f, 100, 100, 81, 100, "response 19"},
        {0.05f, 100, 100, 80, 101, "response 20"},
        {0.05f, 100, 100, 119, 100, "response -19"},
        {0.05f, 100, 100, 120, 99, "response -20"},
        {-0.05f, 128, 100, -1, 117, "response 224, -11"},
        {1.0f, 200, 0, -1, 255, "200 + 255 clamped"},
        {1.0f, 10, 200, -1, 0, "10 - 255 clamped"},
        {0.0f, 128, 100, -1, 128, "strength 0"},
        {0.7f, 100, 100, 90, 106, "0.7f x 10 in double is 6.99999988: 6, not 7"},
        {kInf, 200, 0, -1, 255, "+inf"},
        {-kInf, 200, 0, -1, 0, "-inf"},
        {kInf, 100, 100, 99, 255, "+inf at response 1"},
        {kInf, 77, 77, -1, 77, "+inf at response 0"},
        {kNaN, 200, 0, -1, 200, "NaN corrects nothing"},
        {-kNaN, 10, 200, -1, 10, "NaN corrects nothing"},
        {8388608.0f, 100, 100, 101, 0, "2^23 at response -1"},
        {-1e30f, 128, 100, -1, 0, "-1e30 at response 224"},
        {-FLT_MAX, 100, 100, 99, 0, "-FLT_MAX at response 1"},
        {FLT_MAX, 255, 0, -1, 255, "FLT_MAX at response 255 from 255"},
    };
    for (const Case &c : cases) {
        State s = make(3, 3);
        TestPicture p(3, 3);
        p.fill(0, static_cast<std::uint8_t>(c.n));
        p.at(0, 1, 1) = static_cast<std::uint8_t>(c.c);
        if (c.odd >= 0) p.at(0, 0, 0) = static_cast<std::uint8_t>(c.odd);
        const std::vector<std::uint8_t> in = p.samples(0);
        ASSERT_EQ(filter(s.get(), p, c.strength), 0) << c.why;
        EXPECT_EQ(p.at(0, 1, 1), c.expected) << c.why;
        std::vector<std::uint8_t> out = p.samples(0);
        out[4] = in[4];
        EXPECT_EQ(out, in) << c.why << ": a border sample changed";
    }
}

// An interior 255 gains 12 and is clamped; each neighbour of it has response
// -255 from 0, loses 12 and is clamped.
TEST(SharpenFilter, LoneWhiteOnBlackIsUnchanged) {
    State s = make(7, 6);
    TestPicture p(7, 6);
    p.fill(0, 0);
    p.at(0, 3, 2) = 255;
    const auto before = p.bytes();
    ASSERT_EQ(filter(s.get(), p, 0.05f), 0);
    EXPECT_EQ(p.bytes(), before);
}

TEST(SharpenFilter, PlanesWithoutInteriorAreUnchanged) {
    const int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {2, 2}, {2, 9}, {9, 2}, {1, 8}};
    std::mt19937 rng(5);
    for (const auto &sz : sizes) {
        State s = make(sz[0], sz[1]);
        // A zero-sized plane still needs an address; the guards give it one.
        TestPicture p(sz[0], sz[1]);
        for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
        const auto before = p.bytes();
        EXPECT_EQ(filter(s.get(), p, 1.0f), 0) << sz[0] << "x" << sz[1];
        EXPECT_EQ(p.bytes(), before) << sz[0] << "x" << sz[1];
    }
}

// Padded rows, spare buffer rows, or another size: refused, and the picture
// is left as it was. The state goes on working for the right geometry.
TEST(SharpenFilter, OtherGeometryIsRefused) {
    struct Case {
        int w, h, pitch, buffer_height;
    } cases[] = {
        {8, 6, 9, 6}, {8, 6, 16, 6}, {8, 6, 8, 7}, {8, 6, 9, 7}, {7, 6, 8, 6},
        {8, 5, 8, 6}, {7, 6, 7, 6},  {8, 5, 8, 5}, {9, 6, 9, 6}, {6, 8, 6, 8},
    };
    State s = make(8, 6);
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        TestPicture p(c.w, c.h, c.pitch, c.buffer_height);
        for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
        const auto before = p.bytes();
        EXPECT_EQ(filter(s.get(), p, 1.0f), -2)
            << c.w << "x" << c.h << " pitch " << c.pitch << " rows " << c.buffer_height;
        EXPECT_EQ(p.bytes(), before);
    }
    TestPicture good(8, 6);
    good.fill_random(0, rng);
    const auto want = kelvf_test::sharpen_model(good.samples(0), 8, 6, 1.0f);
    EXPECT_EQ(filter(s.get(), good, 1.0f), 0);
    EXPECT_EQ(good.samples(0), want);
}

// Random and extreme pictures through one state per size, with the strength
// changing from call to call, against the model. The whole allocation is
// compared, so chroma, guards and anything past the luma plane must stay as
// they were whatever plane_count says.
TEST(SharpenFilter, PicturesMatchTheModel) {
    const float strengths[] = {0.05f, 0.05f, 1.0f,  0.0f, -0.0f, -0.05f, 0.7f, 3.5f,  -2.0f, 0.05f,
                               1e9f,  kInf,  -kInf, kNaN, kNaN,  0.3f,   kNaN, -0.7f, 0.05f};
    const int sizes[][2] = {{3, 3}, {4, 3}, {3, 5}, {17, 5}, {64, 33}, {5, 70}, {1100, 4}, {7, 18}, {9, 19}, {40, 35}};
    const int plane_counts[] = {3, 1, 0, 7};
    std::mt19937 rng(2027);
    for (const auto &sz : sizes) {
        const int w = sz[0], h = sz[1];
        State s = make(w, h);
        int k = 0;
        for (float strength : strengths) {
            TestPicture p(w, h);
            for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
            switch (k % 4) {
            case 1:  // steps and spikes at the clamp limits
                p.for_each(0, [&](std::uint8_t &v, int x, int y) { v = ((x * 7 + y * 3) % 5 < 2) ? 255 : 0; });
                break;
            case 2:  // gentle texture: responses near the small thresholds
                p.fill_random(0, rng, 120, 126);
                break;
            default: break;
            }
            const std::vector<std::uint8_t> in = p.samples(0);
            const auto want = with_luma(p, kelvf_test::sharpen_model(in, w, h, strength));
            ASSERT_EQ(filter(s.get(), p, strength, plane_counts[k % 4]), 0);
            ASSERT_EQ(p.bytes(), want) << w << "x" << h << " strength " << strength << " call " << k;
            if (strength == 0.0f) {
                EXPECT_EQ(p.samples(0), in) << "strength 0 changes nothing";
            }
            for (int x = 0; x < w; ++x)
                ASSERT_TRUE(p.at(0, x, 0) == in[x] && p.at(0, x, h - 1) == in[(h - 1) * w + x]) << "border row";
            for (int y = 0; y < h; ++y)
                ASSERT_TRUE(p.at(0, 0, y) == in[y * w] && p.at(0, w - 1, y) == in[y * w + w - 1]) << "border column";
            ++k;
        }
    }
}
