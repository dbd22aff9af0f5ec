// SPDX-License-Identifier: BSD-2-Clause
#include "host_picture.h"

#include <cstring>

#include "nv12_kernels.h"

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

PictureView PictureView::yv12(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                              std::uint8_t *v, std::int32_t v_stride, std::uint8_t *u, std::int32_t u_stride) {
    PictureView p = i420(width, height, y, y_stride, v, v_stride, u, u_stride);
    p.format = PixelFormat::yv12;
    return p;
}

PictureView PictureView::nv12(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                              std::uint8_t *uv, std::int32_t uv_stride) {
    PictureView p;
    p.format = PixelFormat::nv12;
    p.width = width;
    p.height = height;
    p.planes[0] = {y, y_stride, width, height, 0};
    p.planes[1] = {uv, uv_stride, plane_width(PixelFormat::nv12, 1, width), chroma_size(height), 0};
    return p;
}

const char *format_name(PixelFormat f) {
    switch (f) {
    case PixelFormat::yv12: return "YV12";
    case PixelFormat::nv12: return "NV12";
    default: return "I420";
    }
}

vf_frame PictureView::library_frame() const {
    vf_frame f{};
    f.plane_count = plane_count();
    for (int i = 0; i < f.plane_count; ++i) f.planes[i] = planes[i].library_plane();
    return f;
}

std::string check_size(std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1)
        return "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
               " (width and height take 1 or more)";
    // Far past what the plane check of check_picture takes; keeps the sizes
    // it forms in range.
    if (width > INT32_MAX / 4 || height > INT32_MAX / 4)
        return "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " is too large";
    return "";
}

std::string check_picture(const PictureView &pic) {
    const std::string size = check_size(pic.width, pic.height);
    if (!size.empty()) return size;
    if (pic.format != PixelFormat::i420 && pic.format != PixelFormat::yv12 && pic.format != PixelFormat::nv12)
        return "a picture of an unknown format";
    for (int i = 0; i < pic.plane_count(); ++i) {
        const PlaneView &p = pic.planes[i];
        const std::int32_t w = plane_width(pic.format, i, pic.width), h = i ? chroma_size(pic.height) : pic.height;
        const std::string which = "plane " + std::to_string(i);
        if (!p.data) return which + " has no data";
        if (p.width != w || p.height != h)
            return which + " is " + std::to_string(p.width) + "x" + std::to_string(p.height) + ", not " +
                   std::to_string(w) + "x" + std::to_string(h);
        if (p.stride < p.width)
            return which + " has a stride of " + std::to_string(p.stride) + " for rows of " + std::to_string(p.width);
        // The library forms pitch x rows in 32 bits.
        if (static_cast<std::int64_t>(p.stride) * p.buffer_rows() > INT32_MAX / 4) return which + " is too large";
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

namespace {

// The best kernels the CPU runs, chosen once.
const nv12_kernels &kernels() {
    static const nv12_kernels k = nv12_kernels_best();
    return k;
}

}  // namespace

void deinterleave_plane(const PlaneView &uv, std::uint8_t *u, std::uint8_t *v, std::int32_t stride) {
    const nv12_kernels &k = kernels();
    for (std::int32_t r = 0; r < uv.height; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * stride;
        k.split_row(uv.row(r), u + at, v + at, uv.width / 2);
    }
}

void interleave_plane(const PlaneView &uv, const std::uint8_t *u, const std::uint8_t *v, std::int32_t stride) {
    const nv12_kernels &k = kernels();
    for (std::int32_t r = 0; r < uv.height; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * stride;
        k.join_row(uv.row(r), u + at, v + at, uv.width / 2);
    }
}

}  // namespace kelvf_host
