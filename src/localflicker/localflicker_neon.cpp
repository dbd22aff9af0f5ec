// SPDX-License-Identifier: BSD-2-Clause
// Local-flicker row kernels for Advanced SIMD. Whole vectors only; the rest
// of a row goes through the scalar kernels.
#include <arm_neon.h>

#include "localflicker/localflicker.h"

namespace kelvf {

namespace {

// Pairwise widening adds fold sixteen bytes of each row into 16-bit pairs
// (at most 510 a row, 4080 over eight), then into the sums of the two
// groups of eight, exactly.
void cell_sums(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        uint16x8_t acc = vpaddlq_u8(vld1q_u8(src + i));
        for (int r = 1; r < rows; ++r) acc = vpadalq_u8(acc, vld1q_u8(src + r * pitch + i));
        std::uint32_t *at = sums + (i >> kLocalflickerCellShift);
        const uint32x2_t s = vmovn_u64(vpaddlq_u32(vpaddlq_u16(acc)));
        vst1_u32(at, vadd_u32(vld1_u32(at), s));
    }
    localflicker_cell_sums_c(src + i, pitch, rows, n - i, sums + (i >> kLocalflickerCellShift));
}

// The gain: vqdmulh gives (2 diff w) >> 16 with w = u << (14 - shift), that
// is floor(diff u / 2^(shift + 1)) (no saturation: w is never -2^15). The sample:
// with y8 = 8 y + 4, (2 y8 g) >> 16 = floor((2 y + 1) g / 2^13), at most
// 1021, saturated to 255 by the narrowing.
inline uint16x8_t gain8(uint8x8_t y, const std::uint16_t *top, const std::int16_t *diff, int16x8_t w) {
    const int16x8_t g = vaddq_s16(vreinterpretq_s16_u16(vld1q_u16(top)), vqdmulhq_s16(vld1q_s16(diff), w));
    const int16x8_t y8 = vreinterpretq_s16_u16(vorrq_u16(vshll_n_u8(y, 3), vdupq_n_u16(4)));
    return vreinterpretq_u16_s16(vqdmulhq_s16(y8, g));
}

void apply_row(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u, int shift) {
    const int16x8_t w = vdupq_n_s16(static_cast<std::int16_t>(u << (14 - shift)));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t y = vld1q_u8(row + i);
        const uint16x8_t lo = gain8(vget_low_u8(y), top + i, diff + i, w);
        const uint16x8_t hi = gain8(vget_high_u8(y), top + i + 8, diff + i + 8, w);
        vst1q_u8(row + i, vcombine_u8(vqmovn_u16(lo), vqmovn_u16(hi)));
    }
    localflicker_apply_row_c(row + i, n - i, top + i, diff + i, u, shift);
}

}  // namespace

namespace KELVF_ISA {
void init(localflicker_kernels &k) {
    k.cell_sums = cell_sums;
    k.apply_row = apply_row;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
