/*
 * GstKelvfFilter: what the four kelvf elements share. An in-place
 * GstVideoFilter on I420 that owns one per-stream library state (opened on
 * caps, reopened on a caps change, a flush or a create-time property change,
 * closed on stop) and one scratch buffer for pictures whose layout the
 * library call cannot take as it is.
 */
#ifndef GST_KELVF_FILTER_H
#define GST_KELVF_FILTER_H

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/gstvideofilter.h>
#include <kelvf.h>

G_BEGIN_DECLS

/* What gst-inspect shows about the plugin and its elements. The origin is
 * meant to be the project's address; until there is a public one it says
 * where the plugin comes from in words. */
#define KELVF_AUTHOR "kelvf developers <maintainers@kelvf.invalid>"
#define KELVF_ORIGIN "kelvf source release (no public home yet)"

#define GST_TYPE_KELVF_FILTER (gst_kelvf_filter_get_type())
#define GST_KELVF_FILTER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KELVF_FILTER, GstKelvfFilter))
#define GST_KELVF_FILTER_GET_CLASS(obj) \
    (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_KELVF_FILTER, GstKelvfFilterClass))

typedef struct {
    GstVideoFilter parent;
    guint8 *scratch; /* a repacked picture of the negotiated caps, or null */
    gboolean is_open;       /* the subclass holds a state for the caps */
    gint reopen_requested;  /* atomic: a create-time property changed */
} GstKelvfFilter;

/* Where the planes of a picture lie: strides, and offsets from the first
 * byte of the luma plane. */
typedef struct {
    gint width, height;
    gint stride[3];
    gintptr offset[3];
} GstKelvfLayout;

typedef struct {
    GstVideoFilterClass parent_class;
    /* Whether the library call takes pictures of this layout as they are;
     * null when it takes every layout. */
    gboolean (*fits)(const GstKelvfLayout *layout);
    /* Bytes of scratch for a repacked picture of info. */
    gsize (*scratch_size)(const GstVideoInfo *info);
    /* Creates the per-stream state; on failure posts an error (see
     * gst_kelvf_filter_fail) and returns FALSE. */
    gboolean (*open)(GstKelvfFilter *self, const GstVideoInfo *info);
    void (*close)(GstKelvfFilter *self);
    GstFlowReturn (*filter)(GstKelvfFilter *self, GstVideoFrame *frame);
} GstKelvfFilterClass;

/* What one library status means, for the error a failing call posts. */
typedef struct {
    gint32 status;
    const char *meaning;
} GstKelvfStatus;

GType gst_kelvf_filter_get_type(void);

/* Every property may change while the pipeline plays. */
#define GST_KELVF_PARAM_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)

/* Registers the shared pad templates and metadata of one element class. */
void gst_kelvf_filter_class_set_details(GstElementClass *klass, const char *longname,
                                        const char *description);

/* The layout of a mapped frame. */
GstKelvfLayout gst_kelvf_frame_layout(const GstVideoFrame *frame);

/* The scratch buffer for a picture of info that does not fit, or null after
 * posting an error. Allocated on caps whose own layout does not fit;
 * otherwise, for the rare upstream buffer laid out unlike its caps, on the
 * first such picture, and kept until the caps change. */
guint8 *gst_kelvf_filter_scratch(GstKelvfFilter *self, const GstVideoInfo *info);

/* Makes the next picture recreate the state (a create-time property changed). */
void gst_kelvf_filter_request_reopen(GstKelvfFilter *self);

/* Posts an element error naming what status means for call (looked up in
 * the table, which ends with a zero status) and returns GST_FLOW_ERROR. */
GstFlowReturn gst_kelvf_filter_fail(GstKelvfFilter *self, const char *call, gint32 status,
                                    const GstKelvfStatus *table);

/* A library plane descriptor for plane i of a mapped frame. */
vf_plane gst_kelvf_frame_plane(const GstVideoFrame *frame, guint i);

/* Copies plane i of frame to or from dst / src rows stride bytes apart. */
void gst_kelvf_plane_to(const GstVideoFrame *frame, guint i, guint8 *dst, gint stride);
void gst_kelvf_plane_from(GstVideoFrame *frame, guint i, const guint8 *src, gint stride);

GType gst_kel_antiflicker_get_type(void);
GType gst_kel_defog_get_type(void);
GType gst_kel_motionblur_get_type(void);
GType gst_kel_sharpen_get_type(void);

G_END_DECLS

#endif
