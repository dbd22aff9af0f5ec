// SPDX-License-Identifier: BSD-2-Clause
// The host layer's kernels at every level against the scalar reference.
#include <gtest/gtest.h>

#include "check_rows.h"
#include "host_row_calls.h"

namespace {

using kelvf_test::check_rows;
using kelvf_test::RowShapes;

// Every width up to 130, then widths past 256 that take every byte value.
RowShapes map_shapes() {
    RowShapes s{RowShapes::up_to(130)};
    for (int n : {256, 257, 300, 511}) s.widths.push_back(n);
    return s;
}

TEST(HostSimd, RangeMapsMatchTheirTables) {
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(kelvf_test::range_map(which).name);
        EXPECT_TRUE(kelvf_test::range_map(which).form.valid);  // else the vector path is never taken
        for (bool in_place : {false, true})
            check_rows(kelvf_host::video_range_kernels_c(), kelvf_host::video_range_kernels_for,
                       kelvf_test::range_map_rows(which, in_place), map_shapes());
    }
}

TEST(HostSimd, RangeGuardScanAndClamps) {
    check_rows(kelvf_host::video_range_kernels_c(), kelvf_host::video_range_kernels_for, kelvf_test::guard_outside);
    check_rows(kelvf_host::video_range_kernels_c(), kelvf_host::video_range_kernels_for, kelvf_test::guard_clamps);
}

TEST(HostSimd, Nv12SplitAndJoin) {
    check_rows(kelvf_host::nv12_kernels_c(), kelvf_host::nv12_kernels_for, kelvf_test::nv12_split_join);
}

}  // namespace
