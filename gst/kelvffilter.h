/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * GstKelvfFilter: what the kelvf elements share. An in-place GstVideoFilter
 * on I420, YV12 and NV12 that runs one host-layer chain over the pictures
 * of its stream: made on caps (remade on a caps change), restarted on a flush, freed on
 * stop. The chain knows the filters, their layouts and their statuses; the
 * element only maps each GstVideoFrame into a picture view.
 *
 * The chain's options are properties, one per row of the host layer's
 * table: the video range (auto: the caps' colorimetry), scene cuts, and the
 * anti-flicker look-ahead. When the chain holds pictures back (the
 * look-ahead), the element holds buffers: each is mapped and pushed into
 * the chain, and the finished ones leave in order (drained before EOS, a
 * new segment or new caps; dropped on a flush), and the latency query
 * answers the held pictures' duration on top of upstream's; the allocation
 * query asks upstream's pool for the held buffers too.
 */
#ifndef GST_KELVF_FILTER_H
#define GST_KELVF_FILTER_H

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <kelvf_chain.h>

G_BEGIN_DECLS

/* What gst-inspect shows about the plugin and its elements. The origin is
 * meant to be the project's address; until there is a public one it says
 * where the plugin comes from in words. */
#define KELVF_AUTHOR "kelvf developers <maintainers@kelvf.invalid>"
#define KELVF_ORIGIN "kelvf source release (no public home yet)"

#define GST_TYPE_KELVF_FILTER (gst_kelvf_filter_get_type())
#define GST_KELVF_FILTER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), GST_TYPE_KELVF_FILTER, GstKelvfFilter))
#define GST_KELVF_FILTER_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS((obj), GST_TYPE_KELVF_FILTER, GstKelvfFilterClass))

typedef struct {
    GstVideoFilter parent;
    kelvf_chain *chain; /* for the negotiated caps, or null */
    gboolean warned_interlaced;
    /* The option properties, under the object lock; options_changed: they
     * reach the chain at the next picture. */
    kelvf_chain_options options;
    gboolean options_changed;
    /* Streaming thread only: the options read when a stream starts as the
     * caps found them (a change waits for the next caps), whether the chain
     * holds pictures back, the buffers it holds (mapped, oldest first), the
     * buffers downstream said it keeps of upstream's pool in the allocation
     * query, and whether the copying for a pool too small was logged. */
    kelvf_chain_options started;
    gboolean holding;
    GQueue held;
    guint downstream_buffers;
    gboolean warned_pool;
    /* Under the object lock: what the chain holds back, and the length of
     * a picture, for the latency query. */
    gint latency_frames;
    GstClockTime frame_duration;
} GstKelvfFilter;

typedef struct {
    GstVideoFilterClass parent_class;
    /* A chain with the element's settings, or null after posting an error. */
    kelvf_chain *(*make_chain)(GstKelvfFilter *self);
    /* Brings self->chain up to date with the properties before a picture;
     * FALSE after posting an error. */
    gboolean (*update)(GstKelvfFilter *self);
} GstKelvfFilterClass;

GType gst_kelvf_filter_get_type(void);

/* Every property may change while the pipeline plays, but the options read when a stream starts. */
#define GST_KELVF_PARAM_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)

/* The chain's options are properties from the host layer's table of
 * them, with ids from GST_KELVF_PROP_OPTIONS on, above every element's own.
 * An element class offers those of the scopes (KELVF_CHAIN_FOR_*) it has. */
#define GST_KELVF_PROP_OPTIONS 0x1000
#define GST_KELVF_SCOPE(scope) (1u << (scope))

/* Installs the option properties of the scopes (GST_KELVF_SCOPE bits) on
 * klass, whose set_property and get_property pass those ids to the two below. */
void gst_kelvf_filter_install_options(GObjectClass *klass, guint scopes);
/* TRUE when id is an option property (and it was set or read). */
gboolean gst_kelvf_filter_set_option(GObject *object, guint id, const GValue *value);
gboolean gst_kelvf_filter_get_option(GObject *object, guint id, GValue *value);

/* Registers the shared pad templates and the metadata of one element class. */
void gst_kelvf_filter_class_set_details(GstElementClass *klass, const char *longname, const char *description);

/* Makes chain the element's, ready for pictures of info's size (freeing
 * the one before). FALSE after posting an error. */
gboolean gst_kelvf_filter_use_chain(GstKelvfFilter *self, kelvf_chain *chain, const GstVideoInfo *info);

/* Posts an element error for failure: a library status as "call: meaning",
 * anything else with its message. */
void gst_kelvf_filter_post(GstKelvfFilter *self, const kelvf_chain_failure *failure);

/* Registers one single-filter element per filter of the host layer
 * ("kel" + its name), and the chain element. */
gboolean gst_kelvf_register_elements(GstPlugin *plugin);

GType gst_kel_chain_get_type(void);

G_END_DECLS

#endif
