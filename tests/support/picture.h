// Test pictures: an I420 picture in one allocation with guard bytes before,
// between and after the planes, and row padding filled with a pattern, so a
// test can compare the whole buffer and catch any write outside the samples
// a filter may touch.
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
    // pitch and buffer_height default to packed luma (width and height).
    TestPicture(int width, int height, int pitch = -1, int buffer_height = -1)
        : TestPicture(luma(width, height, pitch, buffer_height)) {}
    // Chroma of ceil(w/2) x ceil(h/2) samples, as every decoder lays out an
    // odd size, with rows chroma_pitch bytes apart (by default half the luma
    // pitch, rounded up).
    explicit TestPicture(const PlaneGeometry &y, int chroma_pitch = -1)
        : TestPicture(y, PlaneGeometry{(y.width + 1) / 2, (y.height + 1) / 2,
                                       chroma_pitch < 0 ? (y.pitch + 1) / 2 : chroma_pitch,
                                       (y.buffer_height + 1) / 2}) {}
    TestPicture(const PlaneGeometry &y, const PlaneGeometry &c) {
        geo_[0] = y;
        geo_[1] = geo_[2] = c;
        std::size_t at = kGuard;
        for (int i = 0; i < 3; ++i) {
            offset_[i] = at;
            at += static_cast<std::size_t>(geo_[i].pitch) * geo_[i].buffer_height + kGuard;
        }
        bytes_.assign(at, kGuardByte);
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
    std::uint8_t &at(int i, int x, int y) {
        return plane(i)[static_cast<std::size_t>(y) * geo_[i].pitch + x];
    }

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
    // The whole allocation, guards and padding included.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    static PlaneGeometry luma(int width, int height, int pitch, int buffer_height) {
        return {width, height, pitch < 0 ? width : pitch, buffer_height < 0 ? height : buffer_height};
    }
    PlaneGeometry geo_[3];
    std::size_t offset_[3];
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvf_test

#endif
