// SPDX-License-Identifier: BSD-2-Clause
// Allocation failures: the state, and the buffers of a new picture size.
#include <gtest/gtest.h>

#include "failing_malloc.h"
#include "localflicker/localflicker.h"
#include "localflicker_scenes.h"
#include "picture.h"

using kelvf_test::MallocFailure;
using kelvf_test::TestPicture;

namespace {

TEST(LocalflickerAlloc, CreateReportsOutOfMemory) {
    localflicker_state *s = nullptr;
    std::int32_t st;
    {
        MallocFailure fail(0);
        st = kelvf::localflicker_create(&s, 10, 16);
    }
    EXPECT_EQ(st, -3);
    EXPECT_EQ(s, nullptr);
}

// A size whose buffers cannot be had is refused (-2) and then, at the same
// size, reported as unbuffered (-3), the picture untouched each time; a
// later size that can be had works again.
TEST(LocalflickerAlloc, NewSizeWithoutMemory) {
    localflicker_state *s = nullptr;
    ASSERT_EQ(kelvf::localflicker_create(&s, 4, 16), 0);
    const kelvf_test::Scene scene(64, 48, kelvf_test::Flicker::whole, false);
    for (int t = 0; t < 3; ++t) {
        TestPicture p(64, 48);
        scene.render(t, p);
        const TestPicture before = p;
        vf_frame f = p.frame();
        std::int32_t st;
        {
            MallocFailure fail(0);
            st = kelvf::localflicker_filter(s, &f);
        }
        EXPECT_EQ(st, t == 0 ? -2 : -3);
        EXPECT_EQ(p.bytes(), before.bytes());
    }
    for (int t = 0; t < 3; ++t) {
        TestPicture p(60, 48);
        vf_frame f = p.frame();
        EXPECT_EQ(kelvf::localflicker_filter(s, &f), 0);
    }
    EXPECT_EQ(kelvf::localflicker_destroy(s), 0);
}

}  // namespace
