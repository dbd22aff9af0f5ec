// SPDX-License-Identifier: BSD-2-Clause
// Defog kernels for x86, written once against common/x86_vec.h and compiled
// once per x86 level (SSE2, AVX2): the luma through the exact
// arithmetic form of its table, and the chroma in double lanes with every
// operation of the scalar kernel, in its order (the file is built without
// FMA, and with contraction off), or by the fast path below.
#include <cstring>

#include "common/x86_vec.h"
#include "defog/defog_chroma_fast.h"
#include "defog/defog_histogram.h"
#include "defog/defog_kernels.h"

namespace kelvf {
namespace {

// Luma: min(whole x a + ((a x frac) >> 16), 255) with a = max(Y - lo, 0), the
// table's exact form (defog_stretch::luma); unsigned 16-bit lanes hold the
// sum (below 65280) and the byte saturation gives max(Y - lo, 0). For whole
// up to 127 the sum stays below 32640, where the signed narrowing already
// limits it to 255; whole is 1 for every span of 128 or more.
template <bool kOne, bool kSmall>
int stretch_luma_vectors(std::uint8_t *luma, int n, const defog_stretch &s) {
    const vec lo = vset8(s.lo8), frac = vset16(s.luma.frac), whole = vset16(s.luma.whole), max = vset16(255);
    const auto map16 = [&](vec a) {
        const vec sum = vadd16(vmulhi_u16(a, frac), kOne ? a : vmullo16(a, whole));
        return kSmall ? sum : vmin_u16(sum, max);
    };
    int i = 0;
    for (; i + kVecBytes <= n; i += kVecBytes) {
        const vec a = vsubs_u8(vload(luma + i), lo);
        vstore(luma + i, vpackus16(map16(vunpacklo8(a, vzero())), map16(vunpackhi8(a, vzero()))));
    }
    return i;
}

void stretch_luma(std::uint8_t *luma, int n, const defog_stretch &s) {
    int i = 0;
    if (s.luma.exact) {
        if (s.luma.whole == 1)
            i = stretch_luma_vectors<true, true>(luma, n, s);
        else if (s.luma.whole <= 127)
            i = stretch_luma_vectors<false, true>(luma, n, s);
        else
            i = stretch_luma_vectors<false, false>(luma, n, s);
    }
    defog_stretch_row_c(luma + i, n - i, s);
}

#if defined(__AVX2__)
using vd = __m256d;
constexpr int kLanes = 4;
inline vd dset(double x) { return _mm256_set1_pd(x); }
inline vd dadd(vd a, vd b) { return _mm256_add_pd(a, b); }
inline vd dsub(vd a, vd b) { return _mm256_sub_pd(a, b); }
inline vd dmul(vd a, vd b) { return _mm256_mul_pd(a, b); }
inline vd ddiv(vd a, vd b) { return _mm256_div_pd(a, b); }
inline vd dmax(vd a, vd b) { return _mm256_max_pd(a, b); }
inline vd dmin(vd a, vd b) { return _mm256_min_pd(a, b); }
// kLanes bytes as doubles; the even bytes of 2 x kLanes as doubles.
inline vd dload_bytes(const std::uint8_t *p) {
    std::int32_t x;
    std::memcpy(&x, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(x)));
}
inline vd dload_even(const std::uint8_t *p) {
    const __m128i x = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi16(0xFF));
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(x));
}
// Truncates kLanes doubles in 0..255 and stores them as bytes.
inline void dstore_bytes(std::uint8_t *p, vd v) {
    const __m128i i32 = _mm256_cvttpd_epi32(v);
    const std::int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i32, i32), _mm_setzero_si128()));
    std::memcpy(p, &x, 4);
}
#else
using vd = __m128d;
constexpr int kLanes = 2;
inline vd dset(double x) { return _mm_set1_pd(x); }
inline vd dadd(vd a, vd b) { return _mm_add_pd(a, b); }
inline vd dsub(vd a, vd b) { return _mm_sub_pd(a, b); }
inline vd dmul(vd a, vd b) { return _mm_mul_pd(a, b); }
inline vd ddiv(vd a, vd b) { return _mm_div_pd(a, b); }
inline vd dmax(vd a, vd b) { return _mm_max_pd(a, b); }
inline vd dmin(vd a, vd b) { return _mm_min_pd(a, b); }
inline vd dload2(std::uint32_t a, std::uint32_t b) {
    return _mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a)));
}
inline vd dload_bytes(const std::uint8_t *p) { return dload2(p[0], p[1]); }
inline vd dload_even(const std::uint8_t *p) { return dload2(p[0], p[2]); }
inline void dstore_bytes(std::uint8_t *p, vd v) {
    const __m128i i32 = _mm_cvttpd_epi32(v);
    p[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(i32));
    p[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(i32, 4)));
}
#endif

// defog_clamp of the scalar kernel: no lane is NaN, and a -0 that max turns
// into +0 truncates to the same 0.
inline vd dclamp(vd v) { return dmin(dmax(v, dset(0.0)), dset(255.0)); }

// kLanes chroma pairs, each operation as the scalar kernel performs it.
inline void chroma_lanes(const std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, vd lo, vd span) {
    const vd y = dload_even(luma);
    const vd cu = dsub(dload_bytes(u), dset(128.0));
    const vd cv = dsub(dload_bytes(v), dset(128.0));
    const auto map = [&](vd x) { return ddiv(dmul(dsub(x, lo), dset(255.0)), span); };
    const vd r = map(dadd(dmul(dset(1.14), cv), y));
    const vd g = map(dsub(dsub(y, dmul(dset(0.39), cu)), dmul(dset(0.58), cv)));
    const vd b = map(dadd(dmul(dset(2.03), cu), y));
    const vd nu = dadd(dsub(dmul(dset(0.436), b), dadd(dmul(dset(0.289), g), dmul(dset(0.147), r))), dset(128.0));
    const vd nv = dadd(dsub(dsub(dmul(dset(0.615), r), dmul(dset(0.515), g)), dmul(dset(0.1), b)), dset(128.0));
    dstore_bytes(u, dclamp(nu));
    dstore_bytes(v, dclamp(nv));
}

#if defined(__AVX2__)
using vf = __m256;
using vfi = __m256i;
constexpr int kSinglePairs = 8;
inline vf fset(float x) { return _mm256_set1_ps(x); }
inline vf fadd(vf a, vf b) { return _mm256_add_ps(a, b); }
inline vf fmul(vf a, vf b) { return _mm256_mul_ps(a, b); }
inline vfi fround(vf a) { return _mm256_cvtps_epi32(a); }
inline vf fint(vfi a) { return _mm256_cvtepi32_ps(a); }
inline vfi iset(std::int32_t x) { return _mm256_set1_epi32(x); }
inline vfi iand(vfi a, vfi b) { return _mm256_and_si256(a, b); }
inline vfi igt(vfi a, vfi b) { return _mm256_cmpgt_epi32(a, b); }
// Whether every lane of a and b (in 0..kSingleMask) is kSingleFar or more.
inline bool iall_far(vfi a, vfi b) {
    return _mm256_movemask_epi8(igt(_mm256_min_epi32(a, b), iset(kSingleFar - 1))) == -1;
}
template <int n>
inline vfi isra(vfi a) {
    return _mm256_srai_epi32(a, n);
}
// kSinglePairs chroma samples less 128, exactly, as floats.
inline vf fload_centred(const std::uint8_t *p) {
    const __m256i x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    return fint(_mm256_sub_epi32(x, _mm256_set1_epi32(128)));
}
// Stores two groups of kSinglePairs values as bytes, clamped to 0..255.
inline void fstore2(std::uint8_t *pu, std::uint8_t *pv, __m256i iu, __m256i iv) {
    // The packs work within 128-bit halves: dwords 0, 1 hold bytes u0-3, v0-3
    // and dwords 4, 5 bytes u4-7, v4-7.
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(iu, iv), _mm256_setzero_si256());
    const __m128i x = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(pu), x);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(pv), _mm_unpackhi_epi64(x, x));
}
#else
using vf = __m128;
using vfi = __m128i;
constexpr int kSinglePairs = 4;
inline vf fset(float x) { return _mm_set1_ps(x); }
inline vf fadd(vf a, vf b) { return _mm_add_ps(a, b); }
inline vf fmul(vf a, vf b) { return _mm_mul_ps(a, b); }
inline vfi fround(vf a) { return _mm_cvtps_epi32(a); }
inline vf fint(vfi a) { return _mm_cvtepi32_ps(a); }
inline vfi iset(std::int32_t x) { return _mm_set1_epi32(x); }
inline vfi iand(vfi a, vfi b) { return _mm_and_si128(a, b); }
inline vfi igt(vfi a, vfi b) { return _mm_cmpgt_epi32(a, b); }
inline bool iall_far(vfi a, vfi b) {
    const vfi limit = iset(kSingleFar - 1);
    return _mm_movemask_epi8(_mm_and_si128(igt(a, limit), igt(b, limit))) == 0xFFFF;
}
template <int n>
inline vfi isra(vfi a) {
    return _mm_srai_epi32(a, n);
}
inline vf fload_centred(const std::uint8_t *p) {
    std::int32_t x;
    std::memcpy(&x, p, 4);
    const __m128i z = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(x), z), z);
    return fint(_mm_sub_epi32(w, _mm_set1_epi32(128)));
}
inline void fstore2(std::uint8_t *pu, std::uint8_t *pv, __m128i iu, __m128i iv) {
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(iu, iv), _mm_setzero_si128());
    const std::int32_t x = _mm_cvtsi128_si32(b), y = _mm_cvtsi128_si32(_mm_srli_si128(b, 4));
    std::memcpy(pu, &x, 4);
    std::memcpy(pv, &y, 4);
}
#endif

struct chroma_single {
    vf a, b, c, d;
    explicit chroma_single(double span)
        : a(fset(single_coefficient(span, kA))), b(fset(single_coefficient(span, kB))),
          c(fset(single_coefficient(span, kC))), d(fset(single_coefficient(span, kD))) {}
};

// One group of pairs in single precision; false (nothing written) unless
// every lane of both planes is far from an integer.
inline bool chroma_pairs_single(std::uint8_t *u, std::uint8_t *v, const chroma_single &f) {
    const vf cu = fload_centred(u), cv = fload_centred(v), offset = fset(kSingleOffset);
    const vfi wu = fround(fadd(fadd(fmul(f.a, cu), fmul(f.b, cv)), offset));
    const vfi wv = fround(fadd(fadd(fmul(f.c, cu), fmul(f.d, cv)), offset));
    const vfi mask = iset(kSingleMask);
    if (!iall_far(iand(wu, mask), iand(wv, mask))) return false;
    fstore2(u, v, isra<13>(wu), isra<13>(wv));
    return true;
}

#if defined(__AVX2__)
// Double precision: the same short form, within 1e-9 of the real value
// like the exact evaluation, so lanes more than 2^-20 from every integer
// are trusted.
struct chroma_fast {
    vd k, a = dset(kA), b = dset(kB), c = dset(kC), d = dset(kD);
    explicit chroma_fast(double span) : k(dset(255.0 / span)) {}
};

// Eight pairs at a time: the samples widen once to 32-bit integers, where
// subtracting 128 is exact, and the results of u and v narrow together.
constexpr int kFastPairs = 8;

// Four pairs of the fast path: the floors of the new u and v, and in
// `near` the lanes too close to an integer to trust them.
inline void chroma_quad_fast(vd cu, vd cv, const chroma_fast &f, vd &near, __m128i &out_u, __m128i &out_v) {
    // |frac - 1/2| > 1/2 - 2^-20: more than 2^-20 from both integers around.
    const vd half = dset(0.5), limit = dset(0.5 - 1.0 / (1 << 20));
    const vd abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const vd nu = dadd(dset(128.0), dmul(f.k, dadd(dmul(f.a, cu), dmul(f.b, cv))));
    const vd nv = dadd(dset(128.0), dmul(f.k, dadd(dmul(f.c, cu), dmul(f.d, cv))));
    const vd fu = _mm256_floor_pd(nu), fv = _mm256_floor_pd(nv);
    const vd du = _mm256_and_pd(dsub(dsub(nu, fu), half), abs_mask);
    const vd dv = _mm256_and_pd(dsub(dsub(nv, fv), half), abs_mask);
    near = _mm256_or_pd(near, _mm256_cmp_pd(_mm256_max_pd(du, dv), limit, _CMP_GT_OQ));
    out_u = _mm256_cvttpd_epi32(dclamp(fu));
    out_v = _mm256_cvttpd_epi32(dclamp(fv));
}

inline bool chroma_pairs_fast(std::uint8_t *u, std::uint8_t *v, const chroma_fast &f) {
    const __m256i off = _mm256_set1_epi32(128);
    const __m256i iu =
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u))), off);
    const __m256i iv =
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v))), off);
    vd near = _mm256_setzero_pd();
    __m128i u0, v0, u1, v1;
    chroma_quad_fast(_mm256_cvtepi32_pd(_mm256_castsi256_si128(iu)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(iv)), f,
                     near, u0, v0);
    chroma_quad_fast(_mm256_cvtepi32_pd(_mm256_extracti128_si256(iu, 1)),
                     _mm256_cvtepi32_pd(_mm256_extracti128_si256(iv, 1)), f, near, u1, v1);
    if (_mm256_movemask_pd(near)) return false;
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(u0, u1), _mm_packs_epi32(v0, v1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v), _mm_unpackhi_epi64(bytes, bytes));
    return true;
}
static_assert(kFastPairs == kSinglePairs, "the double path stands in for one single-precision group");
#endif

void stretch_chroma_row(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n, const defog_stretch &s) {
    const vd lo = dset(s.lo), span = dset(s.span);
    const chroma_single single(s.span);
#if defined(__AVX2__)
    const chroma_fast fast(s.span);
#endif
    int pairs = 0;
    // Chroma first, from the luma as it was; then the luma of those pairs.
    // dload_even reads the 2 x kLanes luma bytes of the pairs it works on.
    for (; 2 * (pairs + kSinglePairs) <= n; pairs += kSinglePairs) {
        if (chroma_pairs_single(u + pairs, v + pairs, single)) continue;
#if defined(__AVX2__)
        if (chroma_pairs_fast(u + pairs, v + pairs, fast)) continue;
#endif
        for (int i = 0; i < kSinglePairs; i += kLanes)
            chroma_lanes(luma + 2 * (pairs + i), u + pairs + i, v + pairs + i, lo, span);
    }
    for (; 2 * (pairs + kLanes) <= n; pairs += kLanes) chroma_lanes(luma + 2 * pairs, u + pairs, v + pairs, lo, span);
    stretch_luma(luma, 2 * pairs, s);
    defog_stretch_chroma_row_c(luma + 2 * pairs, u + pairs, v + pairs, n - 2 * pairs, s);
}

}  // namespace

namespace KELVF_ISA {
void init(defog_kernels &k) {
    k.histogram = histogram_plane;
    k.stretch_row = stretch_luma;
    k.stretch_chroma_row = stretch_chroma_row;
}
}  // namespace KELVF_ISA

}  // namespace kelvf
