// SPDX-License-Identifier: BSD-2-Clause
// Decoding of fuzzer bytes into call arguments. Every read is total: once the
// input runs out, reads return zeros, so any byte string is a valid stream and
// the fuzzer never has to learn a framing.
#ifndef KELVF_FUZZ_INPUT_H
#define KELVF_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

// Findings must stop the run in every build, also with NDEBUG.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace kelvf_fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }

    std::uint8_t u8() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }
    bool flag() { return u8() & 1; }

    // lo..hi inclusive, hi - lo below 65536.
    int range(int lo, int hi) { return lo + static_cast<int>(u16() % static_cast<unsigned>(hi - lo + 1)); }

    // An int32 argument: mostly near the valid range [lo, hi], sometimes at an
    // extreme of the type, sometimes any value at all.
    std::int32_t int_arg(int lo, int hi) {
        switch (u8() % 8) {
        case 0: return std::numeric_limits<std::int32_t>::min();
        case 1: return std::numeric_limits<std::int32_t>::max();
        case 2: return static_cast<std::int32_t>(u32());
        default: return range(lo - 2, hi + 2);
        }
    }

    // A float argument: ordinary values, specials, and raw bit patterns.
    float float_arg() {
        switch (u8() % 10) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return -0.0f;
        case 4: {
            const std::uint32_t bits = u32();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        case 5: return static_cast<float>(static_cast<std::int16_t>(u16())) * 1024.0f;   // large magnitudes
        default: return static_cast<float>(static_cast<std::int16_t>(u16())) / 4096.0f;  // about -8..8
        }
    }

    // A seed for sample contents, so a few input bytes fill a whole picture.
    std::uint32_t seed() { return u32(); }

private:
    const std::uint8_t *p_;
    std::size_t n_;
};

// How a plane's samples are filled: the modes that reach the interesting
// branches of the filters (flat areas, small changes, extremes, noise).
template <class Picture>
void fill_plane(Picture &pic, int plane, FuzzInput &in) {
    const int mode = in.u8() % 6;
    const int a = in.u8(), b = in.u8();
    std::minstd_rand rng(in.seed() | 1u);
    pic.for_each(plane, [&](std::uint8_t &s, int x, int y) {
        switch (mode) {
        case 0: s = static_cast<std::uint8_t>(a); break;
        case 1: s = static_cast<std::uint8_t>(rng()); break;
        case 2: s = static_cast<std::uint8_t>(a + static_cast<int>(rng() % (b % 16 + 1))); break;  // near a
        case 3: s = static_cast<std::uint8_t>(a + x * (b % 8) + y); break;                         // ramp
        case 4: s = rng() & 1 ? 255 : 0; break;
        default: s = static_cast<std::uint8_t>((x ^ y) & 1 ? a : b); break;  // checkers
        }
    });
}

}  // namespace kelvf_fuzz

#endif
