// SPDX-License-Identifier: BSD-2-Clause
#include "motionblur_kernels.h"

namespace kelvf {

void motionblur_blend_row_c(std::uint8_t *pic, std::uint8_t *hist, int n, int w) {
    const int c = 128 - w;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>((hist[i] * w + pic[i] * c) >> 7);
        pic[i] = v;
        hist[i] = v;
    }
}

motionblur_kernels motionblur_kernels_c() { return {motionblur_blend_row_c}; }

KELVF_DEFINE_KERNEL_SELECTION(motionblur)

}  // namespace kelvf
