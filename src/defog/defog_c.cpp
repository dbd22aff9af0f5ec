// SPDX-License-Identifier: BSD-2-Clause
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

void defog_histogram_c(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = data + static_cast<std::size_t>(y) * pitch;
        for (int i = 0; i < width; ++i) ++hist[row[i]];
    }
}

void defog_stretch_row_c(std::uint8_t *luma, int n, const defog_stretch &s) {
    for (int i = 0; i < n; ++i) luma[i] = defog_store(defog_map(luma[i], s));
}

void defog_stretch_chroma_row_c(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n, const defog_stretch &s) {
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

// The 256 luma results come from the scalar map itself, so the fitted form
// reproduces them whatever the rounding of each one; for a >= 0 they are
// min(floor(a x 255 / span), 255), the shape floor_fit expects. Below lo the
// results are 0, which a = max(Y - lo, 0) = 0 gives as well; entries past
// 255 - lo stand for no sample and take the saturated 255. Any mismatch
// leaves the form not exact, and the vector kernels then use the scalar map.
defog_stretch defog_make_stretch(std::uint8_t lo, std::uint8_t hi) {
    defog_stretch s{static_cast<double>(lo), static_cast<double>(hi - lo), lo, {false, 0, 0}};
    std::uint8_t mapped[256];
    for (int v = 0; v < 256; ++v) mapped[v] = static_cast<std::uint8_t>(v);
    defog_stretch_row_c(mapped, 256, s);
    std::int32_t table[256];
    for (int a = 0; a < 256; ++a) table[a] = lo + a < 256 ? mapped[lo + a] : 255;
    const floor_fit fit = fit_floor_mul(table);
    for (int v = 0; v < lo; ++v)
        if (mapped[v] != 0) return s;
    s.luma = fit;
    return s;
}

defog_kernels defog_kernels_c() { return {defog_histogram_c, defog_stretch_row_c, defog_stretch_chroma_row_c}; }

KELVF_DEFINE_KERNEL_SELECTION(defog)

}  // namespace kelvf
