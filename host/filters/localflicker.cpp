// SPDX-License-Identifier: BSD-2-Clause
// Local flicker: reads and rewrites the luma plane only, at any stride. The
// filter lives beside the library rather than in it, and reaches every
// front end through this descriptor alone.
#include "localflicker/localflicker.h"
#include "host_filter.h"
#include "lookahead.h"

namespace kelvf_host {

namespace {

// Adapts the localflicker library calls to the host's filter interface, by two routes. Without
// look-ahead, create makes a LocalflickerState, which owns one library handle and passes it the
// luma plane of each picture. With look-ahead, the descriptor's look-ahead entry builds an
// AntiflickerLookahead, which drives the same create, filter and destroy calls through a table of
// lambdas. Both routes read the window from values[0] and the block from values[1], so the order
// of the parameters in the descriptor must stay the same as here.
class LocalflickerState : public FilterState {
public:
    explicit LocalflickerState(localflicker_state *s) : state_(s) {}
    ~LocalflickerState() override { kelvf::localflicker_destroy(state_); }
    std::int32_t filter(const PictureView &pic, const double *) override {
        // Zeroed first, so the unused plane entries reach the library as null rather than as stray
        // pointers.
        vf_frame f{};
        f.planes[0] = pic.luma().library_plane();
        f.plane_count = 1;
        return kelvf::localflicker_filter(state_, &f);
    }

private:
    // Owned from construction on; the destructor gives it back, so nothing else may destroy it.
    localflicker_state *state_;
};

// The unnamed arguments are the picture's width and height, which Chain::create passes to every
// filter. This library call takes neither, so the state is not tied to a size when it is made.
std::int32_t create(const double *values, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
    localflicker_state *s = nullptr;
    const std::int32_t st =
        kelvf::localflicker_create(&s, static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]));
    // On failure out stays empty and the status goes back to Chain::create, which turns it into an
    // error.
    if (st == 0) out = std::make_unique<LocalflickerState>(s);
    return st;
}

// After a cut the windows start from the scene's own next pictures, as
// anti-flicker's does: the same look-ahead, driving these calls.
const LookaheadCalls kCalls = {
    "local flicker",
    "window",
    "block",
    [](void **out, int window, int block) {
        localflicker_state *s = nullptr;
        const std::int32_t st = kelvf::localflicker_create(&s, window, block);
        // Written only on success, so a failed create leaves the caller's pointer alone.
        if (st == 0) *out = s;
        return st;
    },
    [](void *s, const vf_frame *f) { return kelvf::localflicker_filter(static_cast<localflicker_state *>(s), f); },
    [](void *s) { return kelvf::localflicker_destroy(static_cast<localflicker_state *>(s)); },
};

// Chain::latency adds up these lengths. The marker kLookaheadAsWindow asks for a length worked out
// from the window; any other count is returned as it is, whatever the window.
std::int32_t lookahead_length(const double *values, std::int32_t frames) {
    return frames == AntiflickerLookahead::kLookaheadAsWindow
               ? AntiflickerLookahead::lookahead_for_window(static_cast<int>(values[0]))
               : frames;
}

// Takes frames unresolved, marker included, while lookahead_length resolves it for Chain::latency.
// The two must agree on the length, or the announced delay would be wrong.
std::unique_ptr<AntiflickerLookahead> create_lookahead(const double *values, std::int32_t frames, VideoRange range) {
    return std::make_unique<AntiflickerLookahead>(static_cast<int>(values[0]), static_cast<int>(values[1]), frames,
                                                  AntiflickerLookahead::Feed::forward, range, kCalls);
}

const LookaheadDesc kLookahead = {lookahead_length, create_lookahead};

}  // namespace

// A const at namespace scope is private to its source file by default; extern makes it visible to
// the others. The values are positional, so they must follow the member order of FilterDesc.
extern const FilterDesc kLocalflickerFilter = {
    "localflicker",
    "local flicker",
    "evens out rolling bands and lamps that flicker in part of the picture",
    "Gives every block of the picture a gain toward the mean brightness of its own recent pictures, on top "
    "of the whole picture's gain as anti-flicker forms it, and blends the gains smoothly from block to "
    "block. This removes the bands that a rolling shutter records under mains or LED lighting and the "
    "flicker of one lamp lighting part of the scene. A block through which something moves keeps the gain "
    "of the blocks around it and starts its memory afresh. Chroma is not touched.",
    {
        {"window", ParamType::integer, kelvf::kLocalflickerMinWindow, kelvf::kLocalflickerMaxWindow, 10,
         "pictures whose brightness each block aims at",
         "The window should span a few periods of the flicker as the frame rate samples it; a longer one "
         "evens out slower swings but follows a real change of lighting more slowly.",
         true},
        {"block", ParamType::integer, 0, kelvf::kLocalflickerMaxBlock, 0,
         "side of a gain block in samples: 8, 16, 32, 64 or 128; 0 follows the picture height",
         "0 takes 16 up to 720 rows, 32 up to 1440 and 64 beyond, as band periods scale with the height. Smaller "
         "blocks follow narrower bands and sharper lamp edges; larger ones measure each block's "
         "brightness more steadily on noisy or busy pictures. At most a sixth of the band period suits "
         "rolling bands.",
         true},
    },
    {"localflicker_create",
     {{-2, "window out of range, or a block that is not 0, 8, 16, 32, 64 or 128", false},
      {-3, "out of memory for the state", false}}},
    {"localflicker_filter",
     {{-1, "a null state or frame", false},
      {-2, "the buffers for a new picture size cannot be allocated", false},
      {-3, "no buffers are held for this size", false}}},
    true,
    create,
    1,
    &kLookahead,
};

}  // namespace kelvf_host
