// SPDX-License-Identifier: BSD-2-Clause
// Defog: the call takes one contiguous I420 buffer (chroma right after the
// luma, chroma rows half the luma pitch) of even width. Pictures laid out
// that way are filtered in place; every other one goes through a copy.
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

bool lies_as_the_call_wants(const PictureView &pic) {
    const PlaneView &y = pic.luma(), &u = pic.chroma(1), &v = pic.chroma(2);
    const std::int32_t pitch = y.stride;
    return pic.width % 2 == 0 && pitch % 2 == 0 && u.stride == pitch / 2 && v.stride == pitch / 2 &&
           u.data == y.data + chroma_offset(pitch, pic.height) &&
           v.data == u.data + chroma_bytes(pitch, pic.height);
}

class DefogState : public FilterState {
public:
    std::int32_t filter(const PictureView &pic, const double *values) override {
        const auto low = static_cast<std::uint8_t>(values[0]), high = static_cast<std::uint8_t>(values[1]);
        if (lies_as_the_call_wants(pic))
            return KEL_DeFog(pic.luma().data, pic.luma().stride, pic.width, pic.height, low, high);
        // An odd width becomes even with one more luma column, a copy of the
        // last one: its chroma already has ceil(w/2) = pitch / 2 columns,
        // and the copy weighs 1 / (w + 1) in the histogram the same way in
        // every front end. It is never written back.
        const std::int32_t pitch = pic.width + (pic.width & 1), h = pic.height;
        const std::size_t u_at = chroma_offset(pitch, h), v_at = u_at + chroma_bytes(pitch, h);
        scratch_.resize(v_at + chroma_bytes(pitch, h));
        std::uint8_t *s = scratch_.data();
        copy_plane_out(pic.luma(), s, pitch);
        copy_plane_out(pic.chroma(1), s + u_at, pitch / 2);
        copy_plane_out(pic.chroma(2), s + v_at, pitch / 2);
        if (pic.width & 1)
            for (std::int32_t r = 0; r < h; ++r) {
                std::uint8_t *row = s + static_cast<std::size_t>(r) * pitch;
                row[pic.width] = row[pic.width - 1];
            }
        const std::int32_t st = KEL_DeFog(s, pitch, pitch, h, low, high);
        if (st == 0) {
            copy_plane_in(pic.luma(), s, pitch);
            copy_plane_in(pic.chroma(1), s + u_at, pitch / 2);
            copy_plane_in(pic.chroma(2), s + v_at, pitch / 2);
        }
        return st;
    }

private:
    std::vector<std::uint8_t> scratch_;
};

std::int32_t create(const double *, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    out = std::make_unique<DefogState>();
    return 0;
}

}  // namespace

extern const FilterDesc kDefogFilter = {
    "defog",
    "defog",
    "stretches the contrast of hazy pictures, colours following",
    "Finds two clip points in each picture's luma histogram and stretches the luma between them to "
    "the full range 0 to 255, then re-derives the chroma through RGB so colours keep their hue. Every "
    "picture is stretched on its own: it has no memory, and it always fills the full range. Odd widths "
    "are filtered with the last column repeated once.",
    {
        {"low", ParamType::integer, 0, 49, 1, "tenths of a percent of the samples clipped to black",
         "Raise it to deepen the shadows of flat, grey footage; 0 keeps the darkest sample at the "
         "bottom of the stretch (low 0 with high 100 leaves pictures unchanged).",
         false},
        {"high", ParamType::integer, 51, 100, 99,
         "the white point lies at 90 % plus this many tenths of a percent of the samples",
         "100 - n clips n tenths of a percent to white: lower it to brighten washed-out highlights, "
         "raise it toward 100 to keep specular highlights from clipping.",
         false},
    },
    {"none", {}},
    {"KEL_DeFog",
     {{1, "nothing to do (limits 0 and 100)", true},
      {-1, "flat picture", true},
      {-2, "a limit out of range, an odd width, or a pitch below the width", false},
      {-3, "a null buffer", false}}},
    false,
    create,
};

}  // namespace kelvf_host
