// SPDX-License-Identifier: BSD-2-Clause
#include "sharpen.h"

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
    // Two rows of originals are all the window needs (see the filter), so
    // the state holds 2 x width bytes, not a copy of the whole plane; never
    // more than width x height, so a size whose plane fits in memory never
    // fails for its rows (a plane of one row and a huge width included).
    const std::size_t rows = height < 2 ? static_cast<std::size_t>(height) : 2;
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

    // Rows are rewritten top to bottom, in place. When row r is written, row
    // r + 1 below it is still the caller's original, and row r - 1 above it
    // was saved before it was rewritten; row r itself is saved just before.
    // So every sample the kernel reads is an original, as from a copy of the
    // whole plane, while only two rows are ever copied at a time, and they
    // stay in the first-level cache. Row 0 is never rewritten and serves as
    // the first row's top as it is. Columns 0 and w - 1 are never written.
    std::uint8_t *const saved[2] = {s->rows_saved, s->rows_saved + w};
    const std::uint8_t *above = y.data;
    for (int32_t r = 1; r < h - 1; ++r) {
        std::uint8_t *row = y.data + static_cast<std::ptrdiff_t>(r) * w;
        std::uint8_t *cur = saved[r & 1];
        std::memcpy(cur, row, static_cast<std::size_t>(w));
        s->dsp.row(above + 1, cur + 1, row + w + 1, row + 1, w - 2, s->gain_table, s->gain_fit);
        above = cur;
    }
    return 0;
}

extern "C" int32_t kel_sharpen_destroy(sharpen_state *s) {
    if (!s) return -1;
    std::free(s->rows_saved);
    std::free(s);
    return 0;
}
