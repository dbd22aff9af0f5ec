#include "sharpen_kernels.h"

namespace kelvf {

void sharpen_row_c(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below,
                   std::uint8_t *dst, int n, const std::int32_t *gain) {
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

sharpen_kernels sharpen_kernels_c() { return {sharpen_row_c}; }

sharpen_kernels sharpen_kernels_best() { return sharpen_kernels_c(); }

}  // namespace kelvf
