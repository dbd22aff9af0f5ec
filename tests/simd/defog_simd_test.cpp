// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check_rows.h"
#include "defog/defog_kernels.h"
#include "picture.h"
#include "row_calls.h"

using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::RowShapes;
using kelvf_test::TestPicture;

namespace {

const kelvf::defog_kernels kRef = kelvf::defog_kernels_c();

// Every pair of points a picture can have, on every luma value: the vector
// form of the luma table must exist (so the fast path is always taken) and
// give the scalar results.
TEST(DefogSimd, LumaEveryPairOfPointsAndValue) {
    std::vector<std::uint8_t> ref(256), got(256);
    for (int lo = 0; lo < 256; ++lo) {
        for (int hi = lo + 1; hi < 256; ++hi) {
            const auto s = kelvf::defog_make_stretch(static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(hi));
            ASSERT_TRUE(s.luma.exact) << lo << ".." << hi;
            for (int i = 0; i < 256; ++i) ref[i] = static_cast<std::uint8_t>(i);
            kRef.stretch_row(ref.data(), 256, s);
            KELVF_FOR_EACH_SIMD_LEVEL(level) {
                for (int i = 0; i < 256; ++i) got[i] = static_cast<std::uint8_t>(i);
                kelvf::defog_kernels_for(level).stretch_row(got.data(), 256, s);
                ASSERT_EQ(ref, got) << level_name(level) << " " << lo << ".." << hi;
            }
        }
    }
}

// Every pair of chroma samples, with top-left luma values around the
// points, for stretches from mild to extreme, and with every luma value for
// one stretch: all (y, u, v) inputs of a chroma sample. The vector path
// takes a short form of the equations that ignores the luma and falls back
// near integers (neutral chroma always does), so these inputs cover both.
TEST(DefogSimd, ChromaEveryPairOfSamples) {
    struct Case {
        int lo, hi;
        std::vector<int> lumas;
    };
    const std::vector<int> some = {0, 1, 16, 100, 101, 128, 132, 235, 254, 255};
    std::vector<int> every(256);
    for (int i = 0; i < 256; ++i) every[i] = i;
    const Case cases[] = {{0, 255, some},   {16, 235, every}, {2, 254, some},  {12, 244, some},
                          {100, 101, some}, {0, 1, some},     {254, 255, some}};
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::defog_kernels_for(level);
        for (const Case &c : cases) {
            const int p[2] = {c.lo, c.hi};
            const auto s = kelvf::defog_make_stretch(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]));
            for (int y : c.lumas) {
                std::vector<std::uint8_t> luma(2 * 65536), u(65536), v(65536);
                for (int i = 0; i < 65536; ++i) {
                    luma[2 * i] = static_cast<std::uint8_t>(y);
                    luma[2 * i + 1] = static_cast<std::uint8_t>(i * 7);
                    u[i] = static_cast<std::uint8_t>(i & 255);
                    v[i] = static_cast<std::uint8_t>(i >> 8);
                }
                auto ref_luma = luma, ref_u = u, ref_v = v;
                kRef.stretch_chroma_row(ref_luma.data(), ref_u.data(), ref_v.data(), 2 * 65536, s);
                k.stretch_chroma_row(luma.data(), u.data(), v.data(), 2 * 65536, s);
                ASSERT_EQ(ref_u, u) << level_name(level) << " points " << p[0] << ".." << p[1] << " y " << y;
                ASSERT_EQ(ref_v, v) << level_name(level) << " points " << p[0] << ".." << p[1] << " y " << y;
                ASSERT_EQ(ref_luma, luma) << level_name(level) << " points " << p[0] << ".." << p[1] << " y " << y;
            }
        }
    }
}

// Every span a picture can have, each with all pairs of chroma samples: the
// short forms of the vector paths depend on nothing else, so this is their
// whole domain. The low point and the top-left luma (which the exact
// evaluation and the fallbacks use) vary from span to span and pair to pair.
TEST(DefogSimd, ChromaEverySpanAndPair) {
    std::vector<std::uint8_t> luma(2 * 65536), u(65536), v(65536);
    for (int span = 1; span <= 255; ++span) {
        const int lo = span * 37 % (256 - span);
        const auto s = kelvf::defog_make_stretch(static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo + span));
        for (int i = 0; i < 65536; ++i) {
            luma[2 * i] = static_cast<std::uint8_t>(i * 13 + span);
            luma[2 * i + 1] = static_cast<std::uint8_t>(i);
            u[i] = static_cast<std::uint8_t>(i & 255);
            v[i] = static_cast<std::uint8_t>(i >> 8);
        }
        auto ref_luma = luma, ref_u = u, ref_v = v;
        kRef.stretch_chroma_row(ref_luma.data(), ref_u.data(), ref_v.data(), 2 * 65536, s);
        KELVF_FOR_EACH_SIMD_LEVEL(level) {
            auto got_luma = luma, got_u = u, got_v = v;
            kelvf::defog_kernels_for(level).stretch_chroma_row(got_luma.data(), got_u.data(), got_v.data(), 2 * 65536,
                                                               s);
            ASSERT_EQ(ref_u, got_u) << level_name(level) << " points " << lo << ".." << lo + span;
            ASSERT_EQ(ref_v, got_v) << level_name(level) << " points " << lo << ".." << lo + span;
            ASSERT_EQ(ref_luma, got_luma) << level_name(level) << " points " << lo << ".." << lo + span;
        }
    }
}

// A photograph decoded to I420 by ffmpeg, or an empty buffer when either is
// missing.
std::vector<std::uint8_t> photograph(const std::string &path, int width, int height) {
    const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf scale=" + std::to_string(width) + ":" +
                            std::to_string(height) + " -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3 / 2);
    FILE *pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
    if (pclose(pipe) != 0 || got != bytes.size()) return {};
    return bytes;
}

// Real photographs through the whole call, every path against the scalar
// one: natural chroma, with its near-neutral areas, at several limits.
TEST(DefogSimd, PhotographsAgree) {
    const char *const photos[] = {"/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg",
                                  "/usr/share/wallpapers/BytheWater/contents/images/1920x1080.jpg"};
    const int limits[][2] = {{10, 90}, {0, 51}, {49, 51}, {1, 99}};
    int decoded = 0;
    for (const char *path : photos) {
        const std::vector<std::uint8_t> photo = photograph(path, 1920, 1080);
        if (photo.empty()) continue;
        ++decoded;
        for (const auto &l : limits) {
            const auto lo = static_cast<std::uint8_t>(l[0]), hi = static_cast<std::uint8_t>(l[1]);
            std::vector<std::uint8_t> ref = photo;
            ASSERT_EQ(kelvf::defog_with(ref.data(), 1920, 1920, 1080, lo, hi, kRef), 0) << path;
            ASSERT_NE(ref, photo) << path;
            KELVF_FOR_EACH_SIMD_LEVEL(level) {
                std::vector<std::uint8_t> got = photo;
                ASSERT_EQ(kelvf::defog_with(got.data(), 1920, 1920, 1080, lo, hi, kelvf::defog_kernels_for(level)), 0);
                ASSERT_EQ(ref, got) << level_name(level) << " " << path << " limits " << l[0] << ", " << l[1];
            }
        }
    }
    if (decoded == 0) GTEST_SKIP() << "no photograph or no ffmpeg here";
}

// Every width up to 130 (every even one for the chroma rows) at several
// alignments, rows ending at their allocation and guarded before; the
// histogram over padded planes.
TEST(DefogSimd, WidthsAlignmentsAndGuards) {
    std::vector<int> even;
    for (int n = 0; n <= 130; n += 2) even.push_back(n);
    check_rows(kRef, kelvf::defog_kernels_for, kelvf_test::defog_chroma_row, {even, 3, 13});
    check_rows(kRef, kelvf::defog_kernels_for, kelvf_test::defog_luma_row, {RowShapes::up_to(130), 3, 14});
    check_rows(kRef, kelvf::defog_kernels_for, kelvf_test::defog_histogram, {RowShapes::up_to(130), 3, 15});
}

// The whole call through every path: odd and even heights, padded pitches,
// several limits; statuses and every byte, guards included, must agree.
TEST(DefogSimd, CallsAgree) {
    struct Case {
        int w, h, pitch, lo, hi;
    } cases[] = {
        {64, 16, 64, 10, 90}, {66, 9, 71, 0, 51}, {130, 6, 130, 49, 51}, {2, 3, 2, 1, 100}, {98, 7, 100, 3, 97}};
    std::mt19937 rng(17);
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::defog_kernels_for(level);
        for (const Case &c : cases) {
            TestPicture a = TestPicture::contiguous(c.w, c.h, c.pitch);
            std::uniform_int_distribution<int> luma(30, 200), chroma(0, 255);
            for (int r = 0; r < c.h; ++r)
                for (int x = 0; x < c.w; ++x) a.y(x, r) = static_cast<std::uint8_t>(luma(rng));
            for (int r = 0; r < a.geometry(1).height; ++r)
                for (int x = 0; x < c.w / 2; ++x)
                    a.u(x, r) = static_cast<std::uint8_t>(chroma(rng)),
                           a.v(x, r) = static_cast<std::uint8_t>(chroma(rng));
            TestPicture b = a;
            const auto lo = static_cast<std::uint8_t>(c.lo), hi = static_cast<std::uint8_t>(c.hi);
            const int ra = kelvf::defog_with(a.data(), c.pitch, c.w, c.h, lo, hi, kRef);
            const int rb = kelvf::defog_with(b.data(), c.pitch, c.w, c.h, lo, hi, k);
            ASSERT_EQ(ra, 0);
            ASSERT_EQ(rb, ra);
            ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " " << c.w << "x" << c.h;
        }
    }
}

}  // namespace
