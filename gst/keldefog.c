/* keldefog: stretches the contrast of hazy pictures, colours following. */
#include "kelvffilter.h"

/* Clips the darkest and brightest samples of a picture and stretches what lies between, in a call
   that takes the limits per picture. The call finds all three planes from one buffer, a pitch and
   a height, so defog_filter hands it the frame itself when defog_fits accepts the layout, and
   otherwise gathers the planes in scratch memory and copies the result back. The offset helpers
   define that layout for the test, the scratch size and the copies alike, so they must change
   together. The limits are shared with the property functions under the object lock. */
typedef struct {
    /* Must stay first: the casts between the base type and this one rely on it. */
    GstKelvfFilter parent;
    gint low, high; /* per picture */
} GstKelDefog;

typedef GstKelvfFilterClass GstKelDefogClass;

G_DEFINE_TYPE(GstKelDefog, gst_kel_defog, GST_TYPE_KELVF_FILTER)

enum { PROP_0, PROP_LOW, PROP_HIGH };

/* 1 % of the samples clipped at each end. */
#define DEFAULT_LOW 10
/* Leaves 100 - 90 = 10 tenths of a percent above the white point, the same share that low 10 clips
   to black. */
#define DEFAULT_HIGH 90

/* Lacks -1 because defog_filter handles that status before it looks here. The 0 entry ends the
   table. */
static const GstKelvfStatus defog_status[] = {
    {-2, "a limit out of range, an odd width or a bad pitch"},
    {-3, "no picture buffer"},
    {0, NULL},
};

/* The one-buffer picture the call takes, rows pitch bytes apart. */
static gint even_pitch(gint width) { return (width + 1) & ~1; }
/* The cast comes before the product, so a large picture is not multiplied in gint. */
static gsize chroma_offset(gint pitch, gint height) { return (gsize)pitch * height; }
/* Chroma rows round up. A 5x3 picture has pitch 6, so the first chroma plane starts at 6 * 3 = 18
   and the second at 18 + 2 * 3 = 24. */
static gsize second_chroma_offset(gint pitch, gint height) {
    return chroma_offset(pitch, height) + (gsize)((height + 1) / 2) * (pitch / 2);
}

/* Ends where the second chroma plane ends: 24 + 6 = 30 bytes for 5x3. It must cover everything
   defog_filter writes to scratch, the doubled last column included. */
static gsize defog_scratch_size(const GstVideoInfo *info) {
    const gint pitch = even_pitch(GST_VIDEO_INFO_WIDTH(info)), height = GST_VIDEO_INFO_HEIGHT(info);
    return second_chroma_offset(pitch, height) + (gsize)((height + 1) / 2) * (pitch / 2);
}

static gboolean defog_open(GstKelvfFilter *base, const GstVideoInfo *info) {
    (void)base;
    (void)info;
    return TRUE; /* stateless */
}

static void defog_close(GstKelvfFilter *base) { (void)base; }

/* The planes already lie where the call wants them. */
static gboolean defog_fits(const GstKelvfLayout *l) {
    const gint pitch = l->stride[0];
    /* Luma rows may be padded, as long as the chroma strides and offsets follow from the same
       pitch. At 640x480 with stride 640 the chroma planes must start at 307200 and 384000. */
    return l->width % 2 == 0 && pitch % 2 == 0 && l->stride[1] == pitch / 2 && l->stride[2] == pitch / 2 &&
           l->offset[1] == (gintptr)chroma_offset(pitch, l->height) &&
           l->offset[2] == (gintptr)second_chroma_offset(pitch, l->height);
}

static GstFlowReturn defog_filter(GstKelvfFilter *base, GstVideoFrame *frame) {
    /* The limits are copied so that the lock is not held while the picture is processed. */
    GST_OBJECT_LOCK(base);
    const GstKelDefog *self = (const GstKelDefog *)base;
    /* The property ranges end at 49 and 100, so neither limit is cut by the cast. */
    const guint8 low = (guint8)self->low, high = (guint8)self->high;
    GST_OBJECT_UNLOCK(base);

    const gint width = GST_VIDEO_FRAME_WIDTH(frame), height = GST_VIDEO_FRAME_HEIGHT(frame);
    const GstKelvfLayout layout = gst_kelvf_frame_layout(frame);
    const gboolean in_place = defog_fits(&layout);
    guint8 *buffer = GST_VIDEO_FRAME_PLANE_DATA(frame, 0);
    gint pitch = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    if (!in_place) {
        if (!(buffer = gst_kelvf_filter_scratch(base, &frame->info))) return GST_FLOW_ERROR;
        /* Being even, the pitch halves exactly, and pitch / 2 equals the rounded-up chroma width:
           3 for width 5. */
        pitch = even_pitch(width);
        gst_kelvf_plane_to(frame, 0, buffer, pitch);
        gst_kelvf_plane_to(frame, 1, buffer + chroma_offset(pitch, height), pitch / 2);
        gst_kelvf_plane_to(frame, 2, buffer + second_chroma_offset(pitch, height), pitch / 2);
        /* The call wants an even width. An odd one gets a copy of its last
         * column, so that the last column and the last chroma column (one
         * chroma sample per two luma ones, rounded up) are stretched too;
         * the copy weighs 1 / (width + 1) in the histogram. */
        if (width % 2)
            for (gint r = 0; r < height; ++r) buffer[(gsize)r * pitch + width] = buffer[(gsize)r * pitch + width - 1];
    }
    /* Rounding changes the width only on the scratch path, since defog_fits turns odd widths away. */
    const gint32 st = KEL_DeFog(buffer, pitch, even_pitch(width), height, low, high);
    /* 1 (nothing asked) and -1 (a flat picture) leave it as it came. */
    if (st == 1 || st == -1) return GST_FLOW_OK;
    /* A failure returns before the copy back, so the frame does not receive a half-done scratch
       picture. */
    if (st != 0) return gst_kelvf_filter_fail(base, "KEL_DeFog", st, defog_status);
    if (!in_place) {
        gst_kelvf_plane_from(frame, 0, buffer, pitch);
        gst_kelvf_plane_from(frame, 1, buffer + chroma_offset(pitch, height), pitch / 2);
        gst_kelvf_plane_from(frame, 2, buffer + second_chroma_offset(pitch, height), pitch / 2);
    }
    return GST_FLOW_OK;
}

/* A new limit takes effect with the next picture, when defog_filter reads it again. */
static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelDefog *self = (GstKelDefog *)object;
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_LOW: self->low = g_value_get_int(value); break;
    case PROP_HIGH: self->high = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelDefog *self = (GstKelDefog *)object;
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_LOW: g_value_set_int(value, self->low); break;
    case PROP_HIGH: g_value_set_int(value, self->high); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_kel_defog_class_init(GstKelDefogClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    /* The ranges stop at 49 and start at 51, which keeps low below high without a check between
       the two properties. */
    g_object_class_install_property(
        gobject, PROP_LOW,
        g_param_spec_int("low", "Low limit",
                         "Tenths of a percent of the samples clipped to black (low 0 with high 100 "
                         "leaves pictures unchanged)",
                         0, 49, DEFAULT_LOW, GST_KELVF_PARAM_FLAGS));
    g_object_class_install_property(
        gobject, PROP_HIGH,
        g_param_spec_int("high", "High limit",
                         "The white point lies at 90 % plus this many tenths of a percent of the "
                         "samples (100 - n clips n tenths to white)",
                         51, 100, DEFAULT_HIGH, GST_KELVF_PARAM_FLAGS));
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), "kelvf defog",
                                       "Stretches the contrast of hazy pictures, colours following");
    klass->fits = defog_fits;
    klass->scratch_size = defog_scratch_size;
    klass->open = defog_open;
    klass->close = defog_close;
    klass->filter = defog_filter;
}

/* Uses the constants of the property definitions, so the default they report is the value a new
   element runs with. */
static void gst_kel_defog_init(GstKelDefog *self) {
    self->low = DEFAULT_LOW;
    self->high = DEFAULT_HIGH;
}
