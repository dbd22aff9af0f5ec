// SPDX-License-Identifier: BSD-2-Clause
// Row kernels of NV12 pictures: the interleaved chroma split into U and V
// rows for the library and joined back. The scalar forms are the reference
// that every optimised form must match byte for byte; the table is filled
// like the library's (common/cpu.h).
#ifndef KELVF_HOST_NV12_KERNELS_H
#define KELVF_HOST_NV12_KERNELS_H

#include <cstdint>

#include "common/cpu.h"

namespace kelvf_host {

struct nv12_kernels {
    // u[i] = uv[2i], v[i] = uv[2i + 1] for the n pairs of a row.
    void (*split_row)(const std::uint8_t *uv, std::uint8_t *u, std::uint8_t *v, int n);
    // The inverse: uv[2i] = u[i], uv[2i + 1] = v[i].
    void (*join_row)(std::uint8_t *uv, const std::uint8_t *u, const std::uint8_t *v, int n);
};

void split_row_c(const std::uint8_t *uv, std::uint8_t *u, std::uint8_t *v, int n);
void join_row_c(std::uint8_t *uv, const std::uint8_t *u, const std::uint8_t *v, int n);

// nv12_x86.cpp (once per x86 level) and nv12_neon.cpp.
KELVF_DECLARE_ISA_INITS(nv12_kernels)

nv12_kernels nv12_kernels_c();
nv12_kernels nv12_kernels_for(kelvf::cpu_level want);
nv12_kernels nv12_kernels_best();

}  // namespace kelvf_host

#endif
