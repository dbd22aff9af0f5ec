// SPDX-License-Identifier: BSD-2-Clause
// NV12 chroma split and join for Advanced SIMD: the structure loads and
// stores of two lanes do it, sixteen pairs at a time.
#include <arm_neon.h>

#include "nv12_kernels.h"

namespace kelvf_host {
namespace {

void split_row(const std::uint8_t *uv, std::uint8_t *u, std::uint8_t *v, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16x2_t p = vld2q_u8(uv + 2 * i);
        vst1q_u8(u + i, p.val[0]);
        vst1q_u8(v + i, p.val[1]);
    }
    split_row_c(uv + 2 * i, u + i, v + i, n - i);
}

void join_row(std::uint8_t *uv, const std::uint8_t *u, const std::uint8_t *v, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8x16x2_t p;
        p.val[0] = vld1q_u8(u + i);
        p.val[1] = vld1q_u8(v + i);
        vst2q_u8(uv + 2 * i, p);
    }
    join_row_c(uv + 2 * i, u + i, v + i, n - i);
}

}  // namespace

namespace KELVF_ISA {
void init(nv12_kernels &k) { k = {split_row, join_row}; }
}  // namespace KELVF_ISA

}  // namespace kelvf_host
