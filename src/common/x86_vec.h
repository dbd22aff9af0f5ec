// SPDX-License-Identifier: BSD-2-Clause
// One integer vector type per translation unit: 256 bits in a file compiled
// with -mavx2, 128 bits (SSE2) otherwise. A kernel written once against these
// wrappers compiles to both widths; the anonymous namespace keeps each file's
// copies apart, so the two widths never meet at link time.
#ifndef KELVF_COMMON_X86_VEC_H
#define KELVF_COMMON_X86_VEC_H

#include <immintrin.h>

#include <cstdint>

namespace kelvf {
namespace {

#if defined(__AVX2__)
using vec = __m256i;
constexpr int kVecBytes = 32;
inline vec vload(const void *p) { return _mm256_loadu_si256(static_cast<const vec *>(p)); }
inline void vstore(void *p, vec v) { _mm256_storeu_si256(static_cast<vec *>(p), v); }
inline vec vzero() { return _mm256_setzero_si256(); }
inline vec vset8(int x) { return _mm256_set1_epi8(static_cast<char>(x)); }
inline vec vset16(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
inline vec vadd16(vec a, vec b) { return _mm256_add_epi16(a, b); }
inline vec vsub16(vec a, vec b) { return _mm256_sub_epi16(a, b); }
inline vec vadd64(vec a, vec b) { return _mm256_add_epi64(a, b); }
inline vec vmullo16(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
inline vec vmulhi_u16(vec a, vec b) { return _mm256_mulhi_epu16(a, b); }
inline vec vsubs_u16(vec a, vec b) { return _mm256_subs_epu16(a, b); }
inline vec vsubs_u8(vec a, vec b) { return _mm256_subs_epu8(a, b); }
inline vec vmax_u8(vec a, vec b) { return _mm256_max_epu8(a, b); }
inline vec vmin_u8(vec a, vec b) { return _mm256_min_epu8(a, b); }
inline vec vadd8(vec a, vec b) { return _mm256_add_epi8(a, b); }
// One bit per byte, the byte's top bit.
inline unsigned vmovemask8(vec a) { return static_cast<unsigned>(_mm256_movemask_epi8(a)); }
inline vec vmin_s16(vec a, vec b) { return _mm256_min_epi16(a, b); }
inline vec vmax_s16(vec a, vec b) { return _mm256_max_epi16(a, b); }
inline vec vcmpeq8(vec a, vec b) { return _mm256_cmpeq_epi8(a, b); }
inline vec vand(vec a, vec b) { return _mm256_and_si256(a, b); }
inline vec vandnot(vec a, vec b) { return _mm256_andnot_si256(a, b); }
inline vec vor(vec a, vec b) { return _mm256_or_si256(a, b); }
inline vec vsad_u8(vec a, vec b) { return _mm256_sad_epu8(a, b); }
template <int n>
inline vec vsrli16(vec a) {
    return _mm256_srli_epi16(a, n);
}
template <int n>
inline vec vslli16(vec a) {
    return _mm256_slli_epi16(a, n);
}
// Interleave with zero / pack with unsigned saturation, within each 128-bit
// lane: a pack undoes the matching pair of unpacks in place.
inline vec vunpacklo8(vec a, vec b) { return _mm256_unpacklo_epi8(a, b); }
inline vec vunpackhi8(vec a, vec b) { return _mm256_unpackhi_epi8(a, b); }
inline vec vpackus16(vec a, vec b) { return _mm256_packus_epi16(a, b); }
// kVecBytes / 2 bytes from p widened to 16 bits, in memory order.
inline vec vload_widen(const std::uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
// Two vectors of 16-bit values narrowed with unsigned saturation, in order.
inline vec vnarrow(vec a, vec b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
// Instructions beyond SSE2, only in the 256-bit form.
inline vec vmulhrs16(vec a, vec b) { return _mm256_mulhrs_epi16(a, b); }
inline vec vmaddubs(vec u8, vec s8) { return _mm256_maddubs_epi16(u8, s8); }
inline vec vselect(vec mask, vec a, vec b) { return _mm256_blendv_epi8(b, a, mask); }
inline vec vabs16(vec a) { return _mm256_abs_epi16(a); }
// mag with the sign of s (0 where s is 0), for lanes of mag >= 0.
inline vec vsign16(vec mag, vec s) { return _mm256_sign_epi16(mag, s); }
inline std::uint64_t vhsum64(vec v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    alignas(16) std::uint64_t x[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), s);
    return x[0] + x[1];
}
#else
using vec = __m128i;
constexpr int kVecBytes = 16;
inline vec vload(const void *p) { return _mm_loadu_si128(static_cast<const vec *>(p)); }
inline void vstore(void *p, vec v) { _mm_storeu_si128(static_cast<vec *>(p), v); }
inline vec vzero() { return _mm_setzero_si128(); }
inline vec vset8(int x) { return _mm_set1_epi8(static_cast<char>(x)); }
inline vec vset16(int x) { return _mm_set1_epi16(static_cast<short>(x)); }
inline vec vadd16(vec a, vec b) { return _mm_add_epi16(a, b); }
inline vec vsub16(vec a, vec b) { return _mm_sub_epi16(a, b); }
inline vec vadd64(vec a, vec b) { return _mm_add_epi64(a, b); }
inline vec vmullo16(vec a, vec b) { return _mm_mullo_epi16(a, b); }
inline vec vmulhi_u16(vec a, vec b) { return _mm_mulhi_epu16(a, b); }
inline vec vsubs_u16(vec a, vec b) { return _mm_subs_epu16(a, b); }
inline vec vsubs_u8(vec a, vec b) { return _mm_subs_epu8(a, b); }
inline vec vmax_u8(vec a, vec b) { return _mm_max_epu8(a, b); }
inline vec vmin_u8(vec a, vec b) { return _mm_min_epu8(a, b); }
inline vec vadd8(vec a, vec b) { return _mm_add_epi8(a, b); }
inline unsigned vmovemask8(vec a) { return static_cast<unsigned>(_mm_movemask_epi8(a)); }
inline vec vmin_s16(vec a, vec b) { return _mm_min_epi16(a, b); }
inline vec vmax_s16(vec a, vec b) { return _mm_max_epi16(a, b); }
inline vec vcmpeq8(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
inline vec vand(vec a, vec b) { return _mm_and_si128(a, b); }
inline vec vandnot(vec a, vec b) { return _mm_andnot_si128(a, b); }
inline vec vor(vec a, vec b) { return _mm_or_si128(a, b); }
inline vec vsad_u8(vec a, vec b) { return _mm_sad_epu8(a, b); }
template <int n>
inline vec vsrli16(vec a) {
    return _mm_srli_epi16(a, n);
}
template <int n>
inline vec vslli16(vec a) {
    return _mm_slli_epi16(a, n);
}
inline vec vunpacklo8(vec a, vec b) { return _mm_unpacklo_epi8(a, b); }
inline vec vunpackhi8(vec a, vec b) { return _mm_unpackhi_epi8(a, b); }
inline vec vpackus16(vec a, vec b) { return _mm_packus_epi16(a, b); }
inline vec vload_widen(const std::uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
inline vec vnarrow(vec a, vec b) { return _mm_packus_epi16(a, b); }
inline vec vselect(vec mask, vec a, vec b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline vec vabs16(vec a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
// mag with the sign of s, for lanes of mag >= 0; unlike psignw it keeps mag
// where s is 0, which callers make 0 there themselves.
inline vec vsign16(vec mag, vec s) {
    const vec neg = _mm_srai_epi16(s, 15);
    return _mm_sub_epi16(_mm_xor_si128(mag, neg), neg);
}
inline std::uint64_t vhsum64(vec v) {
    alignas(16) std::uint64_t x[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), v);
    return x[0] + x[1];
}
#endif

// vselect(mask, a, b) is mask ? a : b, for masks of all-ones or all-zero bytes.

// A mask for vselect of the unsigned bytes a >= k, for a constant k of 1..128.
// 256 bits: vselect reads only each byte's top bit, and a + (128 - k)
// saturated reaches 128 exactly when a >= k. 128 bits: a full compare, since
// SSE2 has no unsigned byte compare and its select needs whole bytes.
struct ge_u8 {
    vec c;
#if defined(__AVX2__)
    explicit ge_u8(int k) : c(vset8(128 - k)) {}
    vec operator()(vec a) const { return _mm256_adds_epu8(a, c); }
#else
    explicit ge_u8(int k) : c(vset8(k)) {}
    vec operator()(vec a) const { return vcmpeq8(vmax_u8(a, c), a); }
#endif
};
// min(a, b) of unsigned 16-bit lanes: a - (a -sat b) (SSE2 has no pminuw).
inline vec vmin_u16(vec a, vec b) { return vsub16(a, vsubs_u16(a, b)); }

}  // namespace
}  // namespace kelvf

#endif
