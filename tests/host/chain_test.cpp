// The filter chain: its text, its order, and the picture layouts it hands
// to each library call, checked against direct calls on hand-built buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "chain.h"
#include "io.h"
#include "tool_support.h"

using namespace kelvf_tool;
using kelvf_tool_test::fill_random;

namespace {

std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const Error &e) {
        return e.what();
    }
    return "(no error)";
}

// A picture's samples, plane by plane, without padding.
std::vector<std::uint8_t> samples(const Picture &p) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 3; ++i) {
        PlaneView pl = p.plane(i);
        for (int y = 0; y < pl.height; ++y) v.insert(v.end(), pl.row(y), pl.row(y) + pl.width);
    }
    return v;
}

}  // namespace

TEST(ChainText, ParsesNamesValuesAndDefaults) {
    auto c = parse_chain("antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5,"
                         "motionblur=weight=64");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].text(), "antiflicker=window=10:threshold=8");
    EXPECT_EQ(c[1].text(), "defog=low=10:high=90");
    EXPECT_EQ(c[2].text(), "sharpen=strength=0.5");
    EXPECT_EQ(c[3].text(), "motionblur=weight=64");
    c = parse_chain("sharpen,antiflicker=threshold=0,defog=high=100:low=0");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].get("strength"), 0.5);
    EXPECT_EQ(c[1].get("window"), 10);
    EXPECT_EQ(c[1].get("threshold"), 0);
    EXPECT_EQ(c[2].get("low"), 0);
    EXPECT_EQ(c[2].get("high"), 100);
    EXPECT_TRUE(parse_chain("").empty());
}

TEST(ChainText, RefusalsNameTheAllowedRange) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"blur", "unknown filter \"blur\" in --vf; the filters are antiflicker, defog, sharpen, motionblur"},
        {"antiflicker,,defog", "an empty filter name"},
        {"antiflicker=window=0", "antiflicker: window=0 is out of range; window takes 1 to 99"},
        {"antiflicker=window=100", "window takes 1 to 99"},
        {"antiflicker=threshold=32", "threshold=32 is out of range; threshold takes 0 to 31"},
        {"antiflicker=threshold=-1", "threshold takes 0 to 31"},
        {"antiflicker=window=2.5", "antiflicker: window=2.5 is not a whole number; window takes 1 to 99"},
        {"antiflicker=window=ten", "window=ten is not a number"},
        {"antiflicker=window=", "window= is not a number"},
        {"antiflicker=window=3:window=4", "window is given twice"},
        {"antiflicker=size=3", "\"size=3\" is not a parameter; antiflicker takes window (1 to 99), threshold (0 to 31)"},
        {"antiflicker=window", "\"window\" is not a parameter"},
        {"defog=low=50", "defog: low=50 is out of range; low takes 0 to 49"},
        {"defog=high=50", "high takes 51 to 100"},
        {"sharpen=strength=4.5", "sharpen: strength=4.5 is out of range; strength takes -4 to 4"},
        {"sharpen=strength=nan", "strength=nan is not a number"},
        {"sharpen=strength=inf", "strength=inf is not a number"},
        {"motionblur=weight=0", "motionblur: weight=0 is out of range; weight takes 1 to 127"},
        {"motionblur=weight=128", "weight takes 1 to 127"},
    };
    for (const Case &c : cases) {
        std::string msg = error_of([&] { parse_chain(c.text); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << ": " << msg;
    }
}

// Two filters that do not commute, in both orders: each order must equal
// the direct library calls in that order, on every frame of a stream.
TEST(Chain, RunsFiltersInTheOrderWritten) {
    const int w = 16, h = 12;
    std::mt19937 rng(11);
    std::vector<Picture> stream;
    for (int i = 0; i < 4; ++i) {
        stream.emplace_back(w, h);
        fill_random(stream.back(), rng, 40 + 20 * i, 120 + 20 * i);
    }
    std::vector<std::uint8_t> results[2];
    for (bool sharpen_first : {false, true}) {
        SCOPED_TRACE(sharpen_first);
        Chain chain(parse_chain(sharpen_first ? "sharpen=strength=1,antiflicker=window=3:threshold=0"
                                              : "antiflicker=window=3:threshold=0,sharpen=strength=1"),
                    w, h);
        antiflicker_state *af = nullptr;
        sharpen_state *sh = nullptr;
        ASSERT_EQ(kel_antiflicker_create(&af, 3, 0), 0);
        ASSERT_EQ(kel_sharpen_create(&sh, w, h), 0);
        std::vector<std::uint8_t> via_chain, direct;
        for (const Picture &src : stream) {
            Picture a(src), b(src);
            std::int32_t st[2];
            chain.run(a, st);
            vf_frame f = b.frame();
            if (sharpen_first) {
                ASSERT_EQ(kel_sharpen_filter(sh, &f, 1.0f), 0);
            }
            ASSERT_EQ(kel_antiflicker_filter(af, &f), 0);
            if (!sharpen_first) {
                ASSERT_EQ(kel_sharpen_filter(sh, &f, 1.0f), 0);
            }
            auto sa = samples(a), sb = samples(b);
            via_chain.insert(via_chain.end(), sa.begin(), sa.end());
            direct.insert(direct.end(), sb.begin(), sb.end());
        }
        EXPECT_EQ(via_chain, direct);
        results[sharpen_first] = via_chain;
        kel_antiflicker_destroy(af);
        kel_sharpen_destroy(sh);
    }
    EXPECT_NE(results[0], results[1]) << "the two orders must give different pictures for the test to mean anything";
}

// Odd sizes leave the picture with padded rows; sharpen must see a packed
// copy of exactly the luma samples, and get them back.
TEST(Chain, SharpenOnOddSizesSeesPackedLuma) {
    for (auto [w, h] : {std::pair{15, 9}, {16, 9}, {15, 10}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::mt19937 rng(12);
        Picture pic(w, h);
        fill_random(pic, rng);
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) std::memcpy(&packed[y * w], pic.plane(0).row(y), w);
        const auto chroma_before = samples(pic);

        Chain chain(parse_chain("sharpen=strength=2"), w, h);
        std::int32_t st;
        chain.run(pic, &st);
        EXPECT_EQ(st, 0);

        sharpen_state *sh = nullptr;
        ASSERT_EQ(kel_sharpen_create(&sh, w, h), 0);
        vf_frame f{};
        f.planes[0] = {packed.data(), h, w, h, w};
        f.plane_count = 1;
        ASSERT_EQ(kel_sharpen_filter(sh, &f, 2.0f), 0);
        kel_sharpen_destroy(sh);
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(&packed[y * w], pic.plane(0).row(y), w), 0) << "row " << y;
        auto after = samples(pic);
        EXPECT_TRUE(std::equal(after.begin() + w * h, after.end(), chroma_before.begin() + w * h))
            << "chroma untouched";
    }
}

// An odd height: the call takes one buffer with the second chroma plane
// after ceil(h/2) rows of the first. The chain's result must equal the
// call on a buffer laid out by hand that way.
TEST(Chain, DefogOddHeightLayout) {
    for (int h : {9, 10}) {
        SCOPED_TRACE(h);
        const int w = 14, cw = w / 2, ch = (h + 1) / 2;
        std::mt19937 rng(13);
        Picture pic(w, h);
        fill_random(pic, rng, 60, 180);
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(w) * h + 2 * cw * ch);
        for (int y = 0; y < h; ++y) std::memcpy(&buf[y * w], pic.plane(0).row(y), w);
        for (int i = 1; i < 3; ++i)
            for (int y = 0; y < ch; ++y)
                std::memcpy(&buf[w * h + (i - 1) * cw * ch + y * cw], pic.plane(i).row(y), cw);
        ASSERT_EQ(KEL_DeFog(buf.data(), w, w, h, 10, 90), 0);

        Chain chain(parse_chain("defog=low=10:high=90"), w, h);
        std::int32_t st;
        chain.run(pic, &st);
        EXPECT_EQ(st, 0);
        std::vector<std::uint8_t> got = samples(pic);
        EXPECT_EQ(got, buf);
    }
}

TEST(Chain, DefogRefusesOddWidthBeforeTheFirstFrame) {
    EXPECT_NE(error_of([] { Chain(parse_chain("antiflicker,defog"), 15, 8); }).find("defog needs an even width"),
              std::string::npos);
}

// "Nothing to do" and "flat picture" pass the picture on unchanged.
TEST(Chain, DefogNothingToDoAndFlatPassUnchanged) {
    // Large enough that the upper clip point is found below 255.
    Picture flat(16, 16);
    std::memset(flat.data(), 90, flat.bytes());
    const auto before = samples(flat);
    std::int32_t st;
    Chain(parse_chain("defog"), 16, 16).run(flat, &st);
    EXPECT_EQ(st, -1);
    Chain(parse_chain("defog=low=0:high=100"), 16, 16).run(flat, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(samples(flat), before);
}

// Odd sizes: every sample of the ceil(w/2) x ceil(h/2) chroma planes is
// blended like the luma, and the history (sized from the luma pitch and
// rows) holds them all.
TEST(Chain, MotionblurBlendsEveryPlaneOfOddSizes) {
    for (auto [w, h] : {std::pair{5, 3}, {7, 8}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::mt19937 rng(14);
        Picture a(w, h), b(w, h);
        fill_random(a, rng);
        fill_random(b, rng);
        const auto sa = samples(a), sb = samples(b);
        Chain chain(parse_chain("motionblur=weight=32"), w, h);
        std::int32_t st;
        chain.run(a, &st);
        EXPECT_EQ(samples(a), sa) << "the first picture passes";
        chain.run(b, &st);
        std::vector<std::uint8_t> want(sa.size());
        for (std::size_t i = 0; i < sa.size(); ++i) want[i] = static_cast<std::uint8_t>((sa[i] * 32 + sb[i] * 96) >> 7);
        EXPECT_EQ(samples(b), want);
    }
}

// A picture that does not match the stream the chain was made for is the
// one failure a host can provoke without starving the allocator.
TEST(Chain, FailingStatusNamesFilterFrameAndMeaning) {
    Chain chain(parse_chain("antiflicker,sharpen"), 16, 16);
    Picture pic(8, 8);
    pic.index = 41;
    std::int32_t st[2];
    EXPECT_EQ(error_of([&] { chain.run(pic, st); }),
              "sharpen failed on frame 41 with status -2 (the picture's geometry differs from the stream's)");
    EXPECT_EQ(st[0], 0);
}
