// SPDX-License-Identifier: BSD-2-Clause
#include <arm_neon.h>

#include "sharpen/sharpen_kernels.h"

namespace kelvf {

namespace {

// Column sum of three rows for eight columns, in 16-bit lanes (at most 765).
inline uint16x8_t column8(const std::uint8_t *a, const std::uint8_t *c, const std::uint8_t *b) {
    return vaddw_u8(vaddl_u8(vld1_u8(a), vld1_u8(b)), vld1_u8(c));
}

// Eight centres from the table's arithmetic form (sharpen_gain_fit): the
// same steps as the x86 kernels, on 16-bit lanes; the saturating narrowing
// is the clamp to 0..255 (entries lie within +-255, so C + entry does too
// before it, within -255..510).
template <bool kWhole, bool kNegative>
inline uint8x8_t sharpen8(const std::uint8_t *a, const std::uint8_t *c, const std::uint8_t *b,
                          const sharpen_gain_fit &fit) {
    const uint16x8_t centre = vmovl_u8(vld1_u8(c));
    const uint16x8_t nine =
        vaddq_u16(vaddq_u16(column8(a - 1, c - 1, b - 1), column8(a, c, b)), column8(a + 1, c + 1, b + 1));
    // 9C - the nine samples = 8C - N, in -2040..2040.
    const int16x8_t e = vreinterpretq_s16_u16(vsubq_u16(vmulq_n_u16(centre, 9), nine));
    const uint16x8_t mag_l = vminq_u16(vreinterpretq_u16_s16(vabsq_s16(e)), vdupq_n_u16(255));
    const auto frac = static_cast<std::uint16_t>(fit.frac);
    uint16x8_t mag = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(mag_l), frac), 16),
                                  vshrn_n_u32(vmull_n_u16(vget_high_u16(mag_l), frac), 16));
    // whole * |L| <= 65025 and the fraction's part <= 254: no lane wraps.
    if (kWhole) mag = vminq_u16(vmlaq_n_u16(mag, mag_l, static_cast<std::uint16_t>(fit.whole)), vdupq_n_u16(255));
    const int16x8_t neg = vshrq_n_s16(e, 15);
    const int16x8_t corr = vsubq_s16(veorq_s16(vreinterpretq_s16_u16(mag), neg), neg);
    const int16x8_t out =
        kNegative ? vsubq_s16(vreinterpretq_s16_u16(centre), corr) : vaddq_s16(vreinterpretq_s16_u16(centre), corr);
    return vqmovun_s16(out);
}

// Eight centres at a time; the last reads column i + 8 <= n, within the one
// sample either side the kernel may read. Returns the centres done.
template <bool kWhole, bool kNegative>
int sharpen_rows(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below, std::uint8_t *dst,
                 int n, const sharpen_gain_fit &fit) {
    int i = 0;
    for (; i + 8 <= n; i += 8) vst1_u8(dst + i, sharpen8<kWhole, kNegative>(above + i, cur + i, below + i, fit));
    return i;
}

KELVF_SHARPEN_ROW(sharpen_row_neon) {
    const auto rows = [&](int at, int count) {
        return sharpen_rows_for_fit(fit, [&](auto whole, auto negative) {
            return sharpen_rows<decltype(whole)::value, decltype(negative)::value>(above + at, cur + at, below + at,
                                                                                   dst + at, count, fit);
        });
    };
    int i = rows(0, n);
    // The kernel never reads dst, so a last whole vector may overlap the ones
    // before it: the samples done twice get the same bytes again, and the
    // row needs no scalar tail (which would cost more than the rest).
    if (i > 0 && i < n) i = n - 8 + rows(n - 8, 8);
    sharpen_row_c(above + i, cur + i, below + i, dst + i, n - i, gain, fit);
}

}  // namespace

namespace KELVF_ISA {
void init(sharpen_kernels &k) { k.row = sharpen_row_neon; }
}  // namespace KELVF_ISA

}  // namespace kelvf
