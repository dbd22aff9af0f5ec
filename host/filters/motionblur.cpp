// SPDX-License-Identifier: BSD-2-Clause
// Motion blur: every plane, at any stride, as long as each chroma plane
// fits the quarter of the luma plane's pitch x rows that the library's
// history gives it. Layouts whose chroma rows are longer (odd widths,
// strides rounded up to 4) go through a copy with even luma pitch and rows,
// whose chroma planes are exactly a quarter each.
#include "host_filter.h"

namespace kelvf_host {

namespace {

bool history_holds(const PictureView &pic) {
    const PlaneView &y = pic.luma();
    const std::int64_t quarter = static_cast<std::int64_t>(y.stride) * y.buffer_rows() / 4;
    for (int c = 1; c <= 2; ++c) {
        const PlaneView &p = pic.chroma(c);
        if (static_cast<std::int64_t>(p.stride) * p.buffer_rows() > quarter) return false;
    }
    return true;
}

// The library starts its history afresh when the luma pitch or rows
// change, so a stream whose buffers change layout (pools of other sizes,
// a copy one picture and not the next) keeps the geometry of its first
// picture wherever a copy can give it.
class MotionblurState : public FilterState {
public:
    explicit MotionblurState(motionblur_state *s) : state_(s) {}
    ~MotionblurState() override { kel_motionblur_destroy(state_); }
    std::int32_t filter(const PictureView &pic, const double *values) override {
        const auto weight = static_cast<std::int32_t>(values[0]);
        vf_frame f = pic.library_frame();
        const PlaneView &y = pic.luma();
        const std::int32_t even_w = pic.width + (pic.width & 1), even_h = pic.height + (pic.height & 1);
        const bool copy_keeps = pitch_ >= even_w && pitch_ % 2 == 0 && rows_ >= even_h && rows_ % 2 == 0;
        const bool same = y.stride == pitch_ && y.buffer_rows() == rows_;
        if (history_holds(pic) && (same || !copy_keeps)) {
            pitch_ = y.stride;
            rows_ = y.buffer_rows();
            return kel_motionblur_filter(state_, &f, weight);
        }
        if (!copy_keeps) {
            pitch_ = even_w;
            rows_ = even_h;
        }
        // Even pitch and rows: each chroma plane is exactly a quarter.
        const std::size_t luma = static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(rows_);
        scratch_.resize(luma / 2 * 3);
        std::uint8_t *at[3] = {scratch_.data(), scratch_.data() + luma, scratch_.data() + luma / 4 * 5};
        for (int i = 0; i < 3; ++i) {
            const std::int32_t div = i ? 2 : 1;
            copy_plane_out(pic.planes[i], at[i], pitch_ / div);
            f.planes[i].data = at[i];
            f.planes[i].pitch = pitch_ / div;
            f.planes[i].buffer_height = rows_ / div;
        }
        const std::int32_t st = kel_motionblur_filter(state_, &f, weight);
        if (st == 0)
            for (int i = 0; i < 3; ++i) copy_plane_in(pic.planes[i], at[i], f.planes[i].pitch);
        return st;
    }

private:
    motionblur_state *state_;
    std::int32_t pitch_ = 0, rows_ = 0;  // of the luma last handed to the call
    std::vector<std::uint8_t> scratch_;
};

std::int32_t create(const double *, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    motionblur_state *s = nullptr;
    const std::int32_t st = kel_motionblur_create(&s);
    if (st == 0) out = std::make_unique<MotionblurState>(s);
    return st;
}

}  // namespace

extern const FilterDesc kMotionblurFilter = {
    "motionblur",
    "motion blur",
    "blends every picture with the pictures before it",
    "Mixes each sample with the previous output: a trail effect behind moving things, fading by the "
    "weight at every picture. It is not a denoiser: still noise averages out, but anything that moves "
    "leaves a ghost. The first picture of a stream passes unchanged.",
    {
        {"weight", ParamType::integer, 1, 127, 43, "share of the previous output in each sample, in 1/128 steps",
         "43 makes the trail lag half a picture, like a shutter open for the whole picture; 64 gives equal "
         "parts of history and new picture (the trail halves at every picture); higher "
         "values give longer trails, low ones a faint smear.",
         false},
    },
    {"kel_motionblur_create", {{-2, "out of memory for the state", false}}},
    {"kel_motionblur_filter",
     {{-1, "a null state or frame", false},
      {-2, "the history picture cannot be allocated", false},
      {-3, "the history picture cannot be allocated, or its size leaves 32 bits", false}}},
    true,
    create,
};

}  // namespace kelvf_host
