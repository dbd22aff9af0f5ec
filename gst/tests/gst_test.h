/* SPDX-License-Identifier: BSD-2-Clause */
// What the plugin's harness tests share: GStreamer set up to load the plugin
// from the build tree, I420 pictures in packed planes, and their round trip
// through GstBuffers laid out as GStreamer lays them out.
#ifndef KELVF_GST_TEST_H
#define KELVF_GST_TEST_H

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvf_gst_test {

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The plugin under test and nothing else: no system plugins, and a
        // registry of this build's own, scanned in this process (which
        // carries the sanitizer runtimes an instrumented plugin needs).
        g_setenv("GST_PLUGIN_PATH", KELVF_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_PLUGIN_SYSTEM_PATH", "", TRUE);
        g_setenv("GST_REGISTRY", KELVF_GST_REGISTRY, TRUE);
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        gst_init(nullptr, nullptr);
    }
    void TearDown() override { gst_deinit(); }
};

// An I420 picture, each plane packed (rows of exactly its width).
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> plane[3];

    Picture() = default;
    Picture(int w, int h) : width(w), height(h) {
        for (int i = 0; i < 3; ++i) plane[i].assign(static_cast<std::size_t>(w_(i)) * h_(i), 0);
    }
    int w_(int i) const { return i ? (width + 1) / 2 : width; }
    int h_(int i) const { return i ? (height + 1) / 2 : height; }
    std::uint8_t &at(int i, int x, int y) { return plane[i][static_cast<std::size_t>(y) * w_(i) + x]; }
    bool operator==(const Picture &o) const {
        return width == o.width && height == o.height && plane[0] == o.plane[0] && plane[1] == o.plane[1] &&
               plane[2] == o.plane[2];
    }
};

inline std::string caps_string(int w, int h, int fps = 25) {
    return "video/x-raw,format=I420,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
           ",framerate=" + std::to_string(fps) + "/1";
}

inline GstVideoInfo video_info(int w, int h) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(w), static_cast<guint>(h));
    return info;
}

// Copies p's planes into buf, laid out as info says.
inline void write_picture(GstBuffer *buf, const GstVideoInfo &info, const Picture &p) {
    GstVideoFrame f;
    ASSERT_TRUE(gst_video_frame_map(&f, &info, buf, GST_MAP_WRITE));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            memcpy(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&f, i)) +
                       static_cast<std::size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&f, i),
                   p.plane[i].data() + static_cast<std::size_t>(y) * p.w_(i), static_cast<std::size_t>(p.w_(i)));
    gst_video_frame_unmap(&f);
}

// A buffer in GStreamer's own I420 layout (strides rounded up to 4, chroma
// after a luma plane of even height), its padding filled with a pattern.
// padded: rows 32 bytes longer than that, described by a video meta, as an
// upstream element with a pool of its own may hand out.
inline GstBuffer *to_buffer(const Picture &p, bool padded = false) {
    GstVideoInfo info = video_info(p.width, p.height);
    if (padded) {
        gsize at = 0;
        for (int i = 0; i < 3; ++i) {
            info.stride[i] += 32;
            info.offset[i] = at;
            at += static_cast<gsize>(info.stride[i]) * p.h_(i);
        }
        info.size = at;
    }
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(buf, 0, 0x5A, GST_VIDEO_INFO_SIZE(&info));
    if (padded)
        gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                       static_cast<guint>(p.width), static_cast<guint>(p.height), 3, info.offset,
                                       info.stride);
    write_picture(buf, info, p);
    return buf;
}

// Takes the buffer. Reads its video meta, if it has one.
inline Picture from_buffer(GstBuffer *buf, int w, int h) {
    GstVideoInfo info = video_info(w, h);
    Picture p(w, h);
    GstVideoFrame f;
    EXPECT_TRUE(gst_video_frame_map(&f, &info, buf, GST_MAP_READ));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            memcpy(p.plane[i].data() + static_cast<std::size_t>(y) * p.w_(i),
                   static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&f, i)) +
                       static_cast<std::size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&f, i),
                   static_cast<std::size_t>(p.w_(i)));
    gst_video_frame_unmap(&f);
    gst_buffer_unref(buf);
    return p;
}

// Text of every error message on the bus, one per line.
inline std::string errors(GstBus *bus) {
    std::string all;
    while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError *err = nullptr;
        gst_message_parse_error(m, &err, nullptr);
        all += std::string(err->message) + "\n";
        g_error_free(err);
        gst_message_unref(m);
    }
    return all;
}

// Picture n of a test stream: a ramp with noise, brightness that swings
// from picture to picture within the anti-flicker's scene-change limit,
// coloured chroma. Picture 4 has flat luma (defog has nothing to stretch).
inline Picture stream_picture(int w, int h, int n) {
    static const int swing[] = {0, 14, -9, 22, 0, -12, 6, 18};
    Picture p(w, h);
    std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(n) * 7919u;
    auto noise = [&seed](int range) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<int>(seed % static_cast<std::uint32_t>(range));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(0, x, y) = static_cast<std::uint8_t>(n == 4 ? 110 : 60 + (x + 2 * y) % 90 + noise(24) + swing[n % 8]);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < p.h_(i); ++y)
            for (int x = 0; x < p.w_(i); ++x)
                p.at(i, x, y) = static_cast<std::uint8_t>(128 + (i == 1 ? 1 : -1) * ((x + y + n) % 70 - 35) + noise(9));
    return p;
}

}  // namespace kelvf_gst_test

#endif
