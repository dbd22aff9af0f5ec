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

motionblur_kernels motionblur_kernels_for(cpu_level want) {
    motionblur_kernels k = motionblur_kernels_c();
#if defined(KELVF_SIMD_X86)
    if (!cpu_use(want, cpu_level::sse2)) return k;
    k.blend_row = motionblur_blend_row_sse2;
    if (!cpu_use(want, cpu_level::avx2)) return k;
    k.blend_row = motionblur_blend_row_avx2;
#elif defined(KELVF_SIMD_NEON)
    if (!cpu_use(want, cpu_level::neon)) return k;
    k.blend_row = motionblur_blend_row_neon;
#else
    (void)want;
#endif
    return k;
}

motionblur_kernels motionblur_kernels_best() { return motionblur_kernels_for(cpu_best()); }

}  // namespace kelvf
