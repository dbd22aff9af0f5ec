// SPDX-License-Identifier: BSD-2-Clause
#include <arm_neon.h>

#include "motionblur/motionblur_kernels.h"

namespace kelvf {
namespace {

// h * w + x * (128 - w) as two widening byte multiply-adds: at most
// 255 * 128 = 32640, so 16-bit lanes hold it and the narrowing shift by 7 is
// the floor of the quotient, in 0..255.
void motionblur_blend_row_neon(std::uint8_t *pic, std::uint8_t *hist, int n, int w) {
    const uint8x8_t wh = vdup_n_u8(static_cast<std::uint8_t>(w)), wx = vdup_n_u8(static_cast<std::uint8_t>(128 - w));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t h = vld1q_u8(hist + i), x = vld1q_u8(pic + i);
        const uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(h), wh), vget_low_u8(x), wx);
        const uint16x8_t hi = vmlal_u8(vmull_u8(vget_high_u8(h), wh), vget_high_u8(x), wx);
        const uint8x16_t v = vcombine_u8(vshrn_n_u16(lo, 7), vshrn_n_u16(hi, 7));
        vst1q_u8(pic + i, v);
        vst1q_u8(hist + i, v);
    }
    motionblur_blend_row_c(pic + i, hist + i, n - i, w);
}

}  // namespace

namespace KELVF_ISA {
void init(motionblur_kernels &k) { k.blend_row = motionblur_blend_row_neon; }
}  // namespace KELVF_ISA

}  // namespace kelvf
