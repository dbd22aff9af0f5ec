// SPDX-License-Identifier: BSD-2-Clause
// The chain's options for real footage: scene cuts found in the pictures
// as they come and the restarts they cause, the anti-flicker look-ahead as
// a chain that holds pictures back, and the video range around the filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "host_chain.h"
#include "host_scenes.h"
#include "host_test_support.h"
#include "lookahead.h"

using namespace kelvf_host;
using namespace kelvf_host_test;
using kelvf_test::Scene;

namespace {

constexpr int kW = 96, kH = 54;

// A picture whose luma is the scene at the gain, chroma a soft ramp.
Packed picture_of(const Scene &s, double gain, int dx = 0) {
    Packed p(kW, kH);
    p.plane[0] = s.luma(kW, kH, dx, 0, gain);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            for (int x = 0; x < p.w_(i); ++x) p.at(i, x, y) = static_cast<std::uint8_t>(100 + x + (i == 1 ? y : -y));
    return p;
}

// A scene whose picture has about the given mean.
Scene scene_of_mean(unsigned seed, double mean) {
    const double m = kelvf_test::plane_mean(Scene(seed, mean, 30).luma(kW, kH));
    return Scene(seed, 2 * mean - m, 30);
}

// Gains of up to +-30 % per picture.
std::vector<double> flicker(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> g(0.7, 1.3);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(g(rng));
    return v;
}

// What came out of a chain, in order.
struct Output {
    std::vector<Packed> pictures;
    std::vector<std::int64_t> cuts;
    std::vector<std::int64_t> order;
};

// Pushes the clip one picture at a time, popping what is ready, then
// finishes; checks that no more than latency() pictures are ever held.
Output run_chain(Chain &chain, std::vector<Packed> clip) {
    std::vector<Strided> mem;
    mem.reserve(clip.size());
    Output r;
    Finished f;
    auto drain = [&] {
        while (chain.pop(f)) {
            r.order.push_back(f.frame);
            if (f.cut) r.cuts.push_back(f.frame);
            r.pictures.push_back(mem[static_cast<std::size_t>(f.frame)].packed());
        }
    };
    for (std::size_t i = 0; i < clip.size(); ++i) {
        mem.emplace_back(clip[i], 3);
        chain.push(mem.back().view(), nullptr, static_cast<std::int64_t>(i));
        drain();
        EXPECT_LE(chain.held(), static_cast<std::size_t>(chain.latency()));
    }
    chain.finish();
    drain();
    EXPECT_EQ(chain.held(), 0u);
    return r;
}

ChainOptions options(bool cuts, bool lookahead, Range range = Range::full) {
    ChainOptions o;
    o.range = range;
    o.scene_cuts = cuts;
    o.lookahead = lookahead;
    return o;
}

// Scene a for `a` pictures, then scene b (of the same mean brightness),
// both flickering.
std::vector<Packed> two_scenes(int a, int b) {
    const Scene sa = scene_of_mean(1, 110), sb = scene_of_mean(2, 110);
    const std::vector<double> gains = flicker(a + b, 5);
    std::vector<Packed> clip;
    for (int i = 0; i < a + b; ++i) clip.push_back(picture_of(i < a ? sa : sb, gains[static_cast<std::size_t>(i)], i));
    return clip;
}

}  // namespace

TEST(ChainCuts, TwoScenesOfEqualMeanGiveOneCutAndAFlickeringSceneNone) {
    const std::vector<Packed> cut_clip = two_scenes(15, 15);
    EXPECT_NEAR(kelvf_test::plane_mean(cut_clip[14].plane[0]), kelvf_test::plane_mean(cut_clip[15].plane[0]), 30)
        << "the cut is not a jump of brightness";
    const Scene s = scene_of_mean(3, 110);
    const std::vector<double> gains = flicker(30, 9);
    std::vector<Packed> one_scene;
    for (int i = 0; i < 30; ++i) one_scene.push_back(picture_of(s, gains[static_cast<std::size_t>(i)], i));
    for (bool lookahead : {false, true}) {
        SCOPED_TRACE(lookahead);
        Chain a("antiflicker,motionblur", options(true, lookahead)),
            b("antiflicker,motionblur", options(true, lookahead));
        const Output cut = run_chain(a, cut_clip), none = run_chain(b, one_scene);
        EXPECT_EQ(cut.cuts, std::vector<std::int64_t>{15});
        EXPECT_TRUE(none.cuts.empty());
        std::vector<std::int64_t> in_order(30);
        for (int i = 0; i < 30; ++i) in_order[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(cut.order, in_order) << "every picture comes back, in order";
    }
    Chain off("antiflicker", options(false, false));
    EXPECT_TRUE(run_chain(off, cut_clip).cuts.empty()) << "detection switched off";
}

// At a cut the filters with a history start afresh: motion blur passes the
// cut picture unchanged and blends the ones after it with the new scene
// alone; anti-flicker restarts its window.
TEST(ChainCuts, FiltersWithAHistoryRestartAtACut) {
    const std::vector<Packed> clip = two_scenes(10, 6);
    for (const char *text : {"motionblur=weight=90", "antiflicker=threshold=0,motionblur=weight=90"}) {
        SCOPED_TRACE(text);
        Chain with_cuts(text, options(true, false)), without(text, options(false, false));
        const Output r = run_chain(with_cuts, clip), plain = run_chain(without, clip);
        ASSERT_EQ(r.cuts, std::vector<std::int64_t>{10});
        // The second scene through a fresh chain of its own.
        Chain fresh(text, options(false, false));
        const Output second = run_chain(fresh, {clip.begin() + 10, clip.end()});
        for (std::size_t i = 0; i < second.pictures.size(); ++i)
            EXPECT_TRUE(r.pictures[10 + i] == second.pictures[i]) << "picture " << 10 + i;
        EXPECT_FALSE(plain.pictures[10] == r.pictures[10]) << "without cuts the old scene bleeds in";
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(r.pictures[static_cast<std::size_t>(i)] == plain.pictures[static_cast<std::size_t>(i)]);
    }
    Chain blur("motionblur=weight=90", options(true, false));
    EXPECT_TRUE(run_chain(blur, clip).pictures[10] == clip[10]) << "motion blur's first picture after a cut";
}

// Black leaders and a cut to black: anti-flicker must neither pull the
// first shot toward the black before it nor lift the black after a shot
// toward the shot's brightness (the library's own restart needs a jump of
// more than 100 levels of mean). Nothing flickers, so every picture comes
// out as it went in.
TEST(ChainCuts, CutsFromAndToBlackRestartAntiflicker) {
    const Scene s = scene_of_mean(4, 110);
    Packed black(kW, kH);
    std::fill(black.plane[0].begin(), black.plane[0].end(), std::uint8_t{16});
    for (int i = 1; i < 3; ++i) std::fill(black.plane[i].begin(), black.plane[i].end(), std::uint8_t{128});
    std::vector<Packed> clip;
    for (int i = 0; i < 30; ++i) clip.push_back(i < 5 || i >= 20 ? black : picture_of(s, 1.0));
    for (bool lookahead : {false, true}) {
        SCOPED_TRACE(lookahead);
        Chain chain("antiflicker", options(true, lookahead, Range::limited));
        const Output r = run_chain(chain, clip);
        EXPECT_EQ(r.cuts, (std::vector<std::int64_t>{5, 20}));
        for (std::size_t i = 0; i < clip.size(); ++i) {
            int worst = 0;
            for (std::size_t k = 0; k < clip[i].plane[0].size(); ++k)
                worst = std::max(worst, std::abs(r.pictures[i].plane[0][k] - clip[i].plane[0][k]));
            EXPECT_LE(worst, 1) << "picture " << i;
        }
    }
}

// With the look-ahead on, the chain's anti-flicker is the look-ahead's, the
// stages after it see its pictures, and the latency is the look-ahead's.
TEST(ChainLookahead, HoldsItsLatencyAndEqualsTheLookaheadItself) {
    const std::vector<Packed> clip = two_scenes(14, 12);
    Chain chain("antiflicker=window=6:threshold=0,sharpen=strength=0.3", options(true, true));
    EXPECT_EQ(chain.latency(), 6) << "the window's length";
    ChainOptions o = chain.options();
    o.lookahead_frames = 4;
    chain.set_options(o);
    EXPECT_EQ(chain.latency(), 4);
    const Output r = run_chain(chain, clip);
    ASSERT_EQ(r.cuts, std::vector<std::int64_t>{14});

    // The same by hand: the look-ahead told of the cut, then sharpen.
    std::vector<Packed> want = clip;
    AntiflickerLookahead la(6, 0, 4);
    sharpen_state *sh = nullptr;
    ASSERT_EQ(kel_sharpen_create(&sh, kW, kH), 0);
    AntiflickerLookahead::Item item;
    std::size_t next = 0;
    auto drain = [&] {
        while (la.pop(item)) {
            ASSERT_EQ(item.status, 0);
            vf_frame f = item.frame;
            ASSERT_EQ(kel_sharpen_filter(sh, &f, 0.3f), 0);
            ++next;
        }
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        vf_frame f{};
        f.plane_count = 1;
        f.planes[0] = {want[i].plane[0].data(), kH, kW, kH, kW};
        la.push(f, i == 14);
        drain();
    }
    la.finish();
    drain();
    kel_sharpen_destroy(sh);
    ASSERT_EQ(next, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(r.pictures[i] == want[i]) << "picture " << i;

    // One in, one out is for chains that hold nothing back.
    Strided s(clip[0], 0);
    EXPECT_THROW(chain.filter(s.view()), Error);
    Chain no_antiflicker("sharpen,motionblur", options(true, true));
    EXPECT_EQ(no_antiflicker.latency(), 0);
    EXPECT_NO_THROW(no_antiflicker.filter(s.view()));
}

// Changing what the held pictures were taken for (the window, the options)
// first lets them out; a reset forgets them; a new size lets them out too.
TEST(ChainLookahead, ChangesLetHeldPicturesOutAndAResetForgetsThem) {
    const std::vector<Packed> clip = two_scenes(8, 0);
    std::vector<Strided> mem;
    for (const Packed &p : clip) mem.emplace_back(p, 0);
    Chain chain("antiflicker=window=5", options(true, true));
    Finished f;
    for (int i = 0; i < 3; ++i) chain.push(mem[static_cast<std::size_t>(i)].view(), nullptr, i);
    EXPECT_FALSE(chain.pop(f));
    chain.set(0, 0, 7);  // the window
    EXPECT_EQ(chain.latency(), 7);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(chain.pop(f));
        EXPECT_EQ(f.frame, i);
    }
    EXPECT_FALSE(chain.pop(f));
    chain.push(mem[3].view(), nullptr, 3);
    chain.push(mem[4].view(), nullptr, 4);
    EXPECT_EQ(chain.held(), 2u);
    ChainOptions o = chain.options();
    o.lookahead = false;
    chain.set_options(o);
    EXPECT_EQ(chain.latency(), 0);
    ASSERT_TRUE(chain.pop(f));
    EXPECT_EQ(f.frame, 3);
    ASSERT_TRUE(chain.pop(f));
    EXPECT_EQ(f.frame, 4);
    o.lookahead = true;
    chain.set_options(o);
    chain.push(mem[5].view(), nullptr, 5);
    chain.reset();
    EXPECT_EQ(chain.held(), 0u);
    EXPECT_FALSE(chain.pop(f));
    chain.push(mem[6].view(), nullptr, 6);
    Packed other(kW + 2, kH);
    Strided big(other, 0);
    chain.push(big.view(), nullptr, 7);
    ASSERT_TRUE(chain.pop(f)) << "a new size lets the old stream's pictures out";
    EXPECT_EQ(f.frame, 6);
    EXPECT_FALSE(chain.pop(f));
    chain.finish();
    ASSERT_TRUE(chain.pop(f));
    EXPECT_EQ(f.frame, 7);
}

TEST(ChainRange, TheSettingOrTheStreamsTagOrLimited) {
    struct Case {
        Range setting, tag;
        VideoRange want;
    } cases[] = {
        {Range::automatic, Range::automatic, VideoRange::limited}, {Range::automatic, Range::full, VideoRange::full},
        {Range::automatic, Range::limited, VideoRange::limited},   {Range::full, Range::limited, VideoRange::full},
        {Range::limited, Range::full, VideoRange::limited},        {Range::full, Range::automatic, VideoRange::full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(range_name(c.setting)) + " tagged " + range_name(c.tag));
        EXPECT_EQ(effective_range(c.setting, c.tag), c.want);
        Chain chain("defog", options(false, false, c.setting));
        chain.set_stream_range(c.tag);
        EXPECT_EQ(chain.range(), c.want);
    }
    Range r = Range::full;
    EXPECT_TRUE(parse_range("auto", r));
    EXPECT_EQ(r, Range::automatic);
    EXPECT_FALSE(parse_range("tv", r));
    ChainOptions bad;
    bad.scene_cut_sensitivity = 0;
    EXPECT_THROW(Chain("defog", bad), Error);
    bad = ChainOptions{};
    bad.lookahead_frames = AntiflickerLookahead::kMaxLookahead + 1;
    EXPECT_THROW(Chain("defog", bad), Error);
}

// A hazy limited-range picture: defog stretches it inside 16..235 (chroma
// 16..240) and uses that range; tagged full (or set so) the chain gives
// the library's own bytes, which leave it.
TEST(ChainRange, LimitedRangeDefogStaysInsideTheLegalRangeAndFullIsTheLibrarys) {
    const Scene s(21, 120, 18);
    Packed hazy = picture_of(s, 1.0);
    for (int i = 1; i < 3; ++i)
        for (auto &c : hazy.plane[i]) c = static_cast<std::uint8_t>(128 + (c - 128) * 3);
    const auto [lo, hi] = std::minmax_element(hazy.plane[0].begin(), hazy.plane[0].end());
    ASSERT_GT(*lo, 40);
    ASSERT_LT(*hi, 200);

    Chain limited("defog=low=10:high=90,sharpen=strength=1", options(true, false, Range::automatic));
    Strided l(hazy, 5);
    limited.filter(l.view());
    const Packed out = l.packed();
    const auto [olo, ohi] = std::minmax_element(out.plane[0].begin(), out.plane[0].end());
    EXPECT_GE(*olo, kLumaLow);
    EXPECT_LE(*ohi, kLumaHigh);
    EXPECT_LE(*olo, kLumaLow + 4) << "the stretch reaches the legal black";
    EXPECT_GE(*ohi, kLumaHigh - 4) << "and the legal white";
    for (int i = 1; i < 3; ++i)
        for (std::uint8_t c : out.plane[i]) {
            EXPECT_GE(c, kChromaLow);
            EXPECT_LE(c, kChromaHigh);
        }

    // Full: the library's bytes, whether set or tagged.
    Packed want = hazy;
    {
        const int pitch = kW, ch = (kH + 1) / 2;
        std::vector<std::uint8_t> buf;
        for (int i = 0; i < 3; ++i) buf.insert(buf.end(), want.plane[i].begin(), want.plane[i].end());
        ASSERT_EQ(KEL_DeFog(buf.data(), pitch, kW, kH, 10, 90), 0);
        std::copy(buf.begin(), buf.begin() + kW * kH, want.plane[0].begin());
        std::copy(buf.begin() + kW * kH, buf.begin() + kW * kH + ch * kW / 2, want.plane[1].begin());
        std::copy(buf.begin() + kW * kH + ch * kW / 2, buf.end(), want.plane[2].begin());
        sharpen_state *sh = nullptr;
        ASSERT_EQ(kel_sharpen_create(&sh, kW, kH), 0);
        vf_frame f{};
        f.plane_count = 1;
        f.planes[0] = {want.plane[0].data(), kH, kW, kH, kW};
        ASSERT_EQ(kel_sharpen_filter(sh, &f, 1.0f), 0);
        kel_sharpen_destroy(sh);
    }
    Chain set_full("defog=low=10:high=90,sharpen=strength=1", options(true, false, Range::full));
    Chain tagged_full("defog=low=10:high=90,sharpen=strength=1", options(true, false, Range::automatic));
    tagged_full.set_stream_range(Range::full);
    for (Chain *c : {&set_full, &tagged_full}) {
        Strided f(hazy, 5);
        c->filter(f.view());
        EXPECT_TRUE(f.packed() == want);
    }
    EXPECT_LT(*std::min_element(want.plane[0].begin(), want.plane[0].end()), kLumaLow);
}

// Sharpen's overshoot on limited-range video is clamped to the legal range;
// a sample that was already outside and that the filter leaves stays.
TEST(ChainRange, LimitedRangeClampsWhatAFilterPushedOutAndKeepsRealHeadroom) {
    Packed p(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) p.at(0, x, y) = static_cast<std::uint8_t>((x / 8) % 2 ? 225 : 30);
    for (int y = 0; y < kH; ++y) p.at(0, 0, y) = 250;  // border column: sharpen never touches it
    for (int i = 1; i < 3; ++i) std::fill(p.plane[i].begin(), p.plane[i].end(), 128);
    Chain full("sharpen=strength=2", options(false, false, Range::full)),
        limited("sharpen=strength=2", options(false, false, Range::limited));
    Strided a(p, 0), b(p, 0);
    full.filter(a.view());
    limited.filter(b.view());
    const Packed fa = a.packed(), lb = b.packed();
    int outside = 0;
    for (std::size_t k = 0; k < fa.plane[0].size(); ++k) {
        outside += fa.plane[0][k] > kLumaHigh && p.plane[0][k] <= kLumaHigh;
        EXPECT_EQ(lb.plane[0][k], RangeGuard::clamp_sample(p.plane[0][k], fa.plane[0][k], kLumaLow, kLumaHigh));
    }
    EXPECT_GT(outside, 50) << "the fixture must overshoot";
    for (int y = 0; y < kH; ++y) EXPECT_EQ(lb.plane[0][static_cast<std::size_t>(y) * kW], 250);
}

// The table of options is what every front end reads: each row's field
// holds its default in a fresh ChainOptions, takes exactly the values the
// row lists (its range and its named values) and refuses the ones beside
// them, naming the option; the C face's description, value slots and
// refusals are the row's.
TEST(OptionTable, RowsDescribeTheirFieldsAndTheCFace) {
    const std::vector<OptionDesc> &rows = chain_option_descs();
    ASSERT_LE(rows.size(), static_cast<std::size_t>(KELVF_CHAIN_OPTION_SLOTS));
    ASSERT_EQ(kelvf_chain_option_count(), static_cast<int32_t>(rows.size()));
    kelvf_chain_options c_defaults;
    kelvf_chain_options_default(&c_defaults);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OptionDesc &d = rows[i];
        SCOPED_TRACE(d.key);
        EXPECT_EQ(find_chain_option(d.key), &d);
        EXPECT_EQ(find_chain_option(d.dashed()), &d);
        if (d.python_alias) {
            EXPECT_EQ(find_chain_option(d.python_alias), &d);
        }
        if (d.only_with) {
            const OptionDesc *needs = find_chain_option(d.only_with);
            ASSERT_NE(needs, nullptr);
            EXPECT_EQ(needs->type, OptionType::boolean);
        }
        EXPECT_EQ(d.field.get(ChainOptions{}), d.default_value);
        EXPECT_EQ(c_defaults.value[i], d.default_value);
        EXPECT_TRUE(d.refusal(d.default_value).empty());

        kelvf_chain_option_info info;
        ASSERT_EQ(kelvf_chain_option_get(static_cast<int32_t>(i), &info), 0);
        EXPECT_STREQ(info.key, d.key);
        EXPECT_EQ(kelvf_chain_option_find(d.key), static_cast<int32_t>(i));
        EXPECT_EQ(info.default_value, d.default_value);
        EXPECT_EQ(info.value_count, static_cast<int32_t>(d.values.size()));
        for (std::size_t k = 0; k < d.values.size(); ++k) {
            kelvf_chain_option_value v;
            ASSERT_EQ(kelvf_chain_option_value_get(static_cast<int32_t>(i), static_cast<int32_t>(k), &v), 0);
            EXPECT_STREQ(v.name, d.values[k].name);
            EXPECT_EQ(v.value, d.values[k].value);
        }

        // The values the row takes, and the nearest ones it does not.
        std::vector<int> good, bad;
        if (d.type == OptionType::boolean) {
            good = {0, 1};
            bad = {-1, 2};
        } else if (d.type == OptionType::integer) {
            good = {d.min, d.max};
            bad = {d.min - 1, d.max + 1};
        }
        for (const OptionValue &n : d.values) good.push_back(n.value);
        if (d.type == OptionType::choice) {
            int lo = good[0], hi = good[0];
            for (int v : good) lo = std::min(lo, v), hi = std::max(hi, v);
            bad = {lo - 1, hi + 1};
        }
        for (int v : good) {
            ChainOptions o;
            d.field.set(o, v);
            EXPECT_EQ(d.field.get(o), v);
            EXPECT_NO_THROW(check_options(o)) << v;
            kelvf_chain_options c = c_defaults;
            c.value[i] = v;
            kelvf_chain *chain = kelvf_chain_parse("antiflicker", nullptr);
            kelvf_chain_failure failure;
            EXPECT_EQ(kelvf_chain_set_options(chain, &c, &failure), 0) << v << ": " << failure.message;
            kelvf_chain_options back;
            kelvf_chain_get_options(chain, &back);
            EXPECT_EQ(back.value[i], v);
            kelvf_chain_free(chain);
        }
        for (int v : bad) {
            if (d.named(v)) continue;
            EXPECT_FALSE(d.refusal(v).empty()) << v;
            kelvf_chain_options c = c_defaults;
            c.value[i] = v;
            kelvf_chain *chain = kelvf_chain_parse("antiflicker", nullptr);
            kelvf_chain_failure failure;
            EXPECT_EQ(kelvf_chain_set_options(chain, &c, &failure), -1) << v;
            EXPECT_EQ(std::string(failure.message).rfind("the " + std::string(d.title) + " " + std::to_string(v), 0),
                      0u)
                << failure.message;
            kelvf_chain_options back;
            kelvf_chain_get_options(chain, &back);
            EXPECT_EQ(back.value[i], d.default_value) << "the old options stay";
            kelvf_chain_free(chain);
        }
    }
    kelvf_chain_option_info info;
    EXPECT_EQ(kelvf_chain_option_get(static_cast<int32_t>(rows.size()), &info), -1);
    EXPECT_EQ(kelvf_chain_option_find("sensitivity"), -1) << "the C face takes the one name";
}

namespace {

// The chain's guards skip their scan of planes that the stages before left
// in the legal range, and motion blur goes unguarded while every picture
// its state took was legal; a chain must still give the bytes of its
// filters run one by one, each in a chain of its own (whose guard scans
// everything). Two clips: one with headroom and footroom that changes from
// picture to picture, so that a guard which wrongly took a plane for legal
// would clamp it; one that starts with two flat pictures in the headroom,
// which defog leaves as they are (nothing to stretch), so that motion blur
// after it must go on guarding the legal pictures that follow (its history
// still holds the headroom). Both have the headroom in their first two
// pictures only.
TEST(ChainRange, LimitedRangeChainGivesTheBytesOfItsFiltersOneByOne) {
    const Scene s(23, 120, 30);
    const std::vector<double> gains = flicker(5, 9);
    std::vector<Packed> headroom, flat_first;
    for (std::size_t k = 0; k < gains.size(); ++k) {
        Packed p = picture_of(s, gains[k], static_cast<int>(k));
        for (auto &y : p.plane[0]) y = std::clamp<std::uint8_t>(y, kLumaLow, kLumaHigh);
        headroom.push_back(p);
        flat_first.push_back(p);
        if (k >= 2) continue;
        for (int x = 0; x < kW; x += 3) {
            p.at(0, x, 4) = static_cast<std::uint8_t>(240 + 3 * k);
            p.at(0, x, 9) = static_cast<std::uint8_t>(12 - 2 * k);
        }
        p.at(1, 5, 3) = static_cast<std::uint8_t>(245 + k);
        p.at(2, 7, 6) = static_cast<std::uint8_t>(10 - k);
        headroom.back() = p;
        std::fill(flat_first.back().plane[0].begin(), flat_first.back().plane[0].end(), 245);
    }
    const struct {
        const std::vector<Packed> &clip;
        std::vector<const char *> filters;
    } cases[] = {
        {headroom, {"defog=low=10:high=90", "sharpen=strength=2", "motionblur"}},
        {headroom, {"sharpen=strength=2", "motionblur", "sharpen=strength=2"}},
        {headroom, {"antiflicker", "motionblur", "defog", "motionblur"}},
        {flat_first, {"defog", "motionblur=weight=100"}},
    };
    for (const auto &c : cases) {
        std::string text;
        std::vector<Chain> alone;
        for (const char *f : c.filters) {
            text += (text.empty() ? "" : ",") + std::string(f);
            alone.emplace_back(f, options(false, false, Range::limited));
        }
        Chain whole(text, options(false, false, Range::limited));
        for (std::size_t k = 0; k < c.clip.size(); ++k) {
            Strided a(c.clip[k], 3), b(c.clip[k], 3);
            whole.filter(a.view());
            for (Chain &one : alone) one.filter(b.view());
            EXPECT_TRUE(a.packed() == b.packed()) << text << ", picture " << k;
        }
    }
}

}  // namespace

// Local flicker looks ahead as anti-flicker does: with the look-ahead on, a
// cut's first picture is already evened out from the new scene's next
// pictures (and comes closer to the clean scene than it went in); without
// it, the restarted filter passes that picture as it is.
TEST(ChainLookahead, PrimesLocalFlickerAfterACut) {
    const std::vector<Packed> clip = two_scenes(14, 14);
    const Packed clean = picture_of(scene_of_mean(2, 110), 1.0, 14);
    const auto error = [&](const Packed &p) {
        double e = 0;
        for (std::size_t k = 0; k < clean.plane[0].size(); ++k) {
            const double d = static_cast<double>(p.plane[0][k]) - clean.plane[0][k];
            e += d * d;
        }
        return e / static_cast<double>(clean.plane[0].size());
    };
    Chain ahead("localflicker=window=8", options(true, true)), plain("localflicker=window=8", options(true, false));
    EXPECT_EQ(ahead.latency(), 8) << "the window's length";
    const Output a = run_chain(ahead, clip), p = run_chain(plain, clip);
    ASSERT_EQ(a.cuts, std::vector<std::int64_t>{14});
    ASSERT_EQ(p.cuts, std::vector<std::int64_t>{14});
    EXPECT_TRUE(p.pictures[14] == clip[14]) << "a restart without look-ahead passes the cut picture on";
    EXPECT_LT(error(a.pictures[14]) * 4, error(clip[14])) << "primed, the cut picture is evened out";
}
