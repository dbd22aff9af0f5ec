// SPDX-License-Identifier: BSD-2-Clause
// Defog: the call takes one contiguous I420 buffer (chroma right after the
// luma, U then V, chroma rows half the luma pitch) of even width. I420
// pictures laid out that way are filtered in place, NV12 ones of unpadded
// rows whose chroma plane follows the luma keep their luma in place; every
// other picture goes through a copy. No byte outside the samples is read
// or written on any path.
#include <cstring>

#include "host_filter.h"

namespace kelvf_host {

namespace {

std::size_t chroma_offset(std::int32_t pitch, std::int32_t height) {
    return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height);
}
std::size_t chroma_bytes(std::int32_t pitch, std::int32_t height) {
    return static_cast<std::size_t>(chroma_size(height)) * static_cast<std::size_t>(pitch / 2);
}

// An even width and pitch: the chroma rows of the call's layout, pitch / 2
// bytes, then hold ceil(w/2) = w / 2 samples.
bool even_luma(const PictureView &pic) { return pic.width % 2 == 0 && pic.luma().stride % 2 == 0; }

bool lies_as_the_call_wants(const PictureView &pic) {
    if (pic.format == PixelFormat::nv12 || !even_luma(pic)) return false;
    const PlaneView &y = pic.luma(), &u = pic.chroma(1), &v = pic.chroma(2);
    const std::int32_t pitch = y.stride;
    return u.stride == pitch / 2 && v.stride == pitch / 2 && u.data == y.data + chroma_offset(pitch, pic.height) &&
           v.data == u.data + chroma_bytes(pitch, pic.height);
}

// The interleaved chroma rows hold exactly the bytes of the call's U and V
// planes: ceil(h/2) rows of pitch bytes. Only rows without padding: the
// call's planes fill the rows' whole pitch, and the padding (even that of
// the last row, which the view need not own) is no memory of the picture.
bool nv12_chroma_follows_luma(const PictureView &pic) {
    const PlaneView &y = pic.luma(), &uv = pic.planes[1];
    return pic.format == PixelFormat::nv12 && even_luma(pic) && y.stride == pic.width && uv.stride == y.stride &&
           uv.data == y.data + chroma_offset(y.stride, pic.height);
}

// KEL_DeFog's status for a picture without contrast.
constexpr std::int32_t kFlat = -1;

// Whether every luma sample has one value. Such a picture has nothing to
// stretch, yet below 1000 samples KEL_DeFog's upper clip point is always
// 255 and it stretches the value to black; its results are what its own
// callers rely on, so the host answers for those pictures itself, as the
// library does at larger sizes: unchanged, with the flat-picture status.
// Any other picture stops the scan at its first differing sample.
bool flat_luma(const PlaneView &y) {
    const std::uint8_t v = y.data[0];
    for (std::int32_t r = 0; r < y.height; ++r) {
        const std::uint8_t *row = y.row(r);
        for (std::int32_t x = 0; x < y.width; ++x)
            if (row[x] != v) return false;
    }
    return true;
}

// Limits 0 and 100 come first in KEL_DeFog, flat or not ("nothing to do").
bool flat(const PictureView &pic, std::uint8_t low, std::uint8_t high) {
    return !(low == 0 && high == 100) && flat_luma(pic.luma());
}

class DefogState : public FilterState {
public:
    std::int32_t filter(const PictureView &pic, const double *values) override {
        const auto low = static_cast<std::uint8_t>(values[0]), high = static_cast<std::uint8_t>(values[1]);
        if (flat(pic, low, high)) return kFlat;
        if (lies_as_the_call_wants(pic))
            return KEL_DeFog(pic.luma().data, pic.luma().stride, pic.width, pic.height, low, high);
        if (nv12_chroma_follows_luma(pic)) return filter_nv12_in_place(pic, low, high);
        // An odd width becomes even with one more luma column, a copy of the
        // last one: its chroma already has ceil(w/2) = pitch / 2 columns,
        // and the copy weighs 1 / (w + 1) in the histogram the same way in
        // every front end. It is never written back.
        const std::int32_t pitch = pic.width + (pic.width & 1), h = pic.height;
        const std::size_t u_at = chroma_offset(pitch, h), v_at = u_at + chroma_bytes(pitch, h);
        scratch_.resize(v_at + chroma_bytes(pitch, h));
        std::uint8_t *s = scratch_.data();
        copy_plane_out(pic.luma(), s, pitch);
        if (pic.format == PixelFormat::nv12) {
            deinterleave_plane(pic.planes[1], s + u_at, s + v_at, pitch / 2);
        } else {
            copy_plane_out(pic.chroma(1), s + u_at, pitch / 2);
            copy_plane_out(pic.chroma(2), s + v_at, pitch / 2);
        }
        if (pic.width & 1)
            for (std::int32_t r = 0; r < h; ++r) {
                std::uint8_t *row = s + static_cast<std::size_t>(r) * pitch;
                row[pic.width] = row[pic.width - 1];
            }
        const std::int32_t st = KEL_DeFog(s, pitch, pitch, h, low, high);
        if (st == 0) {
            copy_plane_in(pic.luma(), s, pitch);
            if (pic.format == PixelFormat::nv12) {
                interleave_plane(pic.planes[1], s + u_at, s + v_at, pitch / 2);
            } else {
                copy_plane_in(pic.chroma(1), s + u_at, pitch / 2);
                copy_plane_in(pic.chroma(2), s + v_at, pitch / 2);
            }
        }
        return st;
    }
    // The range mapping goes through its own contiguous scratch, so any
    // I420 or YV12 layout is taken as it lies; NV12 chroma is split into
    // U and V planes around it.
    std::int32_t filter_limited(const PictureView &pic, const double *values) override {
        const auto low = static_cast<std::uint8_t>(values[0]), high = static_cast<std::uint8_t>(values[1]);
        if (flat(pic, low, high)) return kFlat;
        vf_frame f{};
        f.plane_count = 3;
        f.planes[0] = pic.luma().library_plane();
        if (pic.format != PixelFormat::nv12) {
            f.planes[1] = pic.chroma(1).library_plane();
            f.planes[2] = pic.chroma(2).library_plane();
            return limited_.run(f, low, high);
        }
        const PlaneView &uv = pic.planes[1];
        const std::int32_t cw = chroma_size(pic.width), ch = uv.height;
        const std::size_t plane = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
        split_.resize(2 * plane);
        std::uint8_t *u = split_.data(), *v = u + plane;
        deinterleave_plane(uv, u, v, cw);
        f.planes[1] = PlaneView{u, cw, cw, ch, 0}.library_plane();
        f.planes[2] = PlaneView{v, cw, cw, ch, 0}.library_plane();
        const std::int32_t st = limited_.run(f, low, high);
        if (st == 0) interleave_plane(uv, u, v, cw);
        return st;
    }
    unsigned limited_legal_planes() const override { return limited_.legal_planes(); }

private:
    // The chroma rows are rewritten as the call's U and V planes and back,
    // from a copy that also restores their padding: the luma, two thirds
    // of the picture, is not copied at all. Meanwhile the picture's chroma
    // is not NV12; the picture is the filter's alone during the call, as
    // for every in-place filter.
    std::int32_t filter_nv12_in_place(const PictureView &pic, std::uint8_t low, std::uint8_t high) {
        const PlaneView &y = pic.luma(), &uv = pic.planes[1];
        const std::int32_t pitch = y.stride;
        const std::size_t bytes = static_cast<std::size_t>(uv.height) * static_cast<std::size_t>(pitch);
        scratch_.resize(bytes);
        std::memcpy(scratch_.data(), uv.data, bytes);
        const PlaneView saved{scratch_.data(), pitch, uv.width, uv.height, 0};
        std::uint8_t *u = uv.data, *v = uv.data + chroma_bytes(pitch, pic.height);
        deinterleave_plane(saved, u, v, pitch / 2);
        const std::int32_t st = KEL_DeFog(y.data, pitch, pic.width, pic.height, low, high);
        if (st == 0) interleave_plane(saved, u, v, pitch / 2);
        std::memcpy(uv.data, scratch_.data(), bytes);
        return st;
    }

    std::vector<std::uint8_t> scratch_, split_;
    LimitedRangeDefog limited_;
};

std::int32_t create(const double *, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    out = std::make_unique<DefogState>();
    return 0;
}

}  // namespace

namespace {

FilterDesc describe() {
    FilterDesc d;
    d.name = "defog";
    d.title = "defog";
    d.summary = "stretches the contrast of hazy pictures, colours following";
    d.explanation = "Finds two clip points in each picture's luma histogram and stretches the luma between them to "
                    "the full range 0 to 255, then re-derives the chroma through RGB so colours keep their hue. Every "
                    "picture is stretched on its own: it has no memory, and it always fills the whole range: 0 to 255 "
                    "on full-range video, the legal 16 to 235 on limited-range video (mapped to full range and back "
                    "around the stretch). Odd widths are filtered with the last column repeated once.";
    ParamDesc low;
    low.key = "low";
    low.type = ParamType::integer;
    low.min = 0;
    low.max = 49;
    low.default_value = 1;
    low.help = "tenths of a percent of the samples clipped to black";
    low.explanation = "Raise it to deepen the shadows of flat, grey footage; 0 keeps the darkest sample at the "
                      "bottom of the stretch (low 0 with high 100 leaves pictures unchanged).";
    low.at_create = false;
    d.params.push_back(low);
    ParamDesc high;
    high.key = "high";
    high.type = ParamType::integer;
    high.min = 51;
    high.max = 100;
    high.default_value = 99;
    high.help = "the white point lies at 90 % plus this many tenths of a percent of the samples";
    high.explanation = "100 - n clips n tenths of a percent to white: lower it to brighten washed-out highlights, "
                       "raise it toward 100 to keep specular highlights from clipping.";
    high.at_create = false;
    d.params.push_back(high);
    d.create_call = {"none", {}};
    d.filter_call = {"KEL_DeFog",
                     {{1, "nothing to do (limits 0 and 100)", true},
                      {-1, "flat picture", true},
                      {-2, "a limit out of range, an odd width, or a pitch below the width", false},
                      {-3, "a null buffer", false}}};
    d.has_history = false;
    d.create = create;
    d.guarded_planes = 0;
    d.lookahead = nullptr;
    return d;
}

}  // namespace

extern const FilterDesc kDefogFilter = describe();

}  // namespace kelvf_host
