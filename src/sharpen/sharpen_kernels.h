// SPDX-License-Identifier: BSD-2-Clause
// Row kernels of the sharpen filter. The scalar form is the reference that
// every optimised form must match byte for byte.
#ifndef KELVF_SHARPEN_KERNELS_H
#define KELVF_SHARPEN_KERNELS_H

#include <cstdint>
#include <type_traits>

#include "common/cpu.h"
#include "kelvf.h"

namespace kelvf {

// Entries of a gain table: index 256 + L holds the correction for the
// limited response L; the kernels read indices 1..511.
constexpr int kSharpenGainEntries = 512;

// A gain table as arithmetic, for vector kernels that cannot afford a table
// lookup per sample. When `exact`, the entry for every limited response L in
// -255..255 is sign(L) x (negative ? -1 : 1) x min(whole x |L| +
// ((|L| x frac) >> 16), 255); otherwise the vector kernels fall back to the
// table (NaN and other strengths whose table has no such form).
struct sharpen_gain_fit {
    bool exact;
    bool negative;
    int whole;  // 0..255
    int frac;   // 0..65535
};

// Fits a table whose entries lie in -255..255.
sharpen_gain_fit sharpen_fit_gain(const std::int32_t *gain);

// Runs a vector kernel's rows<kWhole, kNegative>, given as
// rows(std::bool_constant<kWhole>, std::bool_constant<kNegative>), for the
// fit's shape, and returns the samples it did; none without an exact fit.
template <class Rows>
int sharpen_rows_for_fit(const sharpen_gain_fit &fit, Rows rows) {
    if (!fit.exact) return 0;
    if (fit.whole == 0)
        return fit.negative ? rows(std::false_type{}, std::true_type{}) : rows(std::false_type{}, std::false_type{});
    return fit.negative ? rows(std::true_type{}, std::true_type{}) : rows(std::true_type{}, std::false_type{});
}

struct sharpen_kernels {
    // Sharpens n samples. above, cur and below point at the first centre
    // sample in three consecutive rows of the source; the kernel reads one
    // sample either side of each centre (columns -1..n) and writes dst[0..n-1].
    // gain is a full table whose entries lie in -255..255, so C + entry never
    // overflows and a vector form may use saturating byte arithmetic.
    // dst must not overlap the source rows. fit is sharpen_fit_gain(gain);
    // the scalar kernel ignores it.
    void (*row)(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below, std::uint8_t *dst, int n,
                const std::int32_t *gain, const sharpen_gain_fit &fit);
};

#define KELVF_SHARPEN_ROW(name)                                                                                        \
    void name(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below, std::uint8_t *dst, int n, \
              const std::int32_t *gain, const sharpen_gain_fit &fit)
KELVF_SHARPEN_ROW(sharpen_row_c);

// The kernels of each level: sharpen_x86.cpp (once per x86 level) and
// sharpen_neon.cpp.
KELVF_DECLARE_ISA_INITS(sharpen_kernels)

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
sharpen_kernels sharpen_kernels_c();
sharpen_kernels sharpen_kernels_for(cpu_level want);
sharpen_kernels sharpen_kernels_best();

// kel_sharpen_create with a chosen kernel table, for tests and benchmarks
// that compare the paths; not exported.
std::int32_t sharpen_create_with(sharpen_state **out, std::int32_t width, std::int32_t height,
                                 const sharpen_kernels &dsp);

}  // namespace kelvf

#endif
