// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "localflicker/localflicker.h"
#include "localflicker_scenes.h"
#include "picture.h"

using kelvf_test::Flicker;
using kelvf_test::Scene;
using kelvf_test::TestPicture;

namespace {

struct State {
    localflicker_state *s = nullptr;
    State(int window = 10, int block = 16) { EXPECT_EQ(kelvf::localflicker_create(&s, window, block), 0); }
    ~State() { EXPECT_EQ(kelvf::localflicker_destroy(s), 0); }
    std::int32_t filter(TestPicture &p) {
        vf_frame f = p.frame();
        return kelvf::localflicker_filter(s, &f);
    }
};

TEST(Localflicker, CreateStatuses) {
    struct Case {
        int window, block, status;
    } cases[] = {{10, 16, 0}, {2, 8, 0},    {60, 128, 0},  {1, 16, -2},   {61, 16, -2}, {10, 0, 0},
                 {10, 4, -2}, {10, 24, -2}, {10, 256, -2}, {10, -16, -2}, {-5, 16, -2}};
    int st_marker = 0;
    for (const Case &c : cases) {
        localflicker_state *const untouched = reinterpret_cast<localflicker_state *>(&st_marker);
        localflicker_state *s = untouched;
        EXPECT_EQ(kelvf::localflicker_create(&s, c.window, c.block), c.status) << c.window << " " << c.block;
        if (c.status == 0) {
            EXPECT_NE(s, untouched);
            EXPECT_EQ(kelvf::localflicker_destroy(s), 0);
        } else {
            EXPECT_EQ(s, untouched);
        }
    }
    EXPECT_EQ(kelvf::localflicker_create(nullptr, 10, 16), -1);
    EXPECT_EQ(kelvf::localflicker_destroy(nullptr), -1);
    EXPECT_EQ(kelvf::localflicker_restart(nullptr), -1);
}

// Null arguments, and sizes whose buffers the filter refuses before it
// reads a sample: a product past int32_t, and rows that would run past
// int32_t a block beyond the picture's edge (one sample of memory behind
// each: anything read would be caught by the sanitizer build).
TEST(Localflicker, RefusedArguments) {
    State st;
    TestPicture p(16, 16);
    vf_frame f = p.frame();
    EXPECT_EQ(kelvf::localflicker_filter(nullptr, &f), -1);
    EXPECT_EQ(kelvf::localflicker_filter(st.s, nullptr), -1);
    std::uint8_t sample = 0;
    struct Size {
        int w, h;
    } sizes[] = {{65536, 65536}, {1, INT32_MAX - 10}, {INT32_MAX - 10, 1}};
    for (const Size &z : sizes) {
        vf_frame big{};
        big.plane_count = 1;
        big.planes[0] = {&sample, z.h, z.w, z.h, z.w};
        EXPECT_EQ(kelvf::localflicker_filter(st.s, &big), -2) << z.w << "x" << z.h;
        EXPECT_EQ(kelvf::localflicker_filter(st.s, &big), -3) << "the same size again";
    }
    EXPECT_EQ(st.filter(p), 0) << "a size that can be had works again";
}

// Without flicker a still picture's gains are exactly 1, and the rounding
// of the gain keeps every sample: the stream comes out as it went in, at
// sizes that leave partial cells and blocks, and padded rows.
TEST(Localflicker, StillPictureWithoutFlickerIsKept) {
    struct Size {
        int w, h, pitch;
    } sizes[] = {{64, 48, 64}, {67, 37, 80}, {1, 1, 3}, {13, 130, 13}, {200, 9, 211}};
    for (const Size &z : sizes) {
        for (int block : {0, 8, 16, 128}) {
            State st(6, block);
            const Scene scene(z.w, z.h, Flicker::none, false);
            for (int t = 0; t < 12; ++t) {
                TestPicture p(z.w, z.h, z.pitch);
                scene.render(t, p);
                const TestPicture before = p;
                ASSERT_EQ(st.filter(p), 0);
                ASSERT_EQ(p.bytes(), before.bytes()) << z.w << "x" << z.h << " block " << block << " picture " << t;
            }
        }
    }
}

// The mean squared error against the clean truth of pictures 16..47, the
// filter's output and the input.
struct Errors {
    double out = 0, in = 0, out_square = 0, in_square = 0;
};

Errors run_scene(const Scene &scene, int window = 10, int block = 16) {
    State st(window, block);
    Errors e;
    for (int t = 0; t < 48; ++t) {
        TestPicture p(scene.width, scene.height, scene.width + 5);
        scene.render(t, p);
        if (t >= 16) e.in += scene.error(t, p) / 32;
        EXPECT_EQ(st.filter(p), 0);
        if (t >= 16) e.out += scene.error(t, p) / 32;
    }
    return e;
}

// Rolling bands, a lamp on the right third and whole-picture flicker, each
// on a still picture and with a bright square crossing it: the output must
// come far closer to the truth than the input.
TEST(Localflicker, EvensOutFlicker) {
    struct Case {
        Flicker flicker;
        bool square;
        double factor;  // the output's error at most the input's over this
    } cases[] = {
        {Flicker::bands, false, 8}, {Flicker::bands, true, 5},   {Flicker::lamp, false, 20},
        {Flicker::lamp, true, 8},   {Flicker::whole, false, 20}, {Flicker::whole, true, 8},
    };
    for (const Case &c : cases) {
        const Errors e = run_scene(Scene(192, 160, c.flicker, c.square));
        EXPECT_LT(e.out * c.factor, e.in)
            << static_cast<int>(c.flicker) << " square " << c.square << ": in " << e.in << " out " << e.out;
    }
}

// Something moving through a block is not flicker: without flicker a
// bright square crossing the picture leaves the output within about 1
// level of the input everywhere (the neighbours' gain, which is 1).
TEST(Localflicker, MotionIsNotTakenForFlicker) {
    const Scene scene(192, 160, Flicker::none, true);
    State st;
    for (int t = 0; t < 36; ++t) {
        TestPicture p(scene.width, scene.height);
        scene.render(t, p);
        const std::vector<std::uint8_t> in = p.samples(0);
        ASSERT_EQ(st.filter(p), 0);
        const std::vector<std::uint8_t> out = p.samples(0);
        double e = 0;
        int worst = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const int d = out[i] - in[i];
            e += d * d;
            worst = std::max(worst, std::abs(d));
        }
        EXPECT_LT(e / static_cast<double>(in.size()), 0.5) << "picture " << t;
        EXPECT_LE(worst, 12) << "picture " << t;
    }
}

// Only the luma samples are written: row padding, guards and the chroma
// planes keep their bytes.
TEST(Localflicker, WritesLumaSamplesOnly) {
    const Scene scene(75, 41, Flicker::bands, false);
    State st(4, 8);
    std::mt19937 rng(9);
    for (int t = 0; t < 8; ++t) {
        TestPicture p(75, 41, 90, 44);
        scene.render(t, p);
        p.fill_random(1, rng);
        p.fill_random(2, rng);
        const TestPicture before = p;
        ASSERT_EQ(st.filter(p), 0);
        const std::vector<bool> mask = p.sample_mask();
        std::size_t luma_end = 0;
        p.for_each(0, [&](std::uint8_t &s, int, int) {
            luma_end = std::max(luma_end, static_cast<std::size_t>(&s - p.bytes().data()) + 1);
        });
        std::size_t changed = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const bool luma_sample = mask[i] && i < luma_end;
            if (!luma_sample) {
                ASSERT_EQ(p.bytes()[i], before.bytes()[i]) << "byte " << i << " picture " << t;
            }
            changed += p.bytes()[i] != before.bytes()[i];
        }
        if (t > 0) {
            EXPECT_GT(changed, 0u) << "the bands must be corrected, picture " << t;
        }
    }
}

// The first picture, one of a new size, and the first after a restart pass
// unchanged: the windows hold nothing to aim at yet.
TEST(Localflicker, FreshWindowsPassThePictureOn) {
    State st(4, 16);
    const Scene a(96, 64, Flicker::whole, false), b(80, 72, Flicker::whole, false);
    const auto passes = [&](const Scene &scene, int t) {
        TestPicture p(scene.width, scene.height);
        scene.render(t, p);
        const TestPicture before = p;
        EXPECT_EQ(st.filter(p), 0);
        return p.bytes() == before.bytes();
    };
    EXPECT_TRUE(passes(a, 0));
    EXPECT_FALSE(passes(a, 1));
    EXPECT_FALSE(passes(a, 2));
    EXPECT_TRUE(passes(b, 3));
    EXPECT_FALSE(passes(b, 4));
    EXPECT_EQ(kelvf::localflicker_restart(st.s), 0);
    EXPECT_TRUE(passes(b, 5));
    EXPECT_FALSE(passes(b, 6));
    // An empty plane is nothing to filter, and then a size of its own.
    TestPicture empty(0, 0);
    EXPECT_EQ(st.filter(empty), 0);
    EXPECT_TRUE(passes(b, 7));
}

}  // namespace
