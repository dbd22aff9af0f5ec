// SPDX-License-Identifier: BSD-2-Clause
// Range map and guard kernels for Advanced SIMD, sixteen samples at a time;
// the rest of a row in the scalar kernel.
#include <arm_neon.h>

#include "video_range_kernels.h"

namespace kelvf_host {
namespace {

// The affine form (video_range.h) of four samples: ((d << 8) | low) x mul in
// 32-bit lanes, shifted right by 16 + shift; at most 255 (the form was
// checked so), so the narrowings lose nothing.
inline uint16x4_t affine4(uint16x4_t x, uint16x4_t mul, int32x4_t shift) {
    return vmovn_u32(vshlq_u32(vmull_u16(x, mul), shift));
}

void map_row(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &f) {
    int i = 0;
    if (f.valid) {
        const uint8x16_t lo = vdupq_n_u8(f.lo), span = vdupq_n_u8(static_cast<std::uint8_t>(f.hi - f.lo)),
                         base = vdupq_n_u8(f.base);
        const uint16x8_t low = vdupq_n_u16(f.low);
        const uint16x4_t mul = vdup_n_u16(f.mul);
        const int32x4_t shift = vdupq_n_s32(-16 - static_cast<int>(f.shift));
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t d = vminq_u8(vqsubq_u8(vld1q_u8(in + i), lo), span);
            const uint16x8_t x0 = vorrq_u16(vshll_n_u8(vget_low_u8(d), 8), low);
            const uint16x8_t x1 = vorrq_u16(vshll_n_u8(vget_high_u8(d), 8), low);
            const uint16x8_t m0 =
                vcombine_u16(affine4(vget_low_u16(x0), mul, shift), affine4(vget_high_u16(x0), mul, shift));
            const uint16x8_t m1 =
                vcombine_u16(affine4(vget_low_u16(x1), mul, shift), affine4(vget_high_u16(x1), mul, shift));
            vst1q_u8(out + i, vaddq_u8(vcombine_u8(vmovn_u16(m0), vmovn_u16(m1)), base));
        }
    }
    map_row_c(in + i, out + i, n - i, lut, f);
}

bool outside_row(const std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    int i = 0;
    if (n >= 16) {
        uint8x16_t mn = vdupq_n_u8(255), mx = vdupq_n_u8(0);
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t v = vld1q_u8(row + i);
            mn = vminq_u8(mn, v);
            mx = vmaxq_u8(mx, v);
        }
        if (vminvq_u8(mn) < low || vmaxvq_u8(mx) > high) return true;
    }
    return outside_row_c(row + i, n - i, low, high);
}

void clamp_row(std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    const uint8x16_t lo = vdupq_n_u8(low), hi = vdupq_n_u8(high);
    int i = 0;
    for (; i + 16 <= n; i += 16) vst1q_u8(row + i, vminq_u8(vmaxq_u8(vld1q_u8(row + i), lo), hi));
    clamp_row_c(row + i, n - i, low, high);
}

void clamp_row_around(std::uint8_t *row, const std::uint8_t *was, int n, std::uint8_t low, std::uint8_t high) {
    const uint8x16_t lo = vdupq_n_u8(low), hi = vdupq_n_u8(high);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t w = vld1q_u8(was + i);
        vst1q_u8(row + i, vminq_u8(vmaxq_u8(vld1q_u8(row + i), vminq_u8(lo, w)), vmaxq_u8(hi, w)));
    }
    clamp_row_around_c(row + i, was + i, n - i, low, high);
}

}  // namespace

namespace KELVF_ISA {
// Every entry of the table.
void init(video_range_kernels &k) { k = {map_row, outside_row, clamp_row, clamp_row_around}; }
}  // namespace KELVF_ISA

}  // namespace kelvf_host
