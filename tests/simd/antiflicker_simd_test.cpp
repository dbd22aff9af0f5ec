// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "antiflicker/antiflicker_kernels.h"
#include "check_rows.h"
#include "kelvf.h"
#include "picture.h"
#include "row_calls.h"

using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::TestPicture;

namespace {

const kelvf::antiflicker_kernels kRef = kelvf::antiflicker_kernels_c();

// Every gain factor the filter can form, on every sample value.
TEST(AntiflickerSimd, GainEverySampleAndFactor) {
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::antiflicker_kernels_for(level);
        std::vector<std::uint8_t> ref(256), got(256);
        for (int g = 0; g <= 255 * 256; ++g) {
            for (int i = 0; i < 256; ++i) ref[i] = got[i] = static_cast<std::uint8_t>(i);
            kRef.row_gain(ref.data(), 256, g);
            k.row_gain(got.data(), 256, g);
            ASSERT_EQ(ref, got) << level_name(level) << " g=" << g;
        }
    }
}

// Every pair of previous and gained sample, for every threshold; g = 256
// leaves the samples as they are, so the pairs reach the smoothing intact.
TEST(AntiflickerSimd, SmoothingEveryPairAndThreshold) {
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::antiflicker_kernels_for(level);
        std::vector<std::uint8_t> row(65536), prev(65536), ref_row, ref_prev;
        for (int t = 1; t <= 31; ++t) {
            for (int i = 0; i < 65536; ++i) {
                row[i] = static_cast<std::uint8_t>(i & 255);
                prev[i] = static_cast<std::uint8_t>(i >> 8);
            }
            ref_row = row;
            ref_prev = prev;
            kRef.row_gain_smooth(ref_row.data(), ref_prev.data(), 65536, 256, t);
            k.row_gain_smooth(row.data(), prev.data(), 65536, 256, t);
            ASSERT_EQ(ref_row, row) << level_name(level) << " t=" << t;
            ASSERT_EQ(ref_prev, prev) << level_name(level) << " t=" << t;
        }
    }
}

// Every width up to 130 at every start alignment; rows end at their
// allocation and carry guards.
TEST(AntiflickerSimd, WidthsAlignmentsAndGuards) {
    check_rows(kRef, kelvf::antiflicker_kernels_for, kelvf_test::antiflicker_sum_and_gain_smooth,
               {kelvf_test::RowShapes::up_to(130), 4, 7});
    check_rows(kRef, kelvf::antiflicker_kernels_for, kelvf_test::antiflicker_gain,
               {kelvf_test::RowShapes::up_to(130), 4, 8});
}

// The sum's 64-bit lanes must not wrap on a long bright row.
TEST(AntiflickerSimd, SumOfLongSaturatedRow) {
    const int n = (1 << 22) + 17;
    std::vector<std::uint8_t> row(n, 255);
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        EXPECT_EQ(kelvf::antiflicker_kernels_for(level).row_sum(row.data(), n), 255ull * n) << level_name(level);
    }
}

// Pictures larger than the blocks the mean is summed in, packed (one long
// row) and padded (row by row), at every level: every sample counts once,
// whatever the order of the sum. The content rises from top to bottom, so a
// block left out or counted twice moves the mean.
TEST(AntiflickerLumaMean, EverySampleOfLargePlanes) {
    struct Size {
        int w, h, pitch;
    } sizes[] = {{700, 400, 700}, {1024, 128, 1024}, {700, 400, 701}, {65537, 2, 65537}};
    std::mt19937 rng(5);
    for (const Size &sz : sizes) {
        TestPicture p(sz.w, sz.h, sz.pitch);
        p.fill_random(0, rng);
        std::uint64_t sum = 0;
        p.for_each(0, [&](std::uint8_t &v, int, int y) {
            v = static_cast<std::uint8_t>(v / 2 + y * 127 / sz.h);
            sum += v;
        });
        const std::uint64_t n = static_cast<std::uint64_t>(sz.w) * sz.h;
        vf_frame f = p.frame();
        for (kelvf::cpu_level level : kelvf::kCpuLevels) {
            if (!kelvf::cpu_supports(level)) continue;
            EXPECT_EQ(kelvf::antiflicker_luma_mean(&f, kelvf::antiflicker_kernels_for(level)),
                      static_cast<int>((sum + n / 2) / n))
                << sz.w << "x" << sz.h << " pitch " << sz.pitch << " " << level_name(level);
        }
    }
}

// Whole filter, every path against the scalar one: a stream of padded
// pictures with gain and smoothing active, a scene change and a size change;
// every byte of every buffer (guards and row padding too) must agree.
TEST(AntiflickerSimd, FilterStreamsAgree) {
    struct Size {
        int w, h, pitch;
    } sizes[] = {{67, 9, 80}, {130, 5, 131}, {1, 3, 7}};
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        antiflicker_state *ref = nullptr, *opt = nullptr;
        ASSERT_EQ(kelvf::antiflicker_create_with(&ref, 5, 12, kRef), 0);
        ASSERT_EQ(kelvf::antiflicker_create_with(&opt, 5, 12, kelvf::antiflicker_kernels_for(level)), 0);
        std::mt19937 rng(3);
        int pic = 0;
        for (const Size &s : sizes) {
            for (int i = 0; i < 6; ++i, ++pic) {
                TestPicture a(s.w, s.h, s.pitch);
                // Brightness swinging around a level, with one jump above
                // 100 (a new scene) in the middle of each size.
                const int base = i == 3 ? 220 : 90 + 15 * (i % 3);
                a.fill_random(0, rng, base - 40, base + 30);
                TestPicture b = a;
                vf_frame fa = a.frame(), fb = b.frame();
                ASSERT_EQ(kel_antiflicker_filter(ref, &fa), 0);
                ASSERT_EQ(kel_antiflicker_filter(opt, &fb), 0);
                ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " picture " << pic;
            }
        }
        kel_antiflicker_destroy(ref);
        kel_antiflicker_destroy(opt);
    }
}

}  // namespace
