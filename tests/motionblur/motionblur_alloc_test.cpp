// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "failing_malloc.h"
#include "kelvf.h"
#include "motionblur_support.h"
#include "picture.h"

using kelvf_test::fill_all;
using kelvf_test::filter;
using kelvf_test::MallocFailure;
using kelvf_test::MotionblurState;
using kelvf_test::TestPicture;

TEST(MotionblurAlloc, CreateReportsOutOfMemory) {
    motionblur_state *s = reinterpret_cast<motionblur_state *>(0x1);
    {
        MallocFailure fail(0);
        EXPECT_EQ(kel_motionblur_create(&s), -2);
    }
    EXPECT_EQ(s, reinterpret_cast<motionblur_state *>(0x1)) << "slot written on failure";
}

// The descriptor (-2) or the buffer (-3) of a new history cannot be had, on
// a fresh state and after a pitch change. The picture is left alone, and the
// next call builds a whole history and refills it before anything blends.
TEST(MotionblurAlloc, HistoryFailureThenRecovery) {
    struct Case {
        long successes;
        int status;
        bool had_history;
    } cases[] = {{0, -2, false}, {1, -3, false}, {0, -2, true}, {1, -3, true}};
    for (const Case &c : cases) {
        MotionblurState s = kelvf_test::make_motionblur();
        TestPicture old(8, 4, 8, 4), p(8, 4, 12, 4);
        if (c.had_history) {
            fill_all(old, 250);
            ASSERT_EQ(filter(s.get(), old, 64), 0);
            ASSERT_EQ(filter(s.get(), old, 64), 0);
        }
        fill_all(p, 200);
        const auto before = p.bytes();
        {
            MallocFailure fail(c.successes);
            EXPECT_EQ(filter(s.get(), p, 64), c.status);
            EXPECT_EQ(kelvf_test::malloc_calls(), c.successes + 1);
        }
        EXPECT_EQ(p.bytes(), before);

        fill_all(p, 100);
        const auto refill = p.bytes();
        ASSERT_EQ(filter(s.get(), p, 64), 0);
        EXPECT_EQ(p.bytes(), refill) << "the recovering call restarts";
        fill_all(p, 0);
        ASSERT_EQ(filter(s.get(), p, 64), 0);
        EXPECT_EQ(p.at(0, 7, 3), 50);
        EXPECT_EQ(p.at(1, 3, 1), 50);
    }
}

// A luma plane whose history would not fit int32_t is refused like a failed
// buffer allocation, before any buffer is asked for; the state then takes a
// normal picture as a fresh start.
TEST(MotionblurAlloc, OversizedHistoryIsRefused) {
    struct Case {
        int pitch, buffer_height;
    } cases[] = {{INT32_MAX / 3 + 1, 1}, {32768, 32768}, {8, -1}, {INT32_MAX, INT32_MAX}};
    for (const Case &c : cases) {
        MotionblurState s = kelvf_test::make_motionblur();
        std::uint8_t sample = 7;
        vf_frame f{};
        f.planes[0] = {&sample, c.buffer_height, c.pitch, 1, 1};
        f.plane_count = 1;
        {
            MallocFailure count(LONG_MAX);
            EXPECT_EQ(kel_motionblur_filter(s.get(), &f, 64), -3) << c.pitch << " x " << c.buffer_height;
            EXPECT_EQ(kelvf_test::malloc_calls(), 1) << "only the descriptor";
        }
        EXPECT_EQ(sample, 7);
        TestPicture p(4, 4);
        fill_all(p, 90);
        ASSERT_EQ(filter(s.get(), p, 64), 0);
        EXPECT_EQ(p.at(0, 3, 3), 90);
    }
}
