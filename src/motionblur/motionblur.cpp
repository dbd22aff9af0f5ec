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
    vf_frame *history;  // planes[0].data owns the one buffer of all three planes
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

// Bytes of a history whose luma plane is pitch x rows: (3 L) / 2, or -1 when
// L is negative or 3 L leaves int32_t. Both lie outside the caller's
// contract; a size formed in 32 bits would wrap into a short buffer that the
// copy and the blend then overrun, so such a picture is refused instead.
std::int64_t motionblur_history_bytes(int32_t pitch, int32_t rows) {
    const std::int64_t luma = checked_area(pitch, rows);
    if (luma < 0 || luma > INT32_MAX / 3) return -1;
    return 3 * luma / 2;
}

// Builds the history in the geometry of frame: -2 when the descriptor cannot
// be had, -3 when the buffer cannot. A descriptor without its buffer is
// released at once, so every later call starts again from a null history.
int32_t motionblur_build_history(motionblur_state *s, const vf_frame *frame) {
    auto *h = static_cast<vf_frame *>(std::malloc(sizeof(vf_frame)));
    if (!h) return -2;
    const vf_plane &y = frame->planes[0];
    const std::int64_t bytes = motionblur_history_bytes(y.pitch, y.buffer_height);
    auto *buf = bytes < 0 ? nullptr : static_cast<std::uint8_t *>(alloc_bytes(static_cast<std::size_t>(bytes)));
    if (!buf) {
        std::free(h);
        return -3;
    }
    // A picture with more planes than the one that fills the history, or a
    // wider one within the same pitch, blends against history samples that
    // no restart copy wrote; zeroing them keeps heap contents out of the
    // caller's picture.
    std::memset(buf, 0, static_cast<std::size_t>(bytes));

    const std::ptrdiff_t luma = static_cast<std::ptrdiff_t>(y.pitch) * y.buffer_height;
    h->reserved = 0;
    h->planes[0].data = buf;
    h->planes[1].data = buf + luma;
    h->planes[2].data = h->planes[1].data + luma / 4;
    for (int i = 0; i < 3; ++i) {
        const vf_plane &p = frame->planes[i];
        h->planes[i].buffer_height = p.buffer_height;
        h->planes[i].pitch = p.pitch;
        h->planes[i].height = p.height;
        h->planes[i].width = p.width;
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
            p.width, p.height, [&](std::uint8_t *pic, std::uint8_t *past, int n) { s->dsp.blend_row(pic, past, n, s->weight); },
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
    if (pitch != s->last_pitch || rows != s->last_buffer_height) {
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
