// SPDX-License-Identifier: BSD-2-Clause
#include "nv12_kernels.h"

namespace kelvf_host {

// Plain loops convert chroma rows between interleaved and separate form; the vector kernels also
// call them for leftover pairs, so n may be 0.
void split_row_c(const std::uint8_t *uv, std::uint8_t *u, std::uint8_t *v, int n) {
    for (int i = 0; i < n; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}

void join_row_c(std::uint8_t *uv, const std::uint8_t *u, const std::uint8_t *v, int n) {
    for (int i = 0; i < n; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
}

// Initialised by position, so the order must follow the struct's fields.
nv12_kernels nv12_kernels_c() { return {split_row_c, join_row_c}; }

KELVF_DEFINE_KERNEL_SELECTION(nv12)

}  // namespace kelvf_host
