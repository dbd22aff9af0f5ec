// SPDX-License-Identifier: BSD-2-Clause
// A table of floor(a x k) for the 256 byte values a, as arithmetic that
// vector kernels can do in 16-bit lanes instead of a lookup per sample.
#ifndef KELVF_COMMON_FLOOR_FIT_H
#define KELVF_COMMON_FLOOR_FIT_H

#include <cstdint>

namespace kelvf {

// When `exact`, table[a] == min(whole x a + ((a x frac) >> 16), 255) for every
// a in 0..255. whole x a + ((a x frac) >> 16) stays below 65280, so unsigned
// 16-bit lanes hold it.
struct floor_fit {
    bool exact;
    int whole;  // 0..255
    int frac;   // 0..65535
};

// Fits a table of 256 values in 0..255, meant to be min(floor(a x k), 255)
// for some real k >= 0; any other table comes back not exact.
floor_fit fit_floor_mul(const std::int32_t *table);

}  // namespace kelvf

#endif
