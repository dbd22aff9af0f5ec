// SPDX-License-Identifier: BSD-2-Clause
// The test picture of the tests and benchmarks: an I420 picture in one
// allocation, every byte that is not a sample (guards, row padding) holding a
// known pattern, so a test can compare the whole buffer and catch any write
// outside the samples a filter may touch.
//
// Two layouts: separate planes with guard bytes before, between and after
// them (the descriptor of vf_frame), or one contiguous picture as KEL_DeFog
// reads it (contiguous()), between guard bytes.
#ifndef KELVF_TEST_PICTURE_H
#define KELVF_TEST_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvf.h"

namespace kelvf_test {

constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kGuard = 64;

struct PlaneGeometry {
    int width, height, pitch, buffer_height;
};

class TestPicture {
public:
    // Separate planes; pitch and buffer_height default to packed luma (width
    // and height). Guards and padding hold kGuardByte.
    TestPicture(int width, int height, int pitch = -1, int buffer_height = -1)
        : TestPicture(luma(width, height, pitch, buffer_height)) {}
    // Chroma of ceil(w/2) x ceil(h/2) samples, as every decoder lays out an
    // odd size, with rows chroma_pitch bytes apart (by default half the luma
    // pitch, rounded up).
    explicit TestPicture(const PlaneGeometry &y, int chroma_pitch = -1)
        : TestPicture(y,
                      PlaneGeometry{(y.width + 1) / 2, (y.height + 1) / 2,
                                    chroma_pitch < 0 ? (y.pitch + 1) / 2 : chroma_pitch, (y.buffer_height + 1) / 2}) {}
    TestPicture(const PlaneGeometry &y, const PlaneGeometry &c) {
        geo_[0] = y;
        geo_[1] = geo_[2] = c;
        std::size_t at = kGuard;
        for (int i = 0; i < 3; ++i) {
            offset_[i] = at;
            stride_[i] = geo_[i].pitch;
            at += static_cast<std::size_t>(geo_[i].pitch) * geo_[i].buffer_height + kGuard;
        }
        bytes_.assign(at, kGuardByte);
    }

    // One contiguous picture: luma rows pitch apart, the first chroma plane
    // at pitch * height, the second after the first's ceil(height / 2) rows,
    // chroma row r at floor(r * pitch / 2) within its plane (so pitch / 2
    // apart, rounded down per row for an odd pitch). Every byte that is not
    // a sample holds a pattern that differs from byte to byte. frame() and
    // the kernels see the planes as they are only for an even pitch.
    static TestPicture contiguous(int width, int height, int pitch) {
        TestPicture p(width, height, pitch);
        const std::size_t rows = static_cast<std::size_t>(height), chroma_rows = (rows + 1) / 2;
        const std::size_t u = static_cast<std::size_t>(pitch) * rows;
        const std::size_t v = u + chroma_rows * pitch / 2;
        p.span_ = v + (chroma_rows * pitch + 1) / 2;
        p.offset_[0] = kGuard;
        p.offset_[1] = kGuard + u;
        p.offset_[2] = kGuard + v;
        p.stride_[1] = p.stride_[2] = pitch;
        p.halved_ = true;
        for (int i = 1; i < 3; ++i)
            p.geo_[i] = {width / 2, static_cast<int>(chroma_rows), pitch / 2, static_cast<int>(chroma_rows)};
        p.bytes_.resize(kGuard + p.span_ + kGuard);
        for (std::size_t i = 0; i < p.bytes_.size(); ++i) p.bytes_[i] = static_cast<std::uint8_t>(i * 37 + 11);
        return p;
    }

    // A fresh descriptor each time: the library must never need the same one.
    vf_frame frame(int plane_count = 3) {
        vf_frame f{};
        f.reserved = 0xDEADBEEFu;
        for (int i = 0; i < 3; ++i)
            f.planes[i] = {plane(i), geo_[i].buffer_height, geo_[i].pitch, geo_[i].height, geo_[i].width};
        f.plane_count = plane_count;
        return f;
    }

    const PlaneGeometry &geometry(int i) const { return geo_[i]; }
    std::uint8_t *plane(int i) { return bytes_.data() + offset_[i]; }
    std::uint8_t &at(int i, int x, int y) { return plane(i)[row_offset(i, y) + x]; }
    std::uint8_t &y(int x, int r) { return at(0, x, r); }
    std::uint8_t &u(int x, int r) { return at(1, x, r); }
    std::uint8_t &v(int x, int r) { return at(2, x, r); }

    // A contiguous picture's first byte and its length, from the first luma
    // sample to the last chroma one.
    std::uint8_t *data() { return plane(0); }
    std::size_t size() const { return span_; }

    template <class F>
    void for_each(int i, F f) {
        for (int y = 0; y < geo_[i].height; ++y)
            for (int x = 0; x < geo_[i].width; ++x) f(at(i, x, y), x, y);
    }
    void fill(int i, std::uint8_t v) {
        for_each(i, [v](std::uint8_t &s, int, int) { s = v; });
    }
    void fill_random(int i, std::mt19937 &rng, int lo = 0, int hi = 255) {
        std::uniform_int_distribution<int> d(lo, hi);
        for_each(i, [&](std::uint8_t &s, int, int) { s = static_cast<std::uint8_t>(d(rng)); });
    }
    // Samples of a plane in row order, without the padding.
    std::vector<std::uint8_t> samples(int i) {
        std::vector<std::uint8_t> v;
        for_each(i, [&](std::uint8_t &s, int, int) { v.push_back(s); });
        return v;
    }
    // For each byte of bytes(): true where a sample lies.
    std::vector<bool> sample_mask() {
        std::vector<bool> m(bytes_.size(), false);
        for (int i = 0; i < 3; ++i)
            for_each(i, [&](std::uint8_t &s, int, int) { m[static_cast<std::size_t>(&s - bytes_.data())] = true; });
        return m;
    }
    // The whole allocation, guards and padding included.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    static PlaneGeometry luma(int width, int height, int pitch, int buffer_height) {
        return {width, height, pitch < 0 ? width : pitch, buffer_height < 0 ? height : buffer_height};
    }
    std::size_t row_offset(int i, int y) const {
        const std::size_t r = static_cast<std::size_t>(y) * stride_[i];
        return halved_ && i > 0 ? r / 2 : r;
    }

    PlaneGeometry geo_[3];
    std::size_t offset_[3];
    std::size_t stride_[3];
    bool halved_ = false;  // chroma rows at floor(r * stride / 2)
    std::size_t span_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvf_test

#endif
