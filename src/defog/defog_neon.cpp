// SPDX-License-Identifier: BSD-2-Clause
// Defog kernels for aarch64: the luma through the exact arithmetic form of
// its table, the chroma in a short single-precision form where it is
// provably exact and otherwise in double lanes with every operation of the
// scalar kernel in its order (built with contraction off, so no multiply-add
// is fused), the histogram over sub-histograms.
#include <arm_neon.h>

#include "defog/defog_chroma_fast.h"
#include "defog/defog_histogram.h"
#include "defog/defog_kernels.h"

namespace kelvf {

namespace {

// min(whole x a + ((a x frac) >> 16), 255), a = max(Y - lo, 0), on 16-bit
// lanes (the sum stays below 65280); the saturating narrowing is the limit.
inline uint8x8_t luma8(uint8x8_t y, uint8x8_t lo, const floor_fit &f) {
    const uint16x8_t a = vmovl_u8(vqsub_u8(y, lo));
    const auto frac = static_cast<std::uint16_t>(f.frac);
    const uint16x8_t part = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(a), frac), 16),
                                         vshrn_n_u32(vmull_n_u16(vget_high_u16(a), frac), 16));
    return vqmovn_u16(vmlaq_n_u16(part, a, static_cast<std::uint16_t>(f.whole)));
}

// Two chroma pairs, each operation as the scalar kernel performs it.
inline void chroma2(const std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, float64x2_t lo, float64x2_t span) {
    const auto pair = [](double a, double b) { return vcombine_f64(vdup_n_f64(a), vdup_n_f64(b)); };
    const float64x2_t y = pair(luma[0], luma[2]);
    const float64x2_t c128 = vdupq_n_f64(128.0), c255 = vdupq_n_f64(255.0);
    const float64x2_t cu = vsubq_f64(pair(u[0], u[1]), c128);
    const float64x2_t cv = vsubq_f64(pair(v[0], v[1]), c128);
    const auto map = [&](float64x2_t x) { return vdivq_f64(vmulq_f64(vsubq_f64(x, lo), c255), span); };
    const auto k = [](double x) { return vdupq_n_f64(x); };
    const float64x2_t r = map(vaddq_f64(vmulq_f64(k(1.14), cv), y));
    const float64x2_t g = map(vsubq_f64(vsubq_f64(y, vmulq_f64(k(0.39), cu)), vmulq_f64(k(0.58), cv)));
    const float64x2_t b = map(vaddq_f64(vmulq_f64(k(2.03), cu), y));
    const float64x2_t nu =
        vaddq_f64(vsubq_f64(vmulq_f64(k(0.436), b), vaddq_f64(vmulq_f64(k(0.289), g), vmulq_f64(k(0.147), r))), c128);
    const float64x2_t nv =
        vaddq_f64(vsubq_f64(vsubq_f64(vmulq_f64(k(0.615), r), vmulq_f64(k(0.515), g)), vmulq_f64(k(0.1), b)), c128);
    // The scalar clamp, then truncation toward zero; no lane is NaN.
    const auto store = [&](std::uint8_t *p, float64x2_t x) {
        const int64x2_t t = vcvtq_s64_f64(vminq_f64(vmaxq_f64(x, vdupq_n_f64(0.0)), c255));
        p[0] = static_cast<std::uint8_t>(vgetq_lane_s64(t, 0));
        p[1] = static_cast<std::uint8_t>(vgetq_lane_s64(t, 1));
    };
    store(u, nu);
    store(v, nv);
}

// Eight pairs in single precision (defog_chroma_fast.h); false (nothing
// written) unless every lane of both planes is far from an integer.
struct chroma_single {
    float32x4_t a, b, c, d;
    explicit chroma_single(double span)
        : a(vdupq_n_f32(single_coefficient(span, kA))), b(vdupq_n_f32(single_coefficient(span, kB))),
          c(vdupq_n_f32(single_coefficient(span, kC))), d(vdupq_n_f32(single_coefficient(span, kD))) {}
};

inline bool chroma8_single(std::uint8_t *u, std::uint8_t *v, const chroma_single &f) {
    const int16x8_t cu = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(u), vdup_n_u8(128)));
    const int16x8_t cv = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(v), vdup_n_u8(128)));
    const float32x4_t offset = vdupq_n_f32(kSingleOffset);
    const auto half = [](int16x8_t x, bool high) {
        return vcvtq_f32_s32(vmovl_s16(high ? vget_high_s16(x) : vget_low_s16(x)));
    };
    const auto scaled = [&](float32x4_t ka, float32x4_t kb, bool high) {
        return vcvtnq_s32_f32(
            vaddq_f32(vaddq_f32(vmulq_f32(ka, half(cu, high)), vmulq_f32(kb, half(cv, high))), offset));
    };
    const int32x4_t w[4] = {scaled(f.a, f.b, false), scaled(f.a, f.b, true), scaled(f.c, f.d, false),
                            scaled(f.c, f.d, true)};
    uint32x4_t far = vdupq_n_u32(~0u);
    for (const int32x4_t &x : w)
        far = vandq_u32(far, vcgtq_s32(vandq_s32(x, vdupq_n_s32(kSingleMask)), vdupq_n_s32(kSingleFar - 1)));
    if (vminvq_u32(far) == 0) return false;
    // floor(F) = W >> 13; the saturating narrowings clamp it to 0..255.
    const auto bytes = [](int32x4_t lo, int32x4_t hi) {
        return vqmovun_s16(vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 13)), vqmovn_s32(vshrq_n_s32(hi, 13))));
    };
    vst1_u8(u, bytes(w[0], w[1]));
    vst1_u8(v, bytes(w[2], w[3]));
    return true;
}

void defog_histogram_neon(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist) {
    histogram_plane(data, pitch, width, height, hist);
}

void defog_stretch_row_neon(std::uint8_t *luma, int n, const defog_stretch &s) {
    int i = 0;
    if (s.luma.exact) {
        const uint8x8_t lo = vdup_n_u8(s.lo8);
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t y = vld1q_u8(luma + i);
            vst1q_u8(luma + i, vcombine_u8(luma8(vget_low_u8(y), lo, s.luma), luma8(vget_high_u8(y), lo, s.luma)));
        }
    }
    defog_stretch_row_c(luma + i, n - i, s);
}

void defog_stretch_chroma_row_neon(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n,
                                   const defog_stretch &s) {
    const float64x2_t lo = vdupq_n_f64(s.lo), span = vdupq_n_f64(s.span);
    const chroma_single single(s.span);
    int pairs = 0;
    // Chroma first, from the luma as it was; then the luma of those pairs.
    for (; 2 * (pairs + 8) <= n; pairs += 8) {
        if (chroma8_single(u + pairs, v + pairs, single)) continue;
        for (int i = 0; i < 8; i += 2) chroma2(luma + 2 * (pairs + i), u + pairs + i, v + pairs + i, lo, span);
    }
    for (; 2 * (pairs + 2) <= n; pairs += 2) chroma2(luma + 2 * pairs, u + pairs, v + pairs, lo, span);
    defog_stretch_row_neon(luma, 2 * pairs, s);
    defog_stretch_chroma_row_c(luma + 2 * pairs, u + pairs, v + pairs, n - 2 * pairs, s);
}

}  // namespace

namespace KELVF_ISA {
void init(defog_kernels &k) {
    k.histogram = defog_histogram_neon;
    k.stretch_row = defog_stretch_row_neon;
    k.stretch_chroma_row = defog_stretch_chroma_row_neon;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
