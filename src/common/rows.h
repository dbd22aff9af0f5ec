// SPDX-License-Identifier: BSD-2-Clause
// The plane driver of the row-wise filters: it walks the rows of one or more
// planes of the same width and height, each with its own pitch, and hands
// each row to a row kernel.
#ifndef KELVF_COMMON_ROWS_H
#define KELVF_COMMON_ROWS_H

#include <climits>
#include <cstddef>
#include <cstdint>

namespace kelvf {

// One plane as the driver walks it: its first sample and the bytes from one
// row to the next.
template <class T>
struct rows_of {
    T *data;
    std::int32_t pitch;
    T *row(std::int32_t r) const { return data + static_cast<std::ptrdiff_t>(r) * pitch; }
};

template <class T>
rows_of<T> rows(T *data, std::int32_t pitch) {
    return {data, pitch};
}

// Calls f(row pointers..., n) for the height rows of width samples of every
// plane. When no plane has padding (every pitch == width) the planes are one
// long row each and f is called once, as long as that row's length fits an
// int: fewer calls, and vector kernels see one tail instead of one per row.
// Only for kernels whose result for a sample does not depend on where its
// row starts. Nothing is called for an empty plane.
template <class F, class... T>
void for_each_row(std::int32_t width, std::int32_t height, F f, rows_of<T>... planes) {
    if (width <= 0 || height <= 0) return;
    const bool packed = ((planes.pitch == width) && ...);
    const std::int64_t samples = static_cast<std::int64_t>(width) * height;
    if (packed && samples <= INT_MAX) {
        f(planes.data..., static_cast<int>(samples));
        return;
    }
    for (std::int32_t r = 0; r < height; ++r) f(planes.row(r)..., width);
}

}  // namespace kelvf

#endif
