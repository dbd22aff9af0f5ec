// SPDX-License-Identifier: BSD-2-Clause
// kelvf.hpp against the C calls it wraps: the same bytes, the arguments in
// their places, every failure an Error with the library's message and
// status, handles that free once; and the C face's kelvf_chain_error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kelvf.hpp"

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937 &rng) {
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) b = static_cast<std::uint8_t>(d(rng));
    return v;
}

vf_frame luma_frame(std::uint8_t *data, std::int32_t w, std::int32_t h) {
    vf_frame f = {};
    f.plane_count = 1;
    f.planes[0] = {data, h, w, h, w};
    return f;
}

// The message of what body throws, with its status.
template <class F>
std::pair<std::string, std::int32_t> thrown(F &&body) {
    try {
        body();
    } catch (const kelvf::Error &e) {
        return {e.what(), e.status()};
    }
    return {"nothing thrown", 0};
}

TEST(WrapperTest, FilterStatesGiveTheCCallsBytes) {
    std::mt19937 rng(7);
    const std::int32_t w = 37, h = 19;
    antiflicker_state *af = nullptr;
    sharpen_state *sh = nullptr;
    motionblur_state *mb = nullptr;
    // Asymmetric arguments, so that two swapped ones give other bytes.
    ASSERT_EQ(kel_antiflicker_create(&af, 5, 20), 0);
    ASSERT_EQ(kel_sharpen_create(&sh, w, h), 0);
    ASSERT_EQ(kel_motionblur_create(&mb), 0);
    kelvf::Antiflicker afw(5, 20);
    kelvf::Sharpen shw(w, h);
    kelvf::Motionblur mbw;
    for (int n = 0; n < 4; ++n) {
        std::vector<std::uint8_t> a = random_bytes(static_cast<std::size_t>(w * h), rng), b = a;
        vf_frame fa = luma_frame(a.data(), w, h), fb = luma_frame(b.data(), w, h);
        ASSERT_EQ(kel_antiflicker_filter(af, &fa), 0);
        ASSERT_EQ(kel_sharpen_filter(sh, &fa, 0.7f), 0);
        ASSERT_EQ(kel_motionblur_filter(mb, &fa, 40), 0);
        afw.filter(fb);
        shw.filter(fb, 0.7f);
        mbw.filter(fb, 40);
        ASSERT_EQ(a, b) << "picture " << n;
    }
    kel_antiflicker_destroy(af);
    kel_sharpen_destroy(sh);
    kel_motionblur_destroy(mb);
}

TEST(WrapperTest, FailuresAreErrorsWithMessageAndStatus) {
    const auto bad_window = thrown([] { kelvf::Antiflicker(500, 8); });
    EXPECT_EQ(bad_window.second, -2);
    EXPECT_NE(bad_window.first.find("kel_antiflicker_create"), std::string::npos) << bad_window.first;

    std::vector<std::uint8_t> luma(16 * 8);
    const vf_frame wrong_size = luma_frame(luma.data(), 16, 8);
    kelvf::Sharpen sharpen(8, 8);
    EXPECT_EQ(thrown([&] { sharpen.filter(wrong_size, 0.5f); }).second, -2);

    const auto bad_chain = thrown([] { kelvf::Chain("antiflicker,fog"); });
    EXPECT_NE(bad_chain.first.find("unknown filter \"fog\""), std::string::npos) << bad_chain.first;

    kelvf::Chain chain("antiflicker=window=20");
    const double window = chain.get(0, 0);
    const auto bad_value = thrown([&] { chain.set(0, 0, 500); });
    EXPECT_NE(bad_value.first.find("500"), std::string::npos) << bad_value.first;
    EXPECT_EQ(chain.get(0, 0), window) << "a refused value leaves the old one";
    EXPECT_STREQ(kelvf_chain_error(chain.get()), bad_value.first.c_str());
    EXPECT_NE(thrown([&] { chain.set(3, 0, 1); }).first.find("stage 3"), std::string::npos);

    kelvf_chain_options o = chain.options();
    o.value[kelvf_chain_option_find("range")] = 7;
    EXPECT_NE(thrown([&] { chain.set_options(o); }).first.find("range 7"), std::string::npos);
}

TEST(WrapperTest, ChainErrorFollowsEveryFailedCall) {
    kelvf_chain_failure why;
    kelvf_chain *c = kelvf_chain_parse("defog", &why);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(kelvf_chain_error(c), "");
    kelvf_chain_picture bad = {KELVF_CHAIN_NV12 + 9, 4, 4, {}};
    // No failure to fill: the chain still keeps the message.
    EXPECT_EQ(kelvf_chain_filter(c, &bad, nullptr, nullptr), -1);
    EXPECT_NE(std::string(kelvf_chain_error(c)).find("format 11"), std::string::npos) << kelvf_chain_error(c);
    EXPECT_EQ(kelvf_chain_prepare(c, -4, 4, &why), -1);
    EXPECT_STREQ(kelvf_chain_error(c), why.message);
    EXPECT_STREQ(kelvf_chain_error(nullptr), "no chain");
    kelvf_chain_free(c);
}

TEST(WrapperTest, PictureHelpersDescribeOddSizesAndPaddedRows) {
    // 33 x 17 in NV12 and I420 with padded strides, through the wrapper and
    // through the C face on a copy: the helpers give the planes' real sizes.
    std::mt19937 rng(3);
    const std::int32_t w = 33, h = 17, ys = 48, cs = 40;
    for (const bool nv12 : {true, false}) {
        std::vector<std::uint8_t> a = random_bytes(static_cast<std::size_t>(ys * h + 2 * cs * h), rng), b = a;
        auto picture = [&](std::uint8_t *m) {
            std::uint8_t *c = m + ys * h;
            return nv12 ? kelvf::nv12(m, ys, c, cs, w, h)
                        : kelvf::planar(KELVF_CHAIN_I420, m, ys, c, c + cs * ((h + 1) / 2), cs, w, h);
        };
        kelvf::Chain wrapped("antiflicker,defog");
        kelvf_chain *c = kelvf_chain_parse("antiflicker,defog", nullptr);
        const kelvf_chain_picture pa = picture(a.data());
        kelvf_chain_picture pb = {nv12 ? KELVF_CHAIN_NV12 : KELVF_CHAIN_I420, w, h, {}};
        pb.planes[0] = {b.data(), ys, w, h};
        pb.planes[1] = {b.data() + ys * h, cs, nv12 ? 2 * ((w + 1) / 2) : (w + 1) / 2, (h + 1) / 2};
        pb.planes[2] = {nv12 ? nullptr : b.data() + ys * h + cs * ((h + 1) / 2), nv12 ? 0 : cs, nv12 ? 0 : (w + 1) / 2,
                        nv12 ? 0 : (h + 1) / 2};
        std::int32_t statuses[2] = {9, 9};
        wrapped.filter(pa, statuses);
        ASSERT_EQ(kelvf_chain_filter(c, &pb, nullptr, nullptr), 0) << kelvf_chain_error(c);
        EXPECT_EQ(a, b) << (nv12 ? "NV12" : "I420");
        EXPECT_EQ(statuses[1], 0) << "defog stretched";
        kelvf_chain_free(c);
    }
}

TEST(WrapperTest, HandlesMoveAndFreeOnce) {
    kelvf::Chain a("defog");
    kelvf::Chain b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(b.size(), 1);
    kelvf::Chain c("antiflicker,sharpen");
    c = std::move(b);  // frees c's own chain (the address sanitizer sees a leak or a double free)
    EXPECT_EQ(c.size(), 1);
    kelvf::Antiflicker af(10, 8);
    kelvf::Antiflicker moved(std::move(af));
    EXPECT_EQ(af.get(), nullptr);
    EXPECT_NE(moved.get(), nullptr);
}

TEST(WrapperTest, DescriptorsListEveryFilterAndParameter) {
    ASSERT_GT(kelvf::filter_count(), 0);
    for (std::int32_t i = 0; i < kelvf::filter_count(); ++i) {
        const kelvf_chain_filter_info f = kelvf::filter_info(i);
        ASSERT_NO_THROW(kelvf::Chain(f.name)) << f.name;
        for (std::int32_t p = 0; p < f.param_count; ++p) {
            const kelvf_chain_param_info info = kelvf::param_info(i, p);
            EXPECT_LE(info.min, info.default_value) << f.name << " " << info.key;
            EXPECT_LE(info.default_value, info.max) << f.name << " " << info.key;
        }
        EXPECT_THROW(kelvf::param_info(i, f.param_count), kelvf::Error);
    }
    EXPECT_THROW(kelvf::filter_info(kelvf::filter_count()), kelvf::Error);
}

}  // namespace
