/* kelmotionblur: blends every picture with the ones before it. */
#include "kelvffilter.h"

typedef struct {
    GstKelvfFilter parent;
    gint weight; /* per picture */
    motionblur_state *state;
} GstKelMotionblur;

typedef GstKelvfFilterClass GstKelMotionblurClass;

G_DEFINE_TYPE(GstKelMotionblur, gst_kel_motionblur, GST_TYPE_KELVF_FILTER)

enum { PROP_0, PROP_WEIGHT };

/* Half history, half new picture: a trail that fades by half per picture. */
#define DEFAULT_WEIGHT 64

static const GstKelvfStatus create_status[] = {
    {-2, "out of memory for the state"},
    {0, NULL},
};
static const GstKelvfStatus filter_status[] = {
    {-1, "no state or picture"},
    {-2, "the history picture cannot be allocated"},
    {-3, "the history picture cannot be allocated"},
    {0, NULL},
};

/* The scratch picture: luma pitch and rows rounded up to even, chroma at
 * half of both, so each chroma plane is exactly a quarter of the luma
 * plane, as the history the library builds from the luma geometry needs. */
static gint even(gint n) { return (n + 1) & ~1; }

static gsize mb_scratch_size(const GstVideoInfo *info) {
    return (gsize)even(GST_VIDEO_INFO_WIDTH(info)) * even(GST_VIDEO_INFO_HEIGHT(info)) * 3 / 2;
}

static gboolean mb_open(GstKelvfFilter *base, const GstVideoInfo *info) {
    GstKelMotionblur *self = (GstKelMotionblur *)base;
    (void)info;
    const gint32 st = kel_motionblur_create(&self->state);
    if (st != 0) {
        gst_kelvf_filter_fail(base, "kel_motionblur_create", st, create_status);
        return FALSE;
    }
    return TRUE;
}

static void mb_close(GstKelvfFilter *base) {
    GstKelMotionblur *self = (GstKelMotionblur *)base;
    kel_motionblur_destroy(self->state);
    self->state = NULL;
}

/* The history gives each chroma plane a quarter of the luma plane's
 * pitch x buffer_height bytes; a layout whose chroma rows are wider than
 * that (odd widths, strides rounded up to 4) goes through scratch. */
static gboolean mb_fits(const GstKelvfLayout *l) {
    const gint64 quarter = (gint64)l->stride[0] * l->height / 4, chroma_rows = (l->height + 1) / 2;
    return (gint64)l->stride[1] * chroma_rows <= quarter && (gint64)l->stride[2] * chroma_rows <= quarter;
}

static GstFlowReturn mb_filter(GstKelvfFilter *base, GstVideoFrame *frame) {
    GstKelMotionblur *self = (GstKelMotionblur *)base;
    GST_OBJECT_LOCK(self);
    const gint weight = self->weight;
    GST_OBJECT_UNLOCK(self);

    vf_frame f = {0};
    f.plane_count = 3;
    for (guint i = 0; i < 3; ++i) f.planes[i] = gst_kelvf_frame_plane(frame, i);
    const GstKelvfLayout layout = gst_kelvf_frame_layout(frame);
    const gboolean in_place = mb_fits(&layout);
    if (!in_place) {
        guint8 *scratch = gst_kelvf_filter_scratch(base, &frame->info);
        if (!scratch) return GST_FLOW_ERROR;
        const gint pitch = even(f.planes[0].width), rows = even(f.planes[0].height);
        guint8 *plane[3] = {scratch, scratch + (gsize)pitch * rows, scratch + (gsize)pitch * rows * 5 / 4};
        for (guint i = 0; i < 3; ++i) {
            const gint div = i ? 2 : 1;
            gst_kelvf_plane_to(frame, i, plane[i], pitch / div);
            f.planes[i].data = plane[i];
            f.planes[i].pitch = pitch / div;
            f.planes[i].buffer_height = rows / div;
        }
    }
    const gint32 st = kel_motionblur_filter(self->state, &f, weight);
    if (st != 0) return gst_kelvf_filter_fail(base, "kel_motionblur_filter", st, filter_status);
    if (!in_place)
        for (guint i = 0; i < 3; ++i) gst_kelvf_plane_from(frame, i, f.planes[i].data, f.planes[i].pitch);
    return GST_FLOW_OK;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelMotionblur *self = (GstKelMotionblur *)object;
    GST_OBJECT_LOCK(self);
    if (id == PROP_WEIGHT)
        self->weight = g_value_get_int(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelMotionblur *self = (GstKelMotionblur *)object;
    GST_OBJECT_LOCK(self);
    if (id == PROP_WEIGHT)
        g_value_set_int(value, self->weight);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(self);
}

static void gst_kel_motionblur_class_init(GstKelMotionblurClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    /* 1..127 rather than 0..128: the library clamps to this range, so the
     * property refuses what it would silently change (0 would not mean
     * "no blur", nor 128 "frozen picture"). */
    g_object_class_install_property(
        gobject, PROP_WEIGHT,
        g_param_spec_int("weight", "Weight",
                         "Share of the previous output in each output sample, in 1/128 steps",
                         1, 127, DEFAULT_WEIGHT,
                         GST_KELVF_PARAM_FLAGS));
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), "kelvf motion blur",
                                       "Blends every picture with the pictures before it");
    klass->fits = mb_fits;
    klass->scratch_size = mb_scratch_size;
    klass->open = mb_open;
    klass->close = mb_close;
    klass->filter = mb_filter;
}

static void gst_kel_motionblur_init(GstKelMotionblur *self) { self->weight = DEFAULT_WEIGHT; }
