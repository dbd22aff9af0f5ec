// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the defog tests, on the contiguous test picture.
#ifndef KELVF_TEST_DEFOG_SUPPORT_H
#define KELVF_TEST_DEFOG_SUPPORT_H

#include <cstdint>

#include "kelvf.h"
#include "picture.h"

namespace kelvf_test {

// KEL_DeFog on the whole of a contiguous picture.
inline int defog(TestPicture &p, int low, int high) {
    const PlaneGeometry &g = p.geometry(0);
    return KEL_DeFog(p.data(), g.pitch, g.width, g.height, static_cast<uint8_t>(low), static_cast<uint8_t>(high));
}

inline void fill_yuv(TestPicture &p, std::uint8_t luma, std::uint8_t u, std::uint8_t v) {
    p.fill(0, luma);
    p.fill(1, u);
    p.fill(2, v);
}

}  // namespace kelvf_test

#endif
