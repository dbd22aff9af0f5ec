// SPDX-License-Identifier: BSD-2-Clause
// Each element against the library called directly on the same pictures,
// byte for byte, through property changes, caps changes and flushes; the
// elements' property ranges; and the elements that hold buffers back, with
// a bounded pool and with their settings changed while they play.
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gst/video/gstvideopool.h>

#include "chain_options.h"
#include "gst_test.h"
#include "host_filter.h"
#include "kelvf.h"

using namespace kelvf_gst_test;

namespace {

::testing::Environment *const gst_env = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// One library filter run the way a host would, in layouts of the test's own.
class Reference {
public:
    virtual ~Reference() = default;
    // A new stream of w x h pictures.
    virtual void restart(int w, int h) = 0;
    // The element property of the same name changed.
    virtual void set(const std::string &property, const std::string &value) = 0;
    virtual void apply(Picture &p) = 0;

protected:
    static vf_plane packed(Picture &p, int i) { return {p.plane[i].data(), p.h_(i), p.w_(i), p.h_(i), p.w_(i)}; }
};

class AntiflickerReference : public Reference {
    antiflicker_state *state_ = nullptr;
    int window_ = 0, threshold_ = 0, w_ = 0, h_ = 0;

public:
    ~AntiflickerReference() override { kel_antiflicker_destroy(state_); }
    void restart(int w, int h) override {
        w_ = w;
        h_ = h;
        kel_antiflicker_destroy(state_);
        state_ = nullptr;
        ASSERT_EQ(kel_antiflicker_create(&state_, window_, threshold_), 0);
    }
    // Both are fixed at create.
    void set(const std::string &property, const std::string &value) override {
        (property == "window" ? window_ : threshold_) = std::stoi(value);
        restart(w_, h_);
    }
    void apply(Picture &p) override {
        vf_frame f{};
        f.planes[0] = packed(p, 0);
        f.plane_count = 1;
        ASSERT_EQ(kel_antiflicker_filter(state_, &f), 0);
    }
};

class DefogReference : public Reference {
    int low_ = 0, high_ = 0;

public:
    void restart(int, int) override {}
    void set(const std::string &property, const std::string &value) override {
        (property == "low" ? low_ : high_) = std::stoi(value);
    }
    // The one contiguous buffer that the call documents, at the even width
    // it needs: an odd picture's last column is repeated.
    void apply(Picture &p) override {
        const int pitch = (p.width + 1) & ~1, h = p.height, ch = (h + 1) / 2;
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(pitch) * h + 2u * ch * (pitch / 2));
        std::uint8_t *plane[3] = {buf.data(), buf.data() + pitch * h, buf.data() + pitch * h + ch * (pitch / 2)};
        const int stride[3] = {pitch, pitch / 2, pitch / 2};
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < p.h_(i); ++y)
                for (int x = 0; x < stride[i]; ++x)
                    plane[i][y * stride[i] + x] = p.at(i, x < p.w_(i) ? x : p.w_(i) - 1, y);
        const int32_t st =
            KEL_DeFog(buf.data(), pitch, pitch, h, static_cast<std::uint8_t>(low_), static_cast<std::uint8_t>(high_));
        ASSERT_TRUE(st == 0 || st == 1 || st == -1) << st;
        if (st != 0) return;
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < p.h_(i); ++y)
                for (int x = 0; x < p.w_(i); ++x) p.at(i, x, y) = plane[i][y * stride[i] + x];
    }
};

class MotionblurReference : public Reference {
    motionblur_state *state_ = nullptr;
    int weight_ = 0;

public:
    ~MotionblurReference() override { kel_motionblur_destroy(state_); }
    void restart(int, int) override {
        kel_motionblur_destroy(state_);
        state_ = nullptr;
        ASSERT_EQ(kel_motionblur_create(&state_), 0);
    }
    void set(const std::string &, const std::string &value) override { weight_ = std::stoi(value); }
    // Packed chroma needs a luma plane of even pitch and rows for the
    // history to hold it (a quarter of the luma plane each).
    void apply(Picture &p) override {
        const int pitch = (p.width + 1) & ~1, rows = (p.height + 1) & ~1;
        std::vector<std::uint8_t> luma(static_cast<std::size_t>(pitch) * rows);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) luma[y * pitch + x] = p.at(0, x, y);
        vf_frame f{};
        f.planes[0] = {luma.data(), rows, pitch, p.height, p.width};
        f.planes[1] = packed(p, 1);
        f.planes[2] = packed(p, 2);
        f.plane_count = 3;
        ASSERT_EQ(kel_motionblur_filter(state_, &f, weight_), 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.at(0, x, y) = luma[y * pitch + x];
    }
};

class SharpenReference : public Reference {
    sharpen_state *state_ = nullptr;
    float strength_ = 0;

public:
    ~SharpenReference() override { kel_sharpen_destroy(state_); }
    void restart(int w, int h) override {
        kel_sharpen_destroy(state_);
        state_ = nullptr;
        ASSERT_EQ(kel_sharpen_create(&state_, w, h), 0);
    }
    // Parsed as GStreamer parses a float property: through a double
    // (strength-auto is off in every case here: the library's bytes).
    void set(const std::string &key, const std::string &value) override {
        if (key == "strength") strength_ = static_cast<float>(g_ascii_strtod(value.c_str(), nullptr));
    }
    void apply(Picture &p) override {
        vf_frame f{};
        f.planes[0] = packed(p, 0);
        f.plane_count = 1;
        ASSERT_EQ(kel_sharpen_filter(state_, &f, strength_), 0);
    }
};

using Property = std::pair<std::string, std::string>;

struct ElementCase {
    const char *element;
    std::vector<Property> start;  // for the whole stream
    Property change;              // before picture kChangeAt
    std::unique_ptr<Reference> (*make)();
};

template <class R>
std::unique_ptr<Reference> make() {
    return std::make_unique<R>();
}

const ElementCase kElements[] = {
    {"kelantiflicker", {{"window", "5"}, {"threshold", "9"}}, {"window", "3"}, make<AntiflickerReference>},
    {"keldefog", {{"low", "10"}, {"high", "90"}}, {"low", "30"}, make<DefogReference>},
    {"kelmotionblur", {{"weight", "40"}}, {"weight", "100"}, make<MotionblurReference>},
    {"kelsharpen", {{"strength-auto", "false"}, {"strength", "0.3"}}, {"strength", "-0.5"}, make<SharpenReference>},
};
constexpr int kPictures = 8;
constexpr int kChangeAt = 5;

std::string first_difference(const Picture &got, const Picture &want) {
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < want.plane[i].size(); ++k)
            if (got.plane[i][k] != want.plane[i][k]) {
                std::ostringstream s;
                s << "plane " << i << " x " << k % want.w_(i) << " y " << k / want.w_(i) << ": got "
                  << int(got.plane[i][k]) << ", library " << int(want.plane[i][k]);
                return s.str();
            }
    return "equal";
}

// One element in a harness, beside its reference.
class Stream {
public:
    explicit Stream(const ElementCase &c) : c_(c), h_(gst_harness_new(c.element)), ref_(c.make()) {
        // The library's own bytes: full range, no scene cuts to restart it.
        GObject *e = G_OBJECT(h_->element);
        gst_util_set_object_arg(e, "range", "full");
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "scene-cuts"))
            g_object_set(e, "scene-cuts", FALSE, nullptr);
        for (const Property &p : c.start) set(p);
    }
    ~Stream() { gst_harness_teardown(h_); }

    void caps(int w, int h, int fps = 25) {
        w_ = w;
        h_px_ = h;
        gst_harness_set_src_caps_str(h_, caps_string(w, h, fps).c_str());
        ref_->restart(w, h);
    }
    void set(const Property &p) {
        gst_util_set_object_arg(G_OBJECT(h_->element), p.first.c_str(), p.second.c_str());
        ref_->set(p.first, p.second);
    }
    void flush() {
        ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_flush_start()));
        ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_flush_stop(TRUE)));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_segment(&segment)));
        ref_->restart(w_, h_px_);
    }
    // Picture n through the element and through the library; true when the
    // filter changed it.
    bool check(int n, bool padded = false) {
        const Picture in = stream_picture(w_, h_px_, n);
        Picture want = in;
        ref_->apply(want);
        EXPECT_EQ(gst_harness_push(h_, to_buffer(in, padded)), GST_FLOW_OK);
        // The push has run the element, so its output is queued already.
        GstBuffer *out = gst_harness_try_pull(h_);
        if (!out) {
            ADD_FAILURE() << c_.element << " picture " << n << ": no output";
            return false;
        }
        const Picture got = from_buffer(out, w_, h_px_);
        EXPECT_TRUE(got == want) << c_.element << " " << w_ << "x" << h_px_ << " picture " << n << ": "
                                 << first_difference(got, want);
        return !(got == in);
    }

private:
    const ElementCase &c_;
    GstHarness *h_;
    std::unique_ptr<Reference> ref_;
    int w_ = 0, h_px_ = 0;
};

struct Size {
    int w, h;
    bool padded;  // buffers laid out unlike their caps
};
std::string name(const Size &s) {
    return std::to_string(s.w) + "x" + std::to_string(s.h) + (s.padded ? "_padded" : "");
}
void PrintTo(const Size &s, std::ostream *os) { *os << name(s); }

class EqualsLibrary : public ::testing::TestWithParam<std::tuple<int, Size>> {};

// Odd sizes give strides and plane offsets that differ from the packed
// layouts the calls take, so every element repacks there; so do buffers
// whose video meta gives them longer rows than their caps.
TEST_P(EqualsLibrary, PictureForPicture) {
    const ElementCase &c = kElements[std::get<0>(GetParam())];
    const Size size = std::get<1>(GetParam());
    Stream s(c);
    s.caps(size.w, size.h);
    int changed = 0;
    for (int n = 0; n < kPictures; ++n) {
        if (n == kChangeAt) s.set(c.change);
        changed += s.check(n, size.padded);
    }
    EXPECT_GE(changed, 2) << "the filter left the stream as it was";
}

INSTANTIATE_TEST_SUITE_P(Elements, EqualsLibrary,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kElements))),
                                            ::testing::Values(Size{384, 288, false}, Size{385, 289, false},
                                                              Size{385, 385, false}, Size{384, 288, true})),
                         [](const ::testing::TestParamInfo<std::tuple<int, Size>> &info) {
                             return std::string(kElements[std::get<0>(info.param)].element) + "_" +
                                    name(std::get<1>(info.param));
                         });

class Restarts : public ::testing::TestWithParam<int> {};

// A new size, then new caps of the same size (only the frame rate differs),
// then a flush: each starts the stream's history anew, which the library
// on its own would not do for the last two.
TEST_P(Restarts, OnCapsChangeAndFlush) {
    Stream s(kElements[GetParam()]);
    s.caps(384, 288);
    for (int n : {0, 1, 2}) s.check(n);
    s.caps(385, 289);
    for (int n : {3, 5}) s.check(n);
    s.caps(385, 289, 30);
    for (int n : {6, 7}) s.check(n);
    s.flush();
    for (int n : {1, 2}) s.check(n);
}

INSTANTIATE_TEST_SUITE_P(Elements, Restarts, ::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kElements))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(kElements[info.param].element);
                         });

// Warnings GObject logs, which is how it refuses an out-of-range value.
int g_warnings = 0;
void count_warning(const gchar *, GLogLevelFlags, const gchar *, gpointer) { ++g_warnings; }

// Sets a numeric property; true when GObject took the value.
bool set_number(GObject *o, const char *property, double v) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), property);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    if (pspec->value_type == G_TYPE_INT)
        g_value_set_int(&value, static_cast<int>(std::lround(v)));
    else
        g_value_set_double(&value, v);
    const int before = g_warnings;
    g_object_set_property(o, property, &value);
    g_value_unset(&value);
    return g_warnings == before;
}

double get_number(GObject *o, const char *property) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), property);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    g_object_get_property(o, property, &value);
    const double v = pspec->value_type == G_TYPE_INT ? g_value_get_int(&value) : g_value_get_double(&value);
    g_value_unset(&value);
    return v;
}

// Every filter of the host layer is an element whose properties are its
// parameters, with the descriptor's types, ranges, defaults and help:
// values past a limit are refused and the old value kept.
TEST(Properties, AreTheDescriptorsParameters) {
    const guint handler = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_WARNING, count_warning, nullptr);
    for (const kelvf_host::FilterDesc *f : kelvf_host::filters()) {
        const std::string element = std::string("kel") + f->name;
        GstElement *e = gst_element_factory_make(element.c_str(), nullptr);
        ASSERT_NE(e, nullptr) << element;
        GObject *o = G_OBJECT(e);
        std::size_t own_extra = 0;
        for (const kelvf_host::ParamDesc &p : f->params) {
            SCOPED_TRACE(element + "." + p.key);
            GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), p.key);
            ASSERT_NE(pspec, nullptr);
            EXPECT_EQ(pspec->value_type, p.type == kelvf_host::ParamType::integer ? G_TYPE_INT : G_TYPE_DOUBLE);
            EXPECT_NE(std::string(g_param_spec_get_blurb(pspec)).find(p.help), std::string::npos);
            const double step = p.type == kelvf_host::ParamType::integer ? 1 : 0.001;
            EXPECT_EQ(get_number(o, p.key), p.default_value);
            EXPECT_TRUE(set_number(o, p.key, p.min));
            EXPECT_EQ(get_number(o, p.key), p.min);
            EXPECT_FALSE(set_number(o, p.key, p.min - step));
            EXPECT_EQ(get_number(o, p.key), p.min) << "kept";
            EXPECT_TRUE(set_number(o, p.key, p.max));
            EXPECT_EQ(get_number(o, p.key), p.max);
            EXPECT_FALSE(set_number(o, p.key, p.max + step));
            EXPECT_EQ(get_number(o, p.key), p.max) << "kept";
            // A parameter the filter can choose itself has KEY-auto beside
            // it, on by default, as the descriptor's default is auto.
            const std::string automatic = std::string(p.key) + "-auto";
            GParamSpec *auto_spec = g_object_class_find_property(G_OBJECT_GET_CLASS(o), automatic.c_str());
            EXPECT_EQ(auto_spec != nullptr, p.takes_auto);
            if (auto_spec) {
                gboolean on = FALSE;
                g_object_get(o, automatic.c_str(), &on, nullptr);
                EXPECT_TRUE(on);
                own_extra += 1;
            }
        }
        // Beside them the chain's options that matter to the filter, with
        // the host layer's defaults: every option of the table whose scope
        // the filter has (and among them the names users set).
        std::vector<std::string> options;
        for (const kelvf_host::OptionDesc &d : kelvf_host::chain_option_descs())
            if (d.scope == kelvf_host::OptionScope::every_filter ||
                (d.scope == kelvf_host::OptionScope::with_history && f->has_history) ||
                (d.scope == kelvf_host::OptionScope::looking_ahead && f->lookahead))
                options.push_back(d.dashed());
        std::vector<std::string> named = {"range"};
        if (f->has_history) named.insert(named.end(), {"scene-cuts", "scene-cut-sensitivity"});
        if (f->lookahead) named.insert(named.end(), {"lookahead", "lookahead-frames"});
        for (const std::string &name : named)
            EXPECT_NE(std::find(options.begin(), options.end(), name), options.end()) << element << " " << name;
        for (const std::string &name : options)
            EXPECT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(o), name.c_str()), nullptr)
                << element << " " << name;
        int range_value = -1;
        g_object_get(o, "range", &range_value, nullptr);
        GEnumValue *v = g_enum_get_value(
            G_PARAM_SPEC_ENUM(g_object_class_find_property(G_OBJECT_GET_CLASS(o), "range"))->enum_class, range_value);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->value_nick, "auto");
        if (f->has_history) {
            gboolean cuts = FALSE;
            g_object_get(o, "scene-cuts", &cuts, nullptr);
            EXPECT_TRUE(cuts);
        }
        if (f->lookahead) {
            gboolean ahead = TRUE;
            g_object_get(o, "lookahead", &ahead, nullptr);
            EXPECT_FALSE(ahead) << "off by default for live pipelines";
        }
        guint n = 0;
        GParamSpec **all = g_object_class_list_properties(G_OBJECT_GET_CLASS(o), &n);
        std::size_t own = 0;
        for (guint k = 0; k < n; ++k) own += all[k]->owner_type == G_OBJECT_TYPE(o);
        g_free(all);
        EXPECT_EQ(own, f->params.size() + own_extra + options.size())
            << element << ": properties beyond the parameters";
        gst_object_unref(e);
    }
    g_log_remove_handler("GLib-GObject", handler);
}

// The chain's options are properties made from the host layer's table:
// each row's name with '-', its type, default, range (with its named
// values) or enum nicks, help, and whether it waits for the caps.
TEST(Properties, AreTheTablesOptions) {
    GstElement *e = gst_element_factory_make("kelchain", nullptr);
    ASSERT_NE(e, nullptr);
    for (const kelvf_host::OptionDesc &d : kelvf_host::chain_option_descs()) {
        SCOPED_TRACE(d.key);
        GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), d.dashed().c_str());
        ASSERT_NE(pspec, nullptr);
        EXPECT_NE(std::string(g_param_spec_get_blurb(pspec)).find(d.help + 1), std::string::npos);
        EXPECT_EQ((pspec->flags & GST_PARAM_MUTABLE_READY) != 0, d.at_stream_start);
        switch (d.type) {
        case kelvf_host::OptionType::boolean:
            ASSERT_EQ(pspec->value_type, G_TYPE_BOOLEAN);
            EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(pspec)->default_value, d.default_value != 0);
            break;
        case kelvf_host::OptionType::integer: {
            ASSERT_EQ(pspec->value_type, G_TYPE_INT);
            const GParamSpecInt *p = G_PARAM_SPEC_INT(pspec);
            EXPECT_EQ(p->default_value, d.default_value);
            int lo = d.min, hi = d.max;
            for (const kelvf_host::OptionValue &n : d.values) lo = std::min(lo, n.value), hi = std::max(hi, n.value);
            EXPECT_EQ(p->minimum, lo);
            EXPECT_EQ(p->maximum, hi);
            break;
        }
        case kelvf_host::OptionType::choice: {
            ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(pspec));
            const GParamSpecEnum *p = G_PARAM_SPEC_ENUM(pspec);
            EXPECT_EQ(p->default_value, d.default_value);
            ASSERT_EQ(p->enum_class->n_values, d.values.size());
            for (const kelvf_host::OptionValue &n : d.values) {
                const GEnumValue *v = g_enum_get_value(p->enum_class, n.value);
                ASSERT_NE(v, nullptr);
                EXPECT_STREQ(v->value_nick, n.name);
            }
            break;
        }
        }
    }
    gst_object_unref(e);
}

// Interlaced caps: an element whose filters mix the two fields posts one
// warning, however often the caps come again, and filters the pictures
// anyway; one whose filters do not, and progressive caps, post none.
TEST(Interlaced, WarnOnceWhereTheFieldsMix) {
    struct Case {
        const char *launch, *mode;
        bool warns;
    } cases[] = {
        // Sharpen's automatic strength leaves the noisy test stream alone.
        {"kelsharpen strength-auto=false", "interleaved", true},
        {"kelmotionblur", "mixed", true},
        {"kelchain chain=antiflicker,sharpen", "interleaved", true},
        {"keldefog", "interleaved", false},
        {"kelchain chain=antiflicker,defog", "interleaved", false},
        {"kelsharpen strength-auto=false", "progressive", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.launch) + " on " + c.mode);
        GstHarness *h = gst_harness_new_parse(c.launch);
        GstBus *bus = gst_bus_new();
        gst_element_set_bus(h->element, bus);
        bool changed = false;
        for (int size : {64, 48}) {
            gst_harness_set_src_caps_str(h, (caps_string(size, size) + ",interlace-mode=" + c.mode).c_str());
            // Two pictures: motion blur passes the first of a stream on as it is.
            for (int n : {1, 2}) {
                const Picture in = stream_picture(size, size, n);
                ASSERT_EQ(gst_harness_push(h, to_buffer(in)), GST_FLOW_OK);
                GstBuffer *out = gst_harness_try_pull(h);
                ASSERT_NE(out, nullptr);
                changed = changed || !(from_buffer(out, size, size) == in);
            }
        }
        EXPECT_TRUE(changed) << "the pictures were not filtered";
        int warnings = 0;
        while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
            GError *err = nullptr;
            gst_message_parse_warning(m, &err, nullptr);
            EXPECT_NE(std::string(err->message).find("the input is interlaced"), std::string::npos) << err->message;
            g_error_free(err);
            gst_message_unref(m);
            ++warnings;
        }
        EXPECT_EQ(warnings, c.warns ? 1 : 0);
        gst_element_set_bus(h->element, nullptr);
        gst_object_unref(bus);
        gst_harness_teardown(h);
    }
}

// ---- elements that hold buffers back ----------------------------------------

constexpr int kW = 64, kH = 48;

// Numbers buffer n of a stream by its offset and time.
GstBuffer *stamp(GstBuffer *buf, int n) {
    GST_BUFFER_OFFSET(buf) = static_cast<guint64>(n);
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(n) * GST_SECOND / 25;
    GST_BUFFER_DURATION(buf) = GST_SECOND / 25;
    return buf;
}
// The test stream with a scene cut at picture 20 (the luma turned over,
// found as a cut), so that the look-ahead reads a new scene ahead.
Picture cut_stream_picture(int n) {
    Picture p = stream_picture(kW, kH, n);
    if (n >= 20)
        for (std::uint8_t &v : p.plane[0]) v = static_cast<std::uint8_t>(255 - v);
    return p;
}

struct Output {
    guint64 offset;
    Picture picture;
    GstBufferPool *pool;  // the buffer's, while the buffer lived
};

// A launch line in a harness whose bus the test reads; the test stands for
// upstream and for a sink, which keeps its last buffer (as a sink's last
// sample does) until the next one comes.
class Launched {
public:
    explicit Launched(const std::string &launch)
        : h_(gst_harness_new_parse(launch.c_str())), bus_(gst_bus_new()),
          element_(gst_harness_find_element(h_, launch.substr(0, launch.find(' ')).c_str())) {
        gst_element_set_bus(h_->element, bus_);
    }
    ~Launched() {
        if (last_) gst_buffer_unref(last_);
        gst_object_unref(element_);
        gst_element_set_bus(h_->element, nullptr);
        gst_object_unref(bus_);
        gst_harness_teardown(h_);
    }
    GstHarness *harness() { return h_; }
    void caps(int fps = 25) { gst_harness_set_src_caps_str(h_, caps_string(kW, kH, fps).c_str()); }
    void set(const Property &p) { gst_util_set_object_arg(G_OBJECT(element_), p.first.c_str(), p.second.c_str()); }
    // Pushes buf; the buffers that came out since the last call.
    std::vector<Output> push(GstBuffer *buf) {
        EXPECT_EQ(gst_harness_push(h_, buf), GST_FLOW_OK);
        return pull();
    }
    std::vector<Output> pull() {
        std::vector<Output> out;
        while (GstBuffer *b = gst_harness_try_pull(h_)) {
            if (last_) gst_buffer_unref(last_);
            last_ = gst_buffer_ref(b);
            out.push_back({GST_BUFFER_OFFSET(b), Picture(), b->pool});
            out.back().picture = from_buffer(b, kW, kH);
        }
        return out;
    }
    std::string errors() { return kelvf_gst_test::errors(bus_); }

private:
    GstHarness *h_;
    GstBus *bus_;
    GstElement *element_;
    GstBuffer *last_ = nullptr;
};

void expect_equal(const std::vector<Output> &got, const std::vector<Output> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << what;
        EXPECT_TRUE(got[i].picture == want[i].picture)
            << what << " picture " << got[i].offset << ": " << first_difference(got[i].picture, want[i].picture);
    }
}

// Fixed-pool decoders and cameras: downstream proposes a pool of at most 4
// buffers, and upstream either takes the query's answer as it stands or
// keeps a pool of 4 of its own whatever the query says. Either way every
// picture comes out, as the same element gives it from plain buffers; where
// the pool was free to grow, the element asked for the buffers it holds
// and passes the pool's own buffers on.
enum class Upstream { follows_query, fixed_pool };
struct PoolCase {
    const char *launch;
    Upstream upstream;
};
const PoolCase kPoolCases[] = {
    {"kelchain chain=antiflicker lookahead=true", Upstream::follows_query},
    {"kelchain chain=antiflicker lookahead=true", Upstream::fixed_pool},
    {"kelantiflicker lookahead=true lookahead-frames=3", Upstream::follows_query},
    {"kelantiflicker lookahead=true lookahead-frames=3", Upstream::fixed_pool},
};

GstPadProbeReturn propose_pool(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *q = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(q) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstBufferPool *pool = gst_video_buffer_pool_new();
    const GstVideoInfo vi = video_info(kW, kH);
    gst_query_add_allocation_pool(q, pool, static_cast<guint>(GST_VIDEO_INFO_SIZE(&vi)), 2, 4);
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

class BoundedPool : public ::testing::TestWithParam<int> {};

TEST_P(BoundedPool, EveryPictureComesOut) {
    const PoolCase &c = kPoolCases[GetParam()];
    constexpr int kCount = 40;
    std::vector<Output> want;
    {
        Launched plain(c.launch);
        plain.caps();
        for (int n = 0; n < kCount; ++n) {
            auto out = plain.push(stamp(to_buffer(cut_stream_picture(n)), n));
            want.insert(want.end(), out.begin(), out.end());
        }
        ASSERT_TRUE(gst_harness_push_event(plain.harness(), gst_event_new_eos()));
        auto out = plain.pull();
        want.insert(want.end(), out.begin(), out.end());
        ASSERT_EQ(want.size(), static_cast<std::size_t>(kCount));
    }

    Launched s(c.launch);
    GstHarness *h = s.harness();
    gst_pad_add_probe(h->sinkpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, propose_pool, nullptr, nullptr);
    s.caps();
    GstCaps *caps = gst_caps_from_string(caps_string(kW, kH).c_str());
    GstQuery *q = gst_query_new_allocation(caps, TRUE);
    ASSERT_TRUE(gst_pad_peer_query(h->srcpad, q));
    ASSERT_GE(gst_query_get_n_allocation_pools(q), 1u);
    GstBufferPool *pool = nullptr;
    guint size = 0, min = 0, max = 0;
    gst_query_parse_nth_allocation_pool(q, 0, &pool, &size, &min, &max);
    gst_query_unref(q);
    if (c.upstream == Upstream::fixed_pool) {
        gst_object_unref(pool);
        pool = gst_video_buffer_pool_new();
        min = max = 4;
    }
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    gst_caps_unref(caps);

    std::vector<Output> got;
    const GstVideoInfo info = video_info(kW, kH);
    GstBufferPoolAcquireParams dontwait = {GST_FORMAT_UNDEFINED, 0, 0, GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT, {}};
    for (int n = 0; n < kCount; ++n) {
        GstBuffer *buf = nullptr;
        ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &buf, &dontwait), GST_FLOW_OK)
            << "upstream stalls at picture " << n << ": the pool has no free buffer";
        write_picture(buf, info, cut_stream_picture(n));
        auto out = s.push(stamp(buf, n));
        got.insert(got.end(), out.begin(), out.end());
    }
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    auto out = s.pull();
    got.insert(got.end(), out.begin(), out.end());
    expect_equal(got, want, c.launch);
    if (c.upstream == Upstream::follows_query) {
        for (const Output &o : got) EXPECT_EQ(o.pool, pool) << "picture " << o.offset << " was copied";
    }
    EXPECT_EQ(s.errors(), "");
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
}

INSTANTIATE_TEST_SUITE_P(Elements, BoundedPool, ::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kPoolCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             const PoolCase &c = kPoolCases[info.param];
                             std::string n = std::string(c.launch).substr(0, std::string(c.launch).find(' '));
                             return n + std::to_string(info.param) +
                                    (c.upstream == Upstream::follows_query ? "_follows_query" : "_fixed_pool");
                         });

// Settings changed while the element plays (from the streaming thread, as
// a pad probe would): no picture is lost or stopped and nothing reaches the
// bus. New caps then give exactly what an element made with the new
// settings gives.
struct LiveCase {
    const char *launch;
    std::vector<Property> change;  // before picture 10 of 40
};
const LiveCase kLiveCases[] = {
    {"kelchain chain=antiflicker lookahead=true", {{"lookahead", "false"}, {"chain", "antiflicker,defog"}}},
    {"kelchain chain=antiflicker", {{"lookahead", "true"}, {"chain", "antiflicker,defog"}}},
    {"kelchain chain=antiflicker lookahead=true", {{"lookahead", "false"}}},
    {"kelchain chain=antiflicker", {{"lookahead", "true"}}},
    {"kelchain chain=antiflicker lookahead=true",
     {{"lookahead-frames", "2"}, {"chain", "antiflicker=window=3,sharpen"}}},
    {"kelchain chain=antiflicker,motionblur lookahead=true lookahead-frames=4",
     {{"range", "limited"}, {"scene-cuts", "false"}, {"scene-cut-sensitivity", "90"}}},
    {"kelantiflicker lookahead=true", {{"window", "3"}}},
    {"kelantiflicker lookahead=true window=3", {{"window", "9"}, {"threshold", "5"}}},
    {"kelantiflicker lookahead=true lookahead-frames=3", {{"lookahead", "false"}, {"range", "limited"}}},
    {"kelantiflicker", {{"lookahead", "true"}, {"lookahead-frames", "4"}}},
    {"kelmotionblur", {{"scene-cuts", "false"}, {"range", "limited"}, {"weight", "90"}}},
};

class LiveChange : public ::testing::TestWithParam<int> {};

TEST_P(LiveChange, NothingLostNothingPosted) {
    const LiveCase &c = kLiveCases[GetParam()];
    // The look-ahead waits for new caps: until they come the element gives
    // what it gives with every other change alone.
    Launched s(c.launch), others(c.launch);
    s.caps();
    others.caps();
    std::vector<Output> got;
    for (int n = 0; n < 40; ++n) {
        if (n == 10)
            for (const Property &p : c.change) {
                s.set(p);
                if (p.first.rfind("lookahead", 0) != 0) others.set(p);
            }
        const std::vector<Output> want = others.push(stamp(to_buffer(cut_stream_picture(n)), n));
        const std::vector<Output> out = s.push(stamp(to_buffer(cut_stream_picture(n)), n));
        expect_equal(out, want, "pushed " + std::to_string(n));
        got.insert(got.end(), out.begin(), out.end());
    }
    // New caps end what came so far.
    s.caps(30);
    others.caps(30);
    std::vector<Output> out = s.pull();
    expect_equal(out, others.pull(), "at new caps");
    got.insert(got.end(), out.begin(), out.end());
    ASSERT_EQ(got.size(), 40u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].offset, i);
    EXPECT_EQ(s.errors(), "");

    // From the new caps on, the element is one made with the new settings.
    Launched fresh(c.launch);
    for (const Property &p : c.change) fresh.set(p);
    fresh.caps(30);
    for (int n = 0; n < 30; ++n) {
        const std::vector<Output> want = fresh.push(stamp(to_buffer(cut_stream_picture(n)), n));
        expect_equal(s.push(stamp(to_buffer(cut_stream_picture(n)), n)), want,
                     "after new caps, pushed " + std::to_string(n));
    }
    EXPECT_EQ(s.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Elements, LiveChange, ::testing::Range(0, static_cast<int>(G_N_ELEMENTS(kLiveCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             const std::string launch = kLiveCases[info.param].launch;
                             return launch.substr(0, launch.find(' ')) + std::to_string(info.param);
                         });

}  // namespace
