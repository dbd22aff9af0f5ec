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
                } else if (failed && i == fail_at_picture + 1) {
                    continue;  // still the size whose buffer was refused: -3, shown above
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

#if KELVF_HAVE_DEFOG
TEST(AllocCountdown, DefogNeverAllocates) {
    TestPicture p = random_picture(16, 16, 5, 30, 200);
    std::vector<std::uint8_t> buf = p.samples(0), u = p.samples(1), v = p.samples(2);
    buf.insert(buf.end(), u.begin(), u.end());
    buf.insert(buf.end(), v.begin(), v.end());
    const Attempt a = fail_after(0, [&] { return KEL_DeFog(buf.data(), 16, 16, 16, 10, 90); });
    EXPECT_EQ(a.status, 0);
    EXPECT_FALSE(a.failed);
}
#endif
