// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <cstdint>

#include "failing_malloc.h"
#include "kelvf.h"
#include "picture.h"

using kelvf_test::MallocFailure;
using kelvf_test::TestPicture;

namespace {
sharpen_state *const kUntouched = reinterpret_cast<sharpen_state *>(0x1);
}

// The state is the first allocation, the working copy the second; a failed
// copy releases the state (the leak checker of the sanitizer build sees it).
TEST(SharpenAlloc, CreateReportsWhichAllocationFailed) {
    struct Case {
        long successes;
        int status;
    } cases[] = {{0, -2}, {1, -3}};
    for (const Case &c : cases) {
        sharpen_state *s = kUntouched;
        int st;
        long calls;
        {
            MallocFailure fail(c.successes);
            st = kel_sharpen_create(&s, 64, 48);
            calls = kelvf_test::malloc_calls();
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(calls, c.successes + 1);
        EXPECT_EQ(s, kUntouched);
    }
}

TEST(SharpenAlloc, UnrepresentableSizesAllocateNothing) {
    sharpen_state *s = kUntouched;
    MallocFailure watch(100);
    EXPECT_EQ(kel_sharpen_create(&s, -1, 48), -3);
    EXPECT_EQ(kel_sharpen_create(&s, 65536, 65536), -3);
    EXPECT_EQ(kelvf_test::malloc_calls(), 0);
    EXPECT_EQ(s, kUntouched);
}

TEST(SharpenAlloc, FilterAllocatesNothing) {
    sharpen_state *s = nullptr;
    ASSERT_EQ(kel_sharpen_create(&s, 16, 9), 0);
    TestPicture p(16, 9);
    p.fill(0, 40);
    p.at(0, 5, 5) = 90;
    vf_frame f = p.frame();
    {
        MallocFailure fail(0);
        EXPECT_EQ(kel_sharpen_filter(s, &f, 0.7f), 0);
        EXPECT_EQ(kel_sharpen_filter(s, &f, 0.05f), 0);
        EXPECT_EQ(kelvf_test::malloc_calls(), 0);
    }
    EXPECT_NE(p.at(0, 5, 5), 90) << "the pictures were sharpened";
    EXPECT_EQ(kel_sharpen_destroy(s), 0);
}

// The saved rows are never more than the plane: a plane without rows,
// however wide, needs nothing beyond the state, on 32-bit hosts too (where
// two rows of the widest width would not fit in memory at all).
TEST(SharpenAlloc, EmptyPlanesOfAnyWidthAreCreated) {
    const int sizes[][2] = {{INT32_MAX, 0}, {0, INT32_MAX}};
    for (const auto &sz : sizes) {
        sharpen_state *s = nullptr;
        EXPECT_EQ(kel_sharpen_create(&s, sz[0], sz[1]), 0) << sz[0] << "x" << sz[1];
        EXPECT_EQ(kel_sharpen_destroy(s), 0);
    }
}
