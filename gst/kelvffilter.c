#include "kelvffilter.h"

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
    gst_element_class_set_metadata(klass, longname, "Filter/Effect/Video", description, KELVF_AUTHOR);
}

void gst_kelvf_filter_post(GstKelvfFilter *self, const kelvf_host_failure *f) {
    if (f->call)
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s: %s", f->call, f->meaning),
                          ("%s returned %d (%s)", f->call, (int)f->status, f->message));
    else
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", f->message), (NULL));
}

static void free_chain(GstKelvfFilter *self) {
    kelvf_host_chain_free(self->chain);
    self->chain = NULL;
}

gboolean gst_kelvf_filter_use_chain(GstKelvfFilter *self, kelvf_host_chain *chain, const GstVideoInfo *info) {
    free_chain(self);
    kelvf_host_failure failure;
    /* Creating every state now refuses the caps when one cannot be made. */
    if (kelvf_host_chain_prepare(chain, GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        kelvf_host_chain_free(chain);
        return FALSE;
    }
    self->chain = chain;
    return TRUE;
}

static gboolean set_info(GstVideoFilter *vf, GstCaps *incaps, GstVideoInfo *in_info,
                         GstCaps *outcaps, GstVideoInfo *out_info) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    (void)incaps;
    (void)outcaps;
    (void)out_info;
    free_chain(self);
    /* New caps start the stream's history anew, whatever they changed.
     * vf->in_info still holds the old caps here. */
    kelvf_host_chain *chain = GST_KELVF_FILTER_GET_CLASS(self)->make_chain(self);
    return chain && gst_kelvf_filter_use_chain(self, chain, in_info);
}

static GstFlowReturn transform_frame_ip(GstVideoFilter *vf, GstVideoFrame *frame) {
    GstKelvfFilter *self = GST_KELVF_FILTER(vf);
    /* No chain only after a failure whose error is already posted. */
    if (!self->chain || !GST_KELVF_FILTER_GET_CLASS(self)->update(self) || !self->chain) return GST_FLOW_ERROR;
    kelvf_host_picture p;
    p.format = KELVF_HOST_I420;
    p.width = GST_VIDEO_FRAME_WIDTH(frame);
    p.height = GST_VIDEO_FRAME_HEIGHT(frame);
    for (guint i = 0; i < 3; ++i) {
        p.planes[i].data = GST_VIDEO_FRAME_PLANE_DATA(frame, i);
        p.planes[i].stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, i);
        p.planes[i].width = GST_VIDEO_FRAME_COMP_WIDTH(frame, i);
        p.planes[i].height = GST_VIDEO_FRAME_COMP_HEIGHT(frame, i);
    }
    kelvf_host_failure failure;
    if (kelvf_host_chain_filter(self->chain, &p, NULL, &failure) != 0) {
        gst_kelvf_filter_post(self, &failure);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

static gboolean sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstKelvfFilter *self = GST_KELVF_FILTER(trans);
    /* A flush ends the stream's history: the pictures after it must not be
     * smoothed or blended against the ones before it. FLUSH_STOP holds the
     * stream lock, so no picture is in the chain meanwhile. */
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && self->chain) kelvf_host_chain_restart(self->chain);
    return GST_BASE_TRANSFORM_CLASS(gst_kelvf_filter_parent_class)->sink_event(trans, event);
}

static gboolean stop(GstBaseTransform *trans) {
    free_chain(GST_KELVF_FILTER(trans));
    return TRUE;
}

static void finalize(GObject *object) {
    free_chain(GST_KELVF_FILTER(object));
    G_OBJECT_CLASS(gst_kelvf_filter_parent_class)->finalize(object);
}

static void gst_kelvf_filter_class_init(GstKelvfFilterClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GST_BASE_TRANSFORM_CLASS(klass)->sink_event = sink_event;
    GST_BASE_TRANSFORM_CLASS(klass)->stop = stop;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = set_info;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transform_frame_ip;
}

static void gst_kelvf_filter_init(GstKelvfFilter *self) { self->chain = NULL; }
