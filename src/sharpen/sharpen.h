// SPDX-License-Identifier: BSD-2-Clause
// The sharpen state, shared by the entry points and the tests that look
// inside it.
#ifndef KELVF_SHARPEN_H
#define KELVF_SHARPEN_H

#include <cstdint>

#include "kelvf.h"
#include "sharpen_kernels.h"

struct sharpen_state {
    float strength;  // the strength gain_table was last built for
    // The geometry of create, which every picture must match: packed rows
    // (pitch == width) and buffer_height == height.
    vf_plane geometry;
    // The originals of the band of rows being rewritten and of the rows
    // either side of it: min(height, kSharpenBandRows + 2) rows of width
    // bytes, allocated at create.
    std::uint8_t *rows_saved;
    std::int32_t gain_table[kelvf::kSharpenGainEntries];
    kelvf::sharpen_gain_fit gain_fit;  // gain_table as arithmetic, for vector kernels
    kelvf::sharpen_kernels dsp;
};

namespace kelvf {

// Rows the filter rewrites from one copy of them (and of the rows either
// side): a band of packed rows is one long row for the kernel, while the copy
// stays in the cache, a fraction of the plane.
constexpr std::int32_t kSharpenBandRows = 16;

// Fills s->gain_table (and gain_fit) for strength; does not store the strength.
void sharpen_build_gain_table(sharpen_state *s, float strength);

}  // namespace kelvf

#endif
