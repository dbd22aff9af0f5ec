// SPDX-License-Identifier: BSD-2-Clause
// Local flicker: rolling bands and lamps that flicker in one part of the
// scene, evened out with a field of gains over the picture.
//
// Not part of libkelvf's public interface: the host layer links this filter
// in and gives it to its front ends. The entry points follow the library's
// conventions (an opaque state, signed statuses, no allocation per picture
// once a size is known) so that they can become public unchanged.
//
// The picture is cut into cells of 8 x 8 luma samples and the cells into
// blocks of `block` x `block` samples. Each cell remembers the sums of its
// samples over the last `window` pictures. A block's gain is the mean of its
// window over its current sum, as anti-flicker does for the whole picture,
// and is split into the whole picture's gain and a local factor around it.
// A block whose cells changed relative to each other (something moved
// through it, beyond what a smooth gain explains) takes its neighbours'
// factor, or none, and starts its window afresh from its new content. The
// gains sit at the block centres; each sample takes the bilinear blend of
// the four around it, so no block edge shows.
#ifndef KELVF_LOCALFLICKER_H
#define KELVF_LOCALFLICKER_H

#include <cstdint>

#include "common/cpu.h"
#include "kelvf.h"

typedef struct localflicker_state localflicker_state;

namespace kelvf {

// Gains are fixed point with 12 fractional bits, 0 up to just under 4.
constexpr int kLocalflickerGainBits = 12;
constexpr int kLocalflickerGainMax = (4 << kLocalflickerGainBits) - 1;
// Cells are 8 x 8 samples (the sums' vector width on every target).
constexpr int kLocalflickerCellShift = 3;
constexpr int kLocalflickerMinWindow = 2, kLocalflickerMaxWindow = 60;
constexpr int kLocalflickerMinBlock = 8, kLocalflickerMaxBlock = 128;
// The automatic block (0) for a picture height: 16 up to 720 rows, 32 up to
// 1440, 64 beyond. Rolling bands scale with the height (a band period is a
// share of the sensor's readout), so the block does too, and so the count
// of blocks, whose gains are worked out one by one, stays near that of
// 720p: a 1080p picture costs about what 720p does beyond its samples.
constexpr int kLocalflickerAutoRows16 = 720, kLocalflickerAutoRows32 = 1440;

struct localflicker_kernels {
    // sums[k] += the sum of samples 8k .. 8k + 7 of each of `rows` rows
    // (1..8) of n samples, pitch bytes apart, for the ceil(n / 8) groups
    // (the last one may be short).
    void (*cell_sums)(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums);
    // The gain of sample i is g = top[i] + floor(diff[i] * u / 2^(shift +
    // 1)), diff[i] being twice the difference of the gains it blends (u in
    // 0 .. 2^shift - 1, shift 3..7, top and top + diff / 2 in
    // 0..kLocalflickerGainMax); row[i] becomes min(floor((2 row[i] + 1) g /
    // 2^13), 255), the gain applied with a rounding that is exact at g = 1.
    void (*apply_row)(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u, int shift);
};

void localflicker_cell_sums_c(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums);
void localflicker_apply_row_c(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u,
                              int shift);

// The kernels of each level: localflicker_x86.cpp (once per x86 level) and
// localflicker_neon.cpp.
KELVF_DECLARE_ISA_INITS(localflicker_kernels)

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
localflicker_kernels localflicker_kernels_c();
localflicker_kernels localflicker_kernels_for(cpu_level want);
localflicker_kernels localflicker_kernels_best();

// Creates a state. window: pictures each cell remembers, 2..60. block: the
// side of a gain block in samples, 8, 16, 32, 64 or 128, or 0 for one that
// follows the picture height (kLocalflickerAutoRows16).
// Returns 0; -1 out is null; -2 window or block out of range; -3 out of
// memory. *out is written only on success.
std::int32_t localflicker_create(localflicker_state **out, std::int32_t window, std::int32_t block);
// The same with a chosen kernel table, for tests and benchmarks.
std::int32_t localflicker_create_with(localflicker_state **out, std::int32_t window, std::int32_t block,
                                      const localflicker_kernels &dsp);
// Evens out the luma of frame (planes[0]; the others are not read). The
// first picture, and the first of a new luma size, passes unchanged and
// fills the windows.
// Returns 0; -1 state or frame is null; -2 the buffers for a new luma size
// cannot be allocated (or the size leaves int32_t); -3 no buffers are held
// for this size (after a -2). Failures leave the picture untouched.
std::int32_t localflicker_filter(localflicker_state *state, const vf_frame *frame);
// Forgets the pictures seen: the next one starts afresh, as after create.
// Returns 0, or -1 when state is null.
std::int32_t localflicker_restart(localflicker_state *state);
// Releases the state. Returns 0, or -1 when state is null.
std::int32_t localflicker_destroy(localflicker_state *state);

}  // namespace kelvf

#endif
