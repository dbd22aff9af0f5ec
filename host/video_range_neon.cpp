// SPDX-License-Identifier: BSD-2-Clause
// Range map and guard kernels for Advanced SIMD, sixteen samples at a time;
// the rest of a row in the scalar kernel.
#include <arm_neon.h>

#include "video_range_kernels.h"

namespace kelvf_host {
namespace {

// The affine form (video_range.h) as (d x mul + 256 x add) >> 16 in 32-bit
// lanes: the same quotient as the two floors of the 16-bit form, and at most
// 255 (the form was checked so), so the narrowings lose nothing.
inline uint16x4_t affine4(uint16x4_t d, uint16x4_t mul, uint32x4_t add) {
    return vshrn_n_u32(vmlal_u16(add, d, mul), 16);
}

void map_row(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &f) {
    int i = 0;
    if (f.valid) {
        const uint8x16_t lo = vdupq_n_u8(f.lo), hi = vdupq_n_u8(f.hi), unit = vdupq_n_u8(f.unit ? 0xFF : 0);
        const uint16x4_t mul = vdup_n_u16(f.mul);
        const uint32x4_t add = vdupq_n_u32(static_cast<std::uint32_t>(f.add) << 8);
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t d = vqsubq_u8(vmaxq_u8(vminq_u8(vld1q_u8(in + i), hi), lo), lo);
            const uint16x8_t d0 = vmovl_u8(vget_low_u8(d)), d1 = vmovl_u8(vget_high_u8(d));
            const uint16x8_t m0 = vcombine_u16(affine4(vget_low_u16(d0), mul, add), affine4(vget_high_u16(d0), mul, add));
            const uint16x8_t m1 = vcombine_u16(affine4(vget_low_u16(d1), mul, add), affine4(vget_high_u16(d1), mul, add));
            vst1q_u8(out + i, vaddq_u8(vcombine_u8(vmovn_u16(m0), vmovn_u16(m1)), vandq_u8(d, unit)));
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
