// SPDX-License-Identifier: BSD-2-Clause
#include "kelvf.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "antiflicker_kernels.h"
#include "common/alloc.h"
#include "common/rows.h"

namespace {
constexpr int kHistoryLen = 100;
constexpr int kStartMarker = 256;  // no picture mean (0..255) can take it
constexpr int kSceneChange = 100;  // a jump above this restarts the window
}  // namespace

struct antiflicker_state {
    int32_t luma_width;
    int32_t luma_height;
    int32_t window_len;
    int32_t threshold;
    uint8_t *prev_luma;
    int32_t mean_history[kHistoryLen];
    kelvf::antiflicker_kernels dsp;
};

namespace kelvf {

int32_t antiflicker_luma_mean(const vf_frame *frame, const antiflicker_kernels &dsp) {
    const vf_plane &y = frame->planes[0];
    if (y.height == 0 || y.width == 0) return 0;
    // From the bottom up: the passes after this one start at the top, which
    // is then the part of the picture read last, still in the cache. The
    // sum is exact in any order.
    std::uint64_t sum = 0;
    const std::int64_t samples = static_cast<std::int64_t>(y.width) * y.height;
    if (y.pitch == y.width && samples <= INT_MAX) {
        constexpr std::int64_t kBlock = 1 << 16;
        for (std::int64_t end = samples; end > 0; end -= kBlock) {
            const std::int64_t start = end > kBlock ? end - kBlock : 0;
            sum += dsp.row_sum(y.data + start, static_cast<int>(end - start));
        }
    } else {
        const auto picture = rows(y.data, y.pitch);
        for (std::int32_t r = y.height - 1; r >= 0; --r) sum += dsp.row_sum(picture.row(r), y.width);
    }
    const std::uint32_t n = static_cast<std::uint32_t>(y.width) * static_cast<std::uint32_t>(y.height);
    return static_cast<int32_t>((sum + n / 2) / n);
}

// Fixed-point gain with 8 fractional bits. Worked in single precision once
// per picture: the window's partial sums are whole numbers below 2^24, so
// only the quotient rounds, and scaling by 256 is exact.
static int antiflicker_gain(const antiflicker_state &s, int32_t m) {
    if (m == 0) return 256;
    float sum = 0.0f;
    for (int i = 0; i < s.window_len; ++i) sum += static_cast<float>(s.mean_history[i]);
    float gain = sum / static_cast<float>(s.window_len * m);
    if (gain >= 255.0f) gain = 255.0f;
    return static_cast<int>(gain * 256.0f);
}

}  // namespace kelvf

int32_t kelvf::antiflicker_create_with(antiflicker_state **out, int32_t window_len, int32_t threshold,
                                       const antiflicker_kernels &dsp) {
    if (!out) return -1;
    if (window_len < 0 || window_len > 100) return -2;
    if (window_len == 0) window_len = 1;
    if (window_len == 100) window_len = 99;
    if (threshold < 0 || threshold > 31) return -2;

    auto *s = static_cast<antiflicker_state *>(std::malloc(sizeof(antiflicker_state)));
    if (!s) return -3;
    s->luma_width = 0;
    s->luma_height = 0;
    s->window_len = window_len;
    s->threshold = threshold;
    s->prev_luma = nullptr;
    std::memset(s->mean_history, 0, sizeof s->mean_history);
    s->mean_history[window_len - 1] = kStartMarker;
    s->dsp = dsp;
    *out = s;
    return 0;
}

extern "C" int32_t kel_antiflicker_create(antiflicker_state **out, int32_t window_len, int32_t threshold) {
    return kelvf::antiflicker_create_with(out, window_len, threshold, kelvf::antiflicker_kernels_best());
}

extern "C" int32_t kel_antiflicker_filter(antiflicker_state *s, const vf_frame *frame) {
    if (!s) return -1;
    if (!frame) return -1;
    const vf_plane &y = frame->planes[0];
    const int32_t w = y.width;
    const int32_t h = y.height;

    bool obtained = false;
    if (w != s->luma_width || h != s->luma_height) {
        s->luma_width = w;
        s->luma_height = h;
        std::free(s->prev_luma);
        s->prev_luma = nullptr;
        const std::int64_t bytes = kelvf::checked_area(w, h);
        if (bytes < 0) return -2;
        s->prev_luma = static_cast<uint8_t *>(kelvf::alloc_bytes(static_cast<std::size_t>(bytes)));
        if (!s->prev_luma) return -2;
        obtained = true;
    }
    if (!s->prev_luma) return -3;

    const int32_t m = kelvf::antiflicker_luma_mean(frame, s->dsp);
    const int last_i = s->window_len - 1;
    const int32_t last = s->mean_history[last_i];
    const auto picture = kelvf::rows(y.data, y.pitch);
    const auto previous = kelvf::rows(s->prev_luma, w);
    const auto keep_as_previous = [&] {
        kelvf::for_each_row(
            w, h, [](uint8_t *prev, const uint8_t *row, int n) { std::memcpy(prev, row, static_cast<std::size_t>(n)); },
            previous, picture);
    };

    const int32_t jump = m > last ? m - last : last - m;
    if (last == kStartMarker || jump > kSceneChange) {
        for (int i = 0; i <= last_i; ++i) s->mean_history[i] = m;
        if (obtained) keep_as_previous();
        return 0;
    }

    for (int i = 0; i < last_i; ++i) s->mean_history[i] = s->mean_history[i + 1];
    s->mean_history[last_i] = m;

    const int g = kelvf::antiflicker_gain(*s, m);
    if (!obtained && s->threshold != 0) {
        // Each sample is smoothed right after its gain, while it is still in
        // a register: the result is that of two passes, one memory pass less.
        kelvf::for_each_row(
            w, h, [&](uint8_t *row, uint8_t *prev, int n) { s->dsp.row_gain_smooth(row, prev, n, g, s->threshold); },
            picture, previous);
        return 0;
    }
    kelvf::for_each_row(
        w, h, [&](uint8_t *row, int n) { s->dsp.row_gain(row, n, g); }, picture);
    // A buffer of a new size has nothing to smooth against yet.
    if (obtained) keep_as_previous();
    return 0;
}

extern "C" int32_t kel_antiflicker_destroy(antiflicker_state *s) {
    if (!s) return -1;
    std::free(s->prev_luma);
    std::free(s);
    return 0;
}
