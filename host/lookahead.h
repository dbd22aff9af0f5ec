// SPDX-License-Identifier: BSD-2-Clause
// Anti-flicker that restarts at scene cuts and starts each scene after a
// cut from the scene's own brightness.
//
// The library's anti-flicker pulls every picture toward the mean brightness
// of the pictures before it. At a cut the pictures before belong to another
// scene, and a fresh state would take the first picture of the new scene,
// flicker and all, as its level. So at a cut the state is recreated and fed
// copies of the first pictures of the new scene, their outputs thrown away,
// before the real pictures are filtered: the window then holds the new
// scene's brightness from its first picture on. This needs those pictures
// to be known first: a constant latency of `lookahead` pictures.
//
// The start of a stream is left as the library starts it (a fresh state,
// nothing read ahead): a stream without cuts then gets exactly the bytes of
// a chain that does not look ahead, so a host that cannot hold pictures (a
// live element, an in-place call) and one that can agree wherever no cut
// is found.
//
// The pictures held for the look-ahead also tell flicker from a change of
// light that holds (a lamp switched, a cloud, the camera's exposure
// stepping): at a picture whose brightness leaves the level of the pictures
// before it and that the pictures after it keep, the state restarts and is
// fed the new level, as at a cut, so the new light is kept at once instead
// of being pulled back to the old one for a window's length. Flicker comes
// and goes: the pictures after it stay at the old level.
#ifndef KELVF_HOST_LOOKAHEAD_H
#define KELVF_HOST_LOOKAHEAD_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "kelvf.h"
#include "video_range.h"

namespace kelvf_host {

// The library calls a look-ahead drives: anti-flicker's, or those of
// another filter of the same shape (a state created from two whole
// numbers that filters a luma plane in place and carries the pictures
// before it), such as local flicker.
struct LookaheadCalls {
    // In messages: "anti-flicker", "window", "threshold".
    const char *title, *a_name, *b_name;
    std::int32_t (*create)(void **out, int a, int b);
    std::int32_t (*filter)(void *state, const vf_frame *frame);
    std::int32_t (*destroy)(void *state);
};

// kel_antiflicker_create (window, threshold), _filter and _destroy.
const LookaheadCalls &antiflicker_calls();

class AntiflickerLookahead {
public:
    // The order in which the pictures after a cut are fed to the fresh
    // state. Reverse ends with the cut picture itself, so the state's
    // previous picture (the temporal smoothing's reference) is the picture
    // that is filtered next.
    enum class Feed { forward, reverse };
    // The default look-ahead: as many pictures as the window holds, fed
    // forward, so the window starts full of the new scene. Measured on six
    // clips made of two real photographs each, a slow pan, a hard cut and
    // flicker (tools/measure/scenecut_eval.py lookahead, threshold 0), PSNR-Y
    // of the ten pictures after the cut, flicker +-10 % / +-30 %:
    //   window 10: look-ahead 0 36.3 / 26.8 dB, 5 39.0 / 29.9, 10 43.3 / 33.9,
    //              15 43.0 / 34.1, 20 42.1 / 33.4 (reverse order: 40.6 / 31.6
    //              at 10 and beyond: only the last window's worth counts);
    //   window 20: look-ahead 10 39.6, 20 49.2, 30 42.9 (+-10 %).
    // Beyond the window the fed pictures only push the first ones out again.
    static constexpr int kLookaheadAsWindow = -1;
    static constexpr int kMaxLookahead = 100;
    // A change of light that holds: the median mean luma of the pictures
    // ahead (this one on, up to the look-ahead) differs from that of the
    // pictures before (since the last restart, up to as many) by more than
    // this share, and the midpoint between the two levels parts them: this
    // picture and three quarters of those ahead on the new side, the one
    // before and three quarters of those before on the old, and the step
    // into this picture is more than half the difference of the levels.
    // Needs kMinLightRun pictures on either side. Measured on real camera
    // and film clips (tools/measure/footage.py flicker): a -30 % change
    // held under a jitter of +-5 %, 33.30 to 38.36 dB on the clips tuned on
    // and 28.52 to 34.26 on those held out; slow and fast beats and jitter
    // of +-15 % gave no restart and the same bytes. Without the last test
    // (fades and beats then restart it too) jitter and fast beats gained 2
    // to 3 dB but the slow beat lost and the flicker index rose.
    static constexpr double kLightStep = 0.15;
    static constexpr int kMinLightRun = 4;

    struct Item {
        vf_frame frame;       // as pushed, its luma now filtered
        void *user;           // as pushed
        bool cut;             // this picture started a scene (the first one of a stream included)
        bool light_change;    // a change of light that holds starts here: the state restarted
        bool stream_start;    // the first picture of a stream: a fresh state, nothing read ahead
        std::int32_t status;  // the filter call's, or the create call's when a restart failed
    };

    // window and threshold as kel_antiflicker_create takes them (or the two
    // numbers the calls' create takes); lookahead 0..kMaxLookahead pictures
    // (0: restart at cuts, feed nothing), or kLookaheadAsWindow for the
    // window's length.
    // Throws std::invalid_argument for values the library or this class
    // refuses, std::bad_alloc when the state cannot be created.
    // In a limited-range stream every filtered picture goes through a
    // RangeGuard: the gain's overshoot is clamped to the legal range, real
    // headroom and footroom stay.
    AntiflickerLookahead(int window, int threshold, int lookahead = kLookaheadAsWindow, Feed feed = Feed::forward,
                         VideoRange range = VideoRange::full, const LookaheadCalls &calls = antiflicker_calls());
    // The look-ahead kLookaheadAsWindow stands for: the window length as the
    // library takes it (0 acts as 1, 100 as 99).
    static int lookahead_for_window(int window);
    ~AntiflickerLookahead();
    AntiflickerLookahead(const AntiflickerLookahead &) = delete;
    AntiflickerLookahead &operator=(const AntiflickerLookahead &) = delete;

    // Queues the next picture of the stream. The caller keeps its planes
    // alive and unchanged until pop() hands it back; cut says that it
    // starts a new scene.
    void push(const vf_frame &frame, bool cut, void *user = nullptr);
    // Filters the oldest queued picture and hands it back, once `lookahead`
    // pictures after it are queued or the stream has ended; false when no
    // picture is ready.
    bool pop(Item &out);
    // The end of the stream: every queued picture is ready for pop().
    void finish();
    // Forgets the queue (the caller drops those pictures) and starts over as
    // at the start of a stream, e.g. after a seek.
    void reset();

    std::size_t queued() const { return queue_.size(); }
    int latency() const { return lookahead_; }

private:
    void restart(bool read_ahead);
    // Whether the queue's front starts a change of light that holds.
    bool light_changes_at_front() const;

    int window_, threshold_, lookahead_;
    Feed feed_;
    VideoRange range_;
    RangeGuard guard_;
    bool finished_ = false, started_ = false;
    const LookaheadCalls *calls_;
    void *state_ = nullptr;
    std::int32_t create_status_ = 0;
    std::deque<Item> queue_;
    std::deque<double> means_;  // the mean luma of each queued picture, as pushed
    std::deque<double> past_;   // of the pictures popped since the last restart, at most lookahead_
    std::vector<std::uint8_t> scratch_;
};

}  // namespace kelvf_host

#endif
