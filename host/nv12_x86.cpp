// SPDX-License-Identifier: BSD-2-Clause
// NV12 chroma split and join for x86, written once against common/x86_vec.h
// and compiled once per x86 level (SSE2, AVX2); kVecBytes pairs at a time,
// the rest of a row in the scalar kernel.
#include "common/x86_vec.h"
#include "nv12_kernels.h"

namespace kelvf_host {
namespace {

using namespace kelvf;

// The pairs of two vectors as 16-bit lanes: U the low bytes, V the high;
// vnarrow packs each back in memory order.
void split_row(const std::uint8_t *uv, std::uint8_t *u, std::uint8_t *v, int n) {
    const vec low = vset16(0xFF);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec a = vload(uv + 2 * i), b = vload(uv + 2 * i + kVecBytes);
        vstore(u + i, vnarrow(vand(a, low), vand(b, low)));
        vstore(v + i, vnarrow(vsrli16<8>(a), vsrli16<8>(b)));
    }
    split_row_c(uv + 2 * i, u + i, v + i, n - i);
}

// The byte unpacks interleave within each 128-bit lane; with 256 bits the
// quarters of U and V are first put in the order 0, 2, 1, 3, so the low
// unpack gets samples 0..15 and the high one 16..31.
inline vec lane_order(vec a) {
#if defined(__AVX2__)
    return _mm256_permute4x64_epi64(a, 0xD8);
#else
    return a;
#endif
}

void join_row(std::uint8_t *uv, const std::uint8_t *u, const std::uint8_t *v, int n) {
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec a = lane_order(vload(u + i)), b = lane_order(vload(v + i));
        vstore(uv + 2 * i, vunpacklo8(a, b));
        vstore(uv + 2 * i + kVecBytes, vunpackhi8(a, b));
    }
    join_row_c(uv + 2 * i, u + i, v + i, n - i);
}

}  // namespace

namespace KELVF_ISA {
void init(nv12_kernels &k) { k = {split_row, join_row}; }
}  // namespace KELVF_ISA

}  // namespace kelvf_host
