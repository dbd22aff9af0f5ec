// SPDX-License-Identifier: BSD-2-Clause
// The short forms of the defog chroma that the vector kernels try before the
// exact evaluation, and why their results can be trusted.
#ifndef KELVF_DEFOG_CHROMA_FAST_H
#define KELVF_DEFOG_CHROMA_FAST_H

namespace kelvf {

// The fast paths. In real numbers the chroma equations reduce to
//   U_new = 128 + k (A cu + B cv),  V_new = 128 + k (C cu + D cv),  k = 255 / span,
// with A = 0.436 x 2.03 + 0.289 x 0.39, B = 0.289 x 0.58 - 0.147 x 1.14,
// C = 0.515 x 0.39 - 0.1 x 2.03, D = 0.615 x 1.14 + 0.515 x 0.58: the luma and
// lo terms cancel (0.436 - 0.289 - 0.147 = 0.615 - 0.515 - 0.1 = 0, up to the
// constants' own representation error, below 1e-16). The exact double
// evaluation rounds about twenty times on values below 2^18, each rounding
// off by at most 2^-35, and scaled by at most 255 on the way: it lies within
// 1e-9 of the real value. The stored sample is o(x) = min(max(floor(x), 0), 255)
// of the exact value x, and o only steps at the integers 1..255, so a short
// evaluation within e of the real value gives the exact sample whenever it is
// more than e + 1e-9 from each of those integers. Lanes that are not take
// the next, more precise path (neutral chroma always does: its real value is
// 128 exactly, and the exact evaluation lands a rounding step either side).
constexpr double kA = 0.436 * 2.03 + 0.289 * 0.39, kB = 0.289 * 0.58 - 0.147 * 1.14;
constexpr double kC = 0.515 * 0.39 - 0.1 * 2.03, kD = 0.615 * 1.14 + 0.515 * 0.58;

// Single precision, F = fl(fl(fl(a cu) + fl(b cv)) + 128) with a = fl(k A) and
// b = fl(k B) (likewise c, d for V), each rounding off by at most 2^-24 of its
// result. With P = |k A cu| and Q = |k B cv|, F is within
// 2^-24 (3 (P + Q) + |F|) (1 + 2^-20) of the real value: the constants and the
// products are off by 2^-23 of P and Q, the sum and the offset by 2^-24 of
// theirs. Only lanes with |F - 128| <= 130 need the bound to be fine (the
// others are clamped, below):
//  - U: |k B cv| <= 255 x 4.1e-5 x 128 < 1.34, so P + Q < 134 and the error
//    is below 2^-24 (402 + 258) < 2^-14.6;
//  - V: P = |k C cu| <= 255 x 0.00215 x 128 < 70.3 and Q < 131 + P, so
//    P + Q < 273 and the error is below 2^-24 (819 + 258) < 2^-13.9.
// The margin 2^-13 covers both with room to spare. Lanes with |F - 128| > 130
// stay within 2^-6 of their real value (every magnitude is below 2^16), so
// their exact value lies beyond 1 or 255 on the same side as F, and o is the
// same. The constants carry a factor 2^13, which changes no rounding, and
// the offset 2^13 x 128 + 1 adds one more (exactly representable, it adds
// 2^-37 to the bound of the last rounding), so the lanes hold
// 2^13 F + 1 (below 2^29 in magnitude), rounded to an integer W:
// W mod 2^13 in 3..8191 puts F at least 2^-13 from every integer, and then
// floor(F) = W >> 13, which the narrowing packs clamp to 0..255.
constexpr float kSingleScale = 1 << 13;
constexpr float kSingleOffset = 128.0f * kSingleScale + 1.0f;
constexpr int kSingleMask = (1 << 13) - 1;
// Lanes whose W mod 2^13 is below this may be near an integer.
constexpr int kSingleFar = 3;
// 2^13 fl(k x coefficient), for the single-precision lanes. Internal
// linkage: this header is compiled once per instruction set, and one copy
// kept by the linker for all of them could carry a wider set's code.
static inline float single_coefficient(double span, double coefficient) {
    return static_cast<float>(255.0 / span * coefficient) * kSingleScale;
}

}  // namespace kelvf

#endif
