// SPDX-License-Identifier: BSD-2-Clause
// Pictures of a run, drawn with cairo: pictures side by side (the
// before/after preview of one frame, picture strips) and the chart of every
// frame's mean luma.
#ifndef KELVF_TOOL_RENDER_H
#define KELVF_TOOL_RENDER_H

#include <string>
#include <vector>

#include "io.h"
#include "picture.h"
#include "pipeline.h"

namespace kelvf_tool {

// A rectangle of a picture; a zero width stands for the whole picture.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Panel {
    const Picture *picture;
    std::string caption;
};

// Pictures of one size side by side, each captioned above, in RGB (BT.601;
// full range when the stream says so); of each only the region, which lies
// inside the pictures. Wide pictures are thinned to keep the whole readable.
// Writes it into out, which is then closed (put in place). Throws Error
// when the PNG cannot be written.
void write_panels_png(Output &out, const std::vector<Panel> &panels, bool full_range, Region region = {});

// Before and after side by side, in RGB (BT.601; full range when the
// stream says so), each captioned, into out, which is then closed (put in
// place). Throws Error when the PNG cannot be written.
void write_preview_png(Output &out, const Picture &before, const Picture &after, bool full_range,
                       const std::string &before_caption, const std::string &after_caption);

// Mean luma of every frame before and after the chain, as two lines over
// the frame number, with a dashed vertical line at each scene cut.
void write_plot_png(Output &out, const std::vector<FrameRecord> &frames, const std::string &title);

// Frees the font and surface caches cairo keeps for the process, so that a
// leak checker sees only what the tool itself left behind.
void release_drawing_caches();

}  // namespace kelvf_tool

#endif
