// SPDX-License-Identifier: BSD-2-Clause
#include "render.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <memory>

#include "io.h"

namespace kelvf_tool {

namespace {

// Draws PNG images with cairo: captioned pictures side by side, and a line plot of mean luma over
// the frames of a run. Each drawing is built on an in-memory RGB surface, then passes through
// save, which streams the encoded bytes into an Output and closes it. A cairo context keeps its
// first error and ignores later drawing, so the status is checked once, just before saving, rather
// than after each call. Failures leave as Error with the output's name or the failed write's own
// reason. The cache release at the end is for when no cairo object is alive any more.
struct SurfaceFree {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// Cairo's image surfaces stop at 32767 pixels a side; pictures side by
// side are thinned to stay well inside that and readable on a screen.
constexpr int kPanelMaxWidth = 4096, kPanelsMaxWidth = 24576;

void check(cairo_status_t st, const std::string &path) {
    if (st != CAIRO_STATUS_SUCCESS) throw Error("cannot draw " + path + ": " + cairo_status_to_string(st));
}

// Travels through cairo's untyped closure pointer, so that the reason of a failed write outlives
// the callback.
struct PngSink {
    Output &out;
    std::string error;  // the system's reason of a failed write
};

cairo_status_t write_png_bytes(void *closure, const unsigned char *data, unsigned int n) {
    auto *sink = static_cast<PngSink *>(closure);
    // An exception must not unwind through cairo's C frames, so it stops here as a status and save
    // throws it again from the stored text.
    try {
        sink->out.write(data, n);
        return CAIRO_STATUS_SUCCESS;
    } catch (const Error &e) {
        sink->error = e.what();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

void save(cairo_surface_t *s, Output &out) {
    check(cairo_surface_status(s), out.name());
    PngSink sink{out, ""};
    cairo_status_t st = cairo_surface_write_to_png_stream(s, write_png_bytes, &sink);
    // Looked at before cairo's status, which would only report a general write error. The throw
    // below is reached only if close returns normally.
    if (!sink.error.empty()) {
        out.close();  // throws, saying the file is left as it was
        throw Error(sink.error);
    }
    if (st != CAIRO_STATUS_SUCCESS) throw Error("cannot write " + out.name() + ": " + cairo_status_to_string(st));
    out.close();
}

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// The region of the picture as an RGB surface, every step-th sample each way.
Surface to_rgb(const Picture &pic, const Region &region, bool full_range, int step, const std::string &path) {
    // Rounded up, so a partial last step still yields a sample: width 10 with step 4 gives 3
    // columns, at offsets 0, 4 and 8, and none falls outside the region.
    const int w = (region.width + step - 1) / step, h = (region.height + step - 1) / step;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    check(cairo_surface_status(s.get()), path);
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(s.get());
    unsigned char *data = cairo_image_surface_get_data(s.get());
    // The stride counts bytes and may exceed four times the width, so rows are found by byte
    // offset before the cast to 32-bit pixels.
    const int stride = cairo_image_surface_get_stride(s.get());
    PlaneView py = pic.plane(0), pu = pic.plane(1), pv = pic.plane(2);
    // Limited range puts luma in 16 to 235 and chroma in 224 steps around 128. Both are stretched
    // to full scale: luma 235 becomes (235 - 16) * 255 / 219 = 255.
    const double ys = full_range ? 1.0 : 255.0 / 219.0, cs = full_range ? 1.0 : 255.0 / 224.0;
    const double yo = full_range ? 0.0 : 16.0;
    for (int r = 0; r < h; ++r) {
        auto *out = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(r) * stride);
        const int sy = region.y + r * step;
        for (int c = 0; c < w; ++c) {
            const int sx = region.x + c * step;
            double y = (py.row(sy)[sx] - yo) * ys;
            // Chroma has half the resolution each way, so luma columns 6 and 7 both read chroma
            // column 3. Halving the picture position, not the output position, keeps this right
            // for any region offset or step.
            double u = (pu.row(sy / 2)[sx / 2] - 128.0) * cs, v = (pv.row(sy / 2)[sx / 2] - 128.0) * cs;
            // The BT.601 matrix, used whatever the picture's size.
            std::uint32_t R = clamp8(y + 1.402 * v), G = clamp8(y - 0.344136 * u - 0.714136 * v),
                          B = clamp8(y + 1.772 * u);
            out[c] = R << 16 | G << 8 | B;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// y is the baseline. align is the share of the text's advance that lies left of x: 0 starts there,
// 0.5 centres on it, 1 ends there.
void text(cairo_t *cr, double x, double y, const std::string &s, double size, double align = 0) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// 1, 2 or 5 times a power of ten, so that about `want` steps span `range`.
double nice_step(double range, int want) {
    double raw = range / want, p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // Reached only if rounding leaves even 10 * p just under raw.
    return 10 * p;
}

}  // namespace

// A region of width 0 means the whole first picture. The same region and step serve each panel, so
// every picture must contain that region.
void write_panels_png(Output &out, const std::vector<Panel> &panels, bool full_range, Region region) {
    if (panels.empty()) throw Error("cannot draw " + out.name() + ": no pictures");
    const Picture &first = *panels.front().picture;
    if (region.width == 0) region = {0, 0, first.width(), first.height()};
    const int n = static_cast<int>(panels.size());
    // Two panels may be 4096 wide each, eight only 24576 / 8 = 3072. A region 7680 wide then gets
    // step 2 with two panels and shrinks to 3840; the height is thinned by the same step, which
    // keeps the proportions.
    const int max_width = std::min(kPanelMaxWidth, kPanelsMaxWidth / n);
    const int step = (region.width + max_width - 1) / max_width;
    std::vector<Surface> pics;
    for (const Panel &p : panels) pics.push_back(to_rgb(*p.picture, region, full_range, step, out.name()));
    const int w = cairo_image_surface_get_width(pics[0].get()), h = cairo_image_surface_get_height(pics[0].get());
    const int pad = 12, band = 30;
    // Padding surrounds each panel: two of 1920x1080 need 2 * 1920 + 3 * 12 = 3876 by 1080 + 30 +
    // 24 = 1134.
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, n * w + (n + 1) * pad, h + band + 2 * pad));
    Context cr(cairo_create(s.get()));
    cairo_set_source_rgb(cr.get(), 0.13, 0.13, 0.13);
    cairo_paint(cr.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (int i = 0; i < n; ++i) {
        const std::string &caption = panels[static_cast<std::size_t>(i)].caption;
        const double x = pad + i * (w + pad);
        cairo_save(cr.get());
        // The clip keeps a caption that is too long even at the smallest size out of its
        // neighbour's column. It must be undone before the picture is painted below it.
        cairo_rectangle(cr.get(), x, 0, w, band + pad);
        cairo_clip(cr.get());
        cairo_set_source_rgb(cr.get(), 0.92, 0.92, 0.92);
        // Long chains shrink their caption to the picture's width.
        cairo_set_font_size(cr.get(), 15);
        cairo_text_extents_t e;
        cairo_text_extents(cr.get(), caption.c_str(), &e);
        // Advance grows roughly with font size: a caption 3000 wide over a 1920 picture is set at
        // 15 * 1920 / 3000 = 9.6.
        const double size = e.x_advance > w ? std::max(8.0, 15.0 * w / e.x_advance) : 15.0;
        text(cr.get(), x, pad + 18, caption, size);
        cairo_restore(cr.get());
        cairo_set_source_surface(cr.get(), pics[static_cast<std::size_t>(i)].get(), x, band + pad);
        cairo_paint(cr.get());
    }
    check(cairo_status(cr.get()), out.name());
    save(s.get(), out);
}

void write_preview_png(Output &out, const Picture &before, const Picture &after, bool full_range,
                       const std::string &before_caption, const std::string &after_caption) {
    write_panels_png(out, {{&before, before_caption}, {&after, after_caption}}, full_range);
}

// The horizontal axis is the position in `frames`. An empty list still gives axes and a legend,
// without curves.
void write_plot_png(Output &out, const std::vector<FrameRecord> &frames, const std::string &title) {
    const int W = 960, H = 540;
    const double left = 72, right = 24, top = 56, bottom = 64;
    const double pw = W - left - right, ph = H - top - bottom;
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H));
    Context c(cairo_create(s.get()));
    cairo_t *cr = c.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const double n = static_cast<double>(frames.size());
    // At least 1, so that zero or one frame neither divides by zero in X nor hands nice_step an
    // empty range.
    const double xmax = std::max(1.0, n - 1);
    auto X = [&](double f) { return left + pw * f / xmax; };
    // Cairo's y grows downwards, hence the flip: 255 lands at 56, the top of the plot, and 0 at
    // 476, its bottom.
    auto Y = [&](double v) { return top + ph * (1 - v / 255.0); };

    // Grid and tick labels.
    cairo_set_line_width(cr, 1);
    char buf[32];
    for (int v = 0; v <= 250; v += 50) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        // Whole coordinates lie between pixels; the extra half centres a line one pixel wide on a
        // single row, which keeps it sharp.
        cairo_move_to(cr, left, std::round(Y(v)) + 0.5);
        cairo_line_to(cr, left + pw, std::round(Y(v)) + 0.5);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        std::snprintf(buf, sizeof buf, "%d", v);
        text(cr, left - 8, Y(v) + 4, buf, 12, 1);
    }
    const double xstep = nice_step(xmax, 10);
    // The small margin keeps a last tick at xmax that accumulated rounding would push just past
    // it.
    for (double f = 0; f <= xmax + 1e-9; f += xstep) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, std::round(X(f)) + 0.5, top);
        cairo_line_to(cr, std::round(X(f)) + 0.5, top + ph);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        std::snprintf(buf, sizeof buf, "%.0f", f);
        text(cr, X(f), top + ph + 18, buf, 12, 0.5);
    }
    // Axes.
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, left, top + ph);
    cairo_line_to(cr, left + pw, top + ph);
    cairo_stroke(cr);
    text(cr, left + pw / 2, H - 18, "frame", 14, 0.5);
    cairo_save(cr);
    // Rotation turns about the origin, so the origin moves to the label's place first and the text
    // is drawn at 0, 0.
    cairo_translate(cr, 22, top + ph / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, "mean luma", 14, 0.5);
    cairo_restore(cr);
    text(cr, left + pw / 2, 32, title, 17, 0.5);

    // Scene cuts: a dashed vertical line at each frame where one was found.
    bool any_cut = false;
    const double dash[] = {5, 4};
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1.5);
    cairo_set_dash(cr, dash, 2, 0);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].cut) {
            any_cut = true;
            cairo_move_to(cr, std::round(X(static_cast<double>(i))) + 0.5, top);
            cairo_line_to(cr, std::round(X(static_cast<double>(i))) + 0.5, top + ph);
            cairo_stroke(cr);
        }
    // Back to solid lines, or the curves would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0);

    // The two series, and a legend in the top right corner.
    struct Series {
        const char *label;
        double r, g, b;
        bool after;
    } series[2] = {{"before", 0.85, 0.37, 0.01, false}, {"after", 0.11, 0.42, 0.79, true}};
    for (const Series &sr : series) {
        cairo_set_source_rgb(cr, sr.r, sr.g, sr.b);
        cairo_set_line_width(cr, 2);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            double v = sr.after ? frames[i].after.mean : frames[i].before.mean;
            if (i == 0)
                cairo_move_to(cr, X(0), Y(v));
            else
                cairo_line_to(cr, X(static_cast<double>(i)), Y(v));
        }
        // A lone move_to strokes nothing, so a single frame is shown as a level line across the
        // plot.
        if (frames.size() == 1) cairo_line_to(cr, X(xmax), Y(sr.after ? frames[0].after.mean : frames[0].before.mean));
        cairo_stroke(cr);
    }
    cairo_rectangle(cr, left + pw - 122, top + 4, 112, any_cut ? 70 : 50);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Keeps the path, so the stroke below can outline the same box.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    for (int i = 0; i < 2; ++i) {
        const double lx = left + pw - 110, ly = top + 24 + 20 * i;
        cairo_set_source_rgb(cr, series[i].r, series[i].g, series[i].b);
        cairo_move_to(cr, lx, ly - 4);
        cairo_line_to(cr, lx + 28, ly - 4);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        text(cr, lx + 36, ly, series[i].label, 13);
    }
    if (any_cut) {
        // The third legend row, continuing the 20-pixel spacing of the two above: 24, 44, 64.
        const double lx = left + pw - 110, ly = top + 64;
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr, 1.5);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, lx + 14, ly - 12);
        cairo_line_to(cr, lx + 14, ly + 3);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        text(cr, lx + 36, ly, "scene cut", 13);
    }
    check(cairo_status(cr), out.name());
    save(s.get(), out);
}

void release_drawing_caches() {
    // cairo's caches first: they hold fontconfig patterns.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace kelvf_tool
