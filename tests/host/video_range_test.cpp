// SPDX-License-Identifier: BSD-2-Clause
#include "video_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_scenes.h"
#include "picture.h"

namespace {

using namespace kelvf_host;
using kelvf_test::TestPicture;

TEST(VideoRange, TablesMapTheLegalRangesOntoEachOtherAndBack) {
    const RangeLut &in = limited_to_full(), &out = full_to_limited();
    EXPECT_EQ(in.luma[16], 0);
    EXPECT_EQ(in.luma[235], 255);
    EXPECT_EQ(in.luma[0], 0);
    EXPECT_EQ(in.luma[250], 255);
    EXPECT_EQ(in.luma[17], 1);     // 255 / 219 = 1.16
    EXPECT_EQ(in.luma[126], 128);  // 128.08
    EXPECT_EQ(in.chroma[128], 128);
    EXPECT_EQ(in.chroma[16], 0);     // -127.5 rounds away from 128
    EXPECT_EQ(in.chroma[240], 255);  // +127.5 as well, limited to 255
    EXPECT_EQ(out.luma[0], 16);
    EXPECT_EQ(out.luma[255], 235);
    EXPECT_EQ(out.chroma[0], 16);
    EXPECT_EQ(out.chroma[255], 240);
    EXPECT_EQ(out.chroma[128], 128);
    for (int v = 0; v < 256; ++v) {
        if (v > 0) {
            EXPECT_GE(in.luma[v], in.luma[v - 1]);
            EXPECT_GE(in.chroma[v], in.chroma[v - 1]);
            EXPECT_GE(out.luma[v], out.luma[v - 1]);
            EXPECT_GE(out.chroma[v], out.chroma[v - 1]);
        }
        // Symmetric about 128, so neutral colour stays neutral and blue and
        // yellow move alike.
        if (v >= 1 && v <= 255 && 256 - v <= 255 && v != 128) {
            EXPECT_EQ(out.chroma[v] - 128, 128 - out.chroma[256 - v]) << v;
        }
        if (v >= kLumaLow && v <= kLumaHigh) {
            EXPECT_EQ(out.luma[in.luma[v]], v);
        }
        if (v >= kChromaLow && v <= kChromaHigh) {
            EXPECT_EQ(out.chroma[in.chroma[v]], v);
        }
        EXPECT_GE(out.luma[v], kLumaLow);
        EXPECT_LE(out.luma[v], kLumaHigh);
        EXPECT_GE(out.chroma[v], kChromaLow);
        EXPECT_LE(out.chroma[v], kChromaHigh);
    }
}

// A hazy limited-range picture: luma squeezed into 70..170, chroma toward 128.
void fill_hazy(TestPicture &p, unsigned seed) {
    const kelvf_test::Scene s(seed, 120, 22), u(seed + 1, 128, 8), v(seed + 2, 128, 8);
    p.for_each(0, [&](std::uint8_t &x, int c, int r) { x = std::clamp<std::uint8_t>(s.at(c, r), 70, 170); });
    p.for_each(1, [&](std::uint8_t &x, int c, int r) { x = u.at(c, r); });
    p.for_each(2, [&](std::uint8_t &x, int c, int r) { x = v.at(c, r); });
}

// The bytes of the picture's allocation outside its samples (guards, row
// padding) are unchanged.
void expect_only_samples_changed(TestPicture &p, const std::vector<std::uint8_t> &before) {
    std::vector<std::uint8_t> now = p.bytes();
    for (int i = 0; i < 3; ++i) {
        const std::size_t start = static_cast<std::size_t>(p.plane(i) - p.bytes().data());
        const int pitch = p.geometry(i).pitch;
        p.for_each(i, [&](std::uint8_t &, int x, int y) {
            const std::size_t at = start + static_cast<std::size_t>(y) * pitch + x;
            now[at] = before[at];
        });
    }
    EXPECT_EQ(now, before);
}

struct MinMax {
    int lo = 255, hi = 0;
};
MinMax range_of(TestPicture &p, int first, int last) {
    MinMax m;
    for (int i = first; i <= last; ++i)
        p.for_each(i, [&](std::uint8_t &x, int, int) {
            m.lo = std::min<int>(m.lo, x);
            m.hi = std::max<int>(m.hi, x);
        });
    return m;
}

TEST(VideoRange, PlanesMapEverySampleAsTheTableSaysAtAnyWidthAndOffset) {
    // Each table's affine form (the vector path) against the table itself:
    // every byte value, at row widths that leave tails of every length and
    // rows that start off any alignment, mapped into another plane and in
    // place.
    const RangeLut &in = limited_to_full(), &out = full_to_limited();
    const struct {
        const std::uint8_t *table;
        const AffineMap &form;
    } maps[] = {
        {in.luma, in.luma_form}, {in.chroma, in.chroma_form}, {out.luma, out.luma_form}, {out.chroma, out.chroma_form}};
    std::mt19937 rng(3);
    for (const auto &m : maps) {
        EXPECT_TRUE(m.form.valid);
        for (int width : {1, 15, 16, 17, 47, 256, 301}) {
            const int pitch = width + 21, height = 3;
            std::vector<std::uint8_t> src(static_cast<std::size_t>(pitch) * height), dst(src.size(), 7);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 131 + rng() % 2);
            for (int offset : {0, 1, 5}) {
                vf_plane s{src.data() + offset, height, pitch, height, width};
                vf_plane d{dst.data() + offset, height, pitch, height, width};
                std::vector<std::uint8_t> want = dst;
                for (int r = 0; r < height; ++r)
                    for (int x = 0; x < width; ++x) {
                        const std::size_t at = static_cast<std::size_t>(r) * pitch + offset + x;
                        want[at] = m.table[src[at]];
                    }
                map_plane(s, d, m.table, m.form);
                ASSERT_EQ(dst, want) << "width " << width << " offset " << offset;
                std::vector<std::uint8_t> same = src;
                vf_plane p{same.data() + offset, height, pitch, height, width};
                map_plane(p, p, m.table, m.form);
                for (int r = 0; r < height; ++r)
                    for (int x = 0; x < width; ++x) {
                        const std::size_t at = static_cast<std::size_t>(r) * pitch + offset + x;
                        ASSERT_EQ(same[at], m.table[src[at]]) << "in place, width " << width;
                    }
            }
        }
    }
}

TEST(VideoRange, DefogOnLimitedRangeStaysInsideTheLegalRange) {
    {
        // The fault: the library alone stretches a limited-range picture to
        // 0..255.
        TestPicture p(64, 36);
        fill_hazy(p, 4);
        std::vector<std::uint8_t> buf(64 * 36 * 3 / 2);
        const vf_frame b = defog_buffer_frame(buf.data(), 64, 64, 36);
        map_frame(p.frame(), b, full_to_limited(), false);  // any luma table: only the layout matters
        std::copy(p.plane(0), p.plane(0) + 64 * 36, buf.begin());
        ASSERT_EQ(KEL_DeFog(buf.data(), 64, 64, 36, 10, 90), 0);
        EXPECT_LT(*std::min_element(buf.begin(), buf.begin() + 64 * 36), kLumaLow);
        EXPECT_GT(*std::max_element(buf.begin(), buf.begin() + 64 * 36), kLumaHigh);
    }
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{64, 36}, Size{33, 17}, Size{1, 3}, Size{2, 2}}) {
        for (bool chroma : {true, false}) {
            TestPicture p(sz.w, sz.h, sz.w + 3, sz.h + 1);
            fill_hazy(p, 4);
            const std::vector<std::uint8_t> before = p.bytes();
            LimitedRangeDefog defog(chroma);
            ASSERT_EQ(defog.run(p.frame(), 10, 90), 0) << sz.w << "x" << sz.h;
            const MinMax y = range_of(p, 0, 0), c = range_of(p, 1, 2);
            EXPECT_GE(y.lo, kLumaLow);
            EXPECT_LE(y.hi, kLumaHigh);
            if (chroma) {
                EXPECT_GE(c.lo, kChromaLow);
                EXPECT_LE(c.hi, kChromaHigh);
            }
            // The stretch still reaches both ends of the legal range.
            if (sz.w * sz.h > 100) {
                EXPECT_LE(y.lo, kLumaLow + 2);
                EXPECT_GE(y.hi, kLumaHigh - 2);
            }
            expect_only_samples_changed(p, before);
        }
    }
}

TEST(VideoRange, DefogThatDoesNothingLeavesThePictureAsItWas) {
    // Flat (-1) and "nothing to do" (1): headroom samples must not come
    // back clamped by the mapping.
    TestPicture p(16, 8);
    p.fill(0, 250);
    p.fill(1, 250);
    p.fill(2, 5);
    const std::vector<std::uint8_t> before = p.bytes();
    LimitedRangeDefog defog;
    EXPECT_EQ(defog.run(p.frame(), 10, 90), -1);
    EXPECT_EQ(defog.run(p.frame(), 0, 100), 1);
    EXPECT_EQ(defog.run(p.frame(), 50, 90), -2);
    EXPECT_EQ(p.bytes(), before);
    TestPicture empty(0, 0);
    EXPECT_EQ(defog.run(empty.frame(), 10, 90), -1);
}

TEST(VideoRange, ClampRuleTable) {
    struct Case {
        int before, after, expected;
        const char *why;
    };
    const Case luma[] = {
        {100, 250, 235, "moved out at the top: clamped"},
        {100, 3, 16, "moved out at the bottom: clamped"},
        {100, 235, 235, "moved to the edge: kept"},
        {100, 16, 16, "moved to the edge: kept"},
        {100, 120, 120, "inside: kept"},
        {240, 240, 240, "headroom, not moved: kept"},
        {5, 5, 5, "footroom, not moved: kept"},
        {240, 230, 230, "headroom moved into range: kept"},
        {240, 238, 238, "headroom moved toward the range: kept"},
        {240, 250, 240, "headroom moved further out: no further than it was"},
        {5, 0, 5, "footroom moved further out: no further than it was"},
        {5, 200, 200, "footroom moved into range: kept"},
        {5, 250, 235, "footroom moved past the top: clamped"},
    };
    for (const Case &c : luma)
        EXPECT_EQ(RangeGuard::clamp_sample(static_cast<std::uint8_t>(c.before), static_cast<std::uint8_t>(c.after),
                                           kLumaLow, kLumaHigh),
                  c.expected)
            << c.before << " -> " << c.after << ": " << c.why;
    EXPECT_EQ(RangeGuard::clamp_sample(100, 250, kChromaLow, kChromaHigh), 240);
}

TEST(VideoRange, GuardAppliesTheRuleToEveryPlaneItWatches) {
    // Rows inside the legal range and rows with headroom and footroom, a
    // "filter" that adds 20 to the luma, subtracts 20 from the chroma and
    // leaves some samples alone.
    TestPicture p(21, 9, 24, 10);
    std::mt19937 rng(3);
    for (int i = 0; i < 3; ++i) p.fill_random(i, rng, i == 0 ? 30 : 40, i == 0 ? 220 : 200);
    for (int x = 0; x < 21; x += 2) {
        p.at(0, x, 2) = 245;
        p.at(0, x, 5) = 8;
    }
    p.at(1, 3, 1) = 250;
    p.at(2, 4, 2) = 3;
    RangeGuard guard;
    guard.before(p.frame(), 3);
    TestPicture old = p;
    for (int i = 0; i < 3; ++i)
        p.for_each(i, [&](std::uint8_t &v, int x, int y) {
            if ((x + y) % 3 == 0) return;
            v = static_cast<std::uint8_t>(std::clamp(v + (i == 0 ? 20 : -20), 0, 255));
        });
    TestPicture moved = p;
    const std::vector<std::uint8_t> padding_before = p.bytes();
    guard.after(p.frame());
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t lo = i == 0 ? kLumaLow : kChromaLow, hi = i == 0 ? kLumaHigh : kChromaHigh;
        p.for_each(i, [&](std::uint8_t &v, int x, int y) {
            EXPECT_EQ(v, RangeGuard::clamp_sample(old.at(i, x, y), moved.at(i, x, y), lo, hi))
                << "plane " << i << " at " << x << "," << y;
        });
    }
    EXPECT_EQ(p.at(0, 4, 2), 245);  // headroom the filter left alone
    EXPECT_EQ(p.at(0, 0, 2), 245);  // headroom pushed further out: held where it was
    EXPECT_EQ(p.at(0, 4, 5), 8);    // footroom the filter left alone
    EXPECT_EQ(p.at(0, 0, 5), 28);   // footroom moved into the range
    expect_only_samples_changed(p, padding_before);
}

}  // namespace
