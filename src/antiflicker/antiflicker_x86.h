// Anti-flicker row kernels for x86, written once against common/x86_vec.h and
// included by antiflicker_sse2.cpp and antiflicker_avx2.cpp. Whole vectors
// only; the last n % kVecBytes samples go through the scalar kernels, so no
// byte past n is read or written and none is processed twice.
#ifndef KELVF_ANTIFLICKER_X86_H
#define KELVF_ANTIFLICKER_X86_H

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
    vec lo, hi, round, max;
    explicit gain_consts(int g) : lo(vset16(g & 255)), hi(vset16(g >> 8)), round(vset16(128)), max(vset16(255)) {}
};

// min((y * g + 128) >> 8, 255) on 16-bit lanes. y * (g >> 8) * 256 is a
// multiple of 256, so the shift splits exactly into y * (g >> 8) plus
// (y * (g & 255) + 128) >> 8; with y <= 255 and g <= 255 * 256 each term stays
// below 65153 and their sum below 65280, so unsigned 16-bit lanes hold it.
inline vec gain16(vec y, const gain_consts &k) {
    const vec frac = vsrli16<8>(vadd16(vmullo16(y, k.lo), k.round));
    return vmin_u16(vadd16(vmullo16(y, k.hi), frac), k.max);
}

inline vec gain8(vec y, const gain_consts &k) {
    return vpackus16(gain16(vunpacklo8(y, vzero()), k), gain16(vunpackhi8(y, vzero()), k));
}

void row_gain(std::uint8_t *row, int n, int g) {
    const gain_consts k(g);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) vstore(row + i, gain8(vload(row + i), k));
    antiflicker_row_gain_c(row + i, n - i, g);
}

void row_gain_smooth(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    const gain_consts k(g);
    const vec thr = vset8(t), above_half = vset8(t / 2 + 1), third = vset16(21846);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec y = vload(row + i), u = vload(prev + i);
        const vec t_lo = gain16(vunpacklo8(y, vzero()), k), t_hi = gain16(vunpackhi8(y, vzero()), k);
        const vec cur = vpackus16(t_lo, t_hi);
        const vec d = vor(vsubs_u8(cur, u), vsubs_u8(u, cur));
        // (x * 21846) >> 16 == x / 3 for every x below 32768, since
        // x * 21846 / 65536 = x / 3 + x / 98304; here x = u + 2t <= 765.
        const vec b_lo = vmulhi_u16(vadd16(vunpacklo8(u, vzero()), vslli16<1>(t_lo)), third);
        const vec b_hi = vmulhi_u16(vadd16(vunpackhi8(u, vzero()), vslli16<1>(t_hi)), third);
        const vec blend = vpackus16(b_lo, b_hi);
        // d >= t implies d > t / 2, so the take-new case nests in the blend one.
        const vec v = vselect(vge_u8(d, above_half), vselect(vge_u8(d, thr), cur, blend), u);
        vstore(row + i, v);
        vstore(prev + i, v);
    }
    antiflicker_row_gain_smooth_c(row + i, prev + i, n - i, g, t);
}

}  // namespace
}  // namespace kelvf

#endif
