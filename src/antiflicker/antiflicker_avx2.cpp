/*
 * Named entry points for the AVX2 row kernels: sum, gain, and gain with smoothing each forward
 * their arguments unchanged.
 */
#include "antiflicker/antiflicker_x86.h"

namespace kelvf {

std::uint64_t antiflicker_row_sum_avx2(const std::uint8_t *src, int n) { return row_sum(src, n); }
void antiflicker_row_gain_avx2(std::uint8_t *row, int n, int g) { row_gain_any(row, n, g); }
void antiflicker_row_gain_smooth_avx2(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    row_gain_smooth_any(row, prev, n, g, t);
}

}  // namespace kelvf
