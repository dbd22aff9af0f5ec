// SPDX-License-Identifier: BSD-2-Clause
// Anti-flicker: reads and rewrites the luma plane only, at any stride, so
// every picture is filtered where it lies.
#include "host_filter.h"
#include "lookahead.h"

namespace kelvf_host {

namespace {

// Wraps the library's anti-flicker state as a host filter and describes it in a FilterDesc. create
// turns the parameter values into a library state and gives it to an AntiflickerState, which then
// passes that same state with each picture, so history carries over from one call to the next. The
// descriptor also offers a look-ahead, built from the same window and threshold. Parameter values
// travel as an array of doubles, indexed in the order in which describe adds the parameters.
class AntiflickerState : public FilterState {
public:
    // Takes ownership: the destructor destroys the state, so the caller must not.
    explicit AntiflickerState(antiflicker_state *s) : state_(s) {}
    ~AntiflickerState() override { kel_antiflicker_destroy(state_); }
    // Ignores the values, since window and threshold were fixed when create made the state.
    std::int32_t filter(const PictureView &pic, const double *) override {
        vf_frame f{};
        f.planes[0] = pic.luma().library_plane();
        f.plane_count = 1;
        return kel_antiflicker_filter(state_, &f);
    }

private:
    antiflicker_state *state_;
};

std::int32_t create(const double *values, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    antiflicker_state *s = nullptr;
    const std::int32_t st =
        kel_antiflicker_create(&s, static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]));
    // out is set only on status 0; on failure it stays as it was and the library's status goes
    // back to the caller.
    if (st == 0) out = std::make_unique<AntiflickerState>(s);
    return st;
}

// Replaces kLookaheadAsWindow by a length worked out from the window, values[0]; another number is
// returned as it is, without a range check.
std::int32_t lookahead_length(const double *values, std::int32_t frames) {
    return frames == AntiflickerLookahead::kLookaheadAsWindow
               ? AntiflickerLookahead::lookahead_for_window(static_cast<int>(values[0]))
               : frames;
}

std::unique_ptr<AntiflickerLookahead> create_lookahead(const double *values, std::int32_t frames, VideoRange range) {
    return std::make_unique<AntiflickerLookahead>(static_cast<int>(values[0]), static_cast<int>(values[1]), frames,
                                                  AntiflickerLookahead::Feed::forward, range);
}

// Lives at namespace scope because the descriptor keeps its address, not a copy.
const LookaheadDesc kLookahead = {lookahead_length, create_lookahead};

}  // namespace

namespace {

FilterDesc describe() {
    FilterDesc d;
    d.name = "antiflicker";
    d.title = "anti-flicker";
    d.summary = "evens out the brightness of successive pictures";
    d.explanation = "Scales each picture's luma toward the mean brightness of the recent pictures, then holds small "
                    "sample changes against the previous output. A jump of the mean by more than 100 levels is taken "
                    "for a new scene and restarts the filter. Chroma is not touched.";
    ParamDesc window;
    window.key = "window";
    window.type = ParamType::integer;
    window.min = 1;
    window.max = 99;
    window.default_value = 10;
    window.help = "pictures whose mean brightness the gain aims at";
    window.explanation =
        "A longer window evens out slower brightness swings but follows a real change of lighting more "
        "slowly; about half a second of pictures suits the flicker of lamps and auto-exposure.";
    window.at_create = true;
    // Added first, so it is values[0], and threshold is values[1]. Swapping the two would swap
    // what create, lookahead_length and create_lookahead read.
    d.params.push_back(window);
    ParamDesc threshold;
    threshold.key = "threshold";
    threshold.type = ParamType::integer;
    threshold.min = 0;
    threshold.max = 31;
    threshold.default_value = 0;
    threshold.help = "sample changes against the previous picture below this are damped (0: no smoothing)";
    threshold.explanation =
        "A sample that moved by less than half the threshold keeps its old value, one that moved by less "
        "than the threshold takes two thirds of the new one, larger moves pass. This calms sensor noise on "
        "static scenes; on moving pictures it smears fine detail: measured on real footage every threshold "
        "above 0 lost fidelity, so 0 (no smoothing) is the default; try 4 on a locked-off noisy shot.";
    threshold.at_create = true;
    d.params.push_back(threshold);
    d.create_call = {"kel_antiflicker_create",
                     {{-2, "window or threshold out of range", false}, {-3, "out of memory for the state", false}}};
    d.filter_call = {"kel_antiflicker_filter",
                     {{-1, "a null state or frame", false},
                      {-2, "the previous-picture buffer cannot be allocated", false},
                      {-3, "no previous-picture buffer is held for this size", false}}};
    d.has_history = true;
    d.create = create;
    d.guarded_planes = 1;
    d.lookahead = &kLookahead;
    return d;
}

}  // namespace

// A const at namespace scope is local to its file by default; extern is what lets other files link
// to it.
extern const FilterDesc kAntiflickerFilter = describe();

}  // namespace kelvf_host
