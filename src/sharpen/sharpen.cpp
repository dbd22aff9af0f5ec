// SPDX-License-Identifier: BSD-2-Clause
#include "sharpen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"

namespace {
constexpr float kCreateStrength = 0.05f;
constexpr int kZeroResponse = kelvf::kSharpenGainEntries / 2;
}  // namespace

namespace kelvf {

// The product of a float and an integer of magnitude <= 256 is exact in
// double, so truncating it gives the true strength x response toward zero.
//
// Entries are saturated to -255..255 for every strength. A correction beyond
// that range cannot change a result, since C + entry is clamped to 0..255
// for every C in 0..255; saturating keeps NaN, infinite and huge strengths
// away from an undefined float-to-int conversion and leaves C + entry far
// from overflow.
//
// A NaN product gets 0. It arises for a NaN strength, and for an infinite
// one at response 0, where 0 is the only sound answer: a response of 0
// carries no edge, and a NaN strength has neither sign nor size, so the
// filter leaves the picture as it is rather than inventing a direction.
void sharpen_build_gain_table(sharpen_state *s, float strength) {
    const double k = strength;
    for (int i = 0; i < kSharpenGainEntries; ++i) {
        const double p = k * (i - kZeroResponse);
        std::int32_t e;
        if (std::isnan(p))
            e = 0;
        else if (p >= 255.0)
            e = 255;
        else if (p <= -255.0)
            e = -255;
        else
            e = static_cast<std::int32_t>(p);
        s->gain_table[i] = e;
    }
    s->gain_fit = sharpen_fit_gain(s->gain_table);
}

}  // namespace kelvf

int32_t kelvf::sharpen_create_with(sharpen_state **out, int32_t width, int32_t height, const sharpen_kernels &dsp) {
    if (!out) return -1;
    // A negative size or one past int32_t cannot describe a picture; refused
    // like rows that cannot be had, before anything is allocated.
    if (kelvf::checked_area(width, height) < 0) return -3;

    auto *s = static_cast<sharpen_state *>(std::malloc(sizeof(sharpen_state)));
    if (!s) return -2;
    // Field by field rather than one memset of the whole state: a compiler
    // turns malloc + full memset into calloc, which a host that interposes
    // malloc would not see. The gain table is written whole below.
    //
    // A band of rows and the rows either side of it are all the window needs
    // at a time (see the filter), so the state holds at most
    // kSharpenBandRows + 2 rows, not a copy of the whole plane; never more
    // than width x height, so a size whose plane fits in memory never fails
    // for its rows (a plane of one row and a huge width included).
    const std::size_t rows = static_cast<std::size_t>(std::min(height, kelvf::kSharpenBandRows + 2));
    auto *saved = static_cast<uint8_t *>(kelvf::alloc_bytes(rows * static_cast<std::size_t>(width)));
    if (!saved) {
        std::free(s);
        return -3;
    }
    s->strength = kCreateStrength;
    s->geometry = {nullptr, height, width, height, width};
    s->rows_saved = saved;
    kelvf::sharpen_build_gain_table(s, kCreateStrength);
    s->dsp = dsp;
    *out = s;
    return 0;
}

extern "C" int32_t kel_sharpen_create(sharpen_state **out, int32_t width, int32_t height) {
    return kelvf::sharpen_create_with(out, width, height, kelvf::sharpen_kernels_best());
}

extern "C" int32_t kel_sharpen_filter(sharpen_state *s, const vf_frame *frame, float strength) {
    if (!s) return -1;
    if (!frame) return -1;
    const vf_plane &y = frame->planes[0];
    if (!y.data) return -1;

    // Exact comparison: NaN never equals, so a NaN strength rebuilds every
    // time; +0 and -0 give the same table, so they may share it.
    if (!(strength == s->strength)) {
        s->strength = strength;
        kelvf::sharpen_build_gain_table(s, strength);
    }

    const vf_plane &g = s->geometry;
    if (y.width != g.width) return -2;
    if (y.height != g.height) return -2;
    if (y.pitch != g.pitch) return -2;
    if (y.buffer_height != g.buffer_height) return -2;

    const int32_t w = g.width;
    const int32_t h = g.height;
    // Without interior samples every sample is a border one and keeps its
    // value.
    if (w < 3 || h < 3) return 0;

    // Bands of rows are rewritten top to bottom, in place, from a copy of
    // the band and the rows either side of it: the row above was saved with
    // the band before (or is row 0, never rewritten), the row below is still
    // the caller's original. Every sample the kernel reads is an original,
    // as from a copy of the whole plane, while the copy stays in the cache.
    // With packed rows every interior sample has its neighbours at the same
    // offsets, so the kernel takes the band as one long row; that row also
    // passes the border samples at the ends of the rows in between, which
    // get their own values back from the copy afterwards.
    const std::size_t row_bytes = static_cast<std::size_t>(w);
    const int32_t band = std::min<int32_t>(kelvf::kSharpenBandRows, INT_MAX / w);
    std::uint8_t *const copy = s->rows_saved;
    std::memcpy(copy, y.data, 2 * row_bytes);
    for (int32_t r0 = 1; r0 < h - 1;) {
        const int32_t r1 = std::min(r0 + band, h - 1);  // rows r0 .. r1 - 1, above r1
        const int32_t rows = r1 - r0;
        std::uint8_t *const out = y.data + static_cast<std::ptrdiff_t>(r0) * w;
        std::memcpy(copy + 2 * row_bytes, out + row_bytes, static_cast<std::size_t>(rows) * row_bytes);
        const std::uint8_t *cur = copy + row_bytes + 1;
        s->dsp.row(cur - w, cur, cur + w, out + 1, rows * w - 2, s->gain_table, s->gain_fit);
        for (int32_t r = 1; r < rows; ++r) {
            const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(r) * w - 1;
            out[end] = copy[row_bytes + end];
            out[end + 1] = copy[row_bytes + end + 1];
        }
        // The band's last row and the row below it are the next band's top.
        std::memmove(copy, copy + static_cast<std::size_t>(rows) * row_bytes, 2 * row_bytes);
        r0 = r1;
    }
    return 0;
}

extern "C" int32_t kel_sharpen_destroy(sharpen_state *s) {
    if (!s) return -1;
    std::free(s->rows_saved);
    std::free(s);
    return 0;
}
