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
    // A negative size or one past int32_t cannot describe a working copy;
    // refused like a copy that cannot be had, before anything is allocated.
    const std::int64_t bytes = kelvf::checked_area(width, height);
    if (bytes < 0) return -3;

    auto *s = static_cast<sharpen_state *>(std::malloc(sizeof(sharpen_state)));
    if (!s) return -2;
    // Field by field rather than one memset of the whole state: a compiler
    // turns malloc + full memset into calloc, which a host that interposes
    // malloc would not see. The gain table is written whole below.
    s->work_frame = vf_frame{};
    s->work_frame.plane_count = 3;
    auto *work = static_cast<uint8_t *>(kelvf::alloc_bytes(static_cast<std::size_t>(bytes)));
    if (!work) {
        std::free(s);
        return -3;
    }
    s->strength = kCreateStrength;
    s->work_frame.planes[0] = {work, height, width, height, width};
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

    const vf_plane &wp = s->work_frame.planes[0];
    if (y.width != wp.width) return -2;
    if (y.height != wp.height) return -2;
    if (y.pitch != wp.pitch) return -2;
    if (y.buffer_height != wp.buffer_height) return -2;

    const int32_t w = wp.width;
    const int32_t h = wp.height;
    // Without interior samples every sample is a border one and keeps its
    // value, so there is nothing to copy.
    if (w < 3 || h < 3) return 0;

    // Rows are packed (pitch == width, checked above), so one copy takes the
    // whole plane. Every sample the kernel reads comes from this copy, never
    // from a sample already rewritten.
    std::memcpy(wp.data, y.data, static_cast<std::size_t>(wp.pitch) * static_cast<std::size_t>(wp.buffer_height));
    // With packed rows every interior sample has its neighbours at the same
    // offsets, so the kernel takes all of them as one long row, from (1, 1)
    // to (h - 2, w - 2). That row also passes the border samples at the ends
    // of the rows in between, whose neighbours lie in the copy as well; they
    // get their own values back from the copy afterwards. The top and bottom
    // rows are never written.
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(w) + 1;
    const uint8_t *cur = wp.data + first;
    s->dsp.row(cur - w, cur, cur + w, y.data + first, (h - 2) * w - 2, s->gain_table, s->gain_fit);
    for (int32_t r = 1; r < h - 2; ++r) {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(r) * w + (w - 1);
        y.data[end] = wp.data[end];
        y.data[end + 1] = wp.data[end + 1];
    }
    return 0;
}

extern "C" int32_t kel_sharpen_destroy(sharpen_state *s) {
    if (!s) return -1;
    std::free(s->work_frame.planes[0].data);
    std::free(s);
    return 0;
}
