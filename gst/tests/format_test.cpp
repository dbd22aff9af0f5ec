// SPDX-License-Identifier: BSD-2-Clause
// The elements on NV12 and YV12 straight from videotestsrc give, byte for
// byte, what they give on I420 with the result converted by videoconvert:
// the pipeline a camera or decoder feeds without the conversions around
// the filters equals the one with them.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FullGstEnvironment : public ::testing::Environment {
public:
    // The plugin under test beside the system's (videotestsrc, videoconvert).
    void SetUp() override {
        g_setenv("GST_PLUGIN_PATH", KELVF_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY", KELVF_GST_REGISTRY, TRUE);
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        gst_init(nullptr, nullptr);
    }
    void TearDown() override { gst_deinit(); }
};

::testing::Environment *const gst_env = ::testing::AddGlobalTestEnvironment(new FullGstEnvironment);

// Every picture reaching the sink, its samples only (no row padding), plane
// after plane.
using Pictures = std::vector<std::vector<std::uint8_t>>;

void on_handoff(GstElement *, GstBuffer *buf, GstPad *pad, gpointer data) {
    auto *out = static_cast<Pictures *>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstVideoInfo info;
    const bool ok = caps && gst_video_info_from_caps(&info, caps);
    if (caps) gst_caps_unref(caps);
    GstVideoFrame f;
    if (!ok || !gst_video_frame_map(&f, &info, buf, GST_MAP_READ)) {
        out->push_back({});  // an empty picture fails the comparison
        return;
    }
    std::vector<std::uint8_t> samples;
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&f); ++i) {
        const guint comp = i ? 1 : 0;
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&f, comp) * GST_VIDEO_FRAME_COMP_PSTRIDE(&f, comp);
        const auto *d = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&f, i));
        for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&f, comp); ++y) {
            const std::uint8_t *row = d + static_cast<std::ptrdiff_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&f, i);
            samples.insert(samples.end(), row, row + w);
        }
    }
    gst_video_frame_unmap(&f);
    out->push_back(std::move(samples));
}

// Runs the pipeline (ending in "fakesink name=sink") to its end.
Pictures run(const std::string &text) {
    Pictures out;
    GError *err = nullptr;
    GstElement *pipeline = gst_parse_launch(text.c_str(), &err);
    if (!pipeline) {
        ADD_FAILURE() << text << ": " << (err ? err->message : "no pipeline");
        if (err) g_error_free(err);
        return out;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "signal-handoffs", TRUE, NULL);
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &out);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_EOS) {
        GError *e = nullptr;
        if (msg) gst_message_parse_error(msg, &e, nullptr);
        ADD_FAILURE() << text << ": " << (e ? e->message : "no end of stream within a minute");
        if (e) g_error_free(e);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return out;
}

struct Case {
    int width, height;
    const char *format;
};

class Formats : public ::testing::TestWithParam<Case> {};

TEST_P(Formats, EqualTheI420PipelineConverted) {
    const Case c = GetParam();
    const std::string source =
        "videotestsrc num-buffers=12 pattern=ball ! video/x-raw,width=" + std::to_string(c.width) +
        ",height=" + std::to_string(c.height) + ",framerate=25/1,format=";
    const std::string filters = " ! kelantiflicker ! kelsharpen ! kelmotionblur ! keldefog";
    const std::string to_format = " ! videoconvert ! video/x-raw,format=" + std::string(c.format);
    const Pictures direct = run(source + c.format + filters + " ! fakesink name=sink");
    const Pictures converted = run(source + "I420" + filters + to_format + " ! fakesink name=sink");
    const Pictures unfiltered = run(source + c.format + " ! fakesink name=sink");
    ASSERT_EQ(direct.size(), 12u);
    ASSERT_EQ(converted.size(), direct.size());
    ASSERT_EQ(unfiltered.size(), direct.size());
    int changed = 0;
    for (std::size_t n = 0; n < direct.size(); ++n) {
        ASSERT_FALSE(direct[n].empty()) << "picture " << n << " could not be read";
        EXPECT_TRUE(direct[n] == converted[n]) << "picture " << n;
        changed += direct[n] != unfiltered[n];
    }
    EXPECT_GT(changed, 0) << "the filters left every picture as it was";
}

INSTANTIATE_TEST_SUITE_P(Gst, Formats,
                         ::testing::Values(Case{320, 240, "NV12"}, Case{321, 241, "NV12"}, Case{322, 180, "NV12"},
                                           Case{320, 240, "YV12"}, Case{321, 241, "YV12"}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.format) + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
