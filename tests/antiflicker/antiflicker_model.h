// SPDX-License-Identifier: BSD-2-Clause
// An independent model of the anti-flicker filter, written from the rules
// rather than from the library: the gain in exact integers (which the
// library's single-precision path must equal), plain loops, no kernels.
#ifndef KELVF_TEST_ANTIFLICKER_MODEL_H
#define KELVF_TEST_ANTIFLICKER_MODEL_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kelvf.h"

namespace kelvf_test {

class AntiflickerModel {
public:
    AntiflickerModel(int window, int threshold) : win_(window == 0 ? 1 : window == 100 ? 99 : window), t_(threshold) {
        means_.assign(win_, 0);
        means_.back() = 256;
    }

    int filter(const vf_frame &f) {
        const vf_plane &p = f.planes[0];
        const int w = p.width, h = p.height;
        bool obtained = false;
        if (w != w_ || h != h_ || !have_) {
            if (w == w_ && h == h_ && !have_) return -3;
            w_ = w;
            h_ = h;
            prev_.assign(static_cast<std::size_t>(w) * h, 0);
            have_ = true;
            obtained = true;
        }
        auto px = [&](int x, int y) -> std::uint8_t & { return p.data[static_cast<std::size_t>(y) * p.pitch + x]; };
        std::uint64_t sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sum += px(x, y);
        const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
        const int m = n ? static_cast<int>((sum * 2 + n) / (2 * n)) : 0;

        if (means_.back() == 256 || std::abs(m - means_.back()) > 100) {
            means_.assign(win_, m);
            if (obtained) keep(p);
            return 0;
        }
        means_.erase(means_.begin());
        means_.push_back(m);
        int s = 0;
        for (int v : means_) s += v;
        const int g = m == 0 ? 256 : (256 * s) / (win_ * m);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = (px(x, y) * g + 128) >> 8;
                px(x, y) = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
        if (obtained) {
            keep(p);
        } else if (t_) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::uint8_t &u = prev_[static_cast<std::size_t>(y) * w + x];
                    const int t = px(x, y), d = std::abs(t - u);
                    const int v = d >= t_ ? t : d > t_ / 2 ? (u + 2 * t) / 3 : u;
                    u = static_cast<std::uint8_t>(v);
                    px(x, y) = u;
                }
        }
        return 0;
    }

private:
    void keep(const vf_plane &p) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                prev_[static_cast<std::size_t>(y) * w_ + x] = p.data[static_cast<std::size_t>(y) * p.pitch + x];
    }

    int win_, t_;
    int w_ = 0, h_ = 0;
    bool have_ = false;
    std::vector<int> means_;
    std::vector<std::uint8_t> prev_;
};

}  // namespace kelvf_test

#endif
