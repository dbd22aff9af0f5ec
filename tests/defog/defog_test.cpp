// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "defog_support.h"
#include "kelvf.h"

using kelvf_test::defog;
using kelvf_test::fill_yuv;
using kelvf_test::TestPicture;

namespace {

// 16 x 16, each luma value 0..255 once, row by row; neutral chroma.
TestPicture ramp() {
    TestPicture p = TestPicture::contiguous(16, 16, 16);
    fill_yuv(p, 0, 128, 128);
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) p.y(x, r) = static_cast<std::uint8_t>(16 * r + x);
    return p;
}

// 16 x 16 luma 100 with a few dark and bright samples and two coloured
// blocks; limits 0 and 51 put its points at 16 and 235.
TestPicture worked() {
    TestPicture p = TestPicture::contiguous(16, 16, 16);
    fill_yuv(p, 100, 128, 128);
    p.y(2, 0) = 235;
    p.y(4, 0) = 50;
    p.y(5, 0) = 16;
    for (int x = 5; x < 16; ++x) p.y(x, 15) = 235;
    p.u(0, 0) = 100, p.v(0, 0) = 150;
    p.u(2, 0) = 20, p.v(2, 0) = 240;
    return p;
}

TestPicture flat(std::uint8_t luma) {
    TestPicture p = TestPicture::contiguous(16, 16, 16);
    fill_yuv(p, luma, 128, 128);
    return p;
}

// The stretched luma in integers. Exactly what the double arithmetic gives:
// (y - lo) * 255 and the span are integers below 2^16 and 256, so a quotient
// that is not whole lies at least 1/255 from every integer, far beyond the
// one rounding of the division.
int stretched_luma(int y, int lo, int hi) {
    if (y <= lo) return 0;
    if (y >= hi) return 255;
    return (y - lo) * 255 / (hi - lo);
}

}  // namespace

TEST(DeFog, StatusesInTheOrderTheyAreTested) {
    enum Content { kRamp, kFlat };
    struct Case {
        const char *what;
        bool null;
        int pitch, width, height, low, high;
        Content content;
        int status;
    } cases[] = {
        {"null buffer, even with nothing to do", true, 16, 16, 16, 0, 100, kRamp, -3},
        {"null buffer, every argument bad", true, 0, 15, 16, 50, 101, kRamp, -3},
        {"nothing to do", false, 16, 16, 16, 0, 100, kRamp, 1},
        {"nothing to do, odd width", false, 16, 15, 16, 0, 100, kRamp, 1},
        {"nothing to do, zero pitch", false, 0, 16, 16, 0, 100, kRamp, 1},
        {"low 50", false, 16, 16, 16, 50, 90, kRamp, -2},
        {"low 255", false, 16, 16, 16, 255, 90, kRamp, -2},
        {"low 49", false, 16, 16, 16, 49, 90, kRamp, 0},
        {"high 50", false, 16, 16, 16, 0, 50, kRamp, -2},
        {"high 101", false, 16, 16, 16, 0, 101, kRamp, -2},
        {"high 0", false, 16, 16, 16, 10, 0, kRamp, -2},
        {"high 255", false, 16, 16, 16, 10, 255, kRamp, -2},
        {"high 51", false, 16, 16, 16, 0, 51, kRamp, 0},
        {"high 99", false, 16, 16, 16, 0, 99, kRamp, 0},
        {"low 1, high 100", false, 16, 16, 16, 1, 100, kRamp, 0},
        {"odd width", false, 16, 15, 16, 10, 90, kRamp, -2},
        {"negative odd width", false, 16, -3, 16, 10, 90, kRamp, -2},
        {"pitch below width", false, 15, 16, 16, 10, 90, kRamp, -2},
        {"zero pitch", false, 0, 16, 16, 10, 90, kRamp, -2},
        {"negative pitch", false, -16, 16, 16, 10, 90, kRamp, -2},
        {"bad pitch, before the histogram", false, 15, 16, 16, 10, 90, kFlat, -2},
        {"flat picture", false, 16, 16, 16, 10, 90, kFlat, -1},
        {"zero width", false, 16, 0, 16, 10, 90, kRamp, -1},
        {"zero height", false, 16, 16, 0, 10, 90, kRamp, -1},
        {"zero size", false, 16, 0, 0, 10, 90, kRamp, -1},
        {"negative height", false, 16, 2, -3, 1, 100, kRamp, -1},
        {"negative width, touches nothing", false, 16, -2, 500, 10, 90, kRamp, 0},
        {"stretched", false, 16, 16, 16, 10, 90, kRamp, 0},
    };
    for (const Case &c : cases) {
        TestPicture p = c.content == kRamp ? ramp() : flat(100);
        const std::vector<std::uint8_t> before = p.bytes();
        const int st = KEL_DeFog(c.null ? nullptr : p.data(), c.pitch, c.width, c.height, static_cast<uint8_t>(c.low),
                                 static_cast<uint8_t>(c.high));
        EXPECT_EQ(st, c.status) << c.what;
        if (st != 0 || c.width <= 0 || c.height <= 0) {
            EXPECT_EQ(p.bytes(), before) << c.what << ": buffer changed";
        }
    }
}

TEST(DeFog, RampUnderThreePairsOfLimits) {
    struct Case {
        int low, high, lo, hi;
        // Top-left luma of the blocks whose neutral V comes out a rounding
        // step below 128; every other chroma sample stays 128.
        std::vector<int> v_127;
    } cases[] = {
        {10, 90, 2, 254, {128, 134, 160, 200, 202, 224, 228, 230}},
        {0, 99, 0, 255, {132, 134, 140, 162, 164, 204, 224, 230, 234, 236}},
        {49, 51, 12, 244, {128, 164, 168, 172, 194, 198, 202, 206, 226, 230, 234, 236, 238}},
    };
    for (const Case &c : cases) {
        TestPicture p = ramp();
        ASSERT_EQ(defog(p, c.low, c.high), 0);
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(p.y(x, r), stretched_luma(16 * r + x, c.lo, c.hi))
                    << "limits " << c.low << "," << c.high << " luma " << 16 * r + x;
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                const int top_left = 32 * r + 2 * x;
                const bool low = std::count(c.v_127.begin(), c.v_127.end(), top_left) != 0;
                EXPECT_EQ(p.u(x, r), 128) << "limits " << c.low << "," << c.high << " block of " << top_left;
                EXPECT_EQ(p.v(x, r), low ? 127 : 128)
                    << "limits " << c.low << "," << c.high << " block of " << top_left;
            }
    }
}

TEST(DeFog, WorkedPicture) {
    TestPicture p = worked();
    TestPicture in = worked();
    ASSERT_EQ(defog(p, 0, 51), 0);
    struct {
        int in, out;
    } const luma[] = {{100, 97}, {50, 39}, {16, 0}, {235, 255}};
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            const int y = in.y(x, r);
            const auto m = std::find_if(std::begin(luma), std::end(luma), [&](const auto &e) { return e.in == y; });
            ASSERT_NE(m, std::end(luma));
            EXPECT_EQ(p.y(x, r), m->out) << "luma " << y << " at " << x << "," << r;
        }
    struct {
        int x, u, v;
    } const blocks[] = {
        {0, 95, 153},   // luma 100, chroma 100 and 150
        {1, 128, 127},  // luma 235, neutral: V a rounding step below 128
        {2, 2, 255},    // luma 50, chroma 20 and 240: V clamped from about 258.66
        {3, 128, 128},  // luma 100, neutral
    };
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            const int u = r == 0 && x < 4 ? blocks[x].u : 128;
            const int v = r == 0 && x < 4 ? blocks[x].v : 128;
            EXPECT_EQ(p.u(x, r), u) << "block " << x << "," << r;
            EXPECT_EQ(p.v(x, r), v) << "block " << x << "," << r;
        }
}

TEST(DeFog, FlatPictures) {
    TestPicture grey = flat(100);
    const std::vector<std::uint8_t> before = grey.bytes();
    EXPECT_EQ(defog(grey, 10, 90), -1);
    EXPECT_EQ(grey.bytes(), before);

    // Limits 10 and 100: points 100 and 255, so every luma becomes 0 and
    // neutral chroma stays exactly neutral.
    ASSERT_EQ(defog(grey, 10, 100), 0);
    EXPECT_EQ(grey.bytes(), flat(0).bytes());

    TestPicture white = flat(255);
    const std::vector<std::uint8_t> white_bytes = white.bytes();
    for (int low = 0; low <= 49; ++low)
        for (int high = 51; high <= 100; ++high) {
            if (low == 0 && high == 100) continue;
            ASSERT_EQ(defog(white, low, high), -1) << low << "," << high;
        }
    EXPECT_EQ(white.bytes(), white_bytes);
}

// Odd heights: the first chroma plane has ceil(height / 2) rows, and the
// second starts after them. Both planes hold different values, so a second
// plane laid over the first's last row would show.
TEST(DeFog, OddHeightKeepsTheChromaPlanesApart) {
    for (int pitch : {16, 17, 20}) {
        TestPicture p = TestPicture::contiguous(16, 5, pitch);
        fill_yuv(p, 100, 100, 150);
        // Points 16 and 235, from pixels that carry no chroma.
        p.y(1, 0) = 16;
        p.y(3, 2) = p.y(5, 4) = p.y(7, 4) = 235;
        const std::vector<bool> samples = p.sample_mask();
        const std::vector<std::uint8_t> before = p.bytes();
        ASSERT_EQ(defog(p, 0, 51), 0) << "pitch " << pitch;
        for (int r = 0; r < 3; ++r)
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(p.u(x, r), 95) << "pitch " << pitch << " chroma " << x << "," << r;
                EXPECT_EQ(p.v(x, r), 153) << "pitch " << pitch << " chroma " << x << "," << r;
            }
        EXPECT_EQ(p.y(0, 4), 97) << "the last row, even, carries chroma";
        EXPECT_EQ(p.y(7, 4), 255);
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (!samples[i]) {
                ASSERT_EQ(p.bytes()[i], before[i]) << "pitch " << pitch << " byte " << i;
            }
    }
}

TEST(DeFog, WritesOnlyItsSamples) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    TestPicture p = TestPicture::contiguous(18, 7, 23);
    for (int r = 0; r < 7; ++r)
        for (int x = 0; x < 18; ++x) p.y(x, r) = static_cast<std::uint8_t>(byte(rng));
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 9; ++x)
            p.u(x, r) = static_cast<std::uint8_t>(byte(rng)), p.v(x, r) = static_cast<std::uint8_t>(byte(rng));
    const std::vector<bool> samples = p.sample_mask();
    const std::vector<std::uint8_t> before = p.bytes();
    ASSERT_EQ(defog(p, 5, 95), 0);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i])
            changed += p.bytes()[i] != before[i];
        else
            ASSERT_EQ(p.bytes()[i], before[i]) << "byte " << i << " outside the samples";
    }
    EXPECT_GT(changed, 0u);
}

// Whole pictures, padding included, hashed after the call. The hashes come
// from an independent implementation of the same arithmetic; they pin every
// sample of the scalar path and of every optimised one.
TEST(DeFog, GoldenPictures) {
    struct Case {
        int width, height, pitch, low, high;
        std::uint32_t seed;
        int luma_base, luma_range;
        std::uint32_t hash;
    } cases[] = {
        {64, 48, 64, 10, 90, 1, 0, 256, 0x30a40545u}, {30, 37, 35, 3, 97, 2, 60, 100, 0xa62b8444u},
        {16, 9, 17, 0, 51, 3, 90, 40, 0x8e58d613u},   {40, 20, 48, 49, 51, 4, 0, 256, 0xeda2d2aau},
        {8, 6, 8, 20, 80, 5, 120, 20, 0x903f22bcu},
    };
    for (const Case &c : cases) {
        TestPicture p = TestPicture::contiguous(c.width, c.height, c.pitch);
        std::uint32_t s = c.seed;
        for (std::size_t i = 0; i < p.size(); ++i) {
            s = s * 1664525u + 1013904223u;
            p.data()[i] = static_cast<std::uint8_t>(s >> 24);
        }
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                p.y(x, r) = static_cast<std::uint8_t>(c.luma_base + p.y(x, r) % c.luma_range);
        ASSERT_EQ(defog(p, c.low, c.high), 0);
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (std::size_t i = 0; i < p.size(); ++i) h = (h ^ p.data()[i]) * 16777619u;
        EXPECT_EQ(h, c.hash) << c.width << "x" << c.height << " pitch " << c.pitch;
    }
}

// The expected values above are sensitive to how the arithmetic is carried
// out: each row names a sample that a fused multiply-add, a reassociated
// sum, wider intermediates or a reciprocal of the span would change. The
// library must give the exact value, and the other evaluation, done here on
// purpose, must not.
namespace {

struct Block {
    int y, u, v, lo, hi;
    double map(double t) const { return ((t - lo) * 255.0) / (hi - lo); }
    double cu() const { return u - 128.0; }
    double cv() const { return v - 128.0; }
    double r() const { return map((1.14 * cv()) + y); }
    double g() const { return map((y - (0.39 * cu())) - (0.58 * cv())); }
    double b() const { return map((2.03 * cu()) + y); }
};

int stored(double t) { return static_cast<int>(t < 0.0 ? 0.0 : (t > 255.0 ? 255.0 : t)); }

// V_new with one step evaluated otherwise.
int fused_v(const Block &k) { return stored((std::fma(0.615, k.r(), -(0.515 * k.g())) - (0.1 * k.b())) + 128.0); }
int fused_r_v(const Block &k) {
    const double r = k.map(std::fma(1.14, k.cv(), k.y));
    return stored((((0.615 * r) - (0.515 * k.g())) - (0.1 * k.b())) + 128.0);
}
int fused_b_v(const Block &k) {
    const double b = k.map(std::fma(2.03, k.cu(), k.y));
    return stored((((0.615 * k.r()) - (0.515 * k.g())) - (0.1 * b)) + 128.0);
}
int fused_g_v(const Block &k) {
    const double g = k.map(std::fma(-0.58, k.cv(), std::fma(-0.39, k.cu(), k.y)));
    return stored((((0.615 * k.r()) - (0.515 * g)) - (0.1 * k.b())) + 128.0);
}
int reassociated_v(const Block &k) { return stored(((0.615 * k.r()) - ((0.515 * k.g()) + (0.1 * k.b()))) + 128.0); }
// U_new likewise.
int fused_u(const Block &k) { return stored(std::fma(0.436, k.b(), -((0.289 * k.g()) + (0.147 * k.r()))) + 128.0); }
int reassociated_u(const Block &k) { return stored((((0.436 * k.b()) - (0.289 * k.g())) - (0.147 * k.r())) + 128.0); }
// Neutral chroma only: R*, G* and B* all equal the stretched luma.
int extended_v(const Block &k) {
    const long double s = ((k.y - k.lo) * 255.0L) / (k.hi - k.lo);
    return static_cast<int>((((0.615 * s) - (0.515 * s)) - (0.1 * s)) + 128.0L);
}
int reciprocal_luma(const Block &k) { return stored((k.y - k.lo) * (255.0 / (k.hi - k.lo))); }

// The ramp with one coloured block, top-left luma 46.
TestPicture coloured_ramp() {
    TestPicture p = ramp();
    p.u(7, 1) = 136, p.v(7, 1) = 42;
    return p;
}

// 16 x 16 of luma Hi with one 0, and luma Y and chroma U, V at the top-left
// block; limits 0 and 51 give the points 0 and Hi.
template <int Y, int Hi, int U, int V>
TestPicture spot() {
    TestPicture p = TestPicture::contiguous(16, 16, 16);
    fill_yuv(p, Hi, 128, 128);
    p.y(1, 0) = 0;
    p.y(0, 0) = Y, p.u(0, 0) = U, p.v(0, 0) = V;
    return p;
}

// 4 x 2, luma 231 at the top left and 0 elsewhere; limits 0 and 99 give the
// points 0 and 255, as for any picture of fewer than 1000 samples.
TestPicture dark_with_231() {
    TestPicture p = TestPicture::contiguous(4, 2, 4);
    fill_yuv(p, 0, 128, 128);
    p.y(0, 0) = 231;
    return p;
}

// 16 x 16 of 100 zeros, 145 ones and 11 nines (one at the top left, the
// others on pixels without chroma); limits 0 and 51 give the points 0 and 1.
TestPicture two_levels() {
    TestPicture p = TestPicture::contiguous(16, 16, 16);
    fill_yuv(p, 0, 128, 128);
    for (int i = 111; i < 256; ++i) p.y(i % 16, i / 16) = 1;
    p.y(0, 0) = 9;
    for (int x = 1; x < 20; x += 2) p.y(x % 16, x / 16) = 9;
    return p;
}

}  // namespace

TEST(DeFog, ExactArithmeticIsWhatTheValuesTest) {
    enum Sample { kLuma, kU, kV };
    struct Case {
        const char *how;
        TestPicture (*picture)();
        int low, high, lo, hi;
        Sample sample;
        int x, y;  // luma pixel; for kU and kV the block it tops
        int exact;
        int (*other)(const Block &);
    } cases[] = {
        {"fused multiply-add", ramp, 0, 99, 0, 255, kV, 4, 8, 127, fused_v},
        {"fused multiply-add", ramp, 10, 90, 2, 254, kV, 2, 8, 128, fused_v},
        {"fused multiply-add in R", spot<118, 188, 228, 53>, 0, 51, 0, 188, kV, 0, 0, 26, fused_r_v},
        {"fused multiply-add in B", spot<86, 34, 36, 117>, 0, 51, 0, 34, kV, 0, 0, 47, fused_b_v},
        {"fused multiply-add in G", coloured_ramp, 0, 99, 0, 255, kV, 14, 2, 42, fused_g_v},
        {"reassociated sum", ramp, 10, 90, 2, 254, kV, 12, 8, 128, reassociated_v},
        {"fused multiply-add in U", two_levels, 0, 51, 0, 1, kU, 0, 0, 128, fused_u},
        {"reassociated sum in U", dark_with_231, 0, 99, 0, 255, kU, 0, 0, 127, reassociated_u},
        {"extended-precision intermediates", worked, 0, 51, 16, 235, kV, 6, 0, 128, extended_v},
        {"reciprocal of the span", ramp, 49, 51, 12, 244, kLuma, 4, 15, 255, reciprocal_luma},
    };
    for (const Case &c : cases) {
        TestPicture p = c.picture();
        const Block in{p.y(c.x, c.y), p.u(c.x / 2, c.y / 2), p.v(c.x / 2, c.y / 2), c.lo, c.hi};
        ASSERT_EQ(defog(p, c.low, c.high), 0);
        const int got = c.sample == kLuma ? p.y(c.x, c.y)
                        : c.sample == kU  ? p.u(c.x / 2, c.y / 2)
                                          : p.v(c.x / 2, c.y / 2);
        EXPECT_EQ(got, c.exact) << c.how << ": luma " << in.y;
        // Wider intermediates only differ where long double is the x87 format.
        if (c.other == extended_v && std::numeric_limits<long double>::digits != 64) continue;
        EXPECT_NE(c.other(in), c.exact) << c.how << " would not show at luma " << in.y;
    }
}
