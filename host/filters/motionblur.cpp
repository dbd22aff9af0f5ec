// SPDX-License-Identifier: BSD-2-Clause
// Motion blur: every plane, at any stride, in any of the formats: each
// sample is blended with the history sample of the same place, so NV12's
// interleaved chroma is one plane of 2 x ceil(w/2) samples to it, and
// YV12's swapped planes are just listed in their own order. The library
// sizes each plane's history from the plane itself.
#include "host_filter.h"

namespace kelvf_host {

namespace {

// The memory geometry of each plane handed to the call.
struct Geometry {
    int count = 0;
    std::int32_t stride[3] = {}, rows[3] = {};

    bool operator==(const Geometry &o) const {
        for (int i = 0; i < count; ++i)
            if (stride[i] != o.stride[i] || rows[i] != o.rows[i]) return false;
        return count == o.count;
    }
    // Every plane of pic fits this geometry's rows.
    bool holds(const PictureView &pic) const {
        if (count != pic.plane_count()) return false;
        for (int i = 0; i < count; ++i)
            if (pic.planes[i].width > stride[i] || pic.planes[i].height > rows[i]) return false;
        return true;
    }
};

Geometry geometry_of(const PictureView &pic) {
    Geometry g;
    g.count = pic.plane_count();
    for (int i = 0; i < g.count; ++i) {
        g.stride[i] = pic.planes[i].stride;
        g.rows[i] = pic.planes[i].buffer_rows();
    }
    return g;
}

// Whether some plane's rows are padded.
bool padded(const PictureView &pic) {
    for (int i = 0; i < pic.plane_count(); ++i)
        if (pic.planes[i].stride != pic.planes[i].width) return true;
    return false;
}

// The library starts its history afresh when the luma pitch or rows
// change, or when a chroma plane outgrows the history, so a stream whose
// buffers change layout (pools of other sizes, a mapped buffer one picture
// and a copy the next) is handed over in the geometry of its first picture:
// pictures of another layout go through a copy in that geometry.
//
// A restart copies each plane into the history as pitch x rows bytes when
// its padding is narrower than a row: the padding between rows and after
// the last one, which a view does not own (a crop of a wider array ends at
// its last sample). A picture that restarts the history with padded rows
// therefore goes through a copy of its samples as well; the library's own
// contract, which gives it whole rows, stays as it is.
class MotionblurState : public FilterState {
public:
    explicit MotionblurState(motionblur_state *s) : state_(s) {}
    ~MotionblurState() override { kel_motionblur_destroy(state_); }
    std::int32_t filter(const PictureView &pic, const double *values) override {
        const auto weight = static_cast<std::int32_t>(values[0]);
        vf_frame f = pic.library_frame();
        const Geometry g = geometry_of(pic);
        const bool own_layout = g == kept_ || !kept_.holds(pic);
        const Geometry handed = own_layout ? g : kept_;
        // A new state, or a new geometry, restarts the history.
        const bool restarts = fresh_ || !(handed == kept_);
        kept_ = handed;
        std::int32_t st;
        if (own_layout && !(restarts && padded(pic))) {
            st = kel_motionblur_filter(state_, &f, weight);
        } else {
            std::size_t at[3] = {}, total = 0;
            for (int i = 0; i < handed.count; ++i) {
                at[i] = total;
                total += static_cast<std::size_t>(handed.stride[i]) * static_cast<std::size_t>(handed.rows[i]);
            }
            scratch_.resize(total);
            for (int i = 0; i < handed.count; ++i) {
                copy_plane_out(pic.planes[i], scratch_.data() + at[i], handed.stride[i]);
                f.planes[i].data = scratch_.data() + at[i];
                f.planes[i].pitch = handed.stride[i];
                f.planes[i].buffer_height = handed.rows[i];
            }
            st = kel_motionblur_filter(state_, &f, weight);
            if (st == 0)
                for (int i = 0; i < handed.count; ++i)
                    copy_plane_in(pic.planes[i], f.planes[i].data, f.planes[i].pitch);
        }
        // A failed call leaves the library without a history: the next one
        // restarts.
        fresh_ = st != 0;
        return st;
    }

private:
    motionblur_state *state_;
    Geometry kept_;  // of the planes last handed to the call
    bool fresh_ = true;
    std::vector<std::uint8_t> scratch_;
};

std::int32_t create(const double *, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    motionblur_state *s = nullptr;
    const std::int32_t st = kel_motionblur_create(&s);
    if (st == 0) out = std::make_unique<MotionblurState>(s);
    return st;
}

}  // namespace

namespace {

FilterDesc describe() {
    FilterDesc d;
    d.name = "motionblur";
    d.title = "motion blur";
    d.summary = "blends every picture with the pictures before it";
    d.explanation = "Mixes each sample with the previous output: a trail effect behind moving things, fading by the "
                    "weight at every picture. It is not a denoiser: still noise averages out, but anything that moves "
                    "leaves a ghost. The first picture of a stream passes unchanged.";
    ParamDesc weight;
    weight.key = "weight";
    weight.type = ParamType::integer;
    weight.min = 1;
    weight.max = 127;
    weight.default_value = 43;
    weight.help = "share of the previous output in each sample, in 1/128 steps";
    weight.explanation =
        "43 makes the trail lag half a picture, like a shutter open for the whole picture; 64 gives equal "
        "parts of history and new picture (the trail halves at every picture); higher "
        "values give longer trails, low ones a faint smear.";
    weight.at_create = false;
    d.params.push_back(weight);
    d.create_call = {"kel_motionblur_create", {{-2, "out of memory for the state", false}}};
    d.filter_call = {"kel_motionblur_filter",
                     {{-1, "a null state or frame", false},
                      {-2, "the history picture cannot be allocated", false},
                      {-3, "the history picture cannot be allocated, or its size leaves 32 bits", false}}};
    d.has_history = true;
    d.create = create;
    d.guarded_planes = 3;
    d.lookahead = nullptr;
    d.mixes_fields = true;
    d.blends_history = true;
    return d;
}

}  // namespace

extern const FilterDesc kMotionblurFilter = describe();

}  // namespace kelvf_host
