// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "defog_support.h"
#include "failing_malloc.h"

// The call works in the caller's buffer and a histogram on the stack: it
// must succeed with the allocator refusing everything, and never ask it.
TEST(DeFogAlloc, NeverAllocates) {
    kelvf_test::TestPicture p = kelvf_test::TestPicture::contiguous(64, 33, 70);
    for (int r = 0; r < 33; ++r)
        for (int x = 0; x < 64; ++x) p.y(x, r) = static_cast<std::uint8_t>(40 + (x * 3 + r) % 120);
    kelvf_test::MallocFailure none(0);
    EXPECT_EQ(kelvf_test::defog(p, 10, 90), 0);
    EXPECT_EQ(kelvf_test::defog(p, 0, 100), 1);
    EXPECT_EQ(kelvf_test::malloc_calls(), 0);
}
