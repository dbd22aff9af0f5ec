/* SPDX-License-Identifier: BSD-2-Clause */
/* kelchain: a whole filter chain in the tool's syntax, so that every filter
 * sees the pictures the ones before it made, exactly as in the tool. */
#include "kelvffilter.h"

typedef struct {
    GstKelvfFilter parent;
    gchar *text;      /* under the object lock */
    gboolean changed; /* likewise: the chain is remade at the next picture */
} GstKelChain;

typedef GstKelvfFilterClass GstKelChainClass;

G_DEFINE_TYPE(GstKelChain, gst_kel_chain, GST_TYPE_KELVF_FILTER)

enum { PROP_0, PROP_CHAIN };

static kelvf_chain *parse(GstKelvfFilter *base) {
    GstKelChain *self = (GstKelChain *)base;
    GST_OBJECT_LOCK(self);
    gchar *text = g_strdup(self->text);
    self->changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    kelvf_chain_failure failure;
    kelvf_chain *chain = kelvf_chain_parse(text, &failure);
    if (!chain) GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", failure.message), ("chain \"%s\"", text));
    g_free(text);
    return chain;
}

/* A new chain text makes a new chain: every filter starts afresh. */
static gboolean chain_update(GstKelvfFilter *base) {
    GstKelChain *self = (GstKelChain *)base;
    GST_OBJECT_LOCK(self);
    const gboolean changed = self->changed;
    GST_OBJECT_UNLOCK(self);
    if (!changed) return TRUE;
    kelvf_chain *chain = parse(base);
    return chain && gst_kelvf_filter_use_chain(base, chain, &GST_VIDEO_FILTER(base)->in_info);
}

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelChain *self = (GstKelChain *)object;
    if (gst_kelvf_filter_set_option(object, id, value)) return;
    if (id != PROP_CHAIN) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_free(self->text);
    self->text = g_value_dup_string(value);
    if (!self->text) self->text = g_strdup("");
    self->changed = TRUE;
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelChain *self = (GstKelChain *)object;
    if (gst_kelvf_filter_get_option(object, id, value)) return;
    if (id != PROP_CHAIN) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, self->text);
    GST_OBJECT_UNLOCK(self);
}

static void chain_finalize(GObject *object) {
    g_free(((GstKelChain *)object)->text);
    G_OBJECT_CLASS(gst_kel_chain_parent_class)->finalize(object);
}

static void gst_kel_chain_class_init(GstKelChainClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    gobject->finalize = chain_finalize;
    g_object_class_install_property(
        gobject, PROP_CHAIN,
        g_param_spec_string("chain", "Chain",
                            "Filters run in the order written, as the kelvf tool's --vf takes them, e.g. "
                            "\"antiflicker,defog=low=3:high=97,sharpen\"; a change restarts the chain",
                            "", GST_KELVF_PARAM_FLAGS));
    gst_kelvf_filter_install_options(gobject, GST_KELVF_SCOPE(KELVF_CHAIN_FOR_EVERY_FILTER) |
                                                  GST_KELVF_SCOPE(KELVF_CHAIN_FOR_HISTORY) |
                                                  GST_KELVF_SCOPE(KELVF_CHAIN_FOR_LOOKAHEAD));
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), "kelvf chain",
                                       "Runs a chain of kelvf filters given in the kelvf tool's syntax");
    klass->make_chain = parse;
    klass->update = chain_update;
}

static void gst_kel_chain_init(GstKelChain *self) { self->text = g_strdup(""); }
