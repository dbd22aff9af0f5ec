/* The kelvf GStreamer plugin: one element per library filter. */
#include "kelvffilter.h"

static gboolean plugin_init(GstPlugin *plugin) {
    static const struct {
        const char *name;
        GType (*get_type)(void);
    } elements[] = {
        {"kelantiflicker", gst_kel_antiflicker_get_type},
        {"keldefog", gst_kel_defog_get_type},
        {"kelmotionblur", gst_kel_motionblur_get_type},
        {"kelsharpen", gst_kel_sharpen_get_type},
    };
    for (gsize i = 0; i < G_N_ELEMENTS(elements); ++i)
        if (!gst_element_register(plugin, elements[i].name, GST_RANK_NONE, elements[i].get_type()))
            return FALSE;
    return TRUE;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kelvf,
                  "In-place filters for I420 video: anti-flicker, defog, motion blur, sharpen",
                  plugin_init, KELVF_VERSION, "BSD", PACKAGE, KELVF_ORIGIN)
