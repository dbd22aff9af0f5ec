/* SPDX-License-Identifier: BSD-2-Clause */
/* The kelvf GStreamer plugin: one element per library filter, and one for a whole chain. */
#include "kelvffilter.h"

static gboolean plugin_init(GstPlugin *plugin) { return gst_kelvf_register_elements(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kelvf,
                  "In-place filters for I420, YV12 and NV12 video: anti-flicker, defog, motion blur, sharpen, local "
                  "flicker, and chains of them",
                  plugin_init, KELVF_VERSION, "BSD", PACKAGE, KELVF_ORIGIN)
