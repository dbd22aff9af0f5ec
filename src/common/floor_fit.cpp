// SPDX-License-Identifier: BSD-2-Clause
#include "common/floor_fit.h"

namespace kelvf {

// For k = whole + f with f in [0, 1), floor(a x k) = whole x a + floor(f x a).
// The 16-bit multipliers m with floor(a x m / 2^16) == floor(f x a) for every
// a <= 255 form an interval whose ends are fractions of denominators <= 255
// (saturated entries only add lower bounds below f). Two distinct such
// fractions lie at least 1 / 65025 > 2^-16 apart, so the interval always
// holds a multiple of 2^-16; its lower end is the largest per-a lower bound.
// Every entry is checked afterwards, so a table of any other shape is
// reported rather than approximated.
floor_fit fit_floor_mul(const std::int32_t *table) {
    floor_fit fit{false, 0, 0};
    for (int a = 0; a < 256; ++a)
        if (table[a] < 0 || table[a] > 255) return fit;
    fit.whole = table[1];
    std::int64_t frac = 0;
    for (int a = 1; a < 256; ++a) {
        const std::int64_t rest = table[a] - static_cast<std::int64_t>(fit.whole) * a;
        if (rest > 0) {
            const std::int64_t lower = (rest * 65536 + a - 1) / a;
            if (lower > frac) frac = lower;
        }
    }
    if (frac > 65535) return fit;
    fit.frac = static_cast<int>(frac);
    for (int a = 0; a < 256; ++a) {
        const std::int64_t v = static_cast<std::int64_t>(fit.whole) * a + ((a * frac) >> 16);
        if ((v > 255 ? 255 : v) != table[a]) return fit;
    }
    fit.exact = true;
    return fit;
}

}  // namespace kelvf
