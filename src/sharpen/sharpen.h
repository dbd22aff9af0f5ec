// SPDX-License-Identifier: BSD-2-Clause
// The sharpen state, shared by the entry points and the tests that look
// inside it.
#ifndef KELVF_SHARPEN_H
#define KELVF_SHARPEN_H

#include <cstdint>

#include "kelvf.h"
#include "sharpen_kernels.h"

struct sharpen_state {
    float strength;       // the strength gain_table was last built for
    vf_frame work_frame;  // planes[0] describes the packed working copy
    std::int32_t gain_table[kelvf::kSharpenGainEntries];
    kelvf::sharpen_gain_fit gain_fit;  // gain_table as arithmetic, for vector kernels
    kelvf::sharpen_kernels dsp;
};

namespace kelvf {

// Fills s->gain_table (and gain_fit) for strength; does not store the strength.
void sharpen_build_gain_table(sharpen_state *s, float strength);

}  // namespace kelvf

#endif
