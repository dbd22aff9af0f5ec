// SPDX-License-Identifier: BSD-2-Clause
#include "video_range.h"

#include <algorithm>
#include <cstring>

namespace kelvf_host {

namespace {

// round(num / den) for den > 0, halves away from zero, in integers.
int div_round(int num, int den) { return num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)); }

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); }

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

void map_plane(const vf_plane &src, const vf_plane &dst, const std::uint8_t lut[256]) {
    const int width = std::min(src.width, dst.width), height = std::min(src.height, dst.height);
    // A local copy of the table: the stores below cannot alias it, so it
    // stays in registers' reach instead of being reread through the pointer.
    std::uint8_t t[256];
    std::memcpy(t, lut, sizeof t);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t *in = row_of(src, r);
        std::uint8_t *out = row_of(dst, r);
        for (int x = 0; x < width; ++x) out[x] = t[in[x]];
    }
}

void map_frame(const vf_frame &src, const vf_frame &dst, const RangeLut &lut, bool map_chroma) {
    for (int i = 0; i < src.plane_count && i < 3; ++i) {
        if (i == 0)
            map_plane(src.planes[0], dst.planes[0], lut.luma);
        else if (map_chroma)
            map_plane(src.planes[i], dst.planes[i], lut.chroma);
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

void RangeGuard::before(const vf_frame &picture, int planes) {
    planes_ = std::min(std::max(planes, 0), 3);
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        Plane &g = plane_[i];
        g.low = i == 0 ? kLumaLow : kChromaLow;
        g.high = i == 0 ? kLumaHigh : kChromaHigh;
        g.saved_row.assign(static_cast<std::size_t>(std::max(p.height, 0)), -1);
        g.rows.clear();
        std::int32_t saved = 0;
        for (int r = 0; r < p.height; ++r) {
            const std::uint8_t *row = row_of(p, r);
            std::uint8_t lo = 255, hi = 0;
            for (int x = 0; x < p.width; ++x) {
                lo = std::min(lo, row[x]);
                hi = std::max(hi, row[x]);
            }
            if (p.width > 0 && (lo < g.low || hi > g.high)) {
                g.saved_row[static_cast<std::size_t>(r)] = saved++;
                g.rows.insert(g.rows.end(), row, row + p.width);
            }
        }
    }
}

void RangeGuard::after(const vf_frame &picture) {
    for (int i = 0; i < planes_; ++i) {
        const vf_plane &p = picture.planes[i];
        const Plane &g = plane_[i];
        const int rows = std::min(p.height, static_cast<int>(g.saved_row.size()));
        // In locals: stores through the byte pointers may alias any member,
        // which would keep the loops scalar.
        const int width = p.width;
        const std::uint8_t low = g.low, high = g.high;
        for (int r = 0; r < rows; ++r) {
            std::uint8_t *row = row_of(p, r);
            const std::int32_t k = g.saved_row[static_cast<std::size_t>(r)];
            if (k < 0) {
                for (int x = 0; x < width; ++x) row[x] = std::min(std::max(row[x], low), high);
            } else {
                const std::uint8_t *was = g.rows.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t lo = std::min(low, was[x]), hi = std::max(high, was[x]);
                    row[x] = std::min(std::max(row[x], lo), hi);
                }
            }
        }
    }
}

}  // namespace kelvf_host
