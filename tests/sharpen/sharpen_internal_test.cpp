// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "picture.h"
#include "sharpen/sharpen.h"
#include "sharpen_model.h"

using kelvf_test::TestPicture;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<std::int32_t> table_for(float strength) {
    sharpen_state st{};
    kelvf::sharpen_build_gain_table(&st, strength);
    return {st.gain_table, st.gain_table + kelvf::kSharpenGainEntries};
}

int entry(const std::vector<std::int32_t> &t, int response) { return t[static_cast<std::size_t>(256 + response)]; }

}  // namespace

// The float nearest 0.05 lies just above it, so every multiple of 20 lands
// just above a whole number and truncates to it.
TEST(SharpenGainTable, CorrectionsForTheCreateStrength) {
    const auto t = table_for(0.05f);
    for (int r = -19; r <= 19; ++r) EXPECT_EQ(entry(t, r), 0) << r;
    const int rows[][2] = {{20, 1}, {39, 1}, {40, 2}, {219, 10}, {220, 11}, {239, 11}, {240, 12}, {255, 12}};
    for (const auto &row : rows) {
        EXPECT_EQ(entry(t, row[0]), row[1]) << row[0];
        EXPECT_EQ(entry(t, -row[0]), -row[1]) << -row[0] << ": truncated toward zero";
    }
    EXPECT_EQ(t[0], -12) << "index 0 is filled like the others";
}

TEST(SharpenGainTable, ExactProductTruncatedTowardZero) {
    EXPECT_EQ(entry(table_for(0.7f), 10), 6) << "0.7f x 10 is 6.99999988 in double, 7 in float";
    EXPECT_EQ(entry(table_for(-0.7f), 10), -6);
    EXPECT_EQ(entry(table_for(0.1f), 10), 1) << "0.1f lies above 0.1";
    const auto one = table_for(1.0f);
    for (int r = -255; r <= 255; ++r) ASSERT_EQ(entry(one, r), r);
    // A strength -s negates every entry of s, and response 0 always gets 0.
    for (float s : {0.05f, 0.7f, 1.0f, 1.5f, 3.3f, 254.9f, 1e-30f, 8388607.0f}) {
        const auto pos = table_for(s), neg = table_for(-s);
        for (int i = 0; i < kelvf::kSharpenGainEntries; ++i) ASSERT_EQ(neg[i], -pos[i]) << s << " at " << i;
        EXPECT_EQ(entry(pos, 0), 0) << s;
    }
}

// Entries stay within -255..255 whatever the strength, and a NaN product
// gives 0: NaN strengths correct nothing, infinite ones saturate every
// non-zero response and leave response 0 alone.
TEST(SharpenGainTable, SaturatedForEveryStrength) {
    EXPECT_EQ(table_for(1.0f)[0], -255) << "-256 saturated";
    EXPECT_EQ(entry(table_for(1.004f), 255), 255) << "256.02 saturated";
    for (float s : {8388608.0f, 1e30f, FLT_MAX, kInf}) {
        for (float sign : {1.0f, -1.0f}) {
            const auto t = table_for(sign * s);
            for (int r = -256; r <= 255; ++r) {
                const int want = r == 0 ? 0 : (r > 0) == (sign > 0) ? 255 : -255;
                ASSERT_EQ(entry(t, r), want) << sign * s << " at response " << r;
            }
        }
    }
    for (float s : {kNaN, -kNaN})
        for (std::int32_t e : table_for(s)) ASSERT_EQ(e, 0);
}

// Seen from its output: a fresh state sharpens a picture of its own size
// with the create-time strength's table, and refuses any other size.
TEST(SharpenState, AfterCreate) {
    sharpen_state *s = nullptr;
    ASSERT_EQ(kel_sharpen_create(&s, 12, 7), 0);
    std::mt19937 rng(12);
    TestPicture p(12, 7);
    p.fill_random(0, rng);
    // Strong edges, so that the create strength's small corrections show.
    for (int x = 0; x < 12; x += 3) p.at(0, x, 3) = 255;
    const std::vector<std::uint8_t> edged = p.samples(0);
    vf_frame f = p.frame();
    ASSERT_EQ(kel_sharpen_filter(s, &f, 0.05f), 0);
    EXPECT_EQ(p.samples(0), kelvf_test::sharpen_model(edged, 12, 7, 0.05f));
    EXPECT_NE(p.samples(0), edged) << "the picture has corrections to show";
    for (const auto &g :
         {std::array<int, 3>{13, 7, 13}, std::array<int, 3>{12, 8, 12}, std::array<int, 3>{12, 7, 13}}) {
        TestPicture other(g[0], g[1], g[2]);
        vf_frame o = other.frame();
        EXPECT_EQ(kel_sharpen_filter(s, &o, 0.05f), -2) << g[0] << "x" << g[1] << " pitch " << g[2];
    }
    EXPECT_EQ(kel_sharpen_destroy(s), 0);
}

// Building a table leaves the strength it is kept for alone: a table built
// for 1 serves the next call with the stored create strength, and a call
// with a new strength replaces it.
TEST(SharpenState, BuildingKeepsTheStoredStrength) {
    sharpen_state *s = nullptr;
    ASSERT_EQ(kel_sharpen_create(&s, 12, 7), 0);
    kelvf::sharpen_build_gain_table(s, 1.0f);
    std::mt19937 rng(13);
    TestPicture p(12, 7);
    p.fill_random(0, rng);
    std::vector<std::uint8_t> in = p.samples(0);
    vf_frame f = p.frame();
    ASSERT_EQ(kel_sharpen_filter(s, &f, 0.05f), 0);
    EXPECT_EQ(p.samples(0), kelvf_test::sharpen_model(in, 12, 7, 1.0f));
    in = p.samples(0);
    ASSERT_EQ(kel_sharpen_filter(s, &f, 0.5f), 0);
    EXPECT_EQ(p.samples(0), kelvf_test::sharpen_model(in, 12, 7, 0.5f));
    EXPECT_EQ(kel_sharpen_destroy(s), 0);
}

// A new strength is taken before the geometry is looked at, so a refused
// picture still leaves the table built for it; a null argument changes
// nothing.
TEST(SharpenState, StrengthFollowsTheCall) {
    sharpen_state *s = nullptr;
    ASSERT_EQ(kel_sharpen_create(&s, 8, 6), 0);
    const auto table = [&] { return std::vector<std::int32_t>(s->gain_table, s->gain_table + 512); };

    TestPicture padded(8, 6, 9);
    padded.fill(0, 50);
    padded.at(0, 3, 3) = 200;
    const auto before = padded.bytes();
    vf_frame f = padded.frame();
    EXPECT_EQ(kel_sharpen_filter(s, &f, 1.0f), -2);
    EXPECT_EQ(padded.bytes(), before);
    EXPECT_EQ(s->strength, 1.0f);
    EXPECT_EQ(table(), table_for(1.0f));

    EXPECT_EQ(kel_sharpen_filter(s, nullptr, 2.0f), -1);
    f.planes[0].data = nullptr;
    EXPECT_EQ(kel_sharpen_filter(s, &f, 2.0f), -1);
    EXPECT_EQ(s->strength, 1.0f);
    EXPECT_EQ(table(), table_for(1.0f));

    TestPicture good(8, 6);
    good.fill(0, 9);
    f = good.frame();
    EXPECT_EQ(kel_sharpen_filter(s, &f, -0.0f), 0);
    EXPECT_EQ(table(), table_for(0.0f));
    EXPECT_EQ(kel_sharpen_filter(s, &f, kNaN), 0);
    EXPECT_TRUE(std::isnan(s->strength));
    EXPECT_EQ(kel_sharpen_filter(s, &f, 0.05f), 0);
    EXPECT_EQ(table(), table_for(0.05f)) << "NaN is unequal to every strength, itself included";
    EXPECT_EQ(kel_sharpen_destroy(s), 0);
}
