// SPDX-License-Identifier: BSD-2-Clause
#include "host_picture.h"

#include <cstring>

namespace kelvf_host {

PictureView PictureView::i420(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                              std::uint8_t *u, std::int32_t u_stride, std::uint8_t *v, std::int32_t v_stride) {
    PictureView p;
    p.width = width;
    p.height = height;
    const std::int32_t cw = chroma_size(width), ch = chroma_size(height);
    p.planes[0] = {y, y_stride, width, height, 0};
    p.planes[1] = {u, u_stride, cw, ch, 0};
    p.planes[2] = {v, v_stride, cw, ch, 0};
    return p;
}

vf_frame PictureView::library_frame() const {
    vf_frame f{};
    for (int i = 0; i < 3; ++i) f.planes[i] = planes[i].library_plane();
    f.plane_count = 3;
    return f;
}

std::string check_picture(const PictureView &pic) {
    if (pic.width < 1 || pic.height < 1)
        return "a picture of " + std::to_string(pic.width) + "x" + std::to_string(pic.height);
    const std::int32_t cw = chroma_size(pic.width), ch = chroma_size(pic.height);
    for (int i = 0; i < 3; ++i) {
        const PlaneView &p = pic.planes[i];
        const std::int32_t w = i ? cw : pic.width, h = i ? ch : pic.height;
        const std::string which = "plane " + std::to_string(i);
        if (!p.data) return which + " has no data";
        if (p.width != w || p.height != h)
            return which + " is " + std::to_string(p.width) + "x" + std::to_string(p.height) + ", not " +
                   std::to_string(w) + "x" + std::to_string(h);
        if (p.stride < p.width) return which + " has a stride of " + std::to_string(p.stride) + " for rows of " +
                                       std::to_string(p.width);
        // The library forms pitch x rows in 32 bits.
        if (static_cast<std::int64_t>(p.stride) * p.buffer_rows() > INT32_MAX / 4)
            return which + " is too large";
    }
    return "";
}

void copy_plane_out(const PlaneView &src, std::uint8_t *dst, std::int32_t dst_stride) {
    for (std::int32_t r = 0; r < src.height; ++r)
        std::memcpy(dst + static_cast<std::size_t>(r) * dst_stride, src.row(r), static_cast<std::size_t>(src.width));
}

void copy_plane_in(const PlaneView &dst, const std::uint8_t *src, std::int32_t src_stride) {
    for (std::int32_t r = 0; r < dst.height; ++r)
        std::memcpy(dst.row(r), src + static_cast<std::size_t>(r) * src_stride, static_cast<std::size_t>(dst.width));
}

}  // namespace kelvf_host
