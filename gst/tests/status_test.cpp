// SPDX-License-Identifier: BSD-2-Clause
// Library failures as the elements report them. The library's failures are
// out-of-memory and contract breaches the elements never commit, so this
// executable stands in for the entry points: it exports definitions of its
// own, which the plugin binds to ahead of the library's, and each forwards
// to the library unless the test has armed it to return a status.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "gst_test.h"
#include "kelvf.h"

using namespace kelvf_gst_test;

namespace {

::testing::Environment *const gst_env = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

const char *g_failing = nullptr;  // entry point to fail, or none
int32_t g_status = 0;

bool armed(const char *name) { return g_failing && std::strcmp(g_failing, name) == 0; }

}  // namespace

#define KELVF_STAND_IN(name, params, args)                                                     \
    extern "C" int32_t name params {                                                           \
        if (armed(#name)) return g_status;                                                     \
        static const auto real = reinterpret_cast<int32_t(*) params>(dlsym(RTLD_NEXT, #name)); \
        return real args;                                                                      \
    }

KELVF_STAND_IN(kel_antiflicker_create, (antiflicker_state * *o, int32_t w, int32_t t), (o, w, t))
KELVF_STAND_IN(kel_antiflicker_filter, (antiflicker_state * s, const vf_frame *f), (s, f))
KELVF_STAND_IN(KEL_DeFog, (uint8_t * b, int32_t p, int32_t w, int32_t h, uint8_t lo, uint8_t hi), (b, p, w, h, lo, hi))
KELVF_STAND_IN(kel_motionblur_create, (motionblur_state * *o), (o))
KELVF_STAND_IN(kel_motionblur_filter, (motionblur_state * s, const vf_frame *f, int32_t w), (s, f, w))
KELVF_STAND_IN(kel_sharpen_create, (sharpen_state * *o, int32_t w, int32_t h), (o, w, h))
KELVF_STAND_IN(kel_sharpen_filter, (sharpen_state * s, const vf_frame *f, float st), (s, f, st))

namespace {

struct Case {
    const char *element, *call;
    int32_t status;
    const char *meaning;  // in the error message; null: the picture passes
};

const Case kCases[] = {
    {"kelantiflicker", "kel_antiflicker_create", -3, "out of memory for the state"},
    {"kelantiflicker", "kel_antiflicker_filter", -2, "the previous-picture buffer cannot be allocated"},
    {"kelantiflicker", "kel_antiflicker_filter", -3, "no previous-picture buffer is held for this size"},
    {"keldefog", "KEL_DeFog", -2, "a limit out of range, an odd width, or a pitch below the width"},
    {"keldefog", "KEL_DeFog", -3, "a null buffer"},
    {"keldefog", "KEL_DeFog", 1, nullptr},
    {"keldefog", "KEL_DeFog", -1, nullptr},
    {"kelmotionblur", "kel_motionblur_create", -2, "out of memory for the state"},
    {"kelmotionblur", "kel_motionblur_filter", -3,
     "the history picture cannot be allocated, or its size leaves 32 bits"},
    {"kelsharpen", "kel_sharpen_create", -3, "the working copy cannot be allocated"},
    {"kelsharpen", "kel_sharpen_filter", -2, "the picture's geometry differs from the stream's"},
};

class Statuses : public ::testing::TestWithParam<int> {};

// A failing create refuses the caps; a failing filter call stops the flow;
// each posts an error that names the call and what its status means.
// Defog's 1 and -1 pass the picture on unchanged.
TEST_P(Statuses, PostErrorOrPassPicture) {
    const Case &c = kCases[GetParam()];
    const bool at_create = std::strstr(c.call, "_create") != nullptr;
    GstHarness *h = gst_harness_new(c.element);
    // Sharpen's automatic strength leaves the noisy test picture alone
    // without a call; a fixed one makes it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(h->element), "strength-auto"))
        g_object_set(h->element, "strength-auto", FALSE, nullptr);
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);

    g_failing = c.call;
    g_status = c.status;
    gst_harness_set_src_caps_str(h, caps_string(385, 289).c_str());
    const Picture in = stream_picture(385, 289, 1);
    const GstFlowReturn flow = gst_harness_push(h, to_buffer(in));
    g_failing = nullptr;

    const std::string posted = errors(bus);
    if (c.meaning) {
        EXPECT_EQ(flow, at_create ? GST_FLOW_NOT_NEGOTIATED : GST_FLOW_ERROR);
        EXPECT_NE(posted.find(std::string(c.call) + ": " + c.meaning), std::string::npos) << posted;
    } else {
        ASSERT_EQ(flow, GST_FLOW_OK);
        GstBuffer *out = gst_harness_try_pull(h);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(from_buffer(out, 385, 289) == in);
        EXPECT_EQ(posted, "");
    }
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}

INSTANTIATE_TEST_SUITE_P(Elements, Statuses, ::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             const Case &c = kCases[info.param];
                             return std::string(c.call) + "_" + (c.status < 0 ? "minus" : "") +
                                    std::to_string(std::abs(c.status));
                         });

}  // namespace
