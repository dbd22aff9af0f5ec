// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "check_rows.h"
#include "kelvf.h"
#include "picture.h"
#include "row_calls.h"
#include "sharpen/sharpen.h"

using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::TestPicture;

namespace {

const float kStrengths[] = {0.05f,
                            -0.05f,
                            0.5f,
                            1.0f / 3,
                            0.999f,
                            1.0f,
                            1.5f,
                            -3.7f,
                            0.0f,
                            -0.0f,
                            254.5f,
                            1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};

// The vector kernels use the table's arithmetic form and fall back to the
// table only when there is none; every strength is expected to have one
// (the argument beside sharpen_fit_gain), which the fit checks entry by entry.
TEST(SharpenSimd, EveryStrengthHasAnExactArithmeticForm) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> near(-3.0f, 3.0f);
    for (float s : kStrengths) EXPECT_TRUE(kelvf_test::SharpenTable(s).st.gain_fit.exact) << s;
    for (int i = 0; i < 100000; ++i) {
        const auto bits = static_cast<std::uint32_t>(rng());
        float any;
        std::memcpy(&any, &bits, sizeof any);
        for (float s : {any, near(rng)})
            ASSERT_TRUE(kelvf_test::SharpenTable(s).st.gain_fit.exact) << s << " bits " << bits;
    }
}

// Every path against the scalar kernel, for each strength and content: rows
// of 0 to 130 centres at several alignments, then long rows.
TEST(SharpenSimd, RowsAgreeWithScalar) {
    const std::vector<int> widths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 127, 128, 129, 130, 4096};
    for (float s : kStrengths) {
        SCOPED_TRACE(::testing::Message() << "strength " << s);
        const kelvf_test::SharpenTable t(s);
        for (int kind = 0; kind < 3; ++kind)
            check_rows(kelvf::sharpen_kernels_c(), kelvf::sharpen_kernels_for,
                       kelvf_test::sharpen_rows_of_kind(t, kind), {widths, 3, 5});
    }
}

// Whole filter through every path, strengths changing between pictures;
// the picture, its padding guards and chroma must match byte for byte.
TEST(SharpenSimd, FilterAgrees) {
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
        for (int w : {3, 34, 67, 130}) {
            const int h = 7;
            sharpen_state *ref = nullptr, *opt = nullptr;
            ASSERT_EQ(kelvf::sharpen_create_with(&ref, w, h, kelvf::sharpen_kernels_c()), 0);
            ASSERT_EQ(kelvf::sharpen_create_with(&opt, w, h, kelvf::sharpen_kernels_for(level)), 0);
            std::mt19937 rng(w);
            for (float s : kStrengths) {
                TestPicture a(w, h);
                a.fill_random(0, rng);
                TestPicture b = a;
                vf_frame fa = a.frame(), fb = b.frame();
                ASSERT_EQ(kel_sharpen_filter(ref, &fa, s), 0);
                ASSERT_EQ(kel_sharpen_filter(opt, &fb, s), 0);
                ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " w " << w << " strength " << s;
            }
            kel_sharpen_destroy(ref);
            kel_sharpen_destroy(opt);
        }
    }
}

}  // namespace
