/* kelantiflicker: evens out the brightness of successive pictures. */
#include "kelvffilter.h"

typedef struct {
    GstKelvfFilter parent;
    gint window;    /* fixed at create: changing it recreates the state */
    gint threshold; /* likewise */
    antiflicker_state *state;
} GstKelAntiflicker;

typedef GstKelvfFilterClass GstKelAntiflickerClass;

G_DEFINE_TYPE(GstKelAntiflicker, gst_kel_antiflicker, GST_TYPE_KELVF_FILTER)

enum { PROP_0, PROP_WINDOW, PROP_THRESHOLD };

/* About half a second at common frame rates: long enough to even out
 * flicker, short enough to follow a real change of lighting. */
#define DEFAULT_WINDOW 10
/* Holds changes of up to 2 levels, the usual sensor noise, and blends
 * changes of 3. */
#define DEFAULT_THRESHOLD 4

static const GstKelvfStatus create_status[] = {
    {-2, "window or threshold out of range"},
    {-3, "out of memory for the state"},
    {0, NULL},
};
static const GstKelvfStatus filter_status[] = {
    {-1, "no state or picture"},
    {-2, "out of memory for the previous picture"},
    {-3, "no previous picture is held for this size"},
    {0, NULL},
};

static gboolean af_open(GstKelvfFilter *base, const GstVideoInfo *info) {
    GstKelAntiflicker *self = (GstKelAntiflicker *)base;
    (void)info; /* the state follows the luma size by itself */
    GST_OBJECT_LOCK(self);
    const gint window = self->window, threshold = self->threshold;
    GST_OBJECT_UNLOCK(self);
    const gint32 st = kel_antiflicker_create(&self->state, window, threshold);
    if (st != 0) {
        gst_kelvf_filter_fail(base, "kel_antiflicker_create", st, create_status);
        return FALSE;
    }
    return TRUE;
}

static void af_close(GstKelvfFilter *base) {
    GstKelAntiflicker *self = (GstKelAntiflicker *)base;
    kel_antiflicker_destroy(self->state);
    self->state = NULL;
}

/* Reads and rewrites the luma plane only, at any stride: always in place. */
static GstFlowReturn af_filter(GstKelvfFilter *base, GstVideoFrame *frame) {
    GstKelAntiflicker *self = (GstKelAntiflicker *)base;
    vf_frame f = {0};
    f.planes[0] = gst_kelvf_frame_plane(frame, 0);
    f.plane_count = 1;
    const gint32 st = kel_antiflicker_filter(self->state, &f);
    return st == 0 ? GST_FLOW_OK : gst_kelvf_filter_fail(base, "kel_antiflicker_filter", st, filter_status);
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelAntiflicker *self = (GstKelAntiflicker *)object;
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_WINDOW: self->window = g_value_get_int(value); break;
    case PROP_THRESHOLD: self->threshold = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
    gst_kelvf_filter_request_reopen(&self->parent);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelAntiflicker *self = (GstKelAntiflicker *)object;
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_WINDOW: g_value_set_int(value, self->window); break;
    case PROP_THRESHOLD: g_value_set_int(value, self->threshold); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_kel_antiflicker_class_init(GstKelAntiflickerClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    g_object_class_install_property(
        gobject, PROP_WINDOW,
        g_param_spec_int("window", "Window",
                         "Pictures whose mean brightness the gain aims at (0 acts as 1, 100 as 99); "
                         "a change restarts the filter",
                         0, 100, DEFAULT_WINDOW, GST_KELVF_PARAM_FLAGS));
    g_object_class_install_property(
        gobject, PROP_THRESHOLD,
        g_param_spec_int("threshold", "Threshold",
                         "Sample changes against the previous picture below this are damped "
                         "(0 switches the smoothing off); a change restarts the filter",
                         0, 31, DEFAULT_THRESHOLD, GST_KELVF_PARAM_FLAGS));
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), "kelvf anti-flicker",
                                       "Evens out the brightness of successive pictures");
    klass->open = af_open;
    klass->close = af_close;
    klass->filter = af_filter;
}

static void gst_kel_antiflicker_init(GstKelAntiflicker *self) {
    self->window = DEFAULT_WINDOW;
    self->threshold = DEFAULT_THRESHOLD;
}
