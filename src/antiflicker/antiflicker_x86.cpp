// SPDX-License-Identifier: BSD-2-Clause
// Anti-flicker row kernels for x86, written once against common/x86_vec.h and
// compiled once per x86 level (SSE2, AVX2). Whole vectors
// only; the last n % kVecBytes samples go through the scalar kernels, so no
// byte past n is read or written and none is processed twice.
#include "antiflicker/antiflicker_kernels.h"
#include "common/x86_vec.h"

namespace kelvf {
namespace {

std::uint64_t row_sum(const std::uint8_t *src, int n) {
    // Sums of absolute differences against zero add eight bytes into each
    // 64-bit lane: exact, and at most 2040 per step, so no lane can overflow.
    vec acc0 = vzero(), acc1 = vzero();
    int i = 0;
    for (; i + 2 * kVecBytes <= n; i += 2 * kVecBytes) {
        acc0 = vadd64(acc0, vsad_u8(vload(src + i), vzero()));
        acc1 = vadd64(acc1, vsad_u8(vload(src + i + kVecBytes), vzero()));
    }
    for (; i + kVecBytes <= n; i += kVecBytes) acc0 = vadd64(acc0, vsad_u8(vload(src + i), vzero()));
    return vhsum64(vadd64(acc0, acc1)) + antiflicker_row_sum_c(src + i, n - i);
}

struct gain_consts {
    vec lo, hi, g, round, max;
    explicit gain_consts(int gain)
        : lo(vset16(gain & 255)), hi(vset16(gain >> 8)), g(vset16(gain)), round(vset16(128)), max(vset16(255)) {}
};

// min((y * g + 128) >> 8, 255) on 16-bit lanes, as unsigned values that a
// signed pack keeps (so the result may still need that pack's clamp).
// General form: y * (g >> 8) * 256 is a multiple of 256, so the shift splits
// exactly into y * (g >> 8) plus (y * (g & 255) + 128) >> 8; with y <= 255 and
// g <= 255 * 256 each term stays below 65153 and their sum below 65280.
template <bool kShortGain>
inline vec gain16(vec y, const gain_consts &k) {
#if defined(__AVX2__)
    // For g < 32768, (y * 128 * g + 2^14) >> 15 == (y * g + 128) >> 8, and
    // mulhrs forms it from the exact 32-bit product; it stays below 32640.
    if (kShortGain) return vmulhrs16(vslli16<7>(y), k.g);
#endif
    const vec frac = vsrli16<8>(vadd16(vmullo16(y, k.lo), k.round));
    return vmin_u16(vadd16(vmullo16(y, k.hi), frac), k.max);
}

template <bool kShortGain>
void row_gain(std::uint8_t *row, int n, int g) {
    const gain_consts k(g);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec y = vload(row + i);
        vstore(row + i,
               vpackus16(gain16<kShortGain>(vunpacklo8(y, vzero()), k), gain16<kShortGain>(vunpackhi8(y, vzero()), k)));
    }
    antiflicker_row_gain_c(row + i, n - i, g);
}

// (u + 2 c) / 3 wherever the smoothing blends, that is where d = |c - u| lies
// below the threshold, so d <= 30; elsewhere any value. With e = u - c,
// (u + 2 c) / 3 = c + floor(e / 3), and z = e + 33 lies in 3..63, where
// floor(z / 3) = (z x 86) >> 8 (z x 86 / 256 = z / 3 + z / 384, and
// z / 384 < 1 / 3 for z < 128). So c + ((z x 86) >> 8) - 11, in bytes that
// may wrap on the way; a product per sample in place of a sum of old and new
// and a division by 3 in 16 bits, half the multiplies. The exhaustive
// smoothing test over every pair and threshold checks it.
inline vec blend_third(vec u, vec c) {
#if defined(__AVX2__)
    const vec z = _mm256_add_epi8(_mm256_sub_epi8(u, c), vset8(33));
    // Products of 8-bit pairs, each with a zero weight on one byte of the
    // pair: z x 86 <= 21930 never saturates, and an odd byte's (z x 86) >> 8
    // already sits in the high byte of its lane.
    const vec even = vsrli16<8>(vmaddubs(z, vset16(0x0056))), odd = vmaddubs(z, vset16(0x5600));
    const vec q = vselect(vset16(0x00FF), even, odd);
    return _mm256_sub_epi8(_mm256_add_epi8(c, q), vset8(11));
#else
    const vec z = _mm_add_epi8(_mm_sub_epi8(u, c), vset8(33));
    // (z x 22016) >> 16 == (z x 86) >> 8.
    const vec q = vpackus16(vmulhi_u16(vunpacklo8(z, vzero()), vset16(86 << 8)),
                            vmulhi_u16(vunpackhi8(z, vzero()), vset16(86 << 8)));
    return _mm_sub_epi8(_mm_add_epi8(c, q), vset8(11));
#endif
}

// The smoothing by its rule: the distance, the blend, and two selects.
struct smooth_select {
    ge_u8 take_new, blend_or_new;
    explicit smooth_select(int t) : take_new(t), blend_or_new(t / 2 + 1) {}
    vec operator()(vec cur, vec u) const {
        const vec d = vor(vsubs_u8(cur, u), vsubs_u8(u, cur));
        const vec blend = blend_third(u, cur);
        // d >= t implies d > t / 2, so the take-new case nests in the blend one.
        return vselect(blend_or_new(d), vselect(take_new(d), cur, blend), u);
    }
};

#if defined(__AVX2__)
// The smoothing of a threshold up to 16 as two lookups of its steps
// (antiflicker_smooth_steps): one of u - c and c - u saturated is the
// distance d, the other 0, whose steps are 0. Every d of 16 or more is taken
// as new (step 0), and pshufb gives 0 for an index with its top bit set,
// which adding 112 with saturation makes of exactly those d; below 16 the
// index's low four bits are d. Eight operations in place of the rule's
// fifteen.
struct smooth_lookup {
    vec up, down, bias;
    explicit smooth_lookup(int t) {
        const antiflicker_smooth_steps &steps = antiflicker_smooth_steps_for(t);
        up = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(steps.up)));
        down = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(steps.down)));
        bias = vset8(112);
    }
    vec operator()(vec cur, vec u) const {
        const vec gained = _mm256_shuffle_epi8(up, _mm256_adds_epu8(vsubs_u8(u, cur), bias));
        const vec lost = _mm256_shuffle_epi8(down, _mm256_adds_epu8(vsubs_u8(cur, u), bias));
        return _mm256_sub_epi8(_mm256_add_epi8(cur, gained), lost);
    }
};
#endif

template <bool kShortGain, class Smooth>
void row_gain_smooth(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    const gain_consts k(g);
    const Smooth smooth(t);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec y = vload(row + i), u = vload(prev + i);
        const vec cur =
            vpackus16(gain16<kShortGain>(vunpacklo8(y, vzero()), k), gain16<kShortGain>(vunpackhi8(y, vzero()), k));
        const vec v = smooth(cur, u);
        vstore(row + i, v);
        vstore(prev + i, v);
    }
    antiflicker_row_gain_smooth_c(row + i, prev + i, n - i, g, t);
}

template <class Smooth>
void row_gain_smooth_with(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    if (g < 32768) return row_gain_smooth<true, Smooth>(row, prev, n, g, t);
    row_gain_smooth<false, Smooth>(row, prev, n, g, t);
}

void row_gain_any(std::uint8_t *row, int n, int g) {
    if (g < 32768) return row_gain<true>(row, n, g);
    row_gain<false>(row, n, g);
}

void row_gain_smooth_any(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
#if defined(__AVX2__)
    if (t <= 16) return row_gain_smooth_with<smooth_lookup>(row, prev, n, g, t);
#endif
    row_gain_smooth_with<smooth_select>(row, prev, n, g, t);
}

}  // namespace

namespace KELVF_ISA {
void init(antiflicker_kernels &k) {
    k.row_sum = row_sum;
    k.row_gain = row_gain_any;
    k.row_gain_smooth = row_gain_smooth_any;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
