// SPDX-License-Identifier: BSD-2-Clause
#include "picture.h"

#include <cstring>

#include "io.h"

namespace kelvf_tool {

Picture::Picture(int width, int height) : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
        throw Error("picture size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range (1 to " +
                    std::to_string(kMaxDimension) + " each way)");
    pitch_ = width + (width & 1);
    rows_ = height + (height & 1);
    bytes_ = static_cast<std::size_t>(pitch_) * rows_ / 2 * 3;
    // 64-byte alignment lets vector kernels start every even-pitched row on
    // a cache line when the pitch allows it. The memory comes zeroed from
    // calloc, so no uninitialised padding byte is ever read or written out,
    // and a large picture takes pages only as a frame fills them: a stream
    // that claims a huge size and ends early costs next to nothing.
    void *p = std::calloc(bytes_ + 63, 1);
    if (!p) throw Error("out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    storage_.reset(static_cast<std::uint8_t *>(p));
    data_ = storage_.get() + (63 - (reinterpret_cast<std::uintptr_t>(storage_.get()) + 63) % 64);
}

Picture::Picture(const Picture &other) : Picture(other.width_, other.height_) {
    std::memcpy(data_, other.data_, bytes_);
    index = other.index;
    frame_params = other.frame_params;
    pts = other.pts;
    duration = other.duration;
}

PlaneView Picture::plane(int i) const {
    std::uint8_t *y = data_;
    std::size_t luma = static_cast<std::size_t>(pitch_) * rows_;
    if (i == 0) return {y, width_, height_, pitch_};
    std::uint8_t *c = y + luma + (i == 2 ? luma / 4 : 0);
    return {c, (width_ + 1) / 2, (height_ + 1) / 2, pitch_ / 2};
}

vf_frame Picture::frame() const {
    vf_frame f{};
    for (int i = 0; i < 3; ++i) {
        PlaneView p = plane(i);
        f.planes[i].data = p.data;
        f.planes[i].buffer_height = i == 0 ? rows_ : rows_ / 2;
        f.planes[i].pitch = p.pitch;
        f.planes[i].height = p.height;
        f.planes[i].width = p.width;
    }
    f.plane_count = 3;
    return f;
}

kelvf_host::PictureView Picture::view() const {
    kelvf_host::PictureView v;
    v.width = width_;
    v.height = height_;
    for (int i = 0; i < 3; ++i) {
        PlaneView p = plane(i);
        v.planes[i] = {p.data, p.pitch, p.width, p.height, i == 0 ? rows_ : rows_ / 2};
    }
    return v;
}

}  // namespace kelvf_tool
