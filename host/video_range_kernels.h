// SPDX-License-Identifier: BSD-2-Clause
// Row kernels of limited-range video: the range map and the range guard's
// scan and clamps. The scalar forms are the reference that every optimised
// form must match byte for byte; the table is filled like the library's
// (common/cpu.h), one kernel file per architecture compiled once per level.
#ifndef KELVF_HOST_VIDEO_RANGE_KERNELS_H
#define KELVF_HOST_VIDEO_RANGE_KERNELS_H

#include <cstdint>

#include "common/cpu.h"
#include "video_range.h"

namespace kelvf_host {

struct video_range_kernels {
    // out[i] = lut[in[i]] for i < n (in and out may be the same row); form,
    // when valid, is lut's affine form, which a vector kernel evaluates
    // instead of looking every sample up.
    void (*map_row)(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &form);
    // Whether one of the n samples lies outside low..high.
    bool (*outside_row)(const std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high);
    // row[i] = clamp(row[i], low, high).
    void (*clamp_row)(std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high);
    // The guard's rule: row[i] = clamp(row[i], min(low, was[i]), max(high,
    // was[i])).
    void (*clamp_row_around)(std::uint8_t *row, const std::uint8_t *was, int n, std::uint8_t low, std::uint8_t high);
};

void map_row_c(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &form);
bool outside_row_c(const std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high);
void clamp_row_c(std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high);
void clamp_row_around_c(std::uint8_t *row, const std::uint8_t *was, int n, std::uint8_t low, std::uint8_t high);

// video_range_x86.cpp (once per x86 level) and video_range_neon.cpp.
KELVF_DECLARE_ISA_INITS(video_range_kernels)

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
video_range_kernels video_range_kernels_c();
video_range_kernels video_range_kernels_for(kelvf::cpu_level want);
video_range_kernels video_range_kernels_best();

}  // namespace kelvf_host

#endif
