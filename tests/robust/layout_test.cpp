// SPDX-License-Identifier: BSD-2-Clause
// The layouts that decoders and frameworks hand a host: odd sizes, whose
// chroma planes are ceil(w/2) x ceil(h/2), and strides aligned to 4 to 64
// bytes, which make a chroma pitch more than half the luma pitch. Every filter
// must stay inside the planes it is given (the sanitizer configuration turns
// any overrun into a failure); motion blur, which keeps a history of every
// plane, must also still blend every sample by its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kelvf.h"
#include "motionblur/motionblur_support.h"
#include "picture.h"

using kelvf_test::PlaneGeometry;
using kelvf_test::TestPicture;

namespace {

struct Layout {
    int width, height, align;
};

constexpr Layout kLayouts[] = {
    {1, 1, 1},     {2, 1, 1},     {1, 2, 32},     {3, 5, 64},     {641, 361, 1},  {640, 361, 1},
    {641, 360, 1}, {642, 360, 4}, {641, 361, 16}, {641, 361, 32}, {640, 360, 64}, {33, 17, 64},
};

int align_up(int v, int a) { return (v + a - 1) / a * a; }

// Luma and chroma rows each padded to the alignment, as an aligned
// allocator lays out I420.
TestPicture standard(const Layout &l) {
    const PlaneGeometry y{l.width, l.height, align_up(l.width, l.align), l.height};
    const int cw = (l.width + 1) / 2, ch = (l.height + 1) / 2;
    return TestPicture(y, PlaneGeometry{cw, ch, align_up(cw, l.align), ch});
}

std::string name(const Layout &l) {
    return std::to_string(l.width) + "x" + std::to_string(l.height) + " aligned to " + std::to_string(l.align);
}

// Whether two pictures of one layout differ only inside the given planes'
// samples (guards and row padding equal).
void expect_only_samples_differ(TestPicture a, TestPicture b, std::initializer_list<int> planes) {
    for (int i : planes) b.for_each(i, [&](std::uint8_t &s, int x, int y) { s = a.at(i, x, y); });
    EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(StandardLayouts, MotionblurBlendsEveryPlaneByItsRule) {
    std::mt19937 rng(12);
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(name(l));
        kelvf_test::MotionblurState s = kelvf_test::make_motionblur();
        TestPicture first = standard(l);
        for (int i = 0; i < 3; ++i) first.fill_random(i, rng);
        TestPicture p = first;
        ASSERT_EQ(kelvf_test::filter(s.get(), p, 40), 0);
        ASSERT_EQ(p.bytes(), first.bytes()) << "the first picture passes unchanged";
        for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
        const TestPicture input = p;
        ASSERT_EQ(kelvf_test::filter(s.get(), p, 40), 0);
        TestPicture want = input;
        for (int i = 0; i < 3; ++i)
            want.for_each(i, [&](std::uint8_t &v, int x, int y) {
                v = static_cast<std::uint8_t>(kelvf_test::blend(first.at(i, x, y), v, 40));
            });
        EXPECT_EQ(p.bytes(), want.bytes());
    }
}

// A later picture whose chroma planes no longer fit the history, with the
// luma unchanged, rebuilds it: that picture passes unchanged and the next one
// blends with it. One that still fits blends at once.
TEST(StandardLayouts, MotionblurRebuildsWhenChromaOutgrowsTheHistory) {
    const PlaneGeometry y{16, 10, 16, 10};  // L / 4 = 40 bytes per chroma plane
    const PlaneGeometry small{8, 5, 8, 5}, tall{8, 9, 8, 9};
    struct Case {
        const char *what;
        PlaneGeometry first_chroma;
        int first_planes;
        bool blank_first_chroma;  // a host that fills only the planes it lists
        PlaneGeometry chroma;
        bool rebuilt;
    } cases[] = {
        {"chroma left blank on a luma-only picture", small, 1, true, small, true},
        {"more chroma rows than the history holds", small, 3, false, tall, true},
        {"more planes that still fit", small, 1, false, small, false},
        {"the same layout", small, 3, false, small, false},
    };
    std::mt19937 rng(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kelvf_test::MotionblurState s = kelvf_test::make_motionblur();
        TestPicture first(y, c.first_chroma);
        for (int i = 0; i < 3; ++i) first.fill_random(i, rng);
        vf_frame f = first.frame(c.first_planes);
        if (c.blank_first_chroma) f.planes[1] = f.planes[2] = vf_plane{};
        ASSERT_EQ(kel_motionblur_filter(s.get(), &f, 64), 0);

        TestPicture second(y, c.chroma);
        for (int i = 0; i < 3; ++i) second.fill_random(i, rng);
        TestPicture out = second;
        ASSERT_EQ(kelvf_test::filter(s.get(), out, 64), 0);
        if (c.rebuilt) {
            EXPECT_EQ(out.bytes(), second.bytes()) << "the picture that rebuilds passes unchanged";
        } else {
            out.for_each(0, [&](std::uint8_t &v, int x, int r) {
                EXPECT_EQ(v, kelvf_test::blend(first.at(0, x, r), second.at(0, x, r), 64));
            });
        }

        // The history is now the second picture as it came out.
        TestPicture third(y, c.chroma);
        for (int i = 0; i < 3; ++i) third.fill_random(i, rng);
        TestPicture want = third;
        for (int i = 0; i < 3; ++i)
            want.for_each(i, [&](std::uint8_t &v, int x, int r) {
                v = static_cast<std::uint8_t>(kelvf_test::blend(out.at(i, x, r), v, 64));
            });
        ASSERT_EQ(kelvf_test::filter(s.get(), third, 64), 0);
        EXPECT_EQ(third.bytes(), want.bytes());
    }
}

TEST(StandardLayouts, AntiflickerTouchesOnlyLuma) {
    std::mt19937 rng(3);
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(name(l));
        antiflicker_state *s = nullptr;
        ASSERT_EQ(kel_antiflicker_create(&s, 5, 8), 0);
        for (int n = 0; n < 3; ++n) {
            TestPicture p = standard(l);
            for (int i = 0; i < 3; ++i) p.fill_random(i, rng, 40 + 20 * n, 120 + 20 * n);
            const TestPicture before = p;
            vf_frame f = p.frame();
            ASSERT_EQ(kel_antiflicker_filter(s, &f), 0);
            expect_only_samples_differ(before, p, {0});
        }
        kel_antiflicker_destroy(s);
    }
}

// Sharpen takes packed luma only: a padded stride is refused untouched, a
// packed plane of any size is sharpened without touching the chroma.
TEST(StandardLayouts, SharpenTakesPackedLumaAndRefusesPaddedUntouched) {
    std::mt19937 rng(4);
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(name(l));
        sharpen_state *s = nullptr;
        ASSERT_EQ(kel_sharpen_create(&s, l.width, l.height), 0);
        TestPicture p = standard(l);
        for (int i = 0; i < 3; ++i) p.fill_random(i, rng);
        const TestPicture before = p;
        vf_frame f = p.frame();
        const int want = p.geometry(0).pitch == l.width ? 0 : -2;
        EXPECT_EQ(kel_sharpen_filter(s, &f, 1.0f), want);
        if (want == 0) {
            expect_only_samples_differ(before, p, {0});
        } else {
            EXPECT_EQ(p.bytes(), before.bytes());
        }
        kel_sharpen_destroy(s);
    }
}

// Defog's one buffer at the standard sizes: an odd width is refused
// untouched; an even one, odd height included, is stretched within the
// buffer.
TEST(StandardLayouts, DefogStaysInsideItsBuffer) {
    std::mt19937 rng(6);
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(name(l));
        const int pitch = align_up(l.width, l.align < 2 ? 2 : l.align);
        const std::size_t chroma_rows = static_cast<std::size_t>(l.height + 1) / 2;
        const std::size_t size = static_cast<std::size_t>(pitch) * l.height + chroma_rows * pitch;
        constexpr std::size_t kGuard = 64;
        std::vector<std::uint8_t> buf(kGuard + size + kGuard, 0xA5);
        std::uniform_int_distribution<int> d(60, 180);
        for (std::size_t i = kGuard; i < kGuard + size; ++i) buf[i] = static_cast<std::uint8_t>(d(rng));
        const std::vector<std::uint8_t> before = buf;
        const int32_t status = KEL_DeFog(buf.data() + kGuard, pitch, l.width, l.height, 10, 90);
        if (l.width % 2) {
            EXPECT_EQ(status, -2);
            EXPECT_EQ(buf, before);
            continue;
        }
        EXPECT_TRUE(status == 0 || status == -1) << status;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + kGuard, before.begin()));
        EXPECT_TRUE(std::equal(buf.end() - kGuard, buf.end(), before.end() - kGuard));
    }
}

}  // namespace
