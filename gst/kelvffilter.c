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

void gst_kelvf_filter_post(GstKelvfFilter *self, const kelvf_chain_failure *f) {
    if (f->call)
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s: %s", f->call, f->meaning),
                          ("%s returned %d (%s)", f->call, (int)f->status, f->message));
    else
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", f->message), (NULL));
}

/* ---- the option properties --------------------------------------------- */

/* An enum type for a choice option: "GstKelvf" and its key in CamelCase
 * (GstKelvfRange), its values' names as nicks. Registered once; the
 * strings live as long as the process. */
static GType choice_type(gint32 option, const kelvf_chain_option_info *info) {
    GString *name = g_string_new("GstKelvf");
    gboolean upper = TRUE;
    for (const char *c = info->key; *c; ++c) {
        if (*c == '_') {
            upper = TRUE;
            continue;
        }
        g_string_append_c(name, upper ? g_ascii_toupper(*c) : *c);
        upper = FALSE;
    }
    GType type = g_type_from_name(name->str);
    if (!type) {
        GEnumValue *values = g_new0(GEnumValue, (gsize)info->value_count + 1);
        for (gint32 i = 0; i < info->value_count; ++i) {
            kelvf_chain_option_value v;
            kelvf_chain_option_value_get(option, i, &v);
            gchar *help = g_strdup(v.help);
            help[0] = g_ascii_toupper(help[0]);
            values[i].value = v.value;
            values[i].value_name = g_intern_string(help);
            g_free(help);
            values[i].value_nick = v.name;
        }
        type = g_enum_register_static(g_intern_string(name->str), values);
    }
    g_string_free(name, TRUE);
    return type;
}

/* The blurb: the help, the named values of an integer, and when it is read. */
static gchar *option_blurb(gint32 option, const kelvf_chain_option_info *info) {
    GString *s = g_string_new(info->help);
    s->str[0] = g_ascii_toupper(s->str[0]);
    if (info->type == KELVF_CHAIN_OPTION_INTEGER)
        for (gint32 i = 0; i < info->value_count; ++i) {
            kelvf_chain_option_value v;
            kelvf_chain_option_value_get(option, i, &v);
            g_string_append_printf(s, " (%d: %s)", (int)v.value, v.help);
        }
    if (info->at_stream_start) g_string_append(s, "; read when the caps are set");
    return g_string_free(s, FALSE);
}

static GParamSpec *option_pspec(gint32 option) {
    kelvf_chain_option_info info;
    kelvf_chain_option_get(option, &info);
    /* Interned: the class lives as long as the process, and so do they. */
    gchar *dashed = g_strdelimit(g_strdup(info.key), "_", '-');
    gchar *titled = g_strdup(info.title);
    titled[0] = g_ascii_toupper(titled[0]);
    gchar *described = option_blurb(option, &info);
    const gchar *name = g_intern_string(dashed), *nick = g_intern_string(titled), *blurb = g_intern_string(described);
    g_free(dashed);
    g_free(titled);
    g_free(described);
    const GParamFlags flags = info.at_stream_start
                                  ? (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)
                                  : GST_KELVF_PARAM_FLAGS;
    GParamSpec *pspec = NULL;
    if (info.type == KELVF_CHAIN_OPTION_BOOLEAN) {
        pspec = g_param_spec_boolean(name, nick, blurb, info.default_value != 0, flags);
    } else if (info.type == KELVF_CHAIN_OPTION_CHOICE) {
        pspec = g_param_spec_enum(name, nick, blurb, choice_type(option, &info), info.default_value, flags);
    } else {
        /* The named values are numbers beside the range. */
        gint lo = info.min, hi = info.max;
        for (gint32 i = 0; i < info.value_count; ++i) {
            kelvf_chain_option_value v;
            kelvf_chain_option_value_get(option, i, &v);
            lo = MIN(lo, v.value);
            hi = MAX(hi, v.value);
        }
        pspec = g_param_spec_int(name, nick, blurb, lo, hi, info.default_value, flags);
    }
    return pspec;
}

void gst_kelvf_filter_install_options(GObjectClass *klass, guint scopes) {
    for (gint32 i = 0; i < kelvf_chain_option_count(); ++i) {
        kelvf_chain_option_info info;
        kelvf_chain_option_get(i, &info);
        if (scopes & GST_KELVF_SCOPE(info.scope))
            g_object_class_install_property(klass, GST_KELVF_PROP_OPTIONS + (guint)i, option_pspec(i));
    }
}

/* The option of property id, or -1. */
static gint32 option_of(guint id) {
    return id >= GST_KELVF_PROP_OPTIONS && id < GST_KELVF_PROP_OPTIONS + (guint)kelvf_chain_option_count()
               ? (gint32)(id - GST_KELVF_PROP_OPTIONS)
               : -1;
}

gboolean gst_kelvf_filter_set_option(GObject *object, guint id, const GValue *value) {
    GstKelvfFilter *self = GST_KELVF_FILTER(object);
    const gint32 i = option_of(id);
    if (i < 0) return FALSE;
    const gint32 v = G_VALUE_HOLDS_BOOLEAN(value) ? g_value_get_boolean(value) != 0
                     : G_VALUE_HOLDS_ENUM(value)  ? g_value_get_enum(value)
                                                  : g_value_get_int(value);
    GST_OBJECT_LOCK(self);
    self->options.value[i] = v;
    self->options_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean gst_kelvf_filter_get_option(GObject *object, guint id, GValue *value) {
    GstKelvfFilter *self = GST_KELVF_FILTER(object);
    const gint32 i = option_of(id);
    if (i < 0) return FALSE;
    GST_OBJECT_LOCK(self);
    const gint32 v = self->options.value[i];
    GST_OBJECT_UNLOCK(self);
    if (G_VALUE_HOLDS_BOOLEAN(value))
        g_value_set_boolean(value, v);
    else if (G_VALUE_HOLDS_ENUM(value))
        g_value_set_enum(value, v);
    else
        g_value_set_int(value, v);
    return TRUE;
}

/* Whether options o may make a chain hold pictures back: then the element
 * holds their buffers, from the caps on, whatever the chain (a new chain
 * text while playing may bring the anti-flicker that holds them). */
static gboolean may_hold(const kelvf_chain_options *o) {
    for (gint32 i = 0; i < kelvf_chain_option_count(); ++i) {
        kelvf_chain_option_info info;
        kelvf_chain_option_get(i, &info);
        if (info.at_stream_start && info.type == KELVF_CHAIN_OPTION_BOOLEAN && o->value[i]) return TRUE;
    }
    return FALSE;
}

/* Options o with those read when a stream starts as the caps found them. */
static void keep_started(const GstKelvfFilter *self, kelvf_chain_options *o) {
    for (gint32 i = 0; i < kelvf_chain_option_count(); ++i) {
        kelvf_chain_option_info info;
        kelvf_chain_option_get(i, &info);
        if (info.at_stream_start) o->value[i] = self->started.value[i];
    }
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
    kelvf_chain_restart(self->chain);
    free_held(self);
    kelvf_chain_free(self->chain);
    self->chain = NULL;
}

/* Stores the chain's latency for the query; posts a latency message when
 * it changed while playing, so that the pipeline asks again. */
static void note_latency(GstKelvfFilter *self, gboolean announce) {
    const gint frames = self->chain && self->holding ? kelvf_chain_latency(self->chain) : 0;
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
    kelvf_chain_options o = self->options;
    const gboolean changed = self->options_changed;
    self->options_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (!changed || !self->chain) return TRUE;
    keep_started(self, &o);
    kelvf_chain_failure failure;
    if (kelvf_chain_set_options(self->chain, &o, &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        return FALSE;
    }
    return TRUE;
}

static int32_t caps_range(const GstVideoInfo *info) {
    switch (info->colorimetry.range) {
    case GST_VIDEO_COLOR_RANGE_0_255: return KELVF_CHAIN_RANGE_FULL;
    case GST_VIDEO_COLOR_RANGE_16_235: return KELVF_CHAIN_RANGE_LIMITED;
    default: return KELVF_CHAIN_RANGE_AUTO;
    }
}

static void drain(GstKelvfFilter *self);

gboolean gst_kelvf_filter_use_chain(GstKelvfFilter *self, kelvf_chain *chain, const GstVideoInfo *info) {
    /* The old chain's pictures leave before it goes. */
    drain(self);
    free_chain(self);
    GST_OBJECT_LOCK(self);
    kelvf_chain_options o = self->options;
    self->options_changed = FALSE;
    self->frame_duration =
        GST_VIDEO_INFO_FPS_N(info) > 0
            ? gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(info), GST_VIDEO_INFO_FPS_N(info))
            : GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
    keep_started(self, &o);
    kelvf_chain_failure failure;
    /* Creating every state now refuses the caps when one cannot be made. */
    if (kelvf_chain_set_options(chain, &o, &failure) != 0 ||
        kelvf_chain_set_stream_range(chain, caps_range(info), &failure) != 0 ||
        kelvf_chain_prepare(chain, GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        kelvf_chain_free(chain);
        return FALSE;
    }
    self->chain = chain;
    self->holding = may_hold(&o);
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
    /* The options read when a stream starts (the look-ahead) are read here
     * only, as their flag says: a change while playing waits for the next
     * caps (or READY) instead of switching midway, because the pipeline was
     * told the stream's latency and a live one cannot take more of it
     * midway. The chain text and the other properties reach the chain at
     * the next picture. */
    GST_OBJECT_LOCK(self);
    self->started = self->options;
    GST_OBJECT_UNLOCK(self);
    self->warned_pool = FALSE;
    /* New caps start the stream's history anew, whatever they changed.
     * vf->in_info still holds the old caps here. */
    kelvf_chain *chain = GST_KELVF_FILTER_GET_CLASS(self)->make_chain(self);
    if (!chain || !gst_kelvf_filter_use_chain(self, chain, in_info)) return FALSE;
    /* Interlaced pictures are filtered as progressive; the application
     * hears so once, not at every caps change. */
    const char *warning = kelvf_chain_interlace_warning(self->chain);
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

static kelvf_chain_picture picture_of(GstVideoFrame *frame) {
    kelvf_chain_picture p;
    memset(&p, 0, sizeof p);
    const gboolean nv12 = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_NV12;
    p.format = nv12                                                     ? KELVF_CHAIN_NV12
               : GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_YV12 ? KELVF_CHAIN_YV12
                                                                        : KELVF_CHAIN_I420;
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
    kelvf_chain_picture p = picture_of(frame);
    kelvf_chain_failure failure;
    if (kelvf_chain_filter(self->chain, &p, NULL, &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* ---- holding buffers for the look-ahead ---------------------------------- */

/* The oldest finished buffer, unmapped, or null. */
static GstBuffer *pop_finished(GstKelvfFilter *self) {
    kelvf_chain_finished f;
    if (!self->chain || !kelvf_chain_pop(self->chain, &f)) return NULL;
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
    kelvf_chain_failure failure;
    if (kelvf_chain_finish(self->chain, &failure) != 0) gst_kelvf_filter_post(self, &failure);
    GstBuffer *b;
    while ((b = pop_finished(self))) gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), b);
}

/* The buffers the element keeps of upstream's pool: the pictures the chain
 * holds back and the one on its way through. */
static guint buffers_kept(GstKelvfFilter *self) {
    return self->chain && self->holding ? (guint)kelvf_chain_latency(self->chain) + 1 : 0;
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
    kelvf_chain_picture p = picture_of(&h->frame);
    kelvf_chain_failure failure;
    g_queue_push_tail(&self->held, h);
    if (kelvf_chain_push(self->chain, &p, h, (int64_t)GST_BUFFER_OFFSET(buf), &failure) != 0) {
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
        if (self->chain) kelvf_chain_restart(self->chain);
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
    kelvf_chain_options_default(&self->options);
    self->options_changed = FALSE;
    self->started = self->options;
    self->holding = FALSE;
    g_queue_init(&self->held);
    self->downstream_buffers = 0;
    self->warned_pool = FALSE;
    self->latency_frames = 0;
    self->frame_duration = GST_CLOCK_TIME_NONE;
}
