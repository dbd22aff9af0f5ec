/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The single-filter elements: one element type per filter of the host
 * layer, each a chain of that one filter, with one property per parameter
 * taken from the filter's descriptor (name, range, default, blurb), and for
 * a parameter that the filter can set itself a boolean KEY-auto beside it
 * (true by default: the filter's own choice; false: the number). A new
 * filter gets its element without a line here.
 */
#include "kelvffilter.h"

#include <math.h>
#include <string.h>

/* More than any filter has. */
#define MAX_PARAMS 8
/* The KEY-auto properties: this plus the parameter's index. */
#define PROP_AUTO 0x100

typedef struct {
    GstKelvfFilter parent;
    gdouble values[MAX_PARAMS];     /* the properties, under the object lock */
    gboolean automatic[MAX_PARAMS]; /* KEY-auto, likewise */
} GstKelSingle;

typedef struct {
    GstKelvfFilterClass parent_class;
    gint32 filter; /* in the host layer's list */
    gint32 param_count;
} GstKelSingleClass;

#define SINGLE_CLASS(obj) ((GstKelSingleClass *)G_OBJECT_GET_CLASS(obj))

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstKelSingle *self = (GstKelSingle *)object;
    if (gst_kelvf_filter_set_option(object, id, value)) return;
    if (id >= PROP_AUTO && (gint32)(id - PROP_AUTO) < SINGLE_CLASS(object)->param_count) {
        GST_OBJECT_LOCK(self);
        self->automatic[id - PROP_AUTO] = g_value_get_boolean(value);
        GST_OBJECT_UNLOCK(self);
        return;
    }
    if (id < 1 || (gint32)id > SINGLE_CLASS(object)->param_count) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    self->values[id - 1] = G_VALUE_HOLDS_INT(value) ? g_value_get_int(value) : g_value_get_double(value);
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstKelSingle *self = (GstKelSingle *)object;
    if (gst_kelvf_filter_get_option(object, id, value)) return;
    if (id >= PROP_AUTO && (gint32)(id - PROP_AUTO) < SINGLE_CLASS(object)->param_count) {
        GST_OBJECT_LOCK(self);
        const gboolean a = self->automatic[id - PROP_AUTO];
        GST_OBJECT_UNLOCK(self);
        g_value_set_boolean(value, a);
        return;
    }
    if (id < 1 || (gint32)id > SINGLE_CLASS(object)->param_count) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    const gdouble v = self->values[id - 1];
    GST_OBJECT_UNLOCK(self);
    if (G_VALUE_HOLDS_INT(value))
        g_value_set_int(value, (gint)v);
    else
        g_value_set_double(value, v);
}

/* Gives chain the element's values; the chain restarts the filter itself
 * when one fixed at create changed. */
static void push_values(GstKelSingle *self, kelvf_chain *chain) {
    const gint32 n = SINGLE_CLASS(self)->param_count;
    gdouble values[MAX_PARAMS];
    gboolean automatic[MAX_PARAMS];
    GST_OBJECT_LOCK(self);
    memcpy(values, self->values, sizeof values);
    memcpy(automatic, self->automatic, sizeof automatic);
    GST_OBJECT_UNLOCK(self);
    /* The property ranges are the descriptor's, so every value is taken
     * (KEY-auto exists only for a parameter that takes auto). */
    for (gint32 i = 0; i < n; ++i) kelvf_chain_set(chain, 0, i, automatic[i] ? NAN : values[i]);
}

static gboolean single_update(GstKelvfFilter *base) {
    push_values((GstKelSingle *)base, base->chain);
    return TRUE;
}

static kelvf_chain *single_make_chain(GstKelvfFilter *base) {
    kelvf_chain *chain = kelvf_chain_single(SINGLE_CLASS(base)->filter);
    if (!chain)
        GST_ELEMENT_ERROR(base, RESOURCE, FAILED, ("out of memory for the filter chain"), (NULL));
    else
        push_values((GstKelSingle *)base, chain);
    return chain;
}

static void single_class_init(gpointer g_class, gpointer data) {
    GstKelSingleClass *klass = (GstKelSingleClass *)g_class;
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    kelvf_chain_filter_info f;
    klass->filter = GPOINTER_TO_INT(data);
    kelvf_chain_filter_get(klass->filter, &f);
    klass->param_count = f.param_count < MAX_PARAMS ? f.param_count : MAX_PARAMS;
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    /* The class lives as long as the process, and so do these strings. */
    for (gint32 i = 0; i < klass->param_count; ++i) {
        kelvf_chain_param_info p;
        kelvf_chain_param_get(klass->filter, i, &p);
        const gchar *blurb = p.at_create ? g_strdup_printf("%s; a change restarts the filter", p.help) : p.help;
        GParamSpec *pspec = p.is_integer ? g_param_spec_int(p.key, p.key, blurb, (gint)p.min, (gint)p.max,
                                                            (gint)p.default_value, GST_KELVF_PARAM_FLAGS)
                                         : g_param_spec_double(p.key, p.key, blurb, p.min, p.max, p.default_value,
                                                               GST_KELVF_PARAM_FLAGS);
        g_object_class_install_property(gobject, (guint)i + 1, pspec);
        if (p.takes_auto) {
            gchar *name = g_strdup_printf("%s-auto", p.key);
            gchar *auto_blurb =
                g_strdup_printf("the filter chooses %s itself (true), or takes the %s property", p.key, p.key);
            g_object_class_install_property(gobject, PROP_AUTO + (guint)i,
                                            g_param_spec_boolean(name, name, auto_blurb, TRUE, GST_KELVF_PARAM_FLAGS));
        }
    }
    /* The chain's options that matter to this filter. */
    gst_kelvf_filter_install_options(gobject, GST_KELVF_SCOPE(KELVF_CHAIN_FOR_EVERY_FILTER) |
                                                  (f.has_history ? GST_KELVF_SCOPE(KELVF_CHAIN_FOR_HISTORY) : 0) |
                                                  (f.looks_ahead ? GST_KELVF_SCOPE(KELVF_CHAIN_FOR_LOOKAHEAD) : 0));
    gchar *longname = g_strdup_printf("kelvf %s", f.title);
    gchar *description = g_strdup(f.summary);
    description[0] = g_ascii_toupper(description[0]);
    gst_kelvf_filter_class_set_details(GST_ELEMENT_CLASS(klass), longname, description);
    g_free(longname);
    g_free(description);
    klass->parent_class.make_chain = single_make_chain;
    klass->parent_class.update = single_update;
}

static void single_init(GTypeInstance *instance, gpointer g_class) {
    GstKelSingle *self = (GstKelSingle *)instance;
    const GstKelSingleClass *klass = (const GstKelSingleClass *)g_class;
    for (gint32 i = 0; i < klass->param_count; ++i) {
        kelvf_chain_param_info p;
        kelvf_chain_param_get(klass->filter, i, &p);
        self->values[i] = p.default_value;
        self->automatic[i] = p.takes_auto != 0;
    }
}

gboolean gst_kelvf_register_elements(GstPlugin *plugin) {
    for (gint32 i = 0; i < kelvf_chain_filter_count(); ++i) {
        kelvf_chain_filter_info f;
        kelvf_chain_filter_get(i, &f);
        gchar *type_name = g_strdup_printf("GstKel_%s", f.name);
        gchar *element = g_strdup_printf("kel%s", f.name);
        GType type = g_type_from_name(type_name);
        if (!type) {
            const GTypeInfo info = {
                sizeof(GstKelSingleClass),
                NULL,
                NULL,
                single_class_init,
                NULL,
                GINT_TO_POINTER(i),
                sizeof(GstKelSingle),
                0,
                single_init,
                NULL,
            };
            type = g_type_register_static(GST_TYPE_KELVF_FILTER, type_name, &info, 0);
        }
        const gboolean ok = gst_element_register(plugin, element, GST_RANK_NONE, type);
        g_free(type_name);
        g_free(element);
        if (!ok) return FALSE;
    }
    return gst_element_register(plugin, "kelchain", GST_RANK_NONE, gst_kel_chain_get_type());
}
