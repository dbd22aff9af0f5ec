/* SPDX-License-Identifier: BSD-2-Clause */
#include "kelvffilter.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kelvf_debug);
#define GST_CAT_DEFAULT kelvf_debug

G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstKelvfFilter, gst_kelvf_filter, GST_TYPE_VIDEO_FILTER,
                                 GST_DEBUG_CATEGORY_INIT(kelvf_debug, "kelvf", 0, "kelvf filters"))

/* NV12 is what hardware decoders and cameras hand out, once it is in
 * system memory: taking it spares the conversions around the filters. */
#define KELVF_CAPS GST_VIDEO_CAPS_MAKE("{ I420, YV12, NV12 }")

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELVF_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(KELVF_CAPS));

void gst_kelvf_filter_class_set_details(GstElementClass *klass, const char *longname, const char *description) {
    gst_element_class_add_static_pad_template(klass, &sink_template);
    gst_element_class_add_static_pad_template(klass, &src_template);
    gst_element_class_set_metadata(klass, longname, "Filter/Effect/Video", description, KELVF_AUTHOR);
}

void gst_kelvf_filter_post(GstKelvfFilter *self, const kelvf_host_failure *f) {
    if (f->call)
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s: %s", f->call, f->meaning),
                          ("%s returned %d (%s)", f->call, (int)f->status, f->message));
    else
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", f->message), (NULL));
}

/* ---- the option properties --------------------------------------------- */

GType gst_kelvf_range_get_type(void);

GType gst_kelvf_range_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {KELVF_HOST_RANGE_AUTO, "The caps' colorimetry; limited where it says nothing", "auto"},
        {KELVF_HOST_RANGE_FULL, "Full range, 0 to 255: the library's own output", "full"},
        {KELVF_HOST_RANGE_LIMITED, "Limited range, luma 16 to 235, chroma 16 to 240", "limited"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstKelvfRange", values));
    return (GType)type;
}

void gst_kelvf_filter_install_options(GObjectClass *klass, guint options) {
    kelvf_host_options d;
    kelvf_host_options_default(&d);
    if (options & GST_KELVF_OPTION_RANGE)
        g_object_class_install_property(
            klass, GST_KELVF_PROP_RANGE,
            g_param_spec_enum("range", "Range",
                              "Video range of the samples: auto takes the caps' colorimetry (limited where it says "
                              "nothing); limited keeps every filter inside 16..235 (chroma 16..240) and stretches "
                              "defog inside it; full gives the library's own output",
                              gst_kelvf_range_get_type(), d.range, GST_KELVF_PARAM_FLAGS));
    if (options & GST_KELVF_OPTION_SCENE_CUTS) {
        g_object_class_install_property(
            klass, GST_KELVF_PROP_SCENE_CUTS,
            g_param_spec_boolean("scene-cuts", "Scene cuts",
                                 "Find scene cuts; at a cut anti-flicker and motion blur start afresh",
                                 d.scene_cuts != 0, GST_KELVF_PARAM_FLAGS));
        g_object_class_install_property(
            klass, GST_KELVF_PROP_SCENE_CUT_SENSITIVITY,
            g_param_spec_int("scene-cut-sensitivity", "Scene-cut sensitivity",
                             "Higher finds more cuts; the default was measured to miss none and invent none on "
                             "flickering, panning real footage",
                             1, KELVF_HOST_MAX_SENSITIVITY, d.scene_cut_sensitivity, GST_KELVF_PARAM_FLAGS));
    }
    if (options & GST_KELVF_OPTION_LOOKAHEAD) {
        const GParamFlags at_start = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
        g_object_class_install_property(
            klass, GST_KELVF_PROP_LOOKAHEAD,
            g_param_spec_boolean("lookahead", "Look-ahead",
                                 "After a scene cut anti-flicker reads the new scene's first pictures before it "
                                 "filters them, holding them back as latency (off for live pipelines); read when the "
                                 "caps are set",
                                 d.lookahead != 0, at_start));
        g_object_class_install_property(
            klass, GST_KELVF_PROP_LOOKAHEAD_FRAMES,
            g_param_spec_int("lookahead-frames", "Look-ahead frames",
                             "Pictures the look-ahead reads and holds back (-1: the anti-flicker window's length); "
                             "read when the caps are set",
                             KELVF_HOST_LOOKAHEAD_AS_WINDOW, KELVF_HOST_MAX_LOOKAHEAD, d.lookahead_frames, at_start));
    }
}

gboolean gst_kelvf_filter_set_option(GObject *object, guint id, const GValue *value) {
    GstKelvfFilter *self = GST_KELVF_FILTER(object);
    kelvf_host_options *o = &self->options;
    GST_OBJECT_LOCK(self);
    gboolean known = TRUE;
    switch (id) {
    case GST_KELVF_PROP_RANGE: o->range = g_value_get_enum(value); break;
    case GST_KELVF_PROP_SCENE_CUTS: o->scene_cuts = g_value_get_boolean(value); break;
    case GST_KELVF_PROP_SCENE_CUT_SENSITIVITY: o->scene_cut_sensitivity = g_value_get_int(value); break;
    case GST_KELVF_PROP_LOOKAHEAD: o->lookahead = g_value_get_boolean(value); break;
    case GST_KELVF_PROP_LOOKAHEAD_FRAMES: o->lookahead_frames = g_value_get_int(value); break;
    default: known = FALSE;
    }
    self->options_changed = self->options_changed || known;
    GST_OBJECT_UNLOCK(self);
    return known;
}

gboolean gst_kelvf_filter_get_option(GObject *object, guint id, GValue *value) {
    GstKelvfFilter *self = GST_KELVF_FILTER(object);
    const kelvf_host_options *o = &self->options;
    GST_OBJECT_LOCK(self);
    gboolean known = TRUE;
    switch (id) {
    case GST_KELVF_PROP_RANGE: g_value_set_enum(value, o->range); break;
    case GST_KELVF_PROP_SCENE_CUTS: g_value_set_boolean(value, o->scene_cuts); break;
    case GST_KELVF_PROP_SCENE_CUT_SENSITIVITY: g_value_set_int(value, o->scene_cut_sensitivity); break;
    case GST_KELVF_PROP_LOOKAHEAD: g_value_set_boolean(value, o->lookahead); break;
    case GST_KELVF_PROP_LOOKAHEAD_FRAMES: g_value_set_int(value, o->lookahead_frames); break;
    default: known = FALSE;
    }
    GST_OBJECT_UNLOCK(self);
    return known;
}

/* ---- the chain --------------------------------------------------------- */

typedef struct {
    GstBuffer *buffer;
    GstVideoFrame frame; /* mapped for writing while the chain holds it */
} Held;

static void free_held(GstKelvfFilter *self) {
    Held *h;
    while ((h = g_queue_pop_head(&self->held))) {
        gst_video_frame_unmap(&h->frame);
        gst_buffer_unref(h->buffer);
        g_free(h);
    }
}

static void free_chain(GstKelvfFilter *self) {
    /* The chain forgets its pictures before their memory goes. */
    kelvf_host_chain_restart(self->chain);
    free_held(self);
    kelvf_host_chain_free(self->chain);
    self->chain = NULL;
}

/* Stores the chain's latency for the query; posts a latency message when
 * it changed while playing, so that the pipeline asks again. */
static void note_latency(GstKelvfFilter *self, gboolean announce) {
    const gint frames = self->chain && self->holding ? kelvf_host_chain_latency(self->chain) : 0;
    GST_OBJECT_LOCK(self);
    const gboolean changed = frames != self->latency_frames;
    self->latency_frames = frames;
    GST_OBJECT_UNLOCK(self);
    if (changed && announce) gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
}

/* Gives the chain the option properties when they changed; FALSE after
 * posting an error. */
static gboolean push_options(GstKelvfFilter *self) {
    GST_OBJECT_LOCK(self);
    kelvf_host_options o = self->options;
    const gboolean changed = self->options_changed;
    self->options_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (!changed || !self->chain) return TRUE;
    o.lookahead = self->lookahead;
    o.lookahead_frames = self->lookahead_frames;
    kelvf_host_failure failure;
    if (kelvf_host_chain_set_options(self->chain, &o, &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        return FALSE;
    }
    return TRUE;
}

static int32_t caps_range(const GstVideoInfo *info) {
    switch (info->colorimetry.range) {
    case GST_VIDEO_COLOR_RANGE_0_255: return KELVF_HOST_RANGE_FULL;
    case GST_VIDEO_COLOR_RANGE_16_235: return KELVF_HOST_RANGE_LIMITED;
    default: return KELVF_HOST_RANGE_AUTO;
    }
}

static void drain(GstKelvfFilter *self);

gboolean gst_kelvf_filter_use_chain(GstKelvfFilter *self, kelvf_host_chain *chain, const GstVideoInfo *info) {
    /* The old chain's pictures leave before it goes. */
    drain(self);
    free_chain(self);
    GST_OBJECT_LOCK(self);
    kelvf_host_options o = self->options;
    self->options_changed = FALSE;
    self->frame_duration =
        GST_VIDEO_INFO_FPS_N(info) > 0
            ? gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(info), GST_VIDEO_INFO_FPS_N(info))
            : GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
    o.lookahead = self->lookahead;
    o.lookahead_frames = self->lookahead_frames;
    kelvf_host_failure failure;
    /* Creating every state now refuses the caps when one cannot be made. */
    if (kelvf_host_chain_set_options(chain, &o, &failure) != 0 ||
        kelvf_host_chain_set_stream_range(chain, caps_range(info), &failure) != 0 ||
        kelvf_host_chain_prepare(chain, GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        kelvf_host_chain_free(chain);
        return FALSE;
    }
    self->chain = chain;
    self->holding = o.lookahead != 0;
    note_latency(self, TRUE);
    return TRUE;
}

static gboolean set_info(GstVideoFilter *vf, GstCaps *incaps, GstVideoInfo *in_info, GstCaps *outcaps,
                         GstVideoInfo *out_info) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    (void)incaps;
    (void)outcaps;
    (void)out_info;
    free_chain(self);
    /* The look-ahead is read here only, as its flag says: a change while
     * playing waits for the next caps (or READY) instead of switching
     * midway, because the pipeline was told the stream's latency and a
     * live one cannot take more of it midway. The chain text and the other
     * properties reach the chain at the next picture. */
    GST_OBJECT_LOCK(self);
    self->lookahead = self->options.lookahead;
    self->lookahead_frames = self->options.lookahead_frames;
    GST_OBJECT_UNLOCK(self);
    self->warned_pool = FALSE;
    /* New caps start the stream's history anew, whatever they changed.
     * vf->in_info still holds the old caps here. */
    kelvf_host_chain *chain = GST_KELVF_FILTER_GET_CLASS(self)->make_chain(self);
    if (!chain || !gst_kelvf_filter_use_chain(self, chain, in_info)) return FALSE;
    /* Interlaced pictures are filtered as progressive; the application
     * hears so once, not at every caps change. */
    const char *warning = kelvf_host_chain_interlace_warning(self->chain);
    if (warning && GST_VIDEO_INFO_IS_INTERLACED(in_info) && !self->warned_interlaced) {
        self->warned_interlaced = TRUE;
        GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                            ("the input is interlaced (%s): %s",
                             gst_video_interlace_mode_to_string(GST_VIDEO_INFO_INTERLACE_MODE(in_info)), warning),
                            (NULL));
    }
    return TRUE;
}

/* Brings the chain up to date before a picture; FALSE after posting an
 * error. No chain only after a failure whose error is already posted. */
static gboolean update(GstKelvfFilter *self) {
    if (!self->chain || !GST_KELVF_FILTER_GET_CLASS(self)->update(self) || !self->chain) return FALSE;
    if (!push_options(self)) return FALSE;
    note_latency(self, TRUE);
    return TRUE;
}

static kelvf_host_picture picture_of(GstVideoFrame *frame) {
    kelvf_host_picture p;
    memset(&p, 0, sizeof p);
    const gboolean nv12 = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_NV12;
    p.format = nv12                                                     ? KELVF_HOST_NV12
               : GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_YV12 ? KELVF_HOST_YV12
                                                                        : KELVF_HOST_I420;
    p.width = GST_VIDEO_FRAME_WIDTH(frame);
    p.height = GST_VIDEO_FRAME_HEIGHT(frame);
    /* The planes as they lie, which is how the host layer lists them; every
     * chroma component has the size of the first one, and NV12's chroma
     * plane holds two samples per position. */
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(frame); ++i) {
        const guint comp = i ? 1 : 0;
        p.planes[i].data = GST_VIDEO_FRAME_PLANE_DATA(frame, i);
        p.planes[i].stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, i);
        p.planes[i].width = GST_VIDEO_FRAME_COMP_WIDTH(frame, comp) * (nv12 && i ? 2 : 1);
        p.planes[i].height = GST_VIDEO_FRAME_COMP_HEIGHT(frame, comp);
    }
    return p;
}

static GstFlowReturn transform_frame_ip(GstVideoFilter *vf, GstVideoFrame *frame) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    if (!update(self)) return GST_FLOW_ERROR;
    kelvf_host_picture p = picture_of(frame);
    kelvf_host_failure failure;
    if (kelvf_host_chain_filter(self->chain, &p, NULL, &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* ---- holding buffers for the look-ahead ---------------------------------- */

/* The oldest finished buffer, unmapped, or null. */
static GstBuffer *pop_finished(GstKelvfFilter *self) {
    kelvf_host_finished f;
    if (!self->chain || !kelvf_host_chain_pop(self->chain, &f)) return NULL;
    Held *h = g_queue_pop_head(&self->held);
    g_assert(h == f.user);
    gst_video_frame_unmap(&h->frame);
    GstBuffer *b = h->buffer;
    g_free(h);
    return b;
}

/* The end of what came so far (EOS, a new segment, new caps): every held
 * buffer is filtered and pushed on before the event. */
static void drain(GstKelvfFilter *self) {
    if (!self->chain || !self->holding) return;
    kelvf_host_failure failure;
    if (kelvf_host_chain_finish(self->chain, &failure) != 0) gst_kelvf_filter_post(self, &failure);
    GstBuffer *b;
    while ((b = pop_finished(self))) gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), b);
}

/* The buffers the element keeps of upstream's pool: the pictures the chain
 * holds back and the one on its way through. */
static guint buffers_kept(GstKelvfFilter *self) {
    return self->chain && self->holding ? (guint)kelvf_host_chain_latency(self->chain) + 1 : 0;
}

/* Upstream's pool must give the buffers the element keeps on top of what
 * downstream keeps, or upstream waits for a buffer that only later
 * pictures could free. */
static gboolean propose_allocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    if (!GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->propose_allocation(trans, decide_query, query))
        return FALSE;
    const guint kept = buffers_kept(self);
    self->downstream_buffers = 0;
    for (guint i = 0; i < gst_query_get_n_allocation_pools(query); ++i) {
        GstBufferPool *pool;
        guint size, min, max;
        gst_query_parse_nth_allocation_pool(query, i, &pool, &size, &min, &max);
        if (i == 0) self->downstream_buffers = min;
        /* A bounded pool grows by as much: what downstream may keep stays. */
        gst_query_set_nth_allocation_pool(query, i, pool, size, min + kept, max ? max + kept : 0);
        if (pool) gst_object_unref(pool);
    }
    return TRUE;
}

/* buf, or a copy of it when its pool is too small for the buffers the
 * element keeps (a fixed pool that did not grow for the allocation query):
 * the copy is held instead, and the pool's buffer goes back at once. At
 * least one buffer is taken to be downstream's, as a sink's last one is. */
static GstBuffer *own_buffer(GstKelvfFilter *self, GstBuffer *buf) {
    if (!buf->pool) return buf;
    GstStructure *config = gst_buffer_pool_get_config(buf->pool);
    guint max = 0;
    gst_buffer_pool_config_get_params(config, NULL, NULL, NULL, &max);
    gst_structure_free(config);
    const guint need = buffers_kept(self) + MAX(self->downstream_buffers, 1);
    if (max == 0 || max >= need) return buf;
    if (!self->warned_pool) {
        self->warned_pool = TRUE;
        GST_WARNING_OBJECT(self, "upstream's pool gives %u buffers, the look-ahead needs %u: copying what it holds",
                           max, need);
    }
    GstBuffer *copy = gst_buffer_copy_deep(buf);
    gst_buffer_unref(buf);
    return copy;
}

static GstFlowReturn submit_input_buffer(GstBaseTransform *trans, gboolean discont, GstBuffer *input) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    GstFlowReturn ret =
        GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->submit_input_buffer(trans, discont, input);
    if (ret != GST_FLOW_OK || !self->holding || !trans->queued_buf) return ret;
    /* The buffer is the chain's now; it leaves through generate_output. */
    GstBuffer *buf = gst_buffer_make_writable(trans->queued_buf);
    trans->queued_buf = NULL;
    if (!update(self)) {
        gst_buffer_unref(buf);
        return GST_FLOW_ERROR;
    }
    buf = own_buffer(self, buf);
    Held *h = g_new0(Held, 1);
    if (!gst_video_frame_map(&h->frame, &GST_VIDEO_FILTER(self)->in_info, buf, GST_MAP_READWRITE)) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot map the buffer for writing"), (NULL));
        gst_buffer_unref(buf);
        g_free(h);
        return GST_FLOW_ERROR;
    }
    h->buffer = buf;
    kelvf_host_picture p = picture_of(&h->frame);
    kelvf_host_failure failure;
    g_queue_push_tail(&self->held, h);
    if (kelvf_host_chain_push(self->chain, &p, h, (int64_t)GST_BUFFER_OFFSET(buf), &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        g_queue_pop_tail(&self->held);
        gst_video_frame_unmap(&h->frame);
        gst_buffer_unref(buf);
        g_free(h);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

static GstFlowReturn generate_output(GstBaseTransform *trans, GstBuffer **out) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    if (!self->holding) return GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->generate_output(trans, out);
    *out = pop_finished(self);
    return GST_FLOW_OK;
}

static gboolean query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *q) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    if (!GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->query(trans, direction, q)) return FALSE;
    if (direction == GST_PAD_SRC && GST_QUERY_TYPE(q) == GST_QUERY_LATENCY) {
        GST_OBJECT_LOCK(self);
        const gint frames = self->latency_frames;
        const GstClockTime duration = self->frame_duration;
        GST_OBJECT_UNLOCK(self);
        if (frames > 0 && GST_CLOCK_TIME_IS_VALID(duration)) {
            gboolean live;
            GstClockTime min, max;
            gst_query_parse_latency(q, &live, &min, &max);
            const GstClockTime ours = duration * (GstClockTime)frames;
            gst_query_set_latency(q, live, min + ours, GST_CLOCK_TIME_IS_VALID(max) ? max + ours : max);
        }
    }
    return TRUE;
}

static gboolean sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        /* A flush ends the stream's history: the pictures after it must not
         * be smoothed or blended against the ones before it, and the held
         * ones are dropped. FLUSH_STOP holds the stream lock, so no picture
         * is on its way into the chain meanwhile. */
        if (self->chain) kelvf_host_chain_restart(self->chain);
        free_held(self);
        break;
    case GST_EVENT_EOS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START: drain(self); break;
    default: break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->sink_event(trans, event);
}

static gboolean stop(GstBaseTransform *trans) {
    free_chain(GST_KELVF_FILTER(trans));
    GST_KELVF_FILTER(trans)->downstream_buffers = 0;
    note_latency(GST_KELVF_FILTER(trans), FALSE);
    return TRUE;
}

static void finalize(GObject *object) {
    free_chain(GST_KELVF_FILTER(object));
    G_OBJECT_CLASS(gst_kelvf_filter_parent_class)->finalize(object);
}

static void gst_kelvf_filter_class_init(GstKelvfFilterClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GST_BASE_TRANSFORM_CLASS(klass)->sink_event = sink_event;
    GST_BASE_TRANSFORM_CLASS(klass)->submit_input_buffer = submit_input_buffer;
    GST_BASE_TRANSFORM_CLASS(klass)->generate_output = generate_output;
    GST_BASE_TRANSFORM_CLASS(klass)->query = query;
    GST_BASE_TRANSFORM_CLASS(klass)->propose_allocation = propose_allocation;
    GST_BASE_TRANSFORM_CLASS(klass)->stop = stop;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = set_info;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transform_frame_ip;
}

static void gst_kelvf_filter_init(GstKelvfFilter *self) {
    self->chain = NULL;
    self->warned_interlaced = FALSE;
    kelvf_host_options_default(&self->options);
    self->options_changed = FALSE;
    self->lookahead = self->options.lookahead;
    self->lookahead_frames = self->options.lookahead_frames;
    self->holding = FALSE;
    g_queue_init(&self->held);
    self->downstream_buffers = 0;
    self->warned_pool = FALSE;
    self->latency_frames = 0;
    self->frame_duration = GST_CLOCK_TIME_NONE;
}
