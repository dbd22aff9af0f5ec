// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "antiflicker/antiflicker_kernels.h"
#include "defog/defog_kernels.h"
#include "motionblur/motionblur_kernels.h"
#include "sharpen/sharpen_kernels.h"
#include "check_rows.h"

namespace {

// The differential tests run every level of the table that this CPU has
// (simd_levels()), each through the filter's kernels_for(level). A level
// whose table is the one of the level below (its init never called, or
// overriding nothing) would be compared over again as that lower path, and
// the suite would stay green while the level's own kernels are never run.
template <class Kernels>
void expect_every_level_has_its_own_table(const char *filter, Kernels (*kernels_for)(kelvf::cpu_level)) {
    Kernels below = kernels_for(kelvf::cpu_level::c);
    for (kelvf::cpu_level level : kelvf_test::simd_levels()) {
        const Kernels k = kernels_for(level);
        EXPECT_NE(std::memcmp(&k, &below, sizeof k), 0)
            << filter << ": level " << kelvf::cpu_level_name(level) << " adds no kernels of its own";
        below = k;
    }
}

TEST(SimdLevels, EveryLevelTheCpuHasIsExercised) {
    if (kelvf_test::simd_levels().empty()) GTEST_SKIP() << "no optimised level on this CPU";
    expect_every_level_has_its_own_table("antiflicker", kelvf::antiflicker_kernels_for);
    expect_every_level_has_its_own_table("defog", kelvf::defog_kernels_for);
    expect_every_level_has_its_own_table("motionblur", kelvf::motionblur_kernels_for);
    expect_every_level_has_its_own_table("sharpen", kelvf::sharpen_kernels_for);
}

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
