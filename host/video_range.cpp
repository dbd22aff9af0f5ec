// SPDX-License-Identifier: BSD-2-Clause
#include "video_range.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "video_range_kernels.h"

namespace kelvf_host {

namespace {

// round(num / den) for den > 0, halves away from zero, in integers.
int div_round(int num, int den) { return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)); }

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); }

// The form's value for v as the vector kernels compute it, or -1 where it
// would pass 255 (and be saturated or wrap there).
int affine_value(const AffineMap &f, int v) {
    const long d = std::min(std::max(v, int{f.lo}), int{f.hi}) - f.lo;
    const long m = (((d << 8) | f.low) * f.mul >> 16) >> f.shift;
    return f.base + m > 255 ? -1 : static_cast<int>(f.base + m);
}

// The affine form of table t over lo..hi (t flat outside): for each shift,
// from the finest, and the multipliers next to the slope, the byte low has
// to lie in the interval every entry allows; the first form found is checked
// entry by entry.
AffineMap affine_form(const std::uint8_t t[256], std::uint8_t lo, std::uint8_t hi) {
    if (hi <= lo) return {};
    const double slope = static_cast<double>(t[hi] - t[lo]) / static_cast<double>(hi - lo);
    for (int shift = 8; shift >= 0; --shift) {
        const long centre = std::lround(slope * 256.0 * static_cast<double>(1 << shift));
        for (long mul = std::max(1L, centre - 800); mul <= std::min(65535L, centre + 800); ++mul) {
            // Entry k = t[v] - base needs k << shift <= ((d << 8) + low) x
            // mul >> 16 < (k + 1) << shift.
            long low_min = 0, low_max = 255;
            for (int v = 0; v < 256 && low_min <= low_max; ++v) {
                const long d = std::min(std::max(v, int{lo}), int{hi}) - lo, k = t[v] - t[lo];
                if (k < 0) low_min = low_max + 1;  // below base: no form
                const long at_least = (k << shift) << 16, below = ((k + 1) << shift) << 16;
                low_min = std::max(low_min, (at_least + mul - 1) / mul - (d << 8));
                low_max = std::min(low_max, (below - 1) / mul - (d << 8));
            }
            if (low_min > low_max) continue;
            const AffineMap f{true,
                              lo,
                              hi,
                              t[lo],
                              static_cast<std::uint8_t>(low_min),
                              static_cast<std::uint8_t>(shift),
                              static_cast<std::uint16_t>(mul)};
            bool exact = true;
            for (int v = 0; v < 256 && exact; ++v) exact = affine_value(f, v) == t[v];
            if (exact) return f;
        }
    }
    return {};
}

// The best kernels the CPU runs, chosen once.
const video_range_kernels &kernels() {
    static const video_range_kernels k = video_range_kernels_best();
    return k;
}

RangeLut make_lut(bool to_full) {
    RangeLut t{};
    for (int v = 0; v < 256; ++v) {
        if (to_full) {
            t.luma[v] = clamp8(div_round((v - 16) * 255, 219));
            t.chroma[v] = clamp8(128 + div_round((v - 128) * 255, 224));
        } else {
            t.luma[v] = clamp8(16 + div_round(v * 219, 255));
            t.chroma[v] = clamp8(128 + div_round((v - 128) * 224, 255));
        }
    }
    t.luma_form = to_full ? affine_form(t.luma, kLumaLow, kLumaHigh) : affine_form(t.luma, 0, 255);
    t.chroma_form = to_full ? affine_form(t.chroma, kChromaLow, kChromaHigh) : affine_form(t.chroma, 0, 255);
    return t;
}

std::uint8_t *row_of(const vf_plane &p, int r) { return p.data + static_cast<std::ptrdiff_t>(r) * p.pitch; }

void copy_plane(const vf_plane &src, const vf_plane &dst) {
    if (src.data == dst.data) return;
    const int width = std::min(src.width, dst.width), height = std::min(src.height, dst.height);
    for (int r = 0; r < height; ++r) std::memcpy(row_of(dst, r), row_of(src, r), static_cast<std::size_t>(width));
}

}  // namespace

const RangeLut &limited_to_full() {
    static const RangeLut lut = make_lut(true);
    return lut;
}

const RangeLut &full_to_limited() {
    static const RangeLut lut = make_lut(false);
    return lut;
}

void map_plane(const vf_plane &src, const vf_plane &dst, const std::uint8_t lut[256], const AffineMap &form) {
    const int width = std::min(src.width, dst.width), height = std::min(src.height, dst.height);
    if (width <= 0 || height <= 0) return;
    // A local copy of the table: the stores below cannot alias it, so the
    // scalar kernel keeps it in reach instead of rereading it through the
    // pointer.
    std::uint8_t t[256];
    std::memcpy(t, lut, sizeof t);
    const video_range_kernels &k = kernels();
    // Packed planes are one long row.
    if (src.pitch == width && dst.pitch == width && static_cast<long long>(width) * height <= INT_MAX) {
        k.map_row(src.data, dst.data, width * height, t, form);
        return;
    }
    for (int r = 0; r < height; ++r) k.map_row(row_of(src, r), row_of(dst, r), width, t, form);
}

void map_frame(const vf_frame &src, const vf_frame &dst, const RangeLut &lut, bool map_chroma) {
    for (int i = 0; i < src.plane_count && i < 3; ++i) {
        if (i == 0)
            map_plane(src.planes[0], dst.planes[0], lut.luma, lut.luma_form);
        else if (map_chroma)
            map_plane(src.planes[i], dst.planes[i], lut.chroma, lut.chroma_form);
        else
            copy_plane(src.planes[i], dst.planes[i]);
    }
}

vf_frame defog_buffer_frame(std::uint8_t *buffer, std::int32_t pitch, std::int32_t width, std::int32_t height) {
    const std::size_t p = static_cast<std::size_t>(pitch), rows = static_cast<std::size_t>(height);
    const std::int32_t chroma_rows = (height + 1) / 2;
    const std::size_t u = p * rows, v = u + (static_cast<std::size_t>(chroma_rows) * p) / 2;
    vf_frame f{};
    f.plane_count = 3;
    f.planes[0] = {buffer, height, pitch, height, width};
    f.planes[1] = {buffer + u, chroma_rows, pitch / 2, chroma_rows, width / 2};
    f.planes[2] = {buffer + v, chroma_rows, pitch / 2, chroma_rows, width / 2};
    return f;
}

std::int32_t LimitedRangeDefog::run(const vf_frame &picture, std::uint8_t low_limit, std::uint8_t high_limit) {
    const vf_plane &y = picture.planes[0];
    const std::int32_t width = y.width + (y.width & 1), height = y.height;
    // An empty picture gets defog's own answer (flat), not the one for a
    // null buffer or a pitch of 0.
    const std::int32_t pitch = std::max(width, 2), chroma_rows = (height + 1) / 2;
    scratch_.resize(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) +
                    2 * static_cast<std::size_t>(chroma_rows) * static_cast<std::size_t>(pitch / 2) + 1);
    const vf_frame s = defog_buffer_frame(scratch_.data(), pitch, width, height);
    // Only the picture's own samples are mapped; the padding column of an
    // odd width repeats the last one, and the chroma planes of an odd width
    // already have ceil(width / 2) samples, which is width / 2 of the padded
    // width.
    vf_frame in = s;
    in.planes[0].width = y.width;
    map_frame(picture, in, limited_to_full(), map_chroma_);
    if (y.width & 1)
        for (int r = 0; r < height; ++r) row_of(s.planes[0], r)[y.width] = row_of(s.planes[0], r)[y.width - 1];
    const std::int32_t st = KEL_DeFog(scratch_.data(), pitch, width, height, low_limit, high_limit);
    if (st != 0) return st;
    vf_frame out = picture;
    map_frame(in, out, full_to_limited(), map_chroma_);
    return st;
}

std::uint8_t RangeGuard::clamp_sample(std::uint8_t before, std::uint8_t after, std::uint8_t low, std::uint8_t high) {
    const std::uint8_t lo = std::min(low, before), hi = std::max(high, before);
    return std::min(std::max(after, lo), hi);
}

void RangeGuard::before(const vf_frame &picture, int planes, unsigned legal) {
    const video_range_kernels &k = kernels();
    planes_ = std::min(std::max(planes, 0), 3);
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        Plane &g = plane_[i];
        g.low = i == 0 ? kLumaLow : kChromaLow;
        g.high = i == 0 ? kLumaHigh : kChromaHigh;
        g.saved_row.assign(static_cast<std::size_t>(std::max(p.height, 0)), -1);
        g.rows.clear();
        // No scan: a legal plane has no sample outside low..high, so no row to save.
        if (legal & (1u << i)) continue;
        std::int32_t saved = 0;
        for (int r = 0; r < p.height && p.width > 0; ++r) {
            const std::uint8_t *row = row_of(p, r);
            if (!k.outside_row(row, p.width, g.low, g.high)) continue;
            g.saved_row[static_cast<std::size_t>(r)] = saved++;
            g.rows.insert(g.rows.end(), row, row + p.width);
        }
    }
}

void RangeGuard::after(const vf_frame &picture) {
    const video_range_kernels &k = kernels();
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        const Plane &g = plane_[i];
        const int rows = std::min(p.height, static_cast<int>(g.saved_row.size())), width = p.width;
        if (width <= 0 || rows <= 0) continue;
        // With no row saved, a packed plane is one long row.
        if (g.rows.empty() && p.pitch == width && static_cast<long long>(width) * rows <= INT_MAX) {
            k.clamp_row(p.data, width * rows, g.low, g.high);
            continue;
        }
        for (int r = 0; r < rows; ++r) {
            const std::int32_t at = g.saved_row[static_cast<std::size_t>(r)];
            if (at < 0)
                k.clamp_row(row_of(p, r), width, g.low, g.high);
            else
                k.clamp_row_around(row_of(p, r), g.rows.data() + static_cast<std::size_t>(at) * width, width, g.low,
                                   g.high);
        }
    }
}

unsigned RangeGuard::legal() const {
    unsigned planes = 0;
    for (int i = 0; i < planes_; ++i)
        if (plane_[i].rows.empty()) planes |= 1u << i;
    return planes;
}

}  // namespace kelvf_host
