// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "motionblur/motionblur_kernels.h"
#include "motionblur_support.h"

using kelvf_test::blend;

namespace {

struct Kernels {
    const char *name;
    kelvf::motionblur_kernels k;
};

std::vector<Kernels> all_kernels() {
    return {{"c", kelvf::motionblur_kernels_c()}, {"best", kelvf::motionblur_kernels_best()}};
}

}  // namespace

// Every (history, input) pair for every weight, in one row of 2^16 samples.
TEST(MotionblurBlendRow, ExhaustiveAgainstTheRule) {
    constexpr int n = 256 * 256;
    std::vector<std::uint8_t> pic(n), hist(n);
    for (const Kernels &kt : all_kernels()) {
        for (int w = 1; w <= 127; ++w) {
            for (int i = 0; i < n; ++i) {
                hist[i] = static_cast<std::uint8_t>(i >> 8);
                pic[i] = static_cast<std::uint8_t>(i & 0xff);
            }
            kt.k.blend_row(pic.data(), hist.data(), n, w);
            for (int i = 0; i < n; ++i) {
                const int want = blend(i >> 8, i & 0xff, w);
                ASSERT_EQ(pic[i], want) << kt.name << " w " << w << " h " << (i >> 8) << " x " << (i & 0xff);
                ASSERT_EQ(hist[i], want) << kt.name << " w " << w << " h " << (i >> 8) << " x " << (i & 0xff);
            }
        }
    }
}

// Short rows at every start offset: only the n samples change, in both rows.
TEST(MotionblurBlendRow, LengthsAndOffsetsStayInBounds) {
    std::mt19937 rng(3);
    constexpr int pad = 32;
    for (const Kernels &kt : all_kernels()) {
        for (int n = 0; n <= 67; ++n) {
            for (int off = 0; off < 4; ++off) {
                const int w = 1 + static_cast<int>(rng() % 127);
                std::vector<std::uint8_t> pic(n + 2 * pad), hist(n + 2 * pad);
                for (auto &v : pic) v = static_cast<std::uint8_t>(rng());
                for (auto &v : hist) v = static_cast<std::uint8_t>(rng());
                std::vector<std::uint8_t> want_pic = pic, want_hist = hist;
                for (int i = 0; i < n; ++i) {
                    const std::size_t at = static_cast<std::size_t>(pad + off + i);
                    want_pic[at] = want_hist[at] = static_cast<std::uint8_t>(blend(hist[at], pic[at], w));
                }
                kt.k.blend_row(pic.data() + pad + off, hist.data() + pad + off, n, w);
                ASSERT_EQ(pic, want_pic) << kt.name << " n " << n << " offset " << off;
                ASSERT_EQ(hist, want_hist) << kt.name << " n " << n << " offset " << off;
            }
        }
    }
}

// Planes of different shapes: min(height) rows of min(width) bytes land at
// each plane's own pitch; the padding goes along only as one block, when the
// pitches match and the padding is narrower than the source's row.
TEST(MotionblurCopyPlane, RowsOrBlock) {
    struct Case {
        int dst_w, dst_h, dst_pitch, src_w, src_h, src_pitch;
        bool block;
    } cases[] = {
        {5, 3, 8, 5, 3, 8, true},   {4, 3, 8, 4, 3, 8, false}, {4, 3, 8, 5, 3, 8, true},
        {5, 3, 8, 4, 3, 8, false},  {3, 4, 8, 5, 2, 8, true},  {5, 3, 9, 5, 3, 8, false},
        {7, 4, 7, 6, 4, 10, false}, {0, 3, 8, 5, 3, 8, true},  {5, 0, 8, 5, 3, 8, true},
    };
    for (const Case &c : cases) {
        constexpr int rows = 6;
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(c.dst_pitch) * rows, 0);
        std::vector<std::uint8_t> src(static_cast<std::size_t>(c.src_pitch) * rows);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i + 1);
        vf_plane d{dst.data(), rows, c.dst_pitch, c.dst_h, c.dst_w};
        vf_plane s{src.data(), rows, c.src_pitch, c.src_h, c.src_w};
        kelvf::motionblur_copy_plane(&d, &s);

        const int r = std::min(c.dst_h, c.src_h), n = std::min(c.dst_w, c.src_w);
        std::vector<std::uint8_t> want(dst.size(), 0);
        for (int y = 0; y < r; ++y)
            for (int x = 0; x < (c.block ? c.src_pitch : n); ++x)
                want[static_cast<std::size_t>(y) * c.dst_pitch + x] =
                    src[static_cast<std::size_t>(y) * c.src_pitch + x];
        EXPECT_EQ(dst, want) << "dst " << c.dst_w << "x" << c.dst_h << "/" << c.dst_pitch << " src " << c.src_w << "x"
                             << c.src_h << "/" << c.src_pitch;
    }
}

TEST(MotionblurCopyFrame, WalksThePlaneCountOfTheSource) {
    for (int count : {-1, 0, 1, 2, 3}) {
        std::uint8_t src[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, dst[3][4] = {};
        vf_frame s{}, d{};
        for (int i = 0; i < 3; ++i) {
            s.planes[i] = {src[i], 1, 4, 1, 4};
            d.planes[i] = {dst[i], 1, 4, 1, 4};
        }
        s.plane_count = count;
        d.plane_count = 3;
        kelvf::motionblur_copy_frame(&d, &s);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dst[i][3], i < count ? src[i][3] : 0) << "plane_count " << count << " plane " << i;
    }
}
