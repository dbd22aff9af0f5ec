// SPDX-License-Identifier: BSD-2-Clause
#include "antiflicker_kernels.h"

namespace kelvf {

std::uint64_t antiflicker_row_sum_c(const std::uint8_t *src, int n) {
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += src[i];
    return sum;
}

// The gain has 8 fractional bits and adding 128 rounds to nearest, so g = 256 leaves a sample
// unchanged and g = 300 turns 100 into 30128 >> 8 = 117.
void antiflicker_row_gain_c(std::uint8_t *row, int n, int g) {
    for (int i = 0; i < n; ++i) {
        int y = (row[i] * g + 128) >> 8;
        row[i] = static_cast<std::uint8_t>(y > 255 ? 255 : y);
    }
}

// The result goes into both buffers, so the next picture is compared with smoothed output. With t
// = 9, old 100 and current 106 differ by 6, above half = 4, and give (100 + 212) / 3 = 104.
void antiflicker_row_smooth_c(std::uint8_t *row, std::uint8_t *prev, int n, int t) {
    const int half = t / 2;
    for (int i = 0; i < n; ++i) {
        const int cur = row[i];
        const int old = prev[i];
        const int d = cur > old ? cur - old : old - cur;
        int v;
        if (d >= t)
            v = cur;
        else if (d > half)
            v = (old + 2 * cur) / 3;
        else
            v = old;
        prev[i] = static_cast<std::uint8_t>(v);
        row[i] = static_cast<std::uint8_t>(v);
    }
}

// Gain comes first, so that smoothing compares corrected samples with prev.
void antiflicker_row_gain_smooth_c(std::uint8_t *row, std::uint8_t *prev, int n, int g, int t) {
    antiflicker_row_gain_c(row, n, g);
    antiflicker_row_smooth_c(row, prev, n, t);
}

namespace {

// The rule of antiflicker_row_smooth_c by distance: within t / 2 the old
// value u = c +- d is held; below t the blend (u + 2 c) / 3, which is
// c + floor(d / 3) above c and c - ceil(d / 3) below it.
constexpr antiflicker_smooth_steps smooth_steps(int t) {
    antiflicker_smooth_steps s{};
    // As t is at most 31, entry 31 is 0 in each table, so a distance clamped to 31 keeps the
    // current value.
    for (int d = 0; d < 32; ++d) {
        const bool hold = d <= t / 2, blend = d < t;
        s.up[d] = static_cast<std::uint8_t>(hold ? d : blend ? d / 3 : 0);
        s.down[d] = static_cast<std::uint8_t>(hold ? d : blend ? (d + 2) / 3 : 0);
    }
    return s;
}

struct smooth_step_tables {
    antiflicker_smooth_steps of[31];  // threshold t at t - 1
};

constexpr smooth_step_tables all_smooth_steps() {
    smooth_step_tables all{};
    for (int t = 1; t <= 31; ++t) all.of[t - 1] = smooth_steps(t);
    return all;
}

constexpr smooth_step_tables kSmoothSteps = all_smooth_steps();

}  // namespace

// Needs t in 1..31, as 0 would index before the table; the filter smooths only when the threshold
// is nonzero.
const antiflicker_smooth_steps &antiflicker_smooth_steps_for(int t) { return kSmoothSteps.of[t - 1]; }

antiflicker_kernels antiflicker_kernels_c() {
    return {antiflicker_row_sum_c, antiflicker_row_gain_c, antiflicker_row_gain_smooth_c};
}

KELVF_DEFINE_KERNEL_SELECTION(antiflicker)

}  // namespace kelvf
