// SPDX-License-Identifier: BSD-2-Clause
// Row kernels of the anti-flicker filter. The scalar forms are the reference
// that every optimised form must match byte for byte.
#ifndef KELVF_ANTIFLICKER_KERNELS_H
#define KELVF_ANTIFLICKER_KERNELS_H

#include <cstdint>

#include "common/cpu.h"
#include "kelvf.h"

namespace kelvf {

struct antiflicker_kernels {
    // Sum of n samples.
    std::uint64_t (*row_sum)(const std::uint8_t *src, int n);
    // y = min((y * g + 128) >> 8, 255) for n samples, g in 0..255*256.
    void (*row_gain)(std::uint8_t *row, int n, int g);
    // row_gain, then the temporal smoothing of the gained samples against
    // prev (threshold t, 1..31), in one pass; writes the result to both.
    void (*row_gain_smooth)(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t);
};

std::uint64_t antiflicker_row_sum_c(const std::uint8_t *src, int n);
void antiflicker_row_gain_c(std::uint8_t *row, int n, int g);
void antiflicker_row_smooth_c(std::uint8_t *row, std::uint8_t *prev, int n, int t);
void antiflicker_row_gain_smooth_c(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t);

// The smoothing of threshold t (1..31) as two tables of 32 steps, for
// kernels that look it up: where the previous sample u lies d = 0..31 above
// the gained sample c, the result is c + up[d]; where it lies d below, the
// result is c - down[d]. Both are 0 from d = t on (the new value is taken),
// and a kernel treats every d of 32 or more as 0 too.
struct antiflicker_smooth_steps {
    std::uint8_t up[32];
    std::uint8_t down[32];
};
// The steps of threshold t, from a table built at compile time: a kernel
// called once per row needs them without building them each time.
const antiflicker_smooth_steps &antiflicker_smooth_steps_for(int t);

// The kernels of each level: antiflicker_x86.cpp (once per x86 level) and
// antiflicker_neon.cpp.
KELVF_DECLARE_ISA_INITS(antiflicker_kernels)

// Rounded mean of the luma plane of frame (0 for an empty plane).
std::int32_t antiflicker_luma_mean(const vf_frame *frame, const antiflicker_kernels &dsp);

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
antiflicker_kernels antiflicker_kernels_c();
antiflicker_kernels antiflicker_kernels_for(cpu_level want);
antiflicker_kernels antiflicker_kernels_best();

// kel_antiflicker_create with a chosen kernel table, for tests and
// benchmarks that compare the paths; not exported.
std::int32_t antiflicker_create_with(antiflicker_state **out, std::int32_t window_len, std::int32_t threshold,
                                     const antiflicker_kernels &dsp);

}  // namespace kelvf

#endif
