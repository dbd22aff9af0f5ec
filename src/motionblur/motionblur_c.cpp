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

#if defined(KELVF_SIMD_X86)
void motionblur_init_x86(motionblur_kernels &k, unsigned flags) { KELVF_INIT_CASCADE_X86(k, flags) }
#elif defined(KELVF_SIMD_NEON)
void motionblur_init_arm(motionblur_kernels &k, unsigned flags){KELVF_INIT_CASCADE_ARM(k, flags)}
#endif

motionblur_kernels motionblur_kernels_for(cpu_level want) {
    motionblur_kernels k = motionblur_kernels_c();
#if defined(KELVF_SIMD_X86)
    motionblur_init_x86(k, cpu_flags_up_to(want));
#elif defined(KELVF_SIMD_NEON)
    motionblur_init_arm(k, cpu_flags_up_to(want));
#else
    (void)want;
#endif
    return k;
}

motionblur_kernels motionblur_kernels_best() { return motionblur_kernels_for(cpu_best()); }

}  // namespace kelvf
