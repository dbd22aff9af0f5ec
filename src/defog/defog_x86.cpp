// Defog kernels for x86, written once against common/x86_vec.h and compiled
// once per x86 level (SSE2, AVX2): the luma through the exact
// arithmetic form of its table, and the chroma in double lanes with every
// operation of the scalar kernel, in its order (the file is built without
// FMA, and with contraction off), or by the fast path below.
#include <cstring>

#include "common/x86_vec.h"
#include "defog/defog_histogram.h"
#include "defog/defog_kernels.h"

namespace kelvf {
namespace {

// Luma: min(whole x a + ((a x frac) >> 16), 255) with a = max(Y - lo, 0), the
// table's exact form (defog_stretch::luma); unsigned 16-bit lanes hold the
// sum (below 65280) and the byte saturation gives max(Y - lo, 0).
void stretch_luma(std::uint8_t *luma, int n, const defog_stretch &s) {
    int i = 0;
    if (s.luma.exact) {
        const vec lo = vset8(s.lo8), frac = vset16(s.luma.frac), whole = vset16(s.luma.whole), max = vset16(255);
        const auto map16 = [&](vec a) { return vmin_u16(vadd16(vmulhi_u16(a, frac), vmullo16(a, whole)), max); };
        for (; i + kVecBytes <= n; i += kVecBytes) {
            const vec a = vsubs_u8(vload(luma + i), lo);
            vstore(luma + i, vpackus16(map16(vunpacklo8(a, vzero())), map16(vunpackhi8(a, vzero()))));
        }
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
// The fast path. In real numbers the chroma equations reduce to
//   U_new = 128 + k (A cu + B cv),  V_new = 128 + k (C cu + D cv),  k = 255 / span,
// with A = 0.436 x 2.03 + 0.289 x 0.39, B = 0.289 x 0.58 - 0.147 x 1.14,
// C = 0.515 x 0.39 - 0.1 x 2.03, D = 0.615 x 1.14 + 0.515 x 0.58: the luma and
// lo terms cancel (0.436 - 0.289 - 0.147 = 0.615 - 0.515 - 0.1 = 0, up to the
// constants' own representation error, below 1e-16). The exact double
// evaluation rounds about twenty times on values below 2^18, each rounding
// off by at most 2^-35, and scaled by at most 255 on the way: it lies within
// 1e-9 of the real value, and so does this short evaluation. The stored
// sample depends only on floor(U_new) (it is that floor limited to 0..255),
// so when the short result is more than 2^-20 from every integer, its floor
// is the exact one. Otherwise (neutral chroma lands there, a rounding step
// from 128) the lanes take the exact path.
struct chroma_fast {
    vd k, a = dset(0.436 * 2.03 + 0.289 * 0.39), b = dset(0.289 * 0.58 - 0.147 * 1.14),
       c = dset(0.515 * 0.39 - 0.1 * 2.03), d = dset(0.615 * 1.14 + 0.515 * 0.58);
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
    const __m256i iu = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u))), off);
    const __m256i iv = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v))), off);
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
#endif

void stretch_chroma_row(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n, const defog_stretch &s) {
    const vd lo = dset(s.lo), span = dset(s.span);
#if defined(__AVX2__)
    const chroma_fast fast(s.span);
#endif
    int pairs = 0;
    // Chroma first, from the luma as it was; then the luma of those pairs.
    // dload_even reads the 2 x kLanes luma bytes of the pairs it works on.
#if defined(__AVX2__)
    for (; 2 * (pairs + kFastPairs) <= n; pairs += kFastPairs) {
        if (chroma_pairs_fast(u + pairs, v + pairs, fast)) continue;
        chroma_lanes(luma + 2 * pairs, u + pairs, v + pairs, lo, span);
        chroma_lanes(luma + 2 * pairs + 2 * kLanes, u + pairs + kLanes, v + pairs + kLanes, lo, span);
    }
#endif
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
