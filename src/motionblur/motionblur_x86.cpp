// SPDX-License-Identifier: BSD-2-Clause
// Motion-blur blend row for x86, written once against common/x86_vec.h and
// compiled once per x86 level (SSE2, AVX2). Whole vectors
// only; the last n % kVecBytes samples go through the scalar kernel.
#include "common/x86_vec.h"
#include "motionblur/motionblur_kernels.h"

namespace kelvf {
namespace {

#if defined(__AVX2__)
// h * w + x * (128 - w) as one byte multiply-add: both weights are 1..127,
// so they fit signed bytes, and the sum is at most 255 * 128 = 32640, below
// the instruction's saturation at 32767.
struct blend_consts {
    vec weights;
    explicit blend_consts(int w) : weights(vset16((128 - w) << 8 | w)) {}
};
inline vec blend16_lo(vec h, vec x, const blend_consts &k) { return vsrli16<7>(vmaddubs(vunpacklo8(h, x), k.weights)); }
inline vec blend16_hi(vec h, vec x, const blend_consts &k) { return vsrli16<7>(vmaddubs(vunpackhi8(h, x), k.weights)); }
#else
// (h * w + x * (128 - w)) >> 7 == x + (((h - x) * w) >> 7) with an
// arithmetic (flooring) shift, since 128x is a multiple of 128; |h - x| * w
// <= 32385 fits a signed 16-bit lane, which saves one multiply of two.
struct blend_consts {
    vec weight;
    explicit blend_consts(int w) : weight(vset16(w)) {}
};
inline vec blend16(vec h, vec x, const blend_consts &k) {
    return vadd16(x, _mm_srai_epi16(vmullo16(vsub16(h, x), k.weight), 7));
}
inline vec blend16_lo(vec h, vec x, const blend_consts &k) {
    return blend16(vunpacklo8(h, vzero()), vunpacklo8(x, vzero()), k);
}
inline vec blend16_hi(vec h, vec x, const blend_consts &k) {
    return blend16(vunpackhi8(h, vzero()), vunpackhi8(x, vzero()), k);
}
#endif

void blend_row(std::uint8_t *pic, std::uint8_t *hist, int n, int w) {
    const blend_consts k(w);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec h = vload(hist + i), x = vload(pic + i);
        const vec v = vpackus16(blend16_lo(h, x, k), blend16_hi(h, x, k));
        vstore(pic + i, v);
        vstore(hist + i, v);
    }
    motionblur_blend_row_c(pic + i, hist + i, n - i, w);
}

}  // namespace

namespace KELVF_ISA {
void init(motionblur_kernels &k) { k.blend_row = blend_row; }
}  // namespace KELVF_ISA

}  // namespace kelvf
