// SPDX-License-Identifier: BSD-2-Clause
// Local-flicker row kernels for x86, written once against common/x86_vec.h
// and compiled once per x86 level (SSE2, AVX2). Whole vectors only; the
// rest of a row goes through the scalar kernels, so no byte past n is read
// or written and none is processed twice.
#include "common/x86_vec.h"
#include "localflicker/localflicker.h"

namespace kelvf {
namespace {

#if defined(__AVX2__)
inline vec vmulhi_s16(vec a, vec b) { return _mm256_mulhi_epi16(a, b); }
// The four 8-sample sums of a vector of sums of absolute differences (in
// its 64-bit lanes), in order, as 32-bit values.
inline __m128i group_sums(vec s) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}
inline __m128i load_sums(const std::uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store_sums(std::uint32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
#else
inline vec vmulhi_s16(vec a, vec b) { return _mm_mulhi_epi16(a, b); }
// The two 8-sample sums of a vector of sums of absolute differences, in
// order, in the low 64 bits.
inline __m128i group_sums(vec s) { return _mm_shuffle_epi32(s, 0x08); }
inline __m128i load_sums(const std::uint32_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store_sums(std::uint32_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
#endif

// Sums of absolute differences against zero add each group of eight bytes
// exactly (at most 2040 a row, 16320 over eight: far from any lane's
// limit); the rows' sums meet in a register and reach memory once.
void cell_sums(const std::uint8_t *src, std::ptrdiff_t pitch, int rows, int n, std::uint32_t *sums) {
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        vec acc = vsad_u8(vload(src + i), vzero());
        for (int r = 1; r < rows; ++r) acc = vadd64(acc, vsad_u8(vload(src + r * pitch + i), vzero()));
        std::uint32_t *at = sums + (i >> kLocalflickerCellShift);
        store_sums(at, _mm_add_epi32(load_sums(at), group_sums(acc)));
    }
    // i is a whole number of groups, so the rest starts a group.
    localflicker_cell_sums_c(src + i, pitch, rows, n - i, sums + (i >> kLocalflickerCellShift));
}

// The gain of each sample: top + floor(diff * u / 2^(shift + 1)). With w =
// u << (15 - shift) (below 2^15, as u < 2^shift), the signed high product
// of diff and w is floor(diff x u x 2^(15 - shift) / 2^16), the same floor. The sample: with y16 = 16 y + 8 (at most
// 4088) the unsigned high product y16 x g / 2^16 is floor((2 y + 1) g /
// 2^13); at most 1021, so the unsigned pack saturates it to 255.
inline vec gain_half(const std::uint8_t *row, const std::uint16_t *top, const std::int16_t *diff, vec w) {
    const vec g = vadd16(vload(top), vmulhi_s16(vload(diff), w));
    const vec y16 = vor(vslli16<4>(vload_widen(row)), vset16(8));
    return vmulhi_u16(y16, g);
}

void apply_row(std::uint8_t *row, int n, const std::uint16_t *top, const std::int16_t *diff, int u, int shift) {
    const vec w = vset16(u << (15 - shift));
    constexpr int half = kVecBytes / 2;
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec lo = gain_half(row + i, top + i, diff + i, w);
        const vec hi = gain_half(row + i + half, top + i + half, diff + i + half, w);
        vstore(row + i, vnarrow(lo, hi));
    }
    localflicker_apply_row_c(row + i, n - i, top + i, diff + i, u, shift);
}

}  // namespace

namespace KELVF_ISA {
void init(localflicker_kernels &k) {
    k.cell_sums = cell_sums;
    k.apply_row = apply_row;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
