// SPDX-License-Identifier: BSD-2-Clause
#include "video_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace kelvf_host {

namespace {

// round(num / den) for den > 0, halves away from zero, in integers.
int div_round(int num, int den) { return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)); }

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); }

// The affine form of table t over lo..hi (t flat outside), found by trying
// each shift up to 15 and the multipliers next to the slope: the additive
// term then has to lie in the interval every entry allows.
AffineMap affine_form(const std::uint8_t t[256], std::uint8_t lo, std::uint8_t hi) {
    for (int shift = 0; shift < 16; ++shift) {
        const double slope = static_cast<double>(t[hi] - t[lo]) / static_cast<double>(hi - lo);
        const long centre = std::lround(slope * static_cast<double>(1L << shift));
        for (long mul = std::max(0L, centre - 4); mul <= centre + 4 && mul < 32768; ++mul) {
            long add_lo = 0, add_hi = std::min((1L << shift) - 1, 32767L);
            for (int v = 0; v < 256; ++v) {
                const long d = std::min(std::max(v, int{lo}), int{hi}) - lo, k = t[v] - t[lo];
                if (k < 0) add_lo = add_hi + 1;  // below base: no form
                add_lo = std::max(add_lo, (k << shift) - d * mul);
                add_hi = std::min(add_hi, ((k + 1) << shift) - 1 - d * mul);
            }
            if (add_lo <= add_hi)
                return {true,
                        lo,
                        hi,
                        t[lo],
                        static_cast<std::uint8_t>(shift),
                        static_cast<std::uint16_t>(mul),
                        static_cast<std::uint16_t>(add_lo)};
        }
    }
    return {};
}

RangeLut make_lut(bool to_full) {
    RangeLut t{};
    for (int v = 0; v < 256; ++v) {
        if (to_full) {
            t.luma[v] = clamp8(div_round((v - 16) * 255, 219));
            t.chroma[v] = clamp8(128 + div_round((v - 128) * 255, 224));
        } else {
            t.luma[v] = clamp8(16 + div_round(v * 219, 255));
            t.chroma[v] = clamp8(128 + div_round((v - 128) * 224, 255));
        }
    }
    t.luma_form = to_full ? affine_form(t.luma, kLumaLow, kLumaHigh) : affine_form(t.luma, 0, 255);
    t.chroma_form = to_full ? affine_form(t.chroma, kChromaLow, kChromaHigh) : affine_form(t.chroma, 0, 255);
    return t;
}

std::uint8_t *row_of(const vf_plane &p, int r) { return p.data + static_cast<std::ptrdiff_t>(r) * p.pitch; }

void copy_plane(const vf_plane &src, const vf_plane &dst) {
    if (src.data == dst.data) return;
    const int width = std::min(src.width, dst.width), height = std::min(src.height, dst.height);
    for (int r = 0; r < height; ++r) std::memcpy(row_of(dst, r), row_of(src, r), static_cast<std::size_t>(width));
}

}  // namespace

const RangeLut &limited_to_full() {
    static const RangeLut lut = make_lut(true);
    return lut;
}

const RangeLut &full_to_limited() {
    static const RangeLut lut = make_lut(false);
    return lut;
}

void map_plane(const vf_plane &src, const vf_plane &dst, const std::uint8_t lut[256], const AffineMap &form) {
    const int width = std::min(src.width, dst.width), height = std::min(src.height, dst.height);
    // A local copy of the table: the stores below cannot alias it, so it
    // stays in registers' reach instead of being reread through the pointer.
    std::uint8_t t[256];
    std::memcpy(t, lut, sizeof t);
#if defined(__SSE2__)
    // Sixteen samples at a time in the affine form, two to three times the
    // speed of the table's one load per sample: pairs (d, 1) times (mul, add)
    // give d * mul + add in one multiply-add.
    const __m128i lo = _mm_set1_epi8(static_cast<char>(form.lo)), hi = _mm_set1_epi8(static_cast<char>(form.hi)),
                  base = _mm_set1_epi8(static_cast<char>(form.base)),
                  terms = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(form.add) << 16 | form.mul)),
                  one = _mm_set1_epi16(1), zero = _mm_setzero_si128(), shift = _mm_cvtsi32_si128(form.shift);
    const auto eval = [&](__m128i d16, bool high) {
        const __m128i pairs = high ? _mm_unpackhi_epi16(d16, one) : _mm_unpacklo_epi16(d16, one);
        return _mm_srl_epi32(_mm_madd_epi16(pairs, terms), shift);
    };
#elif defined(__ARM_NEON)
    // The same with widening multiply-adds: add + d * mul in 32-bit lanes.
    const uint8x16_t lo = vdupq_n_u8(form.lo), hi = vdupq_n_u8(form.hi), base = vdupq_n_u8(form.base);
    const uint32x4_t add = vdupq_n_u32(form.add);
    const uint16x4_t mul = vdup_n_u16(form.mul);
    const int32x4_t shift = vdupq_n_s32(-static_cast<int>(form.shift));
    const auto eval = [&](uint16x8_t d16) {
        const uint32x4_t a = vshlq_u32(vmlal_u16(add, vget_low_u16(d16), mul), shift);
        const uint32x4_t b = vshlq_u32(vmlal_u16(add, vget_high_u16(d16), mul), shift);
        return vqmovn_u16(vcombine_u16(vmovn_u32(a), vmovn_u32(b)));
    };
#else
    (void)form;
#endif
    for (int r = 0; r < height; ++r) {
        const std::uint8_t *in = row_of(src, r);
        std::uint8_t *out = row_of(dst, r);
        int x = 0;
#if defined(__SSE2__)
        if (form.valid)
            for (; x + 16 <= width; x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
                const __m128i d = _mm_subs_epu8(_mm_max_epu8(_mm_min_epu8(v, hi), lo), lo);
                const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
                const __m128i r0 = _mm_packs_epi32(eval(d0, false), eval(d0, true));
                const __m128i r1 = _mm_packs_epi32(eval(d1, false), eval(d1, true));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_adds_epu8(_mm_packus_epi16(r0, r1), base));
            }
#elif defined(__ARM_NEON)
        if (form.valid)
            for (; x + 16 <= width; x += 16) {
                const uint8x16_t d = vqsubq_u8(vmaxq_u8(vminq_u8(vld1q_u8(in + x), hi), lo), lo);
                const uint8x16_t m = vcombine_u8(eval(vmovl_u8(vget_low_u8(d))), eval(vmovl_u8(vget_high_u8(d))));
                vst1q_u8(out + x, vqaddq_u8(m, base));
            }
#endif
        for (; x < width; ++x) out[x] = t[in[x]];
    }
}

void map_frame(const vf_frame &src, const vf_frame &dst, const RangeLut &lut, bool map_chroma) {
    for (int i = 0; i < src.plane_count && i < 3; ++i) {
        if (i == 0)
            map_plane(src.planes[0], dst.planes[0], lut.luma, lut.luma_form);
        else if (map_chroma)
            map_plane(src.planes[i], dst.planes[i], lut.chroma, lut.chroma_form);
        else
            copy_plane(src.planes[i], dst.planes[i]);
    }
}

vf_frame defog_buffer_frame(std::uint8_t *buffer, std::int32_t pitch, std::int32_t width, std::int32_t height) {
    const std::size_t p = static_cast<std::size_t>(pitch), rows = static_cast<std::size_t>(height);
    const std::int32_t chroma_rows = (height + 1) / 2;
    const std::size_t u = p * rows, v = u + (static_cast<std::size_t>(chroma_rows) * p) / 2;
    vf_frame f{};
    f.plane_count = 3;
    f.planes[0] = {buffer, height, pitch, height, width};
    f.planes[1] = {buffer + u, chroma_rows, pitch / 2, chroma_rows, width / 2};
    f.planes[2] = {buffer + v, chroma_rows, pitch / 2, chroma_rows, width / 2};
    return f;
}

std::int32_t LimitedRangeDefog::run(const vf_frame &picture, std::uint8_t low_limit, std::uint8_t high_limit) {
    const vf_plane &y = picture.planes[0];
    const std::int32_t width = y.width + (y.width & 1), height = y.height;
    // An empty picture gets defog's own answer (flat), not the one for a
    // null buffer or a pitch of 0.
    const std::int32_t pitch = std::max(width, 2), chroma_rows = (height + 1) / 2;
    scratch_.resize(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) +
                    2 * static_cast<std::size_t>(chroma_rows) * static_cast<std::size_t>(pitch / 2) + 1);
    const vf_frame s = defog_buffer_frame(scratch_.data(), pitch, width, height);
    // Only the picture's own samples are mapped; the padding column of an
    // odd width repeats the last one, and the chroma planes of an odd width
    // already have ceil(width / 2) samples, which is width / 2 of the padded
    // width.
    vf_frame in = s;
    in.planes[0].width = y.width;
    map_frame(picture, in, limited_to_full(), map_chroma_);
    if (y.width & 1)
        for (int r = 0; r < height; ++r) row_of(s.planes[0], r)[y.width] = row_of(s.planes[0], r)[y.width - 1];
    const std::int32_t st = KEL_DeFog(scratch_.data(), pitch, width, height, low_limit, high_limit);
    if (st != 0) return st;
    vf_frame out = picture;
    map_frame(in, out, full_to_limited(), map_chroma_);
    return st;
}

std::uint8_t RangeGuard::clamp_sample(std::uint8_t before, std::uint8_t after, std::uint8_t low, std::uint8_t high) {
    const std::uint8_t lo = std::min(low, before), hi = std::max(high, before);
    return std::min(std::max(after, lo), hi);
}

void RangeGuard::before(const vf_frame &picture, int planes) {
    planes_ = std::min(std::max(planes, 0), 3);
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        Plane &g = plane_[i];
        g.low = i == 0 ? kLumaLow : kChromaLow;
        g.high = i == 0 ? kLumaHigh : kChromaHigh;
        g.saved_row.assign(static_cast<std::size_t>(std::max(p.height, 0)), -1);
        g.rows.clear();
        std::int32_t saved = 0;
        for (int r = 0; r < p.height; ++r) {
            const std::uint8_t *row = row_of(p, r);
            std::uint8_t lo = 255, hi = 0;
            for (int x = 0; x < p.width; ++x) {
                lo = std::min(lo, row[x]);
                hi = std::max(hi, row[x]);
            }
            if (p.width > 0 && (lo < g.low || hi > g.high)) {
                g.saved_row[static_cast<std::size_t>(r)] = saved++;
                g.rows.insert(g.rows.end(), row, row + p.width);
            }
        }
    }
}

void RangeGuard::after(const vf_frame &picture) {
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        const Plane &g = plane_[i];
        const int rows = std::min(p.height, static_cast<int>(g.saved_row.size()));
        // In locals: stores through the byte pointers may alias any member,
        // which would keep the loops scalar.
        const int width = p.width;
        const std::uint8_t low = g.low, high = g.high;
        for (int r = 0; r < rows; ++r) {
            std::uint8_t *row = row_of(p, r);
            const std::int32_t k = g.saved_row[static_cast<std::size_t>(r)];
            if (k < 0) {
                for (int x = 0; x < width; ++x) row[x] = std::min(std::max(row[x], low), high);
            } else {
                const std::uint8_t *was = g.rows.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t lo = std::min(low, was[x]), hi = std::max(high, was[x]);
                    row[x] = std::min(std::max(row[x], lo), hi);
                }
            }
        }
    }
}

}  // namespace kelvf_host
