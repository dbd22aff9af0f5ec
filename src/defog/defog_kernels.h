// Row kernels of the defog filter. The scalar forms are the reference that
// every optimised form must match byte for byte; the results hinge on IEEE
// double arithmetic, so an optimised form must perform the same operations
// in the same order (no fused multiply-add, no reassociation, no reciprocal).
#ifndef KELVF_DEFOG_KERNELS_H
#define KELVF_DEFOG_KERNELS_H

#include <cstdint>

namespace kelvf {

// The linear map of one call: lo goes to 0, lo + span to 255. span > 0.
struct defog_stretch {
    double lo;
    double span;
};

struct defog_kernels {
    // Adds one to hist[row[i]] for each of the n samples.
    void (*histogram_row)(const std::uint8_t *row, int n, std::uint32_t *hist);
    // Stretches the n luma samples of a row whose pixels carry no chroma.
    void (*stretch_row)(std::uint8_t *luma, int n, const defog_stretch &s);
    // Stretches the n luma samples (n even) of a chroma-carrying row and
    // re-derives its n / 2 samples of u and v from each pair's left pixel.
    void (*stretch_chroma_row)(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n,
                               const defog_stretch &s);
};

void defog_histogram_row_c(const std::uint8_t *row, int n, std::uint32_t *hist);
void defog_stretch_row_c(std::uint8_t *luma, int n, const defog_stretch &s);
void defog_stretch_chroma_row_c(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n,
                                const defog_stretch &s);

// The scalar table, then the best the running CPU supports.
defog_kernels defog_kernels_c();
defog_kernels defog_kernels_best();

}  // namespace kelvf

#endif
