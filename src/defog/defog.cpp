// SPDX-License-Identifier: BSD-2-Clause
#include "kelvf.h"

#include <cstddef>

#include "defog_kernels.h"

namespace kelvf {
namespace {

// The histogram's clip points. n is width x height as the caller gave them,
// not the histogram's total; each count is a double product truncated toward
// zero, and every comparison and the "+ 1" are unsigned 32-bit.
struct defog_points {
    std::uint8_t lo = 255;
    std::uint8_t hi = 0;
};

defog_points defog_clip_points(const std::uint32_t *hist, std::uint32_t n, std::uint8_t low_limit,
                               std::uint8_t high_limit) {
    const double pixels = n;
    const double low_fraction = low_limit / 1000.0;
    const double high_fraction = (high_limit / 1000.0) + 0.9;
    const auto low_count = static_cast<std::uint32_t>(pixels * low_fraction);
    const auto high_count = static_cast<std::uint32_t>(pixels * high_fraction);

    defog_points p;
    // The two searches are deliberately not mirror images: the lower point
    // needs more than low_count samples at or below it, the upper point
    // allows up to high_count + 1 samples strictly below it.
    std::uint32_t at_or_below = 0;
    for (int v = 0; v < 256; ++v) {
        at_or_below += hist[v];
        if (low_count + 1u <= at_or_below) {
            p.lo = static_cast<std::uint8_t>(v);
            break;
        }
    }
    std::uint32_t below = n;
    for (int v = 255; v >= 0; --v) {
        below -= hist[v];
        if (high_count + 1u >= below) {
            p.hi = static_cast<std::uint8_t>(v);
            break;
        }
    }
    return p;
}

// Byte offsets of the picture's rows. Worked in size_t: on 32-bit targets
// that is the unsigned 32-bit arithmetic the layout is defined in, and on
// 64-bit targets it gives the same offsets for every picture below 4 GiB
// and the right ones above, where 32-bit products would wrap into the luma.
// Only read for a picture of positive width and height.
struct defog_layout {
    std::size_t pitch, u_start, v_start;

    defog_layout(std::int32_t pitch_bytes, std::int32_t height) : pitch(static_cast<std::size_t>(pitch_bytes)) {
        const auto rows = static_cast<std::size_t>(height);
        u_start = pitch * rows;
        // The second plane starts where the first plane's next row would,
        // after its ceil(height / 2) rows; for an even height this is the
        // familiar 5/4 of the luma size.
        v_start = u_start + ((rows + 1) / 2 * pitch) / 2;
    }
    std::size_t luma_row(std::int32_t y) const { return static_cast<std::size_t>(y) * pitch; }
    // Chroma rows are pitch / 2 apart, rounded down per row for an odd pitch.
    std::size_t chroma_row(std::int32_t y) const { return (static_cast<std::size_t>(y / 2) * pitch) / 2; }
};

}  // namespace
}  // namespace kelvf

int32_t kelvf::defog_with(uint8_t *buffer, int32_t pitch, int32_t width, int32_t height, uint8_t low_limit,
                          uint8_t high_limit, const defog_kernels &dsp) {
    if (!buffer) return -3;
    if (low_limit == 0 && high_limit == 100) return 1;
    if (low_limit > 49) return -2;
    if (high_limit < 51 || high_limit > 100) return -2;
    if (width & 1) return -2;
    // Rows that start less than width apart overlap: their shared samples
    // would be counted twice and stretched twice, and the luma would run into
    // the chroma. Refused before anything is read, so the call stays a no-op.
    if (pitch <= 0 || pitch < width) return -2;

    const kelvf::defog_layout at(pitch, height);

    std::uint32_t hist[256] = {};
    if (width > 0 && height > 0) dsp.histogram(buffer, at.pitch, width, height, hist);

    const std::uint32_t n = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    const kelvf::defog_points p = kelvf::defog_clip_points(hist, n, low_limit, high_limit);
    if (p.lo == p.hi) return -1;

    // Outside the caller's contract (a negative size) the points may come out
    // reversed; the loops below then touch nothing, whatever the span's sign.
    if (width <= 0 || height <= 0) return 0;
    const kelvf::defog_stretch s = kelvf::defog_make_stretch(p.lo, p.hi);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = buffer + at.luma_row(y);
        if (y % 2 == 0)
            dsp.stretch_chroma_row(row, buffer + at.u_start + at.chroma_row(y), buffer + at.v_start + at.chroma_row(y),
                                   width, s);
        else
            dsp.stretch_row(row, width, s);
    }
    return 0;
}

extern "C" int32_t KEL_DeFog(uint8_t *buffer, int32_t pitch, int32_t width, int32_t height, uint8_t low_limit,
                             uint8_t high_limit) {
    // Filled once per process, thread-safely, and constant afterwards.
    static const kelvf::defog_kernels dsp = kelvf::defog_kernels_best();
    return kelvf::defog_with(buffer, pitch, width, height, low_limit, high_limit, dsp);
}
