// SPDX-License-Identifier: BSD-2-Clause
// Allocation failure at every allocation point of every call that allocates:
// for k = 0, 1, 2, ... the k-th allocation (and every later one) of the call
// fails, until the call goes through without reaching a failure. Each
// attempt must give the documented status, leave the caller's memory and
// the state as documented, and the calls after it must work. Leaks show up
// under the address sanitizer's leak check at exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "antiflicker/antiflicker_model.h"
#include "failing_malloc.h"
#include "kelvf.h"
#include "picture.h"

using kelvf_test::MallocFailure;
using kelvf_test::TestPicture;

namespace {

struct Attempt {
    int status;
    bool failed;  // an allocation of the call was refused
};

// Runs call with the allocations after the first k refused.
template <class Call>
Attempt fail_after(long k, Call call) {
    MallocFailure fail(k);
    const int status = call();
    return {status, kelvf_test::malloc_calls() > k};
}

// Calls attempt(k) for k = 0, 1, ... until attempt reports a call that
// reached no refused allocation; returns that k, the call's allocation count.
template <class F>
long for_each_failure_point(F attempt) {
    for (long k = 0; k < 16; ++k)
        if (!attempt(k)) return k;
    ADD_FAILURE() << "the call still allocates after 16 allocations";
    return -1;
}

TestPicture random_picture(int w, int h, std::uint32_t seed, int lo = 60, int hi = 160) {
    TestPicture p(w, h, w + 3, h + 1);
    std::mt19937 rng(seed);
    for (int plane = 0; plane < 3; ++plane) p.fill_random(plane, rng, lo, hi);
    return p;
}

}  // namespace

TEST(AllocCountdown, AntiflickerCreate) {
    const long allocations = for_each_failure_point([](long k) {
        antiflicker_state *const untouched = reinterpret_cast<antiflicker_state *>(0x10);
        antiflicker_state *s = untouched;
        const Attempt a = fail_after(k, [&] { return kel_antiflicker_create(&s, 5, 9); });
        if (a.failed) {
            EXPECT_EQ(a.status, -3) << k;
            EXPECT_EQ(s, untouched) << k;
        } else {
            EXPECT_EQ(a.status, 0) << k;
            EXPECT_EQ(kel_antiflicker_destroy(s), 0);
        }
        return a.failed;
    });
    EXPECT_GE(allocations, 1);
}

// The buffer of the first picture and of every size change: a refusal gives
// -2 and leaves the picture; the same size then gives -3; another size tries
// again, and from there the stream goes on exactly as one that never saw the
// failed pictures (the window survives failures).
TEST(AllocCountdown, AntiflickerFilter) {
    for (int fail_at_picture : {0, 2}) {
        for_each_failure_point([&](long k) {
            antiflicker_state *s = nullptr;
            EXPECT_EQ(kel_antiflicker_create(&s, 4, 12), 0);
            kelvf_test::AntiflickerModel model(4, 12);
            bool failed = false;
            const int sizes[][2] = {{20, 10}, {20, 10}, {13, 7}, {13, 7}, {9, 9}, {9, 9}};
            for (int i = 0; i < 6; ++i) {
                TestPicture p = random_picture(sizes[i][0], sizes[i][1], 100u + i), ref = p;
                vf_frame f = p.frame(), fr = ref.frame();
                if (i == fail_at_picture) {
                    const auto before = p.bytes();
                    const Attempt a = fail_after(k, [&] { return kel_antiflicker_filter(s, &f); });
                    failed = a.failed;
                    if (failed) {
                        EXPECT_EQ(a.status, -2) << k;
                        EXPECT_EQ(p.bytes(), before);
                        EXPECT_EQ(kel_antiflicker_filter(s, &f), -3) << "same size, no buffer";
                        EXPECT_EQ(p.bytes(), before);
                        continue;  // the model never sees this size's pictures
                    }
                    EXPECT_EQ(a.status, model.filter(fr)) << k;
                } else if (i == fail_at_picture + 1) {
                    if (failed) continue;  // still the refused size: -3, shown above
                    // The size is known now: no allocation at all.
                    const Attempt a = fail_after(0, [&] { return kel_antiflicker_filter(s, &f); });
                    EXPECT_FALSE(a.failed);
                    EXPECT_EQ(a.status, model.filter(fr));
                } else {
                    EXPECT_EQ(kel_antiflicker_filter(s, &f), model.filter(fr)) << "picture " << i;
                }
                EXPECT_EQ(p.bytes(), ref.bytes()) << "picture " << i << ", k " << k;
            }
            EXPECT_EQ(kel_antiflicker_destroy(s), 0);
            return failed;
        });
    }
}

TEST(AllocCountdown, MotionblurCreate) {
    for_each_failure_point([](long k) {
        motionblur_state *const untouched = reinterpret_cast<motionblur_state *>(0x10);
        motionblur_state *s = untouched;
        const Attempt a = fail_after(k, [&] { return kel_motionblur_create(&s); });
        if (a.failed) {
            EXPECT_EQ(a.status, -2) << k;
            EXPECT_EQ(s, untouched) << k;
        } else {
            EXPECT_EQ(a.status, 0) << k;
            EXPECT_EQ(kel_motionblur_destroy(s), 0);
        }
        return a.failed;
    });
}

// (history * w + picture * (128 - w)) >> 7 over the planes of frame.
std::vector<std::uint8_t> blended(TestPicture history, TestPicture picture, int planes, int w) {
    for (int i = 0; i < planes; ++i)
        picture.for_each(i, [&](std::uint8_t &x, int c, int r) {
            x = static_cast<std::uint8_t>((history.at(i, c, r) * w + x * (128 - w)) >> 7);
        });
    return picture.bytes();
}

// The history is built on the first picture and again whenever the luma
// pitch or buffer_height changes: its descriptor (-2) and its buffer (-3).
// A failed call leaves the picture; the next call builds the history and
// passes its picture unchanged, and the one after blends with it.
TEST(AllocCountdown, MotionblurFilter) {
    for (bool mid_stream : {false, true}) {
        for_each_failure_point([&](long k) {
            motionblur_state *s = nullptr;
            EXPECT_EQ(kel_motionblur_create(&s), 0);
            if (mid_stream) {
                TestPicture first = random_picture(24, 12, 1);
                vf_frame f = first.frame();
                EXPECT_EQ(kel_motionblur_filter(s, &f, 64), 0);
            }
            TestPicture a = random_picture(18, 10, 2), b = random_picture(18, 10, 3);
            const auto a_before = a.bytes();
            vf_frame fa = a.frame(), fb = b.frame();
            const Attempt at = fail_after(k, [&] { return kel_motionblur_filter(s, &fa, 40); });
            EXPECT_EQ(a.bytes(), a_before) << "the first picture of a history passes unchanged";
            if (at.failed) {
                EXPECT_EQ(at.status, k == 0 ? -2 : -3) << "descriptor first, then buffer";
                EXPECT_EQ(kel_motionblur_filter(s, &fa, 40), 0) << "the next call tries again";
                EXPECT_EQ(a.bytes(), a_before);
            } else {
                EXPECT_EQ(at.status, 0);
            }
            const auto expected = blended(a, b, 3, 40);
            const Attempt bt = fail_after(0, [&] { return kel_motionblur_filter(s, &fb, 40); });
            EXPECT_FALSE(bt.failed) << "same layout, no allocation";
            EXPECT_EQ(bt.status, 0);
            EXPECT_EQ(b.bytes(), expected) << k;
            EXPECT_EQ(kel_motionblur_destroy(s), 0);
            return at.failed;
        });
    }
}

// The state (-2), then the working copy (-3, the state released); the
// filter itself never allocates.
TEST(AllocCountdown, SharpenCreateAndFilter) {
    const long allocations = for_each_failure_point([](long k) {
        sharpen_state *const untouched = reinterpret_cast<sharpen_state *>(0x10);
        sharpen_state *s = untouched;
        const Attempt a = fail_after(k, [&] { return kel_sharpen_create(&s, 12, 9); });
        if (a.failed) {
            EXPECT_EQ(a.status, k == 0 ? -2 : -3) << k;
            EXPECT_EQ(s, untouched) << k;
            return true;
        }
        EXPECT_EQ(a.status, 0);
        TestPicture p(12, 9);
        p.fill(0, 90);
        p.at(0, 5, 4) = 128;
        vf_frame f = p.frame();
        const Attempt fa = fail_after(0, [&] { return kel_sharpen_filter(s, &f, 0.05f); });
        EXPECT_FALSE(fa.failed);
        EXPECT_EQ(fa.status, 0);
        EXPECT_EQ(p.at(0, 5, 4), 140) << "response 304, limited to 255: correction 12";
        EXPECT_EQ(kel_sharpen_destroy(s), 0);
        return false;
    });
    EXPECT_EQ(allocations, 2);
}

TEST(AllocCountdown, DefogNeverAllocates) {
    TestPicture p = random_picture(16, 16, 5, 30, 200);
    std::vector<std::uint8_t> buf = p.samples(0), u = p.samples(1), v = p.samples(2);
    buf.insert(buf.end(), u.begin(), u.end());
    buf.insert(buf.end(), v.begin(), v.end());
    const Attempt a = fail_after(0, [&] { return KEL_DeFog(buf.data(), 16, 16, 16, 10, 90); });
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.failed);
}
