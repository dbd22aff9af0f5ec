// SPDX-License-Identifier: BSD-2-Clause
// The elements and the kelvf tool give the same bytes: each single-filter
// element against the tool's chain of that one filter, and the chain
// element against the tool with the same chain, on odd-size clips (whose
// planes GStreamer lays out with padded strides) and on buffers with rows
// longer than their caps.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gst_test.h"

using namespace kelvf_gst_test;

namespace {

::testing::Environment *const gst_env = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

constexpr int kFrames = 8;

std::string temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvf-gst-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? buf.data() : "";
}

std::string y4m(const std::vector<Picture> &pics) {
    std::string s = "YUV4MPEG2 W" + std::to_string(pics[0].width) + " H" + std::to_string(pics[0].height) +
                    " F25:1 Ip A1:1 C420jpeg\n";
    for (const Picture &p : pics) {
        s += "FRAME\n";
        for (const auto &pl : p.plane) s.append(pl.begin(), pl.end());
    }
    return s;
}

// The pictures of a Y4M stream of w x h frames.
std::vector<Picture> read_y4m(const std::string &s, int w, int h) {
    std::vector<Picture> out;
    std::size_t at = s.find('\n');
    while (at != std::string::npos && at + 1 < s.size()) {
        at = s.find('\n', at + 1);
        if (at == std::string::npos) break;
        Picture p(w, h);
        ++at;
        for (auto &pl : p.plane) {
            if (at + pl.size() > s.size()) return out;
            std::copy(s.begin() + static_cast<std::ptrdiff_t>(at),
                      s.begin() + static_cast<std::ptrdiff_t>(at + pl.size()), pl.begin());
            at += pl.size();
        }
        out.push_back(std::move(p));
        --at;
    }
    return out;
}

// The stream through `kelvf --vf chain` with the tool's other arguments.
std::vector<Picture> through_tool(const std::vector<Picture> &in, const std::string &chain,
                                  const std::string &args = "") {
    const std::string dir = temp_dir();
    EXPECT_NE(dir, "");
    std::ofstream(dir + "/in.y4m", std::ios::binary) << y4m(in);
    const std::string cmd = std::string("'") + KELVF_TOOL + "' -q '" + dir + "/in.y4m' -o '" + dir +
                            "/out.y4m' --vf '" + chain + "' " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(dir + "/out.y4m", std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string rm = "rm -rf '" + dir + "'";
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << rm;
    return read_y4m(out, in[0].width, in[0].height);
}

using Properties = std::vector<std::pair<const char *, const char *>>;

// The stream through an element with these properties, then EOS.
std::vector<Picture> through_element(const std::vector<Picture> &in, const char *element, const Properties &properties,
                                     bool padded) {
    GstHarness *h = gst_harness_new(element);
    for (const auto &p : properties) gst_util_set_object_arg(G_OBJECT(h->element), p.first, p.second);
    gst_harness_set_src_caps_str(h, caps_string(in[0].width, in[0].height).c_str());
    std::vector<Picture> out;
    for (const Picture &p : in) {
        EXPECT_EQ(gst_harness_push(h, to_buffer(p, padded)), GST_FLOW_OK) << element;
        while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, p.width, p.height));
    }
    EXPECT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, in[0].width, in[0].height));
    gst_harness_teardown(h);
    return out;
}

struct Case {
    const char *element;
    Properties properties;
    const char *chain;  // the tool's
    const char *args;   // and its other arguments
    // Left as it was: sharpen's automatic strength on the noisy test stream.
    bool unchanged = false;
};

// The tool looks ahead by default, the elements only when told (live
// pipelines cannot wait); the look-ahead reads ahead only after a scene cut,
// so on a clip without one their defaults give the same bytes. The test
// stream's flat picture is a cut to a flat picture and back, after which
// the tool reads ahead and an element does not: there the tool's
// anti-flicker is told not to look ahead.
const char *const kNoLookahead = "--no-lookahead";

const Case kCases[] = {
    // Every default, as both front ends take it from the descriptors.
    {"kelantiflicker", {}, "antiflicker", kNoLookahead},
    {"keldefog", {}, "defog", ""},
    {"kelsharpen", {}, "sharpen", "", true},
    {"kelmotionblur", {}, "motionblur", ""},
    {"kelantiflicker", {{"window", "4"}, {"threshold", "12"}}, "antiflicker=window=4:threshold=12", kNoLookahead},
    {"keldefog", {{"low", "30"}, {"high", "70"}}, "defog=low=30:high=70", ""},
    {"kelsharpen", {{"strength-auto", "false"}, {"strength", "-0.7"}}, "sharpen=strength=-0.7", ""},
    {"kelmotionblur", {{"weight", "100"}}, "motionblur=weight=100", ""},
    {"kelchain",
     {{"chain", "antiflicker,defog,sharpen,motionblur"}},
     "antiflicker,defog,sharpen,motionblur",
     kNoLookahead},
    {"kelchain",
     {{"chain", "sharpen=strength=0.3,motionblur=weight=40,defog=low=20,antiflicker=threshold=0"}},
     "sharpen=strength=0.3,motionblur=weight=40,defog=low=20,antiflicker=threshold=0",
     kNoLookahead},
    // The look-ahead, as the tool runs by default.
    {"kelantiflicker", {{"lookahead", "true"}, {"window", "5"}}, "antiflicker=window=5", ""},
    {"kelchain",
     {{"lookahead", "true"}, {"chain", "antiflicker=threshold=0,defog,sharpen,motionblur"}},
     "antiflicker=threshold=0,defog,sharpen,motionblur",
     ""},
    {"kelchain",
     {{"lookahead", "true"}, {"lookahead-frames", "3"}, {"chain", "motionblur,antiflicker"}},
     "motionblur,antiflicker",
     "--lookahead 3"},
    // The range and scene-cut options, element and tool alike.
    {"kelchain",
     {{"range", "full"}, {"scene-cuts", "false"}, {"chain", "defog,sharpen,antiflicker,motionblur"}},
     "defog,sharpen,antiflicker,motionblur",
     "--range full --no-scene-cuts --no-lookahead"},
    {"keldefog", {{"range", "limited"}}, "defog", "--range limited"},
    {"kelmotionblur", {{"scene-cut-sensitivity", "99"}}, "motionblur", "--scene-cuts 99"},
};

struct Size {
    int w, h;
    bool padded;
};

class SameBytes : public ::testing::TestWithParam<std::tuple<int, Size>> {};

TEST_P(SameBytes, ElementAndTool) {
    const Case &c = kCases[std::get<0>(GetParam())];
    const Size size = std::get<1>(GetParam());
    std::vector<Picture> in;
    for (int n = 0; n < kFrames; ++n) in.push_back(stream_picture(size.w, size.h, n));
    const std::vector<Picture> tool = through_tool(in, c.chain, c.args),
                               element = through_element(in, c.element, c.properties, size.padded);
    ASSERT_EQ(tool.size(), in.size());
    ASSERT_EQ(element.size(), in.size());
    int changed = 0;
    for (int n = 0; n < kFrames; ++n) {
        EXPECT_TRUE(element[n] == tool[n]) << c.element << " against kelvf --vf " << c.chain << ", picture " << n;
        changed += !(tool[n] == in[n]);
    }
    if (c.unchanged)
        EXPECT_EQ(changed, 0) << "grain was sharpened";
    else
        EXPECT_GE(changed, 2) << "the chain left the clip as it was";
}

INSTANTIATE_TEST_SUITE_P(Elements, SameBytes,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kCases))),
                                            ::testing::Values(Size{385, 289, false}, Size{383, 217, true},
                                                              Size{384, 288, false})),
                         [](const ::testing::TestParamInfo<std::tuple<int, Size>> &info) {
                             const Size s = std::get<1>(info.param);
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    kCases[std::get<0>(info.param)].element + "_" + std::to_string(s.w) + "x" +
                                    std::to_string(s.h) + (s.padded ? "_padded" : "");
                         });

// A new chain text mid-stream starts a new chain: the pictures after it
// come out as the tool gives them for a clip that starts there.
TEST(ChainElement, NewTextRestartsTheChain) {
    const char *second = "motionblur=weight=90,antiflicker=window=3";
    std::vector<Picture> in;
    for (int n = 0; n < 6; ++n) in.push_back(stream_picture(97, 61, n));
    GstHarness *h = gst_harness_new("kelchain");
    gst_util_set_object_arg(G_OBJECT(h->element), "chain", "motionblur=weight=30");
    gst_harness_set_src_caps_str(h, caps_string(97, 61).c_str());
    std::vector<Picture> got;
    for (int n = 0; n < 6; ++n) {
        if (n == 3) gst_util_set_object_arg(G_OBJECT(h->element), "chain", second);
        ASSERT_EQ(gst_harness_push(h, to_buffer(in[n])), GST_FLOW_OK);
        GstBuffer *b = gst_harness_try_pull(h);
        ASSERT_NE(b, nullptr);
        got.push_back(from_buffer(b, 97, 61));
    }
    gst_harness_teardown(h);
    const std::vector<Picture> tail(in.begin() + 3, in.end()), want = through_tool(tail, second, kNoLookahead);
    ASSERT_EQ(want.size(), 3u);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(got[3 + n] == want[n]) << "picture " << 3 + n;
    EXPECT_TRUE(got[3] == in[3]) << "motion blur's first picture passes";
}

// A chain the tool would refuse refuses the caps, with the tool's message.
TEST(ChainElement, RefusesABadChainWithTheToolsMessage) {
    GstHarness *h = gst_harness_new("kelchain");
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    gst_util_set_object_arg(G_OBJECT(h->element), "chain", "defog=low=99");
    gst_harness_set_src_caps_str(h, caps_string(64, 48).c_str());
    EXPECT_NE(gst_harness_push(h, to_buffer(stream_picture(64, 48, 0))), GST_FLOW_OK);
    GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(m, nullptr);
    GError *err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    EXPECT_STREQ(err->message, "defog: low=99 is out of range; low takes 0 to 49");
    g_error_free(err);
    gst_message_unref(m);
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}

// Two scenes: the stream pictures, then their mirror image (a cut the
// detector finds), for the look-ahead to restart at.
std::vector<Picture> two_scenes(int w, int h, int n) {
    std::vector<Picture> in;
    for (int i = 0; i < n; ++i) {
        Picture p = stream_picture(w, h, i % 8 == 4 ? 3 : i % 8);
        if (i >= n / 2)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w / 2; ++x) std::swap(p.at(0, x, y), p.at(0, w - 1 - x, h - 1 - y));
        in.push_back(std::move(p));
    }
    return in;
}

// With the look-ahead on, the element holds its pictures: nothing comes out
// until the look-ahead is full, EOS lets every picture out, and the latency
// query adds the held pictures' duration to upstream's.
TEST(Lookahead, HoldsPicturesDrainsAtEosAndReportsItsLatency) {
    const std::vector<Picture> in = two_scenes(96, 64, 20);
    GstHarness *h = gst_harness_new("kelantiflicker");
    gst_util_set_object_arg(G_OBJECT(h->element), "lookahead", "true");
    gst_util_set_object_arg(G_OBJECT(h->element), "window", "6");
    gst_harness_set_src_caps_str(h, caps_string(96, 64).c_str());
    gst_harness_set_upstream_latency(h, 10 * GST_MSECOND);
    std::vector<Picture> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(gst_harness_push(h, to_buffer(in[i])), GST_FLOW_OK);
        while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, 96, 64));
        EXPECT_EQ(out.size(), i + 1 > 6 ? i + 1 - 6 : 0) << "six pictures held after picture " << i;
    }
    // 25 pictures a second: six are 240 ms.
    EXPECT_EQ(gst_harness_query_latency(h), 10 * GST_MSECOND + 240 * GST_MSECOND);
    EXPECT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, 96, 64));
    ASSERT_EQ(out.size(), in.size()) << "EOS drains every picture";
    const std::vector<Picture> tool = through_tool(in, "antiflicker=window=6");
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(out[i] == tool[i]) << "picture " << i;
    gst_harness_teardown(h);
}

// A flush drops the held pictures and starts a stream: what follows comes
// out as the tool gives it for a clip that starts there.
TEST(Lookahead, FlushDropsHeldPicturesAndRestarts) {
    const std::vector<Picture> in = two_scenes(64, 48, 16);
    GstHarness *h = gst_harness_new("kelchain");
    gst_util_set_object_arg(G_OBJECT(h->element), "lookahead", "true");
    gst_util_set_object_arg(G_OBJECT(h->element), "chain", "antiflicker=window=4,motionblur");
    gst_harness_set_src_caps_str(h, caps_string(64, 48).c_str());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(gst_harness_push(h, to_buffer(in[static_cast<std::size_t>(i)])), GST_FLOW_OK);
    EXPECT_EQ(gst_harness_try_pull(h), nullptr) << "held";
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    const std::vector<Picture> tail(in.begin() + 5, in.end());
    std::vector<Picture> out;
    for (const Picture &p : tail) {
        ASSERT_EQ(gst_harness_push(h, to_buffer(p)), GST_FLOW_OK);
        while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, 64, 48));
    }
    EXPECT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    while (GstBuffer *b = gst_harness_try_pull(h)) out.push_back(from_buffer(b, 64, 48));
    gst_harness_teardown(h);
    const std::vector<Picture> want = through_tool(tail, "antiflicker=window=4,motionblur");
    ASSERT_EQ(out.size(), tail.size()) << "the three flushed pictures never come out";
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_TRUE(out[i] == want[i]) << "picture " << i;
}

}  // namespace
