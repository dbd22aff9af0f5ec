// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "failing_malloc.h"
#include "kelvf.h"
#include "picture.h"

using kelvf_test::MallocFailure;
using kelvf_test::TestPicture;

TEST(AntiflickerAlloc, CreateReportsOutOfMemory) {
    antiflicker_state *s = reinterpret_cast<antiflicker_state *>(0x1);
    {
        MallocFailure fail(0);
        EXPECT_EQ(kel_antiflicker_create(&s, 10, 8), -3);
    }
    EXPECT_EQ(s, reinterpret_cast<antiflicker_state *>(0x1));
}

// -2 when the buffer for a new size cannot be had, then -3 for every picture
// of that size, and a fresh attempt for another size. No failure touches the
// picture or the window.
TEST(AntiflickerAlloc, BufferFailureThenRecovery) {
    antiflicker_state *s = nullptr;
    ASSERT_EQ(kel_antiflicker_create(&s, 2, 8), 0);
    TestPicture a(8, 8), b(6, 6);
    a.fill(0, 100);
    vf_frame fa = a.frame();
    ASSERT_EQ(kel_antiflicker_filter(s, &fa), 0);

    b.fill(0, 40);
    const auto before = b.bytes();
    vf_frame fb = b.frame();
    {
        MallocFailure fail(0);
        EXPECT_EQ(kel_antiflicker_filter(s, &fb), -2);
        EXPECT_EQ(kelvf_test::malloc_calls(), 1);
    }
    EXPECT_EQ(kel_antiflicker_filter(s, &fb), -3) << "same size, no buffer";
    EXPECT_EQ(b.bytes(), before);

    a.fill(0, 80);
    EXPECT_EQ(kel_antiflicker_filter(s, &fa), 0) << "another size tries again";
    EXPECT_EQ(a.at(0, 0, 0), 90) << "window 100, 80 from before the failures: gain 180/160";
    EXPECT_EQ(kel_antiflicker_destroy(s), 0);
}

TEST(AntiflickerAlloc, ZeroByteBufferCountsAsObtained) {
    antiflicker_state *s = nullptr;
    ASSERT_EQ(kel_antiflicker_create(&s, 2, 8), 0);
    TestPicture p(0, 4);
    vf_frame f = p.frame();
    EXPECT_EQ(kel_antiflicker_filter(s, &f), 0);
    EXPECT_EQ(kel_antiflicker_filter(s, &f), 0) << "the zero-byte buffer is held, not lost";
    EXPECT_EQ(kel_antiflicker_destroy(s), 0);
}
