// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "antiflicker/antiflicker_kernels.h"
#include "picture.h"

using kelvf_test::TestPicture;

TEST(AntiflickerLumaMean, RoundsHalvesUp) {
    struct Case {
        std::vector<std::uint8_t> samples;
        int mean;
    } cases[] = {
        {{0, 1}, 1}, {{0, 0, 1}, 0}, {{0, 1, 1}, 1}, {{255, 255, 255}, 255}, {{10, 11, 11, 12}, 11},
    };
    const auto dsp = kelvf::antiflicker_kernels_c();
    for (const Case &c : cases) {
        TestPicture p(static_cast<int>(c.samples.size()), 1);
        for (std::size_t i = 0; i < c.samples.size(); ++i) p.at(0, int(i), 0) = c.samples[i];
        vf_frame f = p.frame();
        EXPECT_EQ(kelvf::antiflicker_luma_mean(&f, dsp), c.mean);
    }
    TestPicture empty(0, 5);
    vf_frame f = empty.frame();
    EXPECT_EQ(kelvf::antiflicker_luma_mean(&f, dsp), 0);
}

// threshold 1 never changes a gained sample; threshold 2 holds a change of 1.
// Checked over every pair of old and new samples.
TEST(AntiflickerSmoothing, SmallThresholds) {
    std::vector<std::uint8_t> row(256), prev(256);
    for (int old = 0; old < 256; ++old) {
        for (int t = 0; t < 256; ++t) row[t] = static_cast<std::uint8_t>(t), prev[t] = static_cast<std::uint8_t>(old);
        kelvf::antiflicker_row_smooth_c(row.data(), prev.data(), 256, 1);
        for (int t = 0; t < 256; ++t) ASSERT_EQ(row[t], t);
        for (int t = 0; t < 256; ++t) row[t] = static_cast<std::uint8_t>(t), prev[t] = static_cast<std::uint8_t>(old);
        kelvf::antiflicker_row_smooth_c(row.data(), prev.data(), 256, 2);
        for (int t = 0; t < 256; ++t) ASSERT_EQ(row[t], std::abs(t - old) == 1 ? old : t) << old << "->" << t;
    }
}
