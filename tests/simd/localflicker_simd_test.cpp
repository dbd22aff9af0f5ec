// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../localflicker/localflicker_scenes.h"
#include "check_rows.h"
#include "localflicker/localflicker.h"
#include "picture.h"
#include "row_calls.h"

using kelvf_test::check_rows;
using kelvf_test::level_name;

namespace {

const kelvf::localflicker_kernels kRef = kelvf::localflicker_kernels_c();

// Every sample value under every gain at the extremes and around 1, for
// every block shift and blend weight, with differences of both signs up to
// their limits.
TEST(LocalflickerSimd, ApplyEverySampleShiftAndWeight) {
    std::vector<int> gains;
    for (int g = 0; g <= kelvf::kLocalflickerGainMax; g += 257) gains.push_back(g);
    for (int g = 4096 - 40; g <= 4096 + 40; ++g) gains.push_back(g);
    gains.push_back(kelvf::kLocalflickerGainMax);
    const int n = 256 * 3;
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::localflicker_kernels_for(level);
        std::vector<std::uint16_t> top(n);
        std::vector<std::int16_t> diff(n);
        for (int shift = 3; shift <= 7; ++shift) {
            for (int u = 0; u < (1 << shift); ++u) {
                for (std::size_t gi = 0; gi < gains.size(); ++gi) {
                    const int g = gains[gi], other = gains[gains.size() - 1 - gi];
                    std::vector<std::uint8_t> want(n), got(n);
                    for (int i = 0; i < n; ++i) {
                        want[i] = got[i] = static_cast<std::uint8_t>(i);
                        top[i] = static_cast<std::uint16_t>(g);
                        // Falling, rising and flat across the three runs.
                        const int to = i < 256 ? other : i < 512 ? kelvf::kLocalflickerGainMax - g : g;
                        diff[i] = static_cast<std::int16_t>(2 * (to - g));
                    }
                    kRef.apply_row(want.data(), n, top.data(), diff.data(), u, shift);
                    k.apply_row(got.data(), n, top.data(), diff.data(), u, shift);
                    ASSERT_EQ(want, got) << level_name(level) << " g=" << g << " u=" << u << " shift=" << shift;
                }
            }
        }
    }
}

// Every width up to 130 at every start alignment; rows end at their
// allocation and carry guards.
TEST(LocalflickerSimd, WidthsAlignmentsAndGuards) {
    check_rows(kRef, kelvf::localflicker_kernels_for, kelvf_test::localflicker_sums_and_apply,
               {kelvf_test::RowShapes::up_to(130), 4, 11});
    check_rows(kRef, kelvf::localflicker_kernels_for, kelvf_test::localflicker_sums_and_apply,
               {{1913, 1920, 1927}, 2, 12});
}

// Whole filter, every path against the scalar one: streams of padded
// pictures of several sizes with bands and a moving square; every byte of
// every buffer must agree.
TEST(LocalflickerSimd, FilterStreamsAgree) {
    struct Size {
        int w, h, pitch, block;
    } sizes[] = {{131, 67, 140, 16}, {64, 64, 64, 8}, {257, 35, 263, 32}};
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        for (const Size &z : sizes) {
            localflicker_state *ref = nullptr, *opt = nullptr;
            ASSERT_EQ(kelvf::localflicker_create_with(&ref, 5, z.block, kRef), 0);
            ASSERT_EQ(kelvf::localflicker_create_with(&opt, 5, z.block, kelvf::localflicker_kernels_for(level)), 0);
            const kelvf_test::Scene scene(z.w, z.h, kelvf_test::Flicker::bands, true);
            for (int t = 0; t < 12; ++t) {
                kelvf_test::TestPicture a(z.w, z.h, z.pitch);
                scene.render(t, a);
                kelvf_test::TestPicture b = a;
                vf_frame fa = a.frame(), fb = b.frame();
                ASSERT_EQ(kelvf::localflicker_filter(ref, &fa), 0);
                ASSERT_EQ(kelvf::localflicker_filter(opt, &fb), 0);
                ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " " << z.w << "x" << z.h << " picture " << t;
            }
            kelvf::localflicker_destroy(ref);
            kelvf::localflicker_destroy(opt);
        }
    }
}

}  // namespace
