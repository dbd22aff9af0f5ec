// SPDX-License-Identifier: BSD-2-Clause
#include "lookahead.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace kelvf_host {

const LookaheadCalls &antiflicker_calls() {
    static const LookaheadCalls calls = {
        "anti-flicker",
        "window",
        "threshold",
        [](void **out, int window, int threshold) {
            antiflicker_state *s = nullptr;
            const std::int32_t st = kel_antiflicker_create(&s, window, threshold);
            if (st == 0) *out = s;
            return st;
        },
        [](void *s, const vf_frame *f) { return kel_antiflicker_filter(static_cast<antiflicker_state *>(s), f); },
        [](void *s) { return kel_antiflicker_destroy(static_cast<antiflicker_state *>(s)); },
    };
    return calls;
}

int AntiflickerLookahead::lookahead_for_window(int window) { return window <= 0 ? 1 : window >= 100 ? 99 : window; }

AntiflickerLookahead::AntiflickerLookahead(int window, int threshold, int lookahead, Feed feed, VideoRange range,
                                           const LookaheadCalls &calls)
    : window_(window), threshold_(threshold),
      lookahead_(lookahead == kLookaheadAsWindow ? lookahead_for_window(window) : lookahead), feed_(feed),
      range_(range), calls_(&calls) {
    if (lookahead_ < 0 || lookahead_ > kMaxLookahead)
        throw std::invalid_argument("look-ahead " + std::to_string(lookahead) + " is outside 0 to " +
                                    std::to_string(kMaxLookahead));
    // The first scene gets a state of its own at its first picture; this one
    // only proves that the parameters are accepted.
    create_status_ = calls_->create(&state_, window, threshold);
    if (create_status_ == -2)
        throw std::invalid_argument(std::string(calls_->title) + " " + calls_->a_name + " " + std::to_string(window) +
                                    " or " + calls_->b_name + " " + std::to_string(threshold) + " out of range");
    if (create_status_ != 0) throw std::bad_alloc();
}

AntiflickerLookahead::~AntiflickerLookahead() {
    if (state_) calls_->destroy(state_);
}

namespace {

// The mean of every fourth row: enough to tell a level, a quarter of the reads.
double mean_luma(const vf_plane &y) {
    if (y.width <= 0 || y.height <= 0) return 0;
    std::uint64_t sum = 0, n = 0;
    for (std::int32_t r = 0; r < y.height; r += 4) {
        const std::uint8_t *row = y.data + static_cast<std::ptrdiff_t>(r) * y.pitch;
        for (std::int32_t x = 0; x < y.width; ++x) sum += row[x];
        n += static_cast<std::uint64_t>(y.width);
    }
    return static_cast<double>(sum) / static_cast<double>(n);
}

template <class It>
double median(It first, It last) {
    std::vector<double> v(first, last);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

void AntiflickerLookahead::push(const vf_frame &frame, bool cut, void *user) {
    queue_.push_back({frame, user, cut || !started_, false, !started_, 0});
    // Only a look-ahead reads the level of pictures ahead.
    means_.push_back(lookahead_ > 0 ? mean_luma(frame.planes[0]) : 0);
    started_ = true;
}

bool AntiflickerLookahead::light_changes_at_front() const {
    if (lookahead_ < kMinLightRun || past_.size() < static_cast<std::size_t>(kMinLightRun)) return false;
    // The pictures ahead, up to the look-ahead and not past the next cut.
    std::size_t n = 1;
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(lookahead_), queue_.size());
    while (n < limit && !queue_[n].cut) ++n;
    if (n < static_cast<std::size_t>(kMinLightRun)) return false;
    const double before = median(past_.begin(), past_.end()), after = median(means_.begin(), means_.begin() + n);
    if (std::abs(after - before) <= kLightStep * std::max(before, 1.0)) return false;
    // The two levels apart: this picture and nearly all ahead on the new
    // side of the midpoint, the one before and nearly all before on the old.
    // Flicker scatters the pictures over both sides.
    const double mid = (before + after) / 2, side = after > before ? 1.0 : -1.0;
    const auto is_new = [&](double m) { return (m - mid) * side > 0; };
    std::size_t new_ahead = 0, old_before = 0;
    for (std::size_t k = 0; k < n; ++k) new_ahead += is_new(means_[k]);
    for (double m : past_) old_before += !is_new(m);
    // And at once: the step from the picture before to this one is most of
    // the way between the levels. A slow beat (mains light against the
    // frame rate) spends half its period on either side but moves there in
    // small steps.
    const double jump = std::abs(means_.front() - past_.back());
    return is_new(means_.front()) && !is_new(past_.back()) && 4 * new_ahead >= 3 * n &&
           4 * old_before >= 3 * past_.size() && 2 * jump > std::abs(after - before);
}

void AntiflickerLookahead::finish() { finished_ = true; }

void AntiflickerLookahead::reset() {
    queue_.clear();
    means_.clear();
    past_.clear();
    finished_ = false;
    started_ = false;
}

void AntiflickerLookahead::restart(bool read_ahead) {
    if (state_) calls_->destroy(state_);
    state_ = nullptr;
    create_status_ = calls_->create(&state_, window_, threshold_);
    if (create_status_ != 0) {
        state_ = nullptr;
        return;
    }
    // The scene's first pictures, up to the look-ahead and not past the
    // next cut.
    std::size_t n = 1;
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(lookahead_), queue_.size());
    while (n < limit && !queue_[n].cut) ++n;
    if (lookahead_ == 0 || !read_ahead) return;
    for (std::size_t k = 0; k < n; ++k) {
        const vf_plane &y = queue_[feed_ == Feed::forward ? k : n - 1 - k].frame.planes[0];
        const std::size_t w = static_cast<std::size_t>(y.width), h = static_cast<std::size_t>(y.height);
        scratch_.resize(w * h + 1);
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(scratch_.data() + r * w, y.data + static_cast<std::ptrdiff_t>(r) * y.pitch, w);
        vf_frame copy{};
        copy.plane_count = 1;
        copy.planes[0] = {scratch_.data(), y.height, y.width, y.height, y.width};
        // A copy that the state cannot take (no memory for its buffer)
        // ends the feeding; the real picture then meets that state as it is.
        if (calls_->filter(state_, &copy) != 0) break;
    }
}

bool AntiflickerLookahead::pop(Item &out) {
    if (queue_.empty() || (!finished_ && queue_.size() <= static_cast<std::size_t>(lookahead_))) return false;
    out = queue_.front();
    if (out.cut) {
        restart(!out.stream_start);
        past_.clear();
    } else if (light_changes_at_front()) {
        out.light_change = true;
        restart(true);
        past_.clear();
    }
    past_.push_back(means_.front());
    if (past_.size() > static_cast<std::size_t>(lookahead_)) past_.pop_front();
    const bool guard = range_ == VideoRange::limited && state_;
    if (guard) guard_.before(out.frame, 1);
    out.status = state_ ? calls_->filter(state_, &out.frame) : create_status_;
    if (guard && out.status == 0) guard_.after(out.frame);
    queue_.pop_front();
    means_.pop_front();
    return true;
}

}  // namespace kelvf_host
