// SPDX-License-Identifier: BSD-2-Clause
// Row kernels of the defog filter. The scalar forms are the reference that
// every optimised form must match byte for byte; the results hinge on IEEE
// double arithmetic, so an optimised form must perform the same operations
// in the same order (no fused multiply-add, no reassociation, no reciprocal).
#ifndef KELVF_DEFOG_KERNELS_H
#define KELVF_DEFOG_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "common/floor_fit.h"

namespace kelvf {

// The linear map of one call: lo goes to 0, lo + span to 255. span > 0.
// luma is the map's 256 results as exact arithmetic on a = max(Y - lo8, 0),
// for vector kernels (see defog_make_stretch).
struct defog_stretch {
    double lo;
    double span;
    std::uint8_t lo8;
    floor_fit luma;
};

// The stretch from lo to hi, its luma form fitted to the scalar results.
defog_stretch defog_make_stretch(std::uint8_t lo, std::uint8_t hi);

struct defog_kernels {
    // Adds one to hist[v] for each sample v of height rows of width samples,
    // pitch bytes apart.
    void (*histogram)(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist);
    // Stretches the n luma samples of a row whose pixels carry no chroma.
    void (*stretch_row)(std::uint8_t *luma, int n, const defog_stretch &s);
    // Stretches the n luma samples (n even) of a chroma-carrying row and
    // re-derives its n / 2 samples of u and v from each pair's left pixel.
    void (*stretch_chroma_row)(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n, const defog_stretch &s);
};

void defog_histogram_c(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist);
void defog_stretch_row_c(std::uint8_t *luma, int n, const defog_stretch &s);
void defog_stretch_chroma_row_c(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n, const defog_stretch &s);

// The kernels of each level: defog_x86.cpp (once per x86 level) and
// defog_neon.cpp.
KELVF_DECLARE_ISA_INITS(defog_kernels)

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
defog_kernels defog_kernels_c();
defog_kernels defog_kernels_for(cpu_level want);
defog_kernels defog_kernels_best();

// KEL_DeFog through a chosen kernel table, for tests and benchmarks that
// compare the paths; not exported.
std::int32_t defog_with(std::uint8_t *buffer, std::int32_t pitch, std::int32_t width, std::int32_t height,
                        std::uint8_t low_limit, std::uint8_t high_limit, const defog_kernels &dsp);

}  // namespace kelvf

#endif
