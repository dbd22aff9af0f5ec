// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "check_rows.h"
#include "kelvf.h"
#include "motionblur/motionblur_kernels.h"
#include "picture.h"
#include "row_calls.h"

using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::TestPicture;

namespace {

// Every pair of history and picture sample, for every weight.
TEST(MotionblurSimd, BlendEveryPairAndWeight) {
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        const auto k = kelvf::motionblur_kernels_for(level);
        std::vector<std::uint8_t> pic(65536), hist(65536), ref_pic, ref_hist;
        for (int w = 1; w <= 127; ++w) {
            for (int i = 0; i < 65536; ++i) {
                pic[i] = static_cast<std::uint8_t>(i & 255);
                hist[i] = static_cast<std::uint8_t>(i >> 8);
            }
            ref_pic = pic;
            ref_hist = hist;
            kelvf::motionblur_blend_row_c(ref_pic.data(), ref_hist.data(), 65536, w);
            k.blend_row(pic.data(), hist.data(), 65536, w);
            ASSERT_EQ(ref_pic, pic) << level_name(level) << " w=" << w;
            ASSERT_EQ(ref_hist, hist) << level_name(level) << " w=" << w;
        }
    }
}

// Every width up to 130 at several alignments; rows end at their allocation
// and carry guards before them.
TEST(MotionblurSimd, WidthsAlignmentsAndGuards) {
    check_rows(kelvf::motionblur_kernels_c(), kelvf::motionblur_kernels_for, kelvf_test::motionblur_blend,
               {kelvf_test::RowShapes::up_to(130), 4, 9});
}

// Whole filter through every path: packed and padded pictures (the plane
// driver takes packed planes as one long row), weights changing, one
// picture with only the luma plane; every byte of the buffers must agree.
TEST(MotionblurSimd, FilterStreamsAgree) {
    struct Size {
        int w, h, pitch;
    } sizes[] = {{64, 6, 64}, {67, 6, 96}, {130, 4, 130}};  // even: chroma fits the history
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        for (const Size &s : sizes) {
            motionblur_state *ref = nullptr, *opt = nullptr;
            ASSERT_EQ(kelvf::motionblur_create_with(&ref, kelvf::motionblur_kernels_c()), 0);
            ASSERT_EQ(kelvf::motionblur_create_with(&opt, kelvf::motionblur_kernels_for(level)), 0);
            std::mt19937 rng(s.w);
            int weight = 0;
            for (int pic = 0; pic < 5; ++pic, weight += 40) {
                TestPicture a(s.w, s.h, s.pitch);
                for (int p = 0; p < 3; ++p) a.fill_random(p, rng);
                TestPicture b = a;
                const int planes = pic == 3 ? 1 : 3;
                vf_frame fa = a.frame(planes), fb = b.frame(planes);
                ASSERT_EQ(kel_motionblur_filter(ref, &fa, weight), 0);
                ASSERT_EQ(kel_motionblur_filter(opt, &fb, weight), 0);
                ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " picture " << pic << " width " << s.w;
            }
            kel_motionblur_destroy(ref);
            kel_motionblur_destroy(opt);
        }
    }
}

}  // namespace
