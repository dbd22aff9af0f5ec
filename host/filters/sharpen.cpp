// SPDX-License-Identifier: BSD-2-Clause
// Sharpen: the call takes packed luma rows (pitch == width) of the size the
// state was made for; other strides go through a packed copy. The automatic
// strength follows each scene's noise (noise_estimate.h).
#include "host_filter.h"
#include "noise_estimate.h"

namespace kelvf_host {

namespace {

// Sharpens the luma plane in place through the library, with a fixed strength or one drawn from
// the scene's noise. For auto, filter first asks automatic_strength, which averages noise readings
// over the first pictures of a scene and then holds the result; scene_cut clears those readings.
// Packed luma goes straight to the library, and padded luma goes through packed_ and back. The
// descriptor built by describe tells the chain how to parse the strength and when to call
// scene_cut.
class SharpenState : public FilterState {
public:
    explicit SharpenState(sharpen_state *s) : state_(s) {}
    ~SharpenState() override { kel_sharpen_destroy(state_); }
    void scene_cut() override { measured_ = 0, readings_ = 0, noise_sum_ = 0; }
    std::int32_t filter(const PictureView &pic, const double *values) override {
        const PlaneView &y = pic.luma();
        const bool automatic = is_auto(values[0]);
        // The noise is measured only under auto, so pictures filtered with a fixed strength do not
        // use up the scene's measuring pictures.
        const float strength = static_cast<float>(automatic ? automatic_strength(y) : values[0]);
        // Nothing to add: the picture stays as it is, without the call.
        if (automatic && strength == 0) return 0;
        vf_frame f{};
        f.plane_count = 1;
        if (y.stride == y.width) {
            f.planes[0] = {y.data, y.height, y.width, y.height, y.width};
            return kel_sharpen_filter(state_, &f, strength);
        }
        // Both factors are widened before the product, so a large picture cannot overflow 32 bits.
        // The buffer is kept between calls and reused.
        packed_.resize(static_cast<std::size_t>(y.width) * static_cast<std::size_t>(y.height));
        copy_plane_out(y, packed_.data(), y.width);
        f.planes[0] = {packed_.data(), y.height, y.width, y.height, y.width};
        const std::int32_t st = kel_sharpen_filter(state_, &f, strength);
        // Copied back only on success, so a failed call leaves a padded picture as it was.
        if (st == 0) copy_plane_in(y, packed_.data(), y.width);
        return st;
    }

private:
    // The scene's noise from its first pictures, then held.
    double automatic_strength(const PlaneView &y) {
        // Counts pictures tried, not readings gained, so a scene that yields no reading still
        // stops being measured.
        if (measured_ < SharpenAuto::kScenePictures) {
            ++measured_;
            const double n = estimator_.estimate(y.data, y.width, y.height, y.stride);
            // A negative estimate means no reading. After estimates of 0.5, -1 and 0.7, measured_
            // is 3 but readings_ is 2, and the mean is 1.2 / 2 = 0.6.
            if (n >= 0) {
                noise_sum_ += n;
                ++readings_;
            }
        }
        // While measuring goes on this is a running mean, so the strength may still shift from
        // picture to picture. The -1 stands for no reading at all and also avoids dividing by
        // zero.
        return SharpenAuto::strength(readings_ ? noise_sum_ / readings_ : -1);
    }

    sharpen_state *state_;
    std::vector<std::uint8_t> packed_;
    NoiseEstimator estimator_;
    int measured_ = 0, readings_ = 0;
    double noise_sum_ = 0;
};

// The size is fixed here for the state's whole life; the chain drops the state when the picture
// size changes.
std::int32_t create(const double *, std::int32_t width, std::int32_t height, std::unique_ptr<FilterState> &out) {
    sharpen_state *s = nullptr;
    const std::int32_t st = kel_sharpen_create(&s, width, height);
    if (st == 0) out = std::make_unique<SharpenState>(s);
    return st;
}

}  // namespace

namespace {

FilterDesc describe() {
    FilterDesc d;
    d.name = "sharpen";
    d.title = "sharpen";
    d.summary = "boosts luma edges with a 3x3 Laplacian";
    d.explanation = "Adds strength times each interior luma sample's Laplacian response to it; the border rows and "
                    "columns and the chroma are not touched. It sharpens noise as readily as detail.";
    ParamDesc strength;
    strength.key = "strength";
    strength.type = ParamType::real;
    strength.min = -4;
    strength.max = 4;
    strength.default_value = SharpenAuto::kStrength;
    strength.help = "correction per unit of edge response (negative values soften), or auto";
    strength.explanation =
        "auto (the default) measures each scene's noise in its flattest parts and sharpens by 0.15 where "
        "there is hardly any, less as the noise grows, and not at all from a noise of 1.25 levels on, so "
        "grain is never amplified. A number is used as it is: small values (0.1 to 0.3) crisp up soft "
        "footage; larger ones amplify noise and ring at strong edges. 0 leaves pictures unchanged; beyond 4 "
        "every edge saturates, so larger values are refused.";
    // Read from values at every call, so a new strength takes effect without a new state.
    strength.at_create = false;
    strength.takes_auto = true;
    d.params.push_back(strength);
    d.create_call = {"kel_sharpen_create",
                     {{-2, "out of memory for the state", false}, {-3, "the working copy cannot be allocated", false}}};
    d.filter_call = {"kel_sharpen_filter",
                     {{-1, "a null state, frame or luma plane", false},
                      {-2, "the picture's geometry differs from the stream's", false}}};
    // With no history the chain keeps this state over a cut and calls scene_cut instead of making
    // a new one.
    d.has_history = false;
    d.create = create;
    d.guarded_planes = 1;
    d.lookahead = nullptr;
    d.mixes_fields = true;
    return d;
}

}  // namespace

// Filled by a call during static initialisation, so an initialiser in another source file cannot
// count on it being ready.
extern const FilterDesc kSharpenFilter = describe();

}  // namespace kelvf_host
