// SPDX-License-Identifier: BSD-2-Clause
#include "localflicker.h"

namespace kelvf {

void localflicker_cell_sums_c(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums) {
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < n; ++i) sums[i >> kLocalflickerCellShift] += src[r * pitch + i];
}

void localflicker_apply_row_c(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u,
                              int shift) {
    for (int i = 0; i < n; ++i) {
        // A negative product shifts to its floor (arithmetic shift).
        const int g = top[i] + ((diff[i] * u) >> (shift + 1));
        const int v = ((2 * row[i] + 1) * g) >> (kLocalflickerGainBits + 1);
        row[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
}

localflicker_kernels localflicker_kernels_c() { return {localflicker_cell_sums_c, localflicker_apply_row_c}; }

#if defined(KELVF_SIMD_X86)
void localflicker_init_x86(localflicker_kernels &k, unsigned flags) { KELVF_INIT_CASCADE_X86(k, flags) }
#elif defined(KELVF_SIMD_NEON)
void localflicker_init_arm(localflicker_kernels &k, unsigned flags){KELVF_INIT_CASCADE_ARM(k, flags)}
#endif

localflicker_kernels localflicker_kernels_for(cpu_level want) {
    localflicker_kernels k = localflicker_kernels_c();
#if defined(KELVF_SIMD_X86)
    localflicker_init_x86(k, cpu_flags_up_to(want));
#elif defined(KELVF_SIMD_NEON)
    localflicker_init_arm(k, cpu_flags_up_to(want));
#else
    (void)want;
#endif
    return k;
}

localflicker_kernels localflicker_kernels_best() { return localflicker_kernels_for(cpu_best()); }

}  // namespace kelvf
