// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the motion-blur tests.
#ifndef KELVF_TEST_MOTIONBLUR_SUPPORT_H
#define KELVF_TEST_MOTIONBLUR_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>

#include "kelvf.h"
#include "picture.h"

namespace kelvf_test {

// The blend rule, written out independently of the library.
inline int blend(int history, int input, int weight) { return (history * weight + input * (128 - weight)) >> 7; }

struct MotionblurDestroy {
    void operator()(motionblur_state *s) const { kel_motionblur_destroy(s); }
};
using MotionblurState = std::unique_ptr<motionblur_state, MotionblurDestroy>;

inline MotionblurState make_motionblur() {
    motionblur_state *s = nullptr;
    EXPECT_EQ(kel_motionblur_create(&s), 0);
    return MotionblurState(s);
}

inline int filter(motionblur_state *s, TestPicture &p, int weight, int plane_count = 3) {
    vf_frame f = p.frame(plane_count);
    return kel_motionblur_filter(s, &f, weight);
}

inline void fill_all(TestPicture &p, std::uint8_t v) {
    for (int i = 0; i < 3; ++i) p.fill(i, v);
}

}  // namespace kelvf_test

#endif
