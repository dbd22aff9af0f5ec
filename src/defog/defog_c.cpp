#include <cfloat>

#include "defog_kernels.h"

// Every result below is rounded once per operation, in the written order, to
// IEEE double; neutral chroma lands a rounding step either side of 128 and
// the truncation makes that visible. Refuse builds that would change it.
#if defined(__FAST_MATH__)
#error "defog needs IEEE double arithmetic: build it without fast-math"
#endif
#if FLT_EVAL_METHOD != 0
#error "defog needs double intermediates rounded to double (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

namespace kelvf {

namespace {

double defog_clamp(double v) {
    if (v < 0.0) return 0.0;
    if (v > 255.0) return 255.0;
    return v;
}

// Clamped first, so the truncating conversion always lands in 0..255.
std::uint8_t defog_store(double v) { return static_cast<std::uint8_t>(defog_clamp(v)); }

double defog_map(double v, const defog_stretch &s) { return ((v - s.lo) * 255.0) / s.span; }

}  // namespace

void defog_histogram_row_c(const std::uint8_t *row, int n, std::uint32_t *hist) {
    for (int i = 0; i < n; ++i) ++hist[row[i]];
}

void defog_stretch_row_c(std::uint8_t *luma, int n, const defog_stretch &s) {
    for (int i = 0; i < n; ++i) luma[i] = defog_store(defog_map(luma[i], s));
}

void defog_stretch_chroma_row_c(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n,
                                const defog_stretch &s) {
    for (int i = 0; i < n / 2; ++i) {
        const double y = luma[2 * i];
        const double cu = u[i] - 128.0;
        const double cv = v[i] - 128.0;
        const double r = defog_map((1.14 * cv) + y, s);
        const double g = defog_map((y - (0.39 * cu)) - (0.58 * cv), s);
        const double b = defog_map((2.03 * cu) + y, s);
        u[i] = defog_store(((0.436 * b) - ((0.289 * g) + (0.147 * r))) + 128.0);
        v[i] = defog_store((((0.615 * r) - (0.515 * g)) - (0.1 * b)) + 128.0);
        luma[2 * i] = defog_store(defog_map(y, s));
        // The right pixel of the pair takes no part in the chroma.
        luma[2 * i + 1] = defog_store(defog_map(luma[2 * i + 1], s));
    }
}

defog_kernels defog_kernels_c() {
    return {defog_histogram_row_c, defog_stretch_row_c, defog_stretch_chroma_row_c};
}

defog_kernels defog_kernels_best() { return defog_kernels_c(); }

}  // namespace kelvf
