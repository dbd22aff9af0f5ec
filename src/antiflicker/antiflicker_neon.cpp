// SPDX-License-Identifier: BSD-2-Clause
#include <arm_neon.h>

#include "antiflicker/antiflicker_kernels.h"

namespace kelvf {

namespace {

// min((y * g + 128) >> 8, 255) for eight samples. y * (g >> 8) * 256 is a
// multiple of 256, so the shift splits exactly into y * (g >> 8) plus
// (y * (g & 255) + 128) >> 8 (a rounding narrowing shift, at most 254); the
// sum stays below 65280 and the saturating narrowing is the limit to 255.
inline uint8x8_t gain8(uint8x8_t y, uint8x8_t g_lo, uint8x8_t g_hi) {
    return vqmovn_u16(vaddw_u8(vmull_u8(y, g_hi), vrshrn_n_u16(vmull_u8(y, g_lo), 8)));
}

inline uint8x16_t gain16(uint8x16_t y, uint8x8_t g_lo, uint8x8_t g_hi) {
    return vcombine_u8(gain8(vget_low_u8(y), g_lo, g_hi), gain8(vget_high_u8(y), g_lo, g_hi));
}

std::uint64_t antiflicker_row_sum_neon(const std::uint8_t *src, int n) {
    uint64x2_t total = vdupq_n_u64(0);
    int i = 0;
    while (i + 16 <= n) {
        // Each step adds at most 4 x 255 to a 32-bit lane; 4096 steps stay
        // far below 2^32 before the lanes move into the 64-bit total.
        uint32x4_t acc = vdupq_n_u32(0);
        for (int steps = 0; steps < 4096 && i + 16 <= n; ++steps, i += 16)
            acc = vpadalq_u16(acc, vpaddlq_u8(vld1q_u8(src + i)));
        total = vpadalq_u32(total, acc);
    }
    return vgetq_lane_u64(total, 0) + vgetq_lane_u64(total, 1) + antiflicker_row_sum_c(src + i, n - i);
}

void antiflicker_row_gain_neon(std::uint8_t *row, int n, int g) {
    const uint8x8_t g_lo = vdup_n_u8(static_cast<std::uint8_t>(g & 255));
    const uint8x8_t g_hi = vdup_n_u8(static_cast<std::uint8_t>(g >> 8));
    int i = 0;
    for (; i + 16 <= n; i += 16) vst1q_u8(row + i, gain16(vld1q_u8(row + i), g_lo, g_hi));
    antiflicker_row_gain_c(row + i, n - i, g);
}

void antiflicker_row_gain_smooth_neon(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    const uint8x8_t g_lo = vdup_n_u8(static_cast<std::uint8_t>(g & 255));
    const uint8x8_t g_hi = vdup_n_u8(static_cast<std::uint8_t>(g >> 8));
    // The smoothing as two lookups of its steps: of u - c and c - u
    // saturated one is the distance d, the other 0, whose steps are 0; and a
    // lookup gives 0 for an index of 32 or more, the step of a d past every
    // threshold (the new value is taken).
    const antiflicker_smooth_steps &steps = antiflicker_smooth_steps_for(t);
    const uint8x16x2_t up = {{vld1q_u8(steps.up), vld1q_u8(steps.up + 16)}};
    const uint8x16x2_t down = {{vld1q_u8(steps.down), vld1q_u8(steps.down + 16)}};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t cur = gain16(vld1q_u8(row + i), g_lo, g_hi), u = vld1q_u8(prev + i);
        const uint8x16_t gained = vqtbl2q_u8(up, vqsubq_u8(u, cur)), lost = vqtbl2q_u8(down, vqsubq_u8(cur, u));
        const uint8x16_t v = vsubq_u8(vaddq_u8(cur, gained), lost);
        vst1q_u8(row + i, v);
        vst1q_u8(prev + i, v);
    }
    antiflicker_row_gain_smooth_c(row + i, prev + i, n - i, g, t);
}

}  // namespace

namespace KELVF_ISA {
void init(antiflicker_kernels &k) {
    k.row_sum = antiflicker_row_sum_neon;
    k.row_gain = antiflicker_row_gain_neon;
    k.row_gain_smooth = antiflicker_row_gain_smooth_neon;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
