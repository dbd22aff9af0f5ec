// A contiguous I420 picture as KEL_DeFog reads it, between guard bytes: luma
// rows pitch apart, the first chroma plane at pitch * height, the second
// after the first's ceil(height / 2) rows, chroma row r at floor(r * pitch / 2)
// within its plane. Every byte that is not a sample (guards, row padding)
// holds a known pattern, so a test can tell exactly which bytes a call wrote.
#ifndef KELVF_TEST_DEFOG_PICTURE_H
#define KELVF_TEST_DEFOG_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvf.h"

namespace kelvf_test {

class DefogPicture {
public:
    static constexpr std::size_t kGuard = 64;

    DefogPicture(int width, int height, int pitch) : w_(width), h_(height), p_(pitch) {
        const std::size_t p = static_cast<std::size_t>(pitch), h = static_cast<std::size_t>(height);
        const std::size_t chroma_rows = (h + 1) / 2;
        u_ = p * h;
        v_ = u_ + chroma_rows * p / 2;
        size_ = v_ + (chroma_rows * p + 1) / 2;
        bytes_.resize(kGuard + size_ + kGuard);
        for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }

    int width() const { return w_; }
    int height() const { return h_; }
    int pitch() const { return p_; }
    int chroma_height() const { return (h_ + 1) / 2; }

    std::uint8_t *data() { return bytes_.data() + kGuard; }
    // The picture's own bytes, from the first luma sample to the last chroma one.
    std::size_t size() const { return size_; }
    // Everything, guards included.
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

    std::uint8_t &y(int x, int r) { return data()[luma_at(x, r)]; }
    std::uint8_t &u(int x, int r) { return data()[u_ + chroma_at(x, r)]; }
    std::uint8_t &v(int x, int r) { return data()[v_ + chroma_at(x, r)]; }

    void fill(std::uint8_t luma, std::uint8_t cu, std::uint8_t cv) {
        for (int r = 0; r < h_; ++r)
            for (int x = 0; x < w_; ++x) y(x, r) = luma;
        for (int r = 0; r < chroma_height(); ++r)
            for (int x = 0; x < w_ / 2; ++x) u(x, r) = cu, v(x, r) = cv;
    }

    int defog(int low, int high) {
        return KEL_DeFog(data(), p_, w_, h_, static_cast<uint8_t>(low), static_cast<uint8_t>(high));
    }

    // For each byte of bytes(): true where a successful call may write.
    std::vector<bool> samples() const {
        std::vector<bool> m(bytes_.size(), false);
        for (int r = 0; r < h_; ++r)
            for (int x = 0; x < w_; ++x) m[kGuard + luma_at(x, r)] = true;
        for (int r = 0; r < chroma_height(); ++r)
            for (int x = 0; x < w_ / 2; ++x) m[kGuard + u_ + chroma_at(x, r)] = m[kGuard + v_ + chroma_at(x, r)] = true;
        return m;
    }

private:
    std::size_t luma_at(int x, int r) const { return static_cast<std::size_t>(r) * p_ + x; }
    std::size_t chroma_at(int x, int r) const { return static_cast<std::size_t>(r) * p_ / 2 + x; }

    int w_, h_, p_;
    std::size_t u_, v_, size_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelvf_test

#endif
