// SPDX-License-Identifier: BSD-2-Clause
// YV12 and NV12: every filter on a picture of either format gives, bit for
// bit, the I420 result of the same picture converted, at odd sizes, with
// padded rows and with planes in one buffer (the layouts that let defog
// and motion blur work in place), through the C++ and the C interface;
// and no byte outside the samples is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "host_chain.h"
#include "host_test_support.h"
#include "kelvf_chain.h"

using namespace kelvf_host;
using namespace kelvf_host_test;

namespace {

// gap < 0: the planes follow one another in one buffer, luma rows rounded
// up to an even length, planar chroma rows half of it and NV12's chroma
// rows as long as the luma's (GStreamer's layout for even heights, and
// the one defog takes in place). gap >= 0: gap guard bytes between planes,
// every row pad bytes longer than its samples. ends_at_sample: the memory
// of each plane (contiguous: of the buffer) ends at its last sample, right
// before a page that faults, as a crop of a wider picture or a plane
// allocated as (rows - 1) * stride + width bytes does.
struct Layout {
    int w, h, pad, gap;
    bool ends_at_sample = false;
};

std::string name(const Layout &l) {
    return std::to_string(l.w) + "x" + std::to_string(l.h) + "_pad" + std::to_string(l.pad) +
           (l.gap < 0 ? "_contiguous" : "_gap" + std::to_string(l.gap)) + (l.ends_at_sample ? "_ends_at_sample" : "");
}

// A picture held in one format, converted from and to packed I420.
class FormatMemory {
public:
    FormatMemory(Packed p, PixelFormat f, const Layout &l) : format_(f), w_(p.width), h_(p.height) {
        const int n = plane_count(f), luma_stride = l.gap < 0 ? (p.width + l.pad + 1) & ~1 : p.width + l.pad;
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            width_[i] = plane_width(f, i, p.width);
            height_[i] = p.h_(i);
            stride_[i] = i == 0 || l.gap >= 0     ? width_[i] + (i == 0 ? luma_stride - p.width : l.pad)
                         : f == PixelFormat::nv12 ? luma_stride
                                                  : luma_stride / 2;
            offset_[i] = at;
            at += static_cast<std::size_t>(stride_[i]) * height_[i] + static_cast<std::size_t>(l.gap < 0 ? 0 : l.gap);
        }
        if (!l.ends_at_sample) {
            mem_.assign(at + 64, kGuard);
            for (int i = 0; i < n; ++i) base_[i] = mem_.data() + offset_[i];
            regions_.push_back({mem_.data(), mem_.size()});
        } else if (l.gap < 0) {
            const std::size_t bytes = offset_[n - 1] + span(n - 1);
            pages_.emplace_back(new PageEnd(bytes));
            for (int i = 0; i < n; ++i) base_[i] = pages_[0]->data() + offset_[i];
            regions_.push_back({pages_[0]->data(), bytes});
        } else {
            for (int i = 0; i < n; ++i) {
                pages_.emplace_back(new PageEnd(span(i)));
                base_[i] = pages_.back()->data();
                regions_.push_back({base_[i], span(i)});
            }
        }
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) sample(0, x, y) = p.at(0, x, y);
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < p.h_(c); ++y)
                for (int x = 0; x < p.w_(c); ++x) chroma(c, x, y) = p.at(c, x, y);
    }

    PictureView view() {
        std::uint8_t *const *d = base_;
        switch (format_) {
        case PixelFormat::yv12: return PictureView::yv12(w_, h_, d[0], stride_[0], d[1], stride_[1], d[2], stride_[2]);
        case PixelFormat::nv12: return PictureView::nv12(w_, h_, d[0], stride_[0], d[1], stride_[1]);
        default: return PictureView::i420(w_, h_, d[0], stride_[0], d[1], stride_[1], d[2], stride_[2]);
        }
    }

    Packed packed() {
        Packed p(w_, h_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) p.at(0, x, y) = sample(0, x, y);
        for (int c = 1; c <= 2; ++c)
            for (int y = 0; y < p.h_(c); ++y)
                for (int x = 0; x < p.w_(c); ++x) p.at(c, x, y) = chroma(c, x, y);
        return p;
    }

    bool untouched_outside() const {
        for (const auto &r : regions_) {
            std::vector<bool> inside(r.second, false);
            for (int i = 0; i < plane_count(format_); ++i)
                for (int y = 0; y < height_[i]; ++y)
                    for (int x = 0; x < width_[i]; ++x) {
                        const std::uint8_t *at = base_[i] + static_cast<std::size_t>(y) * stride_[i] + x;
                        if (at >= r.first && at < r.first + r.second)
                            inside[static_cast<std::size_t>(at - r.first)] = true;
                    }
            for (std::size_t k = 0; k < r.second; ++k)
                if (!inside[k] && r.first[k] != kGuard) return false;
        }
        return true;
    }

private:
    // Bytes from plane i's first sample to one past its last.
    std::size_t span(int i) const {
        return static_cast<std::size_t>(stride_[i]) * (height_[i] - 1) + static_cast<std::size_t>(width_[i]);
    }
    std::uint8_t &sample(int plane, int x, int y) {
        return base_[plane][static_cast<std::size_t>(y) * stride_[plane] + x];
    }
    // Component c (1 U, 2 V) at chroma position x, y.
    std::uint8_t &chroma(int c, int x, int y) {
        switch (format_) {
        case PixelFormat::yv12: return sample(3 - c, x, y);
        case PixelFormat::nv12: return sample(1, 2 * x + c - 1, y);
        default: return sample(c, x, y);
        }
    }

    PixelFormat format_;
    int w_, h_, width_[3] = {}, height_[3] = {}, stride_[3] = {};
    std::size_t offset_[3] = {};
    std::uint8_t *base_[3] = {};
    std::vector<std::uint8_t> mem_;
    std::vector<std::unique_ptr<PageEnd>> pages_;
    std::vector<std::pair<std::uint8_t *, std::size_t>> regions_;  // every byte the memory holds
};

const Layout kLayouts[] = {
    {1, 1, 0, 0},          {2, 2, 0, -1},         {15, 9, 0, 8},       {15, 9, 3, -1},        {16, 9, 0, -1},
    {16, 10, 0, -1},       {16, 10, 4, -1},       {16, 10, 5, 3},      {33, 17, 32, 16},      {64, 48, 0, -1},
    {65, 33, 31, 1},       {66, 35, 1, -1},       {15, 9, 3, 0, true}, {16, 10, 4, -1, true}, {16, 10, 0, -1, true},
    {65, 33, 31, 2, true}, {66, 35, 1, -1, true},
};

const char *const kChains[] = {
    "antiflicker=window=3:threshold=6",     "sharpen=strength=1.5", "motionblur=weight=40", "defog=low=20:high=80",
    "antiflicker,sharpen,motionblur,defog",
};

class Formats : public ::testing::TestWithParam<Layout> {};

TEST_P(Formats, EveryFilterEqualsItsI420Result) {
    const Layout l = GetParam();
    std::mt19937 rng(static_cast<unsigned>(l.w * 131 + l.h));
    std::vector<Packed> stream;
    for (int n = 0; n < 4; ++n) stream.push_back(random_picture(l.w, l.h, rng, 30 + 10 * n, 200));

    // Full range hands the library's calls the picture's own layout where
    // they take it; limited range maps defog through a copy.
    for (const Range range : {Range::limited, Range::full})
        for (const char *text : kChains) {
            SCOPED_TRACE(std::string(text) + " in " + range_name(range) + " range");
            ChainOptions options;
            options.range = range;
            std::vector<Packed> want;
            Chain reference(text, options);
            for (const Packed &p : stream) {
                Strided s(p, 0);
                reference.filter(s.view());
                want.push_back(s.packed());
            }
            for (PixelFormat f : {PixelFormat::i420, PixelFormat::yv12, PixelFormat::nv12}) {
                SCOPED_TRACE(format_name(f));
                Chain chain(text, options);
                kelvf_chain_failure failure;
                kelvf_chain *c = kelvf_chain_parse(text, &failure);
                ASSERT_NE(c, nullptr);
                kelvf_chain_options o;
                kelvf_chain_options_default(&o);
                option(o, "range") = range == Range::full ? KELVF_CHAIN_RANGE_FULL : KELVF_CHAIN_RANGE_LIMITED;
                ASSERT_EQ(kelvf_chain_set_options(c, &o, &failure), 0) << failure.message;
                for (std::size_t n = 0; n < stream.size(); ++n) {
                    FormatMemory m(stream[n], f, l), mc(stream[n], f, l);
                    chain.filter(m.view());
                    const kelvf_chain_picture p = c_picture(mc.view());
                    ASSERT_EQ(kelvf_chain_filter(c, &p, nullptr, &failure), 0) << failure.message;
                    EXPECT_TRUE(m.packed() == want[n]) << "picture " << n;
                    EXPECT_TRUE(mc.packed() == want[n]) << "picture " << n << " through the C interface";
                    EXPECT_TRUE(m.untouched_outside()) << "picture " << n << ": a byte outside the samples changed";
                }
                kelvf_chain_free(c);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Host, Formats, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &p) { return name(p.param); });

// Motion blur would blend one format's U with the other's V: a stream that
// changes format starts afresh, its first picture of the new format
// passing unchanged.
TEST(FormatChange, RestartsTheHistory) {
    std::mt19937 rng(11);
    const Layout l{12, 8, 2, 4};
    Chain chain("motionblur=weight=100");
    FormatMemory first(random_picture(12, 8, rng), PixelFormat::i420, l);
    chain.filter(first.view());
    for (PixelFormat f : {PixelFormat::yv12, PixelFormat::nv12, PixelFormat::i420}) {
        const Packed in = random_picture(12, 8, rng);
        FormatMemory m(in, f, l);
        chain.filter(m.view());
        EXPECT_TRUE(m.packed() == in) << format_name(f);
    }
}

TEST(FormatChange, UnknownFormatsAndNv12PlaneSizesAreRefused) {
    std::mt19937 rng(12);
    FormatMemory m(random_picture(7, 5, rng), PixelFormat::nv12, {7, 5, 0, 0});
    PictureView v = m.view();
    EXPECT_EQ(check_picture(v), "");
    v.planes[1].width = 4;  // ceil(7/2) pairs are 8 samples
    EXPECT_EQ(check_picture(v), "plane 1 is 4x3, not 8x3");
    kelvf_chain_picture p = c_picture(m.view());
    p.format = 7;
    kelvf_chain_failure failure;
    kelvf_chain *c = kelvf_chain_parse("sharpen", &failure);
    EXPECT_EQ(kelvf_chain_filter(c, &p, nullptr, &failure), -1);
    EXPECT_STREQ(failure.message, "format 7 is none of I420, YV12 and NV12");
    kelvf_chain_free(c);
}

}  // namespace
