// SPDX-License-Identifier: BSD-2-Clause
// One picture of a stream, in the layout every library call can take
// without copying in the common case.
//
// The luma pitch and row count are the width and height rounded up to even
// numbers and the chroma planes follow with half of each, all in one
// allocation. For even sizes that is exactly the packed I420 of a Y4M frame
// (one read, one write per frame), the packed luma sharpen wants, and the
// one-buffer layout of defog. Rounding up keeps every chroma plane of an odd
// size (ceil(w/2) x ceil(h/2)) inside the quarter of pitch x rows that the
// motion-blur history gives it.
#ifndef KELVF_TOOL_PICTURE_H
#define KELVF_TOOL_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "host_picture.h"
#include "host_stats.h"
#include "kelvf.h"

namespace kelvf_tool {

// Largest width or height the tool takes. It keeps every product the
// library forms (pitch x rows, five times it for defog, 3/2 of it for the
// motion-blur history) far inside 32 bits.
constexpr int kMaxDimension = 16384;

struct PlaneView {
    std::uint8_t *data;
    int width, height, pitch;
    std::uint8_t *row(int r) const { return data + static_cast<std::size_t>(r) * pitch; }
};

class Picture {
public:
    // Throws Error when the size is out of range or memory is short.
    Picture(int width, int height);
    Picture(const Picture &other);
    Picture &operator=(const Picture &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }
    int rows() const { return rows_; }
    PlaneView plane(int i) const;
    std::uint8_t *data() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    // A descriptor of all three planes.
    vf_frame frame() const;
    // The host layer's view of the picture (its spare rows included).
    kelvf_host::PictureView view() const;

    // Per-frame data that travels with the picture through the pipeline.
    std::int64_t index = 0;
    std::string frame_params;  // what followed "FRAME" in the input, with its leading space
    // A media file's timestamp and duration, in its video stream's time base.
    std::int64_t pts = 0, duration = 0;

private:
    struct Free {
        void operator()(std::uint8_t *p) const { std::free(p); }
    };
    int width_, height_, pitch_, rows_;
    std::size_t bytes_;
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::uint8_t *data_;  // storage_ rounded up to 64 bytes
};

using kelvf_host::LumaMeasure;

inline LumaMeasure measure_luma(const Picture &pic, bool with_edges) {
    return kelvf_host::measure_luma(pic.view().luma(), with_edges);
}

}  // namespace kelvf_tool

#endif
