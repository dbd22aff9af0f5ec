#include "kelvffilter.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(kelvf_debug);
#define GST_CAT_DEFAULT kelvf_debug

G_DEFINE_ABSTRACT_TYPE_WITH_CODE(GstKelvfFilter, gst_kelvf_filter, GST_TYPE_VIDEO_FILTER,
                                 GST_DEBUG_CATEGORY_INIT(kelvf_debug, "kelvf", 0, "kelvf filters"))

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));

void gst_kelvf_filter_class_set_details(GstElementClass *klass, const char *longname,
                                        const char *description) {
    gst_element_class_add_static_pad_template(klass, &sink_template);
    gst_element_class_add_static_pad_template(klass, &src_template);
    gst_element_class_set_static_metadata(klass, longname, "Filter/Effect/Video", description,
                                          KELVF_AUTHOR);
}

static void close_state(GstKelvfFilter *self) {
    if (self->is_open) GST_KELVF_FILTER_GET_CLASS(self)->close(self);
    self->is_open = FALSE;
}

static gboolean open_state(GstKelvfFilter *self, const GstVideoInfo *info) {
    close_state(self);
    self->is_open = GST_KELVF_FILTER_GET_CLASS(self)->open(self, info);
    return self->is_open;
}

static void free_scratch(GstKelvfFilter *self) {
    g_free(self->scratch);
    self->scratch = NULL;
}

/* at: where each plane starts, as offsets or as addresses. */
static GstKelvfLayout layout_of(const GstVideoInfo *info, const gintptr at[3]) {
    GstKelvfLayout l;
    l.width = GST_VIDEO_INFO_WIDTH(info);
    l.height = GST_VIDEO_INFO_HEIGHT(info);
    for (guint i = 0; i < 3; ++i) {
        l.stride[i] = GST_VIDEO_INFO_PLANE_STRIDE(info, i);
        l.offset[i] = at[i] - at[0];
    }
    return l;
}

static GstKelvfLayout info_layout(const GstVideoInfo *info) {
    const gintptr at[3] = {(gintptr)GST_VIDEO_INFO_PLANE_OFFSET(info, 0), (gintptr)GST_VIDEO_INFO_PLANE_OFFSET(info, 1),
                           (gintptr)GST_VIDEO_INFO_PLANE_OFFSET(info, 2)};
    return layout_of(info, at);
}

/* From the mapped addresses: planes in separate memories may not lie at
 * the offsets the meta gives them. */
GstKelvfLayout gst_kelvf_frame_layout(const GstVideoFrame *frame) {
    const gintptr at[3] = {(gintptr)GST_VIDEO_FRAME_PLANE_DATA(frame, 0), (gintptr)GST_VIDEO_FRAME_PLANE_DATA(frame, 1),
                           (gintptr)GST_VIDEO_FRAME_PLANE_DATA(frame, 2)};
    return layout_of(&frame->info, at);
}

guint8 *gst_kelvf_filter_scratch(GstKelvfFilter *self, const GstVideoInfo *info) {
    if (self->scratch) return self->scratch;
    const gsize size = GST_KELVF_FILTER_GET_CLASS(self)->scratch_size(info);
    /* g_try_malloc: a size the machine cannot give is an element error,
     * not an abort. */
    GST_DEBUG_OBJECT(self, "%dx%d pictures go through a %" G_GSIZE_FORMAT "-byte copy", GST_VIDEO_INFO_WIDTH(info),
                     GST_VIDEO_INFO_HEIGHT(info), size);
    self->scratch = g_try_malloc(size);
    if (!self->scratch)
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                          ("out of memory for a %" G_GSIZE_FORMAT "-byte picture copy", size), (NULL));
    return self->scratch;
}

static gboolean set_info(GstVideoFilter *vf, GstCaps *incaps, GstVideoInfo *in_info,
                         GstCaps *outcaps, GstVideoInfo *out_info) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    GstKelvfFilterClass *klass = GST_KELVF_FILTER_GET_CLASS(self);
    (void)incaps;
    (void)outcaps;
    (void)out_info;
    close_state(self);
    free_scratch(self);
    const GstKelvfLayout layout = info_layout(in_info);
    if (klass->fits && !klass->fits(&layout) && !gst_kelvf_filter_scratch(self, in_info)) return FALSE;
    g_atomic_int_set(&self->reopen_requested, 0);
    return open_state(self, in_info);
}

static GstFlowReturn transform_frame_ip(GstVideoFilter *vf, GstVideoFrame *frame) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    if (g_atomic_int_compare_and_exchange(&self->reopen_requested, 1, 0) && self->is_open &&
        !open_state(self, &vf->in_info))
        return GST_FLOW_ERROR;
    /* Not open only after a failed reopen, whose error is already posted. */
    if (!self->is_open) return GST_FLOW_ERROR;
    return GST_KELVF_FILTER_GET_CLASS(self)->filter(self, frame);
}

static gboolean sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    /* A flush ends the stream's history: the pictures after it must not be
     * smoothed or blended against the ones before it. FLUSH_STOP holds the
     * stream lock, so no picture is in the state meanwhile. */
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && self->is_open)
        open_state(self, &GST_VIDEO_FILTER(trans)->in_info);
    return GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->sink_event(trans, event);
}

static gboolean stop(GstBaseTransform *trans) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    close_state(self);
    free_scratch(self);
    return TRUE;
}

static void finalize(GObject *object) {
    stop(GST_BASE_TRANSFORM(object));
    G_OBJECT_CLASS(gst_kelvf_filter_parent_class)->finalize(object);
}

static void gst_kelvf_filter_class_init(GstKelvfFilterClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GST_BASE_TRANSFORM_CLASS(klass)->sink_event = sink_event;
    GST_BASE_TRANSFORM_CLASS(klass)->stop = stop;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = set_info;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transform_frame_ip;
}

static void gst_kelvf_filter_init(GstKelvfFilter *self) { (void)self; }

void gst_kelvf_filter_request_reopen(GstKelvfFilter *self) {
    g_atomic_int_set(&self->reopen_requested, 1);
}

GstFlowReturn gst_kelvf_filter_fail(GstKelvfFilter *self, const char *call, gint32 status,
                                    const GstKelvfStatus *table) {
    const char *meaning = "unexpected status";
    for (; table->status != 0; ++table)
        if (table->status == status) meaning = table->meaning;
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s: %s", call, meaning),
                      ("%s returned %d", call, (int)status));
    return GST_FLOW_ERROR;
}

vf_plane gst_kelvf_frame_plane(const GstVideoFrame *frame, guint i) {
    vf_plane p;
    p.data = GST_VIDEO_FRAME_PLANE_DATA(frame, i);
    p.pitch = GST_VIDEO_FRAME_PLANE_STRIDE(frame, i);
    p.width = GST_VIDEO_FRAME_COMP_WIDTH(frame, i);
    p.height = GST_VIDEO_FRAME_COMP_HEIGHT(frame, i);
    p.buffer_height = p.height;
    return p;
}

static void copy_rows(guint8 *dst, gint dst_stride, const guint8 *src, gint src_stride,
                      gint width, gint rows) {
    for (gint r = 0; r < rows; ++r)
        memcpy(dst + (gsize)r * dst_stride, src + (gsize)r * src_stride, (gsize)width);
}

void gst_kelvf_plane_to(const GstVideoFrame *frame, guint i, guint8 *dst, gint stride) {
    copy_rows(dst, stride, GST_VIDEO_FRAME_PLANE_DATA(frame, i), GST_VIDEO_FRAME_PLANE_STRIDE(frame, i),
              GST_VIDEO_FRAME_COMP_WIDTH(frame, i), GST_VIDEO_FRAME_COMP_HEIGHT(frame, i));
}

void gst_kelvf_plane_from(GstVideoFrame *frame, guint i, const guint8 *src, gint stride) {
    copy_rows(GST_VIDEO_FRAME_PLANE_DATA(frame, i), GST_VIDEO_FRAME_PLANE_STRIDE(frame, i), src, stride,
              GST_VIDEO_FRAME_COMP_WIDTH(frame, i), GST_VIDEO_FRAME_COMP_HEIGHT(frame, i));
}
