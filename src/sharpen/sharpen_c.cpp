#include "sharpen_kernels.h"

namespace kelvf {

KELVF_SHARPEN_ROW(sharpen_row_c) {
    (void)fit;
    for (int i = 0; i < n; ++i) {
        const int c = cur[i];
        const int sum = above[i - 1] + above[i] + above[i + 1] + cur[i - 1] + cur[i + 1] + below[i - 1] +
                        below[i] + below[i + 1];
        int e = 8 * c - sum;
        if (e > 255) e = 255;
        if (e < -255) e = -255;
        const int v = c + gain[256 + e];
        dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// A float strength is s = whole + f with f in [0, 1), and its table holds
// min(floor(s x a), 255) for a = |L| <= 255 (with s's sign). The 16-bit
// multipliers m with floor(a x m / 2^16) == floor(f x a) for every such a form
// an interval whose ends are fractions of denominators <= 255; two distinct
// such fractions lie at least 1 / 65025 > 2^-16 apart, so the interval always
// holds a multiple of 2^-16. Its lower end is the largest of the per-a lower
// bounds, and every entry is checked, so a table that has no such form
// (NaN strength, for one) is reported rather than approximated.
sharpen_gain_fit sharpen_fit_gain(const std::int32_t *gain) {
    const int zero = kSharpenGainEntries / 2;
    sharpen_gain_fit fit{false, false, 0, 0};
    for (int a = 1; a < 256; ++a) {
        if (gain[zero + a] != 0) {
            fit.negative = gain[zero + a] < 0;
            break;
        }
    }
    std::int32_t mag[256];
    for (int a = 0; a < 256; ++a) {
        mag[a] = fit.negative ? -gain[zero + a] : gain[zero + a];
        if (mag[a] < 0 || mag[a] > 255 || gain[zero - a] != -gain[zero + a]) return fit;
    }
    fit.whole = mag[1];
    std::int64_t frac = 0;
    for (int a = 1; a < 256; ++a) {
        const std::int64_t rest = mag[a] - static_cast<std::int64_t>(fit.whole) * a;
        if (rest > 0) {
            const std::int64_t lower = (rest * 65536 + a - 1) / a;
            if (lower > frac) frac = lower;
        }
    }
    if (frac > 65535) return fit;
    fit.frac = static_cast<int>(frac);
    for (int a = 0; a < 256; ++a) {
        const std::int64_t v = static_cast<std::int64_t>(fit.whole) * a + ((a * frac) >> 16);
        if ((v > 255 ? 255 : v) != mag[a]) return fit;
    }
    fit.exact = true;
    return fit;
}

sharpen_kernels sharpen_kernels_c() { return {sharpen_row_c}; }

sharpen_kernels sharpen_kernels_for(cpu_level want) {
    sharpen_kernels k = sharpen_kernels_c();
#if defined(KELVF_SIMD_X86)
    if (!cpu_use(want, cpu_level::sse2)) return k;
    k.row = sharpen_row_sse2;
    if (!cpu_use(want, cpu_level::avx2)) return k;
    k.row = sharpen_row_avx2;
#else
    (void)want;
#endif
    return k;
}

sharpen_kernels sharpen_kernels_best() { return sharpen_kernels_for(cpu_best()); }

}  // namespace kelvf
