/* kelsharpen: boosts luma edges. */
#include "kelvffilter.h"

/* Sharpens or softens the luma plane and hands no chroma to the library. sharpen_open makes a
   state for one picture size, sharpen_filter uses it for each picture with the current strength,
   and sharpen_close destroys it, so a new size needs a new state. Rows with padding are packed
   into scratch memory first and copied back afterwards. Only the strength is shared with the
   property functions, under the object lock. */
typedef struct {
    /* Must stay first, as the casts from GstKelvfFilter to this type depend on it. */
    GstKelvfFilter parent;
    gfloat strength; /* per picture */
    /* Owned by the element from sharpen_open to sharpen_close. */
    sharpen_state *state;
} GstKelSharpen;

typedef GstKelvfFilterClass GstKelSharpenClass;

G_DEFINE_TYPE(GstKelSharpen, gst_kel_sharpen, GST_TYPE_KELVF_FILTER)

enum { PROP_0, PROP_STRENGTH };

/* A visible but unobtrusive boost: strong edges gain up to 51 levels,
 * responses below 5 change nothing. */
#define DEFAULT_STRENGTH 0.2f
/* At 4 every response of 64 or more already drives its sample to black or
 * white; larger values would only amplify noise. */
#define MAX_STRENGTH 4.0f

/* Creating and filtering have separate tables because the same number differs in meaning: -2 is
   lack of memory here and a wrong geometry below. */
static const GstKelvfStatus create_status[] = {
    {-2, "out of memory for the state"},
    {-3, "out of memory for the working copy"},
    {0, NULL},
};
static const GstKelvfStatus filter_status[] = {
    {-1, "no state or picture"},
    {-2, "picture geometry differs from the one the state was made for"},
    {0, NULL},
};

/* The call takes packed luma rows only; other strides go through scratch. */
static gboolean sharpen_fits(const GstKelvfLayout *l) { return l->stride[0] == l->width; }

/* Room for the luma plane alone, without padding: 638x480 takes 306240 bytes even if the frame's
   stride is 640. */
static gsize sharpen_scratch_size(const GstVideoInfo *info) {
    return (gsize)GST_VIDEO_INFO_WIDTH(info) * GST_VIDEO_INFO_HEIGHT(info);
}

/* Ties the state to the size in info; a picture of another size makes the filter call return -2. */
static gboolean sharpen_open(GstKelvfFilter *base, const GstVideoInfo *info) {
    GstKelSharpen *self = (GstKelSharpen *)base;
    const gint32 st = kel_sharpen_create(&self->state, GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info));
    if (st != 0) {
        gst_kelvf_filter_fail(base, "kel_sharpen_create", st, create_status);
        return FALSE;
    }
    return TRUE;
}

static void sharpen_close(GstKelvfFilter *base) {
    GstKelSharpen *self = (GstKelSharpen *)base;
    kel_sharpen_destroy(self->state);
    /* Cleared so that no pointer to the destroyed state remains in the element. */
    self->state = NULL;
}

static GstFlowReturn sharpen_filter(GstKelvfFilter *base, GstVideoFrame *frame) {
    GstKelSharpen *self = (GstKelSharpen *)base;
    /* One copy of the strength serves the whole picture; a change made meanwhile waits for the
       next one. */
    GST_OBJECT_LOCK(self);
    const gfloat strength = self->strength;
    GST_OBJECT_UNLOCK(self);

    vf_frame f = {0};
    f.planes[0] = gst_kelvf_frame_plane(frame, 0);
    /* With one plane announced, the chroma stays in the frame as it came, on the scratch path too. */
    f.plane_count = 1;
    const GstKelvfLayout layout = gst_kelvf_frame_layout(frame);
    const gboolean in_place = sharpen_fits(&layout);
    if (!in_place) {
        if (!(f.planes[0].data = gst_kelvf_filter_scratch(base, &frame->info))) return GST_FLOW_ERROR;
        /* Only data and pitch are redirected, the width being the frame's own. The pitch must be
           set before the copy below, which uses it to pack the rows. */
        f.planes[0].pitch = f.planes[0].width;
        gst_kelvf_plane_to(frame, 0, f.planes[0].data, f.planes[0].pitch);
    }
    const gint32 st = kel_sharpen_filter(self->state, &f, strength);
    /* Leaves before the copy back, so after a failure on the scratch path the frame keeps its own
       luma. */
    if (st != 0) return gst_kelvf_filter_fail(base, "kel_sharpen_filter", st, filter_status);
    if (!in_place) gst_kelvf_plane_from(frame, 0, f.planes[0].data, f.planes[0].pitch);
    return GST_FLOW_OK;
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelSharpen *self = (GstKelSharpen *)object;
    GST_OBJECT_LOCK(self);
    if (id == PROP_STRENGTH)
        self->strength = g_value_get_float(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelSharpen *self = (GstKelSharpen *)object;
    GST_OBJECT_LOCK(self);
    if (id == PROP_STRENGTH)
        g_value_set_float(value, self->strength);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(self);
}

static void gst_kel_sharpen_class_init(GstKelSharpenClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    /* The range is symmetric about 0 because the sign selects sharpening or softening. By the unit
       given, strength 0.2 turns an edge response of 50 into a correction of 10 levels. */
    g_object_class_install_property(
        gobject, PROP_STRENGTH,
        g_param_spec_float("strength", "Strength",
                           "Correction per unit of edge response (negative values soften, 0 "
                           "leaves pictures unchanged)",
                           -MAX_STRENGTH, MAX_STRENGTH, DEFAULT_STRENGTH,
                           GST_KELVF_PARAM_FLAGS));
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), "kelvf sharpen",
                                       "Boosts luma edges with a 3x3 Laplacian");
    /* sharpen_filter repeats this same test to choose its path, so a changed layout rule belongs
       in sharpen_fits alone. */
    klass->fits = sharpen_fits;
    klass->scratch_size = sharpen_scratch_size;
    klass->open = sharpen_open;
    klass->close = sharpen_close;
    klass->filter = sharpen_filter;
}

/* Same constant as the property's default, so a new element reports the strength it applies. The
   state is left to sharpen_open, since the picture size is not known yet. */
static void gst_kel_sharpen_init(GstKelSharpen *self) { self->strength = DEFAULT_STRENGTH; }
