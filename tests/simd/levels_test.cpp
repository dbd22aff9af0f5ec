// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "check_rows.h"
#include "motionblur/motionblur_kernels.h"

namespace {

// A cap stops the cascade: the table asked up to a level is that level's,
// whatever the CPU has beyond it.
TEST(SimdLevels, TableStopsAtTheLevelAskedFor) {
    for (kelvf::cpu_level level : kelvf_test::simd_levels()) {
        const auto best = kelvf::motionblur_kernels_for(kelvf::cpu_best());
        const auto capped = kelvf::motionblur_kernels_for(level);
        if (level == kelvf::cpu_best())
            EXPECT_EQ(capped.blend_row, best.blend_row) << kelvf::cpu_level_name(level);
        else
            EXPECT_NE(capped.blend_row, best.blend_row) << kelvf::cpu_level_name(level);
    }
    EXPECT_EQ(kelvf::motionblur_kernels_for(kelvf::cpu_level::c).blend_row, kelvf::motionblur_blend_row_c);
}

}  // namespace
