// SPDX-License-Identifier: BSD-2-Clause
// Sharpen row kernel for x86, written once against common/x86_vec.h and
// compiled once per x86 level (SSE2, AVX2). The correction comes
// from the table's arithmetic form (sharpen_gain_fit), worked on 16-bit
// lanes; whole vectors only, the rest of the row in the scalar kernel.
#include "common/x86_vec.h"
#include "sharpen/sharpen_kernels.h"

namespace kelvf {
namespace {

struct sharpen_consts {
    vec frac, whole, hi;
    explicit sharpen_consts(const sharpen_gain_fit &f)
        : frac(vset16(f.frac)), whole(vset16(f.whole)), hi(vset16(255)) {}
};

// Output of kVecBytes / 2 centres as 16-bit lanes, C + correction in
// -255..510, for the final clamp to come from the unsigned narrowing. vsum
// points at the column sums (three rows) of the columns left of, at and right
// of the first centre.
template <bool kWhole, bool kNegative>
inline vec sharpen16(const std::uint8_t *c, const std::int16_t *vsum, const sharpen_consts &k) {
    const vec centre = vload_widen(c);
    // Nine 8-bit samples add up to at most 2295, and 9C - that sum (= 8C - N)
    // lies in -2040..2040: signed 16-bit lanes hold every step.
    const vec nine = vadd16(vadd16(vload(vsum), vload(vsum + 1)), vload(vsum + 2));
    const vec e = vsub16(vadd16(vslli16<3>(centre), centre), nine);
    // |L| = min(|E|, 255), and L has the sign of E.
    const vec mag_l = vmin_s16(vabs16(e), k.hi);
    // (|L| * frac) >> 16 <= 254 and whole * |L| <= 65025: their sum fits an
    // unsigned lane before it is limited to 255.
    vec mag = vmulhi_u16(mag_l, k.frac);
    if (kWhole) mag = vmin_u16(vadd16(mag, vmullo16(mag_l, k.whole)), k.hi);
    const vec corr = vsign16(mag, e);
    return kNegative ? vsub16(centre, corr) : vadd16(centre, corr);
}

// Whole vectors of the row, in chunks: first the three-row sum of every
// column the chunk needs (so each column is widened and added once, not
// three times), then the centres from those sums. Returns the centres done.
template <bool kWhole, bool kNegative>
int sharpen_rows(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below, std::uint8_t *dst,
                 int n, const sharpen_gain_fit &fit) {
    const sharpen_consts k(fit);
    constexpr int half = kVecBytes / 2;
    constexpr int kChunk = 32 * kVecBytes;
    alignas(32) std::int16_t vsum[kChunk + 2];
    int i = 0;
    while (i + kVecBytes <= n) {
        const int rest = (n - i) / kVecBytes * kVecBytes;
        const int len = rest < kChunk ? rest : kChunk;
        // vsum[j] is the sum of column i - 1 + j, j = 0..len + 1. Vectors
        // cover j < len, reading columns up to i + len - 2; the last two
        // columns, i + len - 1 and i + len <= n, are added one by one, so no
        // read passes column n.
        for (int j = 0; j < len; j += half) {
            const int x = i - 1 + j;
            vstore(vsum + j, vadd16(vadd16(vload_widen(above + x), vload_widen(cur + x)), vload_widen(below + x)));
        }
        for (int j = len; j < len + 2; ++j) {
            const int x = i - 1 + j;
            vsum[j] = static_cast<std::int16_t>(above[x] + cur[x] + below[x]);
        }
        for (int j = 0; j < len; j += kVecBytes) {
            const vec lo = sharpen16<kWhole, kNegative>(cur + i + j, vsum + j, k);
            const vec hi = sharpen16<kWhole, kNegative>(cur + i + j + half, vsum + j + half, k);
            vstore(dst + i + j, vnarrow(lo, hi));  // the clamp to 0..255 (entries are within +-255)
        }
        i += len;
    }
    return i;
}

void sharpen_row(const std::uint8_t *above, const std::uint8_t *cur, const std::uint8_t *below, std::uint8_t *dst,
                 int n, const std::int32_t *gain, const sharpen_gain_fit &fit) {
    const auto rows = [&](int at, int count) {
        return sharpen_rows_for_fit(fit, [&](auto whole, auto negative) {
            return sharpen_rows<decltype(whole)::value, decltype(negative)::value>(above + at, cur + at, below + at,
                                                                                   dst + at, count, fit);
        });
    };
    int i = rows(0, n);
    // The kernel never reads dst, so a last whole vector may overlap the ones
    // before it: the samples done twice get the same bytes again, and the
    // row needs no scalar tail (which would cost more than the rest).
    if (i > 0 && i < n) i = n - kVecBytes + rows(n - kVecBytes, kVecBytes);
    sharpen_row_c(above + i, cur + i, below + i, dst + i, n - i, gain, fit);
}

}  // namespace

namespace KELVF_ISA {
void init(sharpen_kernels &k) { k.row = sharpen_row; }
}  // namespace KELVF_ISA

}  // namespace kelvf
