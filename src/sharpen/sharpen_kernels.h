// Row kernels of the sharpen filter. The scalar form is the reference that
// every optimised form must match byte for byte.
#ifndef KELVF_SHARPEN_KERNELS_H
#define KELVF_SHARPEN_KERNELS_H

#include <cstdint>

namespace kelvf {

// Entries of a gain table: index 256 + L holds the correction for the
// limited response L; the kernels read indices 1..511.
constexpr int kSharpenGainEntries = 512;

struct sharpen_kernels {
    // Sharpens n samples. above, cur and below point at the first centre
    // sample in three consecutive rows of the source; the kernel reads one
    // sample either side of each centre (columns -1..n) and writes dst[0..n-1].
    // gain is a full table whose entries lie in -255..255, so C + entry never
    // overflows and a vector form may use saturating byte arithmetic.
    // dst must not overlap the source rows.
    void (*row)(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below,
                std::uint8_t *dst, int n, const std::int32_t *gain);
};

void sharpen_row_c(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below,
                   std::uint8_t *dst, int n, const std::int32_t *gain);

// The scalar table, then the best the running CPU supports.
sharpen_kernels sharpen_kernels_c();
sharpen_kernels sharpen_kernels_best();

}  // namespace kelvf

#endif
