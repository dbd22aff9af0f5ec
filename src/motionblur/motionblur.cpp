// SPDX-License-Identifier: BSD-2-Clause
#include "kelvf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/rows.h"
#include "motionblur_kernels.h"

struct motionblur_state {
    int32_t restart;  // nonzero: the next picture refills the history
    int32_t weight;   // this call's clamped weight, 1..127
    int32_t last_pitch;
    int32_t last_buffer_height;
    vf_frame *history;       // planes[0].data owns the one buffer of all three planes
    std::int64_t region[3];  // bytes the history buffer gives each plane
    kelvf::motionblur_kernels dsp;
};

namespace kelvf {

namespace {

std::uint8_t *row(const vf_plane &p, int32_t r) { return p.data + static_cast<std::ptrdiff_t>(r) * p.pitch; }

void motionblur_release_history(motionblur_state *s) {
    if (!s->history) return;
    std::free(s->history->planes[0].data);
    std::free(s->history);
    s->history = nullptr;
}

// The history gives the luma plane L = pitch x buffer_height bytes and each
// chroma plane the larger of L / 4 and its own pitch x buffer_height. L / 4
// alone fits only chroma of exactly half the luma geometry; the standard
// layouts of odd sizes (ceil(w/2) x ceil(h/2) chroma) and of aligned strides
// (a chroma pitch above half the luma pitch) need their own size. Planes past
// plane_count get L / 4: their geometry is not the caller's to keep.
struct motionblur_layout {
    std::int64_t region[3];  // bytes of each plane, in buffer order
    std::int64_t total;      // -1 when the history cannot be had
};

motionblur_layout motionblur_history_layout(const vf_frame *frame) {
    motionblur_layout out{};
    const vf_plane &y = frame->planes[0];
    const std::int64_t luma = checked_area(y.pitch, y.buffer_height);
    out.total = -1;
    if (luma < 0) return out;
    out.region[0] = luma;
    std::int64_t total = luma;
    for (int i = 1; i < 3; ++i) {
        std::int64_t own = 0;
        if (i < frame->plane_count) {
            own = checked_area(frame->planes[i].pitch, frame->planes[i].buffer_height);
            if (own < 0) return out;
        }
        out.region[i] = own > luma / 4 ? own : luma / 4;
        total += out.region[i];
    }
    // Every offset into the buffer, and every size the copy forms, stays
    // inside int32_t; a luma plane whose 3 L leaves it is refused as before.
    if (luma > INT32_MAX / 3 || total > INT32_MAX) return out;
    out.total = total;
    return out;
}

// Bytes the blend and the restart copy reach in a history plane for a
// caller's plane of rows x width: rows walked at the history's own pitch.
bool motionblur_plane_fits(const vf_plane &hist, const vf_plane &p, std::int64_t region) {
    if (p.height <= 0 || p.width <= 0) return true;
    if (hist.pitch <= 0 || hist.pitch < p.width) return false;
    const std::int64_t reach = static_cast<std::int64_t>(p.height - 1) * hist.pitch + p.width;
    return reach <= region;
}

// Whether every chroma plane that frame lists still fits the history built
// for an earlier picture of the same luma pitch and buffer_height.
bool motionblur_chroma_fits(const motionblur_state *s, const vf_frame *frame) {
    for (int32_t i = 1; i < frame->plane_count && i < 3; ++i)
        if (!motionblur_plane_fits(s->history->planes[i], frame->planes[i], s->region[i])) return false;
    return true;
}

// Builds the history in the geometry of frame: -2 when the descriptor cannot
// be had, -3 when the buffer cannot. A descriptor without its buffer is
// released at once, so every later call starts again from a null history.
int32_t motionblur_build_history(motionblur_state *s, const vf_frame *frame) {
    auto *h = static_cast<vf_frame *>(std::malloc(sizeof(vf_frame)));
    if (!h) return -2;
    const motionblur_layout layout = motionblur_history_layout(frame);
    auto *buf =
        layout.total < 0 ? nullptr : static_cast<std::uint8_t *>(alloc_bytes(static_cast<std::size_t>(layout.total)));
    if (!buf) {
        std::free(h);
        return -3;
    }
    // A picture with more planes than the one that fills the history, or a
    // wider one within the same pitch, blends against history samples that
    // no restart copy wrote; zeroing them keeps heap contents out of the
    // caller's picture.
    std::memset(buf, 0, static_cast<std::size_t>(layout.total));

    h->reserved = 0;
    h->planes[0].data = buf;
    h->planes[1].data = buf + layout.region[0];
    h->planes[2].data = h->planes[1].data + layout.region[1];
    for (int i = 0; i < 3; ++i) {
        const vf_plane &p = frame->planes[i];
        h->planes[i].buffer_height = p.buffer_height;
        h->planes[i].pitch = p.pitch;
        h->planes[i].height = p.height;
        h->planes[i].width = p.width;
        s->region[i] = layout.region[i];
    }
    h->plane_count = frame->plane_count;
    s->history = h;
    return 0;
}

}  // namespace

void motionblur_copy_plane(vf_plane *dst, const vf_plane *src) {
    const int32_t rows = dst->height < src->height ? dst->height : src->height;
    const int32_t n = dst->width < src->width ? dst->width : src->width;
    // pitch < 2 * width, written so that it cannot overflow: when the padding
    // is narrower than a row, one copy beats skipping it row by row.
    if (dst->pitch == src->pitch && src->pitch - src->width < src->width) {
        if (rows > 0) std::memcpy(dst->data, src->data, static_cast<std::size_t>(src->pitch) * rows);
        return;
    }
    for (int32_t r = 0; r < rows; ++r) std::memcpy(row(*dst, r), row(*src, r), static_cast<std::size_t>(n));
}

void motionblur_copy_frame(vf_frame *dst, const vf_frame *src) {
    for (int32_t i = 0; i < src->plane_count; ++i) motionblur_copy_plane(&dst->planes[i], &src->planes[i]);
}

void motionblur_blend(motionblur_state *s, const vf_frame *frame) {
    const vf_frame &hist = *s->history;
    for (int32_t i = 0; i < frame->plane_count; ++i) {
        const vf_plane &p = frame->planes[i];
        const vf_plane &h = hist.planes[i];
        for_each_row(
            p.width, p.height,
            [&](std::uint8_t *pic, std::uint8_t *past, int n) { s->dsp.blend_row(pic, past, n, s->weight); },
            rows(p.data, p.pitch), rows(h.data, h.pitch));
    }
}

}  // namespace kelvf

int32_t kelvf::motionblur_create_with(motionblur_state **out, const motionblur_kernels &dsp) {
    if (!out) return -1;
    auto *s = static_cast<motionblur_state *>(std::malloc(sizeof(motionblur_state)));
    if (!s) return -2;
    s->restart = 1;
    s->weight = 1;  // never read before a filter call stores its own
    s->last_pitch = 0;
    s->last_buffer_height = 0;
    s->history = nullptr;
    s->dsp = dsp;
    *out = s;
    return 0;
}

extern "C" int32_t kel_motionblur_create(motionblur_state **out) {
    return kelvf::motionblur_create_with(out, kelvf::motionblur_kernels_best());
}

extern "C" int32_t kel_motionblur_filter(motionblur_state *s, const vf_frame *frame, int32_t weight) {
    if (!s) return -1;
    if (!frame) return -1;
    s->weight = weight <= 1 ? 1 : weight >= 127 ? 127 : weight;

    // Any change restarts, to or from zero included: a history built from a
    // picture with buffer_height 0 holds no bytes to blend the next one with.
    const int32_t pitch = frame->planes[0].pitch;
    const int32_t rows = frame->planes[0].buffer_height;
    // A chroma layout that outgrew the history (a larger chroma pitch, more
    // rows, more planes) is rebuilt the same way: blending it would run past
    // the buffer.
    if (pitch != s->last_pitch || rows != s->last_buffer_height ||
        (s->history && !kelvf::motionblur_chroma_fits(s, frame))) {
        kelvf::motionblur_release_history(s);
        s->restart = 1;
    }
    s->last_pitch = pitch;
    s->last_buffer_height = rows;

    if (!s->history) {
        const int32_t status = kelvf::motionblur_build_history(s, frame);
        if (status != 0) return status;
    }
    if (s->restart) {
        kelvf::motionblur_copy_frame(s->history, frame);
        s->restart = 0;
        return 0;
    }
    kelvf::motionblur_blend(s, frame);
    return 0;
}

extern "C" int32_t kel_motionblur_destroy(motionblur_state *s) {
    if (!s) return -1;
    kelvf::motionblur_release_history(s);
    std::free(s);
    return 0;
}
