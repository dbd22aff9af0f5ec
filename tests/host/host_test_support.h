// SPDX-License-Identifier: BSD-2-Clause
// I420 pictures for the host layer's tests: packed planes to compare, and
// views of them in caller-style memory with any row padding, whose padding
// bytes hold a pattern that a filter must leave alone.
#ifndef KELVF_HOST_TEST_SUPPORT_H
#define KELVF_HOST_TEST_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "host_chain.h"
#include "host_picture.h"
#include "kelvf_chain.h"

namespace kelvf_host_test {

constexpr std::uint8_t kGuard = 0xA5;

// The options under which a chain gives exactly the library's bytes: full
// range, and no scene cuts to restart the filters.
inline kelvf_host::ChainOptions library_options() {
    kelvf_host::ChainOptions o;
    o.range = kelvf_host::Range::full;
    o.scene_cuts = false;
    return o;
}

// One option's value in the C face's options, by its key.
inline std::int32_t &option(kelvf_chain_options &o, const char *key) {
    const std::int32_t i = kelvf_chain_option_find(key);
    if (i < 0) std::abort();
    return o.value[i];
}

struct Packed {
    int width = 0, height = 0;
    std::vector<std::uint8_t> plane[3];

    Packed(int w, int h) : width(w), height(h) {
        for (int i = 0; i < 3; ++i) plane[i].assign(static_cast<std::size_t>(w_(i)) * h_(i), 0);
    }
    int w_(int i) const { return i ? (width + 1) / 2 : width; }
    int h_(int i) const { return i ? (height + 1) / 2 : height; }
    std::uint8_t &at(int i, int x, int y) { return plane[i][static_cast<std::size_t>(y) * w_(i) + x]; }
    bool operator==(const Packed &o) const {
        return plane[0] == o.plane[0] && plane[1] == o.plane[1] && plane[2] == o.plane[2];
    }
};

inline Packed random_picture(int w, int h, std::mt19937 &rng, int lo = 0, int hi = 255) {
    Packed p(w, h);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto &pl : p.plane)
        for (auto &s : pl) s = static_cast<std::uint8_t>(d(rng));
    return p;
}

// Three separate allocations, rows `pad` bytes longer than the samples
// (luma rows luma_pad more).
class Strided {
public:
    Strided(const Packed &p, int pad, int luma_pad = 0) : w_(p.width), h_(p.height) {
        for (int i = 0; i < 3; ++i) {
            stride_[i] = p.w_(i) + pad + (i ? 0 : luma_pad);
            mem_[i].assign(static_cast<std::size_t>(stride_[i]) * p.h_(i), kGuard);
            for (int y = 0; y < p.h_(i); ++y)
                std::memcpy(&mem_[i][static_cast<std::size_t>(y) * stride_[i]],
                            &p.plane[i][static_cast<std::size_t>(y) * p.w_(i)], static_cast<std::size_t>(p.w_(i)));
        }
    }
    kelvf_host::PictureView view() {
        return kelvf_host::PictureView::i420(w_, h_, mem_[0].data(), stride_[0], mem_[1].data(), stride_[1],
                                             mem_[2].data(), stride_[2]);
    }
    Packed packed() const {
        Packed p(w_, h_);
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < p.h_(i); ++y)
                std::memcpy(&p.plane[i][static_cast<std::size_t>(y) * p.w_(i)],
                            &mem_[i][static_cast<std::size_t>(y) * stride_[i]], static_cast<std::size_t>(p.w_(i)));
        return p;
    }
    // Every padding byte still holds the guard.
    bool padding_intact() const {
        for (int i = 0; i < 3; ++i) {
            const int w = i ? (w_ + 1) / 2 : w_;
            for (std::size_t k = 0; k < mem_[i].size(); ++k)
                if (static_cast<int>(k % static_cast<std::size_t>(stride_[i])) >= w && mem_[i][k] != kGuard)
                    return false;
        }
        return true;
    }

private:
    int w_, h_, stride_[3];
    std::vector<std::uint8_t> mem_[3];
};

// The C interface's description of a view.
inline kelvf_chain_picture c_picture(const kelvf_host::PictureView &v) {
    kelvf_chain_picture p{v.format == kelvf_host::PixelFormat::nv12   ? KELVF_CHAIN_NV12
                          : v.format == kelvf_host::PixelFormat::yv12 ? KELVF_CHAIN_YV12
                                                                      : KELVF_CHAIN_I420,
                          v.width,
                          v.height,
                          {}};
    for (int i = 0; i < v.plane_count(); ++i)
        p.planes[i] = {v.planes[i].data, v.planes[i].stride, v.planes[i].width, v.planes[i].height};
    return p;
}

// n bytes of guard that end where a page the process may not touch begins:
// a read or write of any byte after the last one faults, in every build.
class PageEnd {
public:
    explicit PageEnd(std::size_t n) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        span_ = (n + page - 1) / page * page + page;
        void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t *>(m);
        if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) {
            munmap(base_, span_);
            throw std::bad_alloc();
        }
        data_ = base_ + span_ - page - n;
        std::memset(data_, kGuard, n);
    }
    ~PageEnd() { munmap(base_, span_); }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    std::uint8_t *data() const { return data_; }

private:
    std::uint8_t *base_, *data_;
    std::size_t span_;
};

}  // namespace kelvf_host_test

#endif
