// SPDX-License-Identifier: BSD-2-Clause
// Range map and guard kernels for x86, written once against common/x86_vec.h
// and compiled once per x86 level (SSE2, AVX2); whole vectors only, the rest
// of a row in the scalar kernel.
#include "common/x86_vec.h"
#include "video_range_kernels.h"

namespace kelvf_host {
namespace {

using namespace kelvf;

// The affine form (video_range.h) of kVecBytes samples: d is min(v -sat lo,
// hi - lo), each unpack puts d over the byte low, and the product's high
// half shifted is at most 255 (the form was checked so), so the pack keeps
// it. The unpacks and the pack pair up within each 128-bit lane, so the
// bytes stay in order. The shift is a constant of each instantiation.
template <int kShift>
int map_rows(const std::uint8_t *in, std::uint8_t *out, int n, const AffineMap &f) {
    const vec lo = vset8(f.lo), span = vset8(f.hi - f.lo), low = vset8(f.low), base = vset8(f.base),
              mul = vset16(f.mul);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec d = vmin_u8(vsubs_u8(vload(in + i), lo), span);
        const vec a = vsrli16<kShift>(vmulhi_u16(vunpacklo8(low, d), mul));
        const vec b = vsrli16<kShift>(vmulhi_u16(vunpackhi8(low, d), mul));
        vstore(out + i, vadd8(vpackus16(a, b), base));
    }
    return i;
}

void map_row(const std::uint8_t *in, std::uint8_t *out, int n, const std::uint8_t *lut, const AffineMap &f) {
    int i = 0;
    if (f.valid) {
        switch (f.shift) {
        case 0: i = map_rows<0>(in, out, n, f); break;
        case 1: i = map_rows<1>(in, out, n, f); break;
        case 2: i = map_rows<2>(in, out, n, f); break;
        case 3: i = map_rows<3>(in, out, n, f); break;
        case 4: i = map_rows<4>(in, out, n, f); break;
        case 5: i = map_rows<5>(in, out, n, f); break;
        case 6: i = map_rows<6>(in, out, n, f); break;
        case 7: i = map_rows<7>(in, out, n, f); break;
        default: i = map_rows<8>(in, out, n, f); break;
        }
    }
    map_row_c(in + i, out + i, n - i, lut, f);
}

// Every vector's minimum and maximum in two running ones; a byte below low
// leaves low -sat min nonzero, one above high max -sat high.
bool outside_row(const std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    int i = 0;
    if (n >= kVecBytes) {
        vec mn = vset8(255), mx = vzero();
        for (; i + kVecBytes <= n; i += kVecBytes) {
            const vec v = vload(row + i);
            mn = vmin_u8(mn, v);
            mx = vmax_u8(mx, v);
        }
        const vec out = vor(vsubs_u8(vset8(low), mn), vsubs_u8(mx, vset8(high)));
        constexpr unsigned kAll = ~0u >> (32 - kVecBytes);
        if (vmovemask8(vcmpeq8(out, vzero())) != kAll) return true;
    }
    return outside_row_c(row + i, n - i, low, high);
}

void clamp_row(std::uint8_t *row, int n, std::uint8_t low, std::uint8_t high) {
    const vec lo = vset8(low), hi = vset8(high);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) vstore(row + i, vmin_u8(vmax_u8(vload(row + i), lo), hi));
    clamp_row_c(row + i, n - i, low, high);
}

void clamp_row_around(std::uint8_t *row, const std::uint8_t *was, int n, std::uint8_t low, std::uint8_t high) {
    const vec lo = vset8(low), hi = vset8(high);
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec w = vload(was + i);
        vstore(row + i, vmin_u8(vmax_u8(vload(row + i), vmin_u8(lo, w)), vmax_u8(hi, w)));
    }
    clamp_row_around_c(row + i, was + i, n - i, low, high);
}

}  // namespace

namespace KELVF_ISA {
// Every entry of the table.
void init(video_range_kernels &k) { k = {map_row, outside_row, clamp_row, clamp_row_around}; }
}  // namespace KELVF_ISA

}  // namespace kelvf_host
