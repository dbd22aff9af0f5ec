// SPDX-License-Identifier: BSD-2-Clause
// A picture as a host holds it: a view over the caller's memory, never a
// copy. Each plane has its own data pointer and stride, so mapped GStreamer
// frames, the tool's pictures and numpy arrays are all filtered where they
// lie; the filters copy only where the library's layout demands it.
#ifndef KELVF_HOST_PICTURE_H
#define KELVF_HOST_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvf.h"

namespace kelvf_host {

// How the planes of a picture hold its components. The planes of a view
// are listed as they lie in memory, the way GStreamer and ffmpeg number
// them:
//   i420  Y, U, V: chroma planes of ceil(w/2) x ceil(h/2)
//   yv12  Y, V, U: the same planes, the chroma ones swapped
//   nv12  Y, UV:   one chroma plane of 2 x ceil(w/2) samples (U and V
//                  alternating) and ceil(h/2) rows; planes[2] is unused
enum class PixelFormat { i420, yv12, nv12 };

// Planes a picture of the format has.
inline int plane_count(PixelFormat f) { return f == PixelFormat::nv12 ? 2 : 3; }
// "I420", "YV12", "NV12".
const char *format_name(PixelFormat f);

// A plane owns its samples only: height rows of width bytes, stride bytes
// apart, (height - 1) * stride + width bytes from data. The padding between
// rows and whatever follows the last sample are not the view's, and no
// filter reads or writes them (the library's calls that want whole rows get
// a copy), so a crop of a wider picture and a plane that ends at its last
// sample are views like any other.
struct PlaneView {
    std::uint8_t *data = nullptr;
    std::int32_t stride = 0;  // bytes from one row start to the next, > 0
    std::int32_t width = 0;   // samples per row
    std::int32_t height = 0;  // rows
    // Rows the memory holds, at least height; 0 when the caller does not
    // say, which means height. Only the motion-blur history uses it, for its
    // geometry: a luma plane known to own a spare row takes odd-height
    // chroma in place. It lends the filters no bytes past the last sample.
    std::int32_t rows = 0;

    std::uint8_t *row(std::int32_t r) const { return data + static_cast<std::size_t>(r) * stride; }
    std::int32_t buffer_rows() const { return rows > height ? rows : height; }
    // The library's descriptor of this plane.
    vf_plane library_plane() const { return {data, buffer_rows(), stride, height, width}; }
};

struct PictureView {
    PixelFormat format = PixelFormat::i420;
    std::int32_t width = 0, height = 0;  // of the luma
    PlaneView planes[3];

    // An I420 picture whose chroma planes are ceil(w/2) x ceil(h/2).
    static PictureView i420(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                            std::uint8_t *u, std::int32_t u_stride, std::uint8_t *v, std::int32_t v_stride);

    // The same with the chroma planes V first.
    static PictureView yv12(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                            std::uint8_t *v, std::int32_t v_stride, std::uint8_t *u, std::int32_t u_stride);
    // Luma and one plane of interleaved U and V.
    static PictureView nv12(std::int32_t width, std::int32_t height, std::uint8_t *y, std::int32_t y_stride,
                            std::uint8_t *uv, std::int32_t uv_stride);

    int plane_count() const { return kelvf_host::plane_count(format); }
    const PlaneView &luma() const { return planes[0]; }
    // The plane holding U (1) or V (2), for the formats with planar chroma.
    const PlaneView &chroma(int component) const {
        return planes[format == PixelFormat::yv12 ? 3 - component : component];
    }
    // The library's descriptor of every plane, in the view's order (for
    // NV12 two planes, the interleaved chroma as one).
    vf_frame library_frame() const;
};

// Chroma size for a luma size.
inline std::int32_t chroma_size(std::int32_t luma) { return (luma + 1) / 2; }

// Samples per row of plane i of a picture of the format and luma width.
inline std::int32_t plane_width(PixelFormat f, int i, std::int32_t width) {
    return i == 0 ? width : f == PixelFormat::nv12 ? 2 * chroma_size(width) : chroma_size(width);
}

// Empty when a picture of this luma size can be filtered at all; otherwise
// what is wrong.
std::string check_size(std::int32_t width, std::int32_t height);

// Empty when the view is sound (sizes of the format, positive strides no
// shorter than the rows, data everywhere); otherwise what is wrong.
std::string check_picture(const PictureView &pic);

// Copies a plane's samples to or from rows dst_stride bytes apart.
void copy_plane_out(const PlaneView &src, std::uint8_t *dst, std::int32_t dst_stride);
void copy_plane_in(const PlaneView &dst, const std::uint8_t *src, std::int32_t src_stride);
// Splits an interleaved chroma plane (U, V, U, V...) into U and V rows
// stride bytes apart, and joins them back.
void deinterleave_plane(const PlaneView &uv, std::uint8_t *u, std::uint8_t *v, std::int32_t stride);
void interleave_plane(const PlaneView &uv, const std::uint8_t *u, const std::uint8_t *v, std::int32_t stride);

}  // namespace kelvf_host

#endif
