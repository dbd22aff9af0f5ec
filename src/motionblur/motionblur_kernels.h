// SPDX-License-Identifier: BSD-2-Clause
// Row kernels and internal routines of the motion-blur filter. The scalar
// kernel is the reference that every optimised form must match byte for byte.
#ifndef KELVF_MOTIONBLUR_KERNELS_H
#define KELVF_MOTIONBLUR_KERNELS_H

#include <cstdint>

#include "common/cpu.h"
#include "kelvf.h"

namespace kelvf {

struct motionblur_kernels {
    // v = (hist * w + pic * (128 - w)) >> 7 for n samples, w in 1..127;
    // v is written to both rows.
    void (*blend_row)(std::uint8_t *pic, std::uint8_t *hist, int n, int w);
};

void motionblur_blend_row_c(std::uint8_t *pic, std::uint8_t *hist, int n, int w);
// The kernels of each level: motionblur_x86.cpp (once per x86 level) and
// motionblur_neon.cpp.
KELVF_DECLARE_ISA_INITS(motionblur_kernels)

// The scalar table; the table filled up to `want` (capped to what the CPU
// supports); the best the running CPU supports.
motionblur_kernels motionblur_kernels_c();
motionblur_kernels motionblur_kernels_for(cpu_level want);
motionblur_kernels motionblur_kernels_best();

// kel_motionblur_create with a chosen kernel table, for tests and benchmarks
// that compare the paths; not exported.
std::int32_t motionblur_create_with(motionblur_state **out, const motionblur_kernels &dsp);

// Copies the samples of src into dst: min(height) rows of min(width) bytes,
// or, when the pitches match and the padding is narrower than a row, the
// rows with their padding as one block.
void motionblur_copy_plane(vf_plane *dst, const vf_plane *src);
// motionblur_copy_plane for planes 0 .. src->plane_count - 1.
void motionblur_copy_frame(vf_frame *dst, const vf_frame *src);
// Blends the picture with the state's history and writes the result to both.
void motionblur_blend(motionblur_state *s, const vf_frame *frame);

}  // namespace kelvf

#endif
