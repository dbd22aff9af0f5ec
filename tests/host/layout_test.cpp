// SPDX-License-Identifier: BSD-2-Clause
// The layouts the host layer hands to each library call: for odd sizes,
// padded rows and separate or contiguous planes, every filter's result
// equals the library called by hand on the layout its header documents,
// and no byte outside the samples is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "host_chain.h"
#include "host_test_support.h"
#include "kelvf.h"

using namespace kelvf_host;
using namespace kelvf_host_test;

namespace {

// ---- the references: each call on a buffer built by hand ---------------

// The one contiguous buffer KEL_DeFog documents, at the even width it
// needs: an odd picture's last luma column appears twice.
void defog_reference(Packed &p, int low, int high) {
    const int pitch = (p.width + 1) & ~1, h = p.height, ch = (h + 1) / 2, cp = pitch / 2;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(pitch) * h + 2u * ch * cp);
    std::uint8_t *plane[3] = {buf.data(), buf.data() + pitch * h, buf.data() + pitch * h + ch * cp};
    const int stride[3] = {pitch, cp, cp};
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            for (int x = 0; x < stride[i]; ++x) plane[i][y * stride[i] + x] = p.at(i, x < p.w_(i) ? x : p.w_(i) - 1, y);
    const int32_t st =
        KEL_DeFog(buf.data(), pitch, pitch, h, static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high));
    ASSERT_EQ(st, 0);
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            for (int x = 0; x < p.w_(i); ++x) p.at(i, x, y) = plane[i][y * stride[i] + x];
}

// Packed luma, exactly the geometry of create.
void sharpen_reference(Packed &p, float strength) {
    sharpen_state *s = nullptr;
    ASSERT_EQ(kel_sharpen_create(&s, p.width, p.height), 0);
    vf_frame f{};
    f.planes[0] = {p.plane[0].data(), p.height, p.width, p.height, p.width};
    f.plane_count = 1;
    ASSERT_EQ(kel_sharpen_filter(s, &f, strength), 0);
    kel_sharpen_destroy(s);
}

// The blend rule itself, on every sample of every plane.
void motionblur_reference(const Packed &history, Packed &p, int weight) {
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < p.plane[i].size(); ++k)
            p.plane[i][k] =
                static_cast<std::uint8_t>((history.plane[i][k] * weight + p.plane[i][k] * (128 - weight)) >> 7);
}

// ---- layouts -------------------------------------------------------------

// Separate planes with rows `pad` bytes longer, or (pad < 0) one buffer of
// packed planes one after another, as a Y4M frame holds them.
struct Layout {
    int w, h, pad;
};

std::string name(const Layout &l) {
    return std::to_string(l.w) + "x" + std::to_string(l.h) +
           (l.pad < 0 ? "_contiguous" : "_pad" + std::to_string(l.pad));
}

class Memory {
public:
    Memory(const Packed &p, int pad) : packed_(p), strided_(p, pad < 0 ? 0 : pad), contiguous_(pad < 0) {
        for (const auto &pl : p.plane) one_.insert(one_.end(), pl.begin(), pl.end());
        one_.insert(one_.end(), 64, kGuard);
    }
    PictureView view() {
        if (!contiguous_) return strided_.view();
        std::uint8_t *u = one_.data() + packed_.plane[0].size(), *v = u + packed_.plane[1].size();
        return PictureView::i420(packed_.width, packed_.height, one_.data(), packed_.width, u, packed_.w_(1), v,
                                 packed_.w_(2));
    }
    Packed packed() const {
        if (!contiguous_) return strided_.packed();
        Packed p = packed_;
        std::size_t at = 0;
        for (auto &pl : p.plane) {
            std::copy(one_.begin() + static_cast<std::ptrdiff_t>(at),
                      one_.begin() + static_cast<std::ptrdiff_t>(at + pl.size()), pl.begin());
            at += pl.size();
        }
        return p;
    }
    bool untouched_outside() const {
        if (!contiguous_) return strided_.padding_intact();
        for (std::size_t k = one_.size() - 64; k < one_.size(); ++k)
            if (one_[k] != kGuard) return false;
        return true;
    }

private:
    Packed packed_;
    Strided strided_;
    bool contiguous_;
    std::vector<std::uint8_t> one_;
};

const Layout kLayouts[] = {
    {1, 1, 0},   {2, 2, -1},   {15, 9, 0},   {15, 9, 3},  {15, 9, -1},  {16, 9, -1},  {16, 9, 5},
    {16, 10, 0}, {16, 10, -1}, {33, 17, 32}, {64, 48, 0}, {64, 48, -1}, {65, 33, 31}, {66, 35, 1},
};

class Layouts : public ::testing::TestWithParam<Layout> {};

// Three pictures through each one-filter chain on this layout: the first
// is also the history motion blur blends the later ones with.
TEST_P(Layouts, EveryFilterEqualsTheCallOnItsDocumentedLayout) {
    const Layout l = GetParam();
    std::mt19937 rng(static_cast<unsigned>(l.w * 131 + l.h));
    std::vector<Packed> stream;
    for (int n = 0; n < 3; ++n) stream.push_back(random_picture(l.w, l.h, rng, 30 + 10 * n, 200));

    struct Case {
        const char *chain;
        // Filters the stream as the chain must, and sets the statuses that
        // are not 0.
        void (*reference)(std::vector<Packed> &, std::vector<std::int32_t> &);
    } cases[] = {
        // A luma of one value (any 1x1 picture) is the host's own answer:
        // unchanged and flat.
        {"defog=low=20:high=80",
         [](std::vector<Packed> &s, std::vector<std::int32_t> &st) {
             for (std::size_t n = 0; n < s.size(); ++n) {
                 const std::vector<std::uint8_t> &y = s[n].plane[0];
                 if (std::all_of(y.begin(), y.end(), [&](std::uint8_t v) { return v == y[0]; }))
                     st[n] = -1;
                 else
                     defog_reference(s[n], 20, 80);
             }
         }},
        {"sharpen=strength=1.5",
         [](std::vector<Packed> &s, std::vector<std::int32_t> &) {
             for (Packed &p : s) sharpen_reference(p, 1.5f);
         }},
        {"motionblur=weight=40",
         [](std::vector<Packed> &s, std::vector<std::int32_t> &) {
             for (std::size_t n = 1; n < s.size(); ++n) motionblur_reference(s[n - 1], s[n], 40);
         }},
        {"antiflicker=window=3:threshold=6",
         [](std::vector<Packed> &s, std::vector<std::int32_t> &) {
             antiflicker_state *a = nullptr;
             ASSERT_EQ(kel_antiflicker_create(&a, 3, 6), 0);
             for (Packed &p : s) {
                 vf_frame f{};
                 f.planes[0] = {p.plane[0].data(), p.height, p.width, p.height, p.width};
                 f.plane_count = 1;
                 ASSERT_EQ(kel_antiflicker_filter(a, &f), 0);
             }
             kel_antiflicker_destroy(a);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chain);
        std::vector<Packed> want = stream;
        std::vector<std::int32_t> want_status(stream.size(), 0);
        c.reference(want, want_status);
        Chain chain(c.chain, library_options());
        for (std::size_t n = 0; n < stream.size(); ++n) {
            Memory m(stream[n], l.pad);
            std::int32_t st = 99;
            chain.filter(m.view(), &st, static_cast<std::int64_t>(n));
            EXPECT_EQ(st, want_status[n]);
            EXPECT_TRUE(m.packed() == want[n]) << "picture " << n;
            EXPECT_TRUE(m.untouched_outside()) << "picture " << n << ": a byte outside the samples changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Host, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &p) { return name(p.param); });

// An odd width is padded, never refused, and the padding is a copy of the
// last column: the real samples come out as from the even picture that
// repeats that column, whatever the layout.
TEST(Defog, OddWidthActsAsTheLastColumnRepeated) {
    std::mt19937 rng(5);
    const Packed odd = random_picture(15, 11, rng, 40, 190);
    Packed even(16, 11);
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < odd.h_(i); ++y)
            for (int x = 0; x < even.w_(i); ++x)
                even.at(i, x, y) = const_cast<Packed &>(odd).at(i, x < odd.w_(i) ? x : odd.w_(i) - 1, y);
    Memory me(even, -1);
    std::int32_t st = 0;
    Chain("defog", library_options()).filter(me.view(), &st);
    ASSERT_EQ(st, 0);
    const Packed even_out = me.packed();
    for (int pad : {0, 7, -1}) {
        Memory mo(odd, pad);
        Chain("defog", library_options()).filter(mo.view(), &st);
        ASSERT_EQ(st, 0);
        Packed got = mo.packed();
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < odd.h_(i); ++y)
                for (int x = 0; x < odd.w_(i); ++x)
                    ASSERT_EQ(got.at(i, x, y), const_cast<Packed &>(even_out).at(i, x, y))
                        << "pad " << pad << " plane " << i << " x " << x << " y " << y;
    }
}

// A picture whose luma is one value has no contrast to stretch: it passes
// unchanged with the flat-picture status at every size, in either range,
// in place or through a copy (below 1000 samples KEL_DeFog itself would
// stretch it to black).
TEST(Defog, AFlatLumaPassesUnchangedAsFlatAtEverySize) {
    std::mt19937 rng(8);
    const std::pair<int, int> sizes[] = {{40, 24}, {1, 1}, {2, 2}, {15, 9}, {31, 32}, {32, 32}, {640, 360}};
    for (const auto &size : sizes)
        for (int luma : {0, 16, 128, 255})
            for (Range range : {Range::full, Range::limited})
                for (int pad : {-1, 3}) {
                    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) + " of " +
                                 std::to_string(luma) + " in " + range_name(range) + " range, pad " +
                                 std::to_string(pad));
                    Packed in = random_picture(size.first, size.second, rng);
                    std::fill(in.plane[0].begin(), in.plane[0].end(), static_cast<std::uint8_t>(luma));
                    Memory m(in, pad);
                    ChainOptions o = library_options();
                    o.range = range;
                    std::int32_t st = 0;
                    Chain("defog", o).filter(m.view(), &st);
                    EXPECT_EQ(st, -1);
                    EXPECT_TRUE(m.packed() == in);
                }
}

// A stream whose buffers change layout from picture to picture (as
// GStreamer pools may hand them out) is blended throughout: the history
// never starts afresh because the luma pitch changed.
TEST(Motionblur, LayoutChangesDoNotRestartTheHistory) {
    std::mt19937 rng(7);
    // (chroma pad, extra luma pad): some the call takes as they are, each
    // with its own luma pitch, and some it needs a copy of.
    const std::pair<int, int> layouts[] = {{0, 0}, {0, 12}, {5, 0}, {0, 0}, {1, 30}, {9, 3}, {0, 12}};
    for (std::size_t first = 0; first < 3; ++first) {
        SCOPED_TRACE(first);
        Chain chain("motionblur=weight=70", library_options());
        Packed history = random_picture(20, 12, rng);
        Strided s0(history, layouts[first].first, layouts[first].second);
        chain.filter(s0.view());
        for (const auto &l : layouts) {
            const Packed in = random_picture(20, 12, rng);
            Packed want = in;
            motionblur_reference(history, want, 70);
            Strided s(in, l.first, l.second);
            chain.filter(s.view());
            ASSERT_TRUE(s.packed() == want) << "pads " << l.first << ", " << l.second;
            history = want;
        }
    }
}

// Views the filters cannot take are refused before any filter runs.
TEST(PictureViews, UnsoundViewsAreRefused) {
    std::mt19937 rng(6);
    Strided s(random_picture(8, 6, rng), 0);
    const PictureView good = s.view();
    struct Case {
        const char *what;
        void (*spoil)(PictureView &);
    } cases[] = {
        {"no data", [](PictureView &v) { v.planes[2].data = nullptr; }},
        {"stride of 3", [](PictureView &v) { v.planes[0].stride = 3; }},
        {"not 4x3", [](PictureView &v) { v.planes[1].width = 3; }},
        {"a picture of 0x6", [](PictureView &v) { v.width = 0; }},
    };
    for (const Case &c : cases) {
        PictureView v = good;
        c.spoil(v);
        try {
            Chain("defog", library_options()).filter(v);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(check_picture(good), "");
}

}  // namespace
