#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture.h"
#include "defog/defog_kernels.h"
#include "check_rows.h"
#include "row_calls.h"

using kelvf_test::TestPicture;
using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::RowShapes;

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
    const Case cases[] = {{0, 255, some}, {16, 235, every}, {2, 254, some}, {12, 244, some},
                          {100, 101, some}, {0, 1, some}, {254, 255, some}};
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
    } cases[] = {{64, 16, 64, 10, 90}, {66, 9, 71, 0, 51}, {130, 6, 130, 49, 51}, {2, 3, 2, 1, 100},
                 {98, 7, 100, 3, 97}};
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
                    a.u(x, r) = static_cast<std::uint8_t>(chroma(rng)), a.v(x, r) = static_cast<std::uint8_t>(chroma(rng));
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
