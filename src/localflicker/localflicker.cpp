// SPDX-License-Identifier: BSD-2-Clause
#include "localflicker.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"

namespace {

// A cell's brightness factor is taken against a level of 16 added to both
// its current and its remembered mean, so the factors of nearly black cells
// (whose few levels are mostly noise) stay near 1 in the change test.
constexpr int kDarkLevel = 2;
// A block whose remembered mean lies below this level keeps the picture's
// gain: there is too little light in it to measure its own.
constexpr int kMeasurableLevel = 8;
// The change test: the root-mean-square part of the cells' factors around
// a block (its cells and one ring of cells around them) that a smooth gain
// (constant, linear and quadratic in each direction) does not explain, as a
// fraction of the factor. Rolling bands and lamps leave well under 1 %
// there; a person walking through leaves several percent.
constexpr float kChangeResidual = 0.02f;
// The local factor around the picture's gain is held to this range: a
// larger one is taken for something other than flicker.
constexpr float kLocalMin = 0.5f, kLocalMax = 2.0f;
constexpr double kGlobalMin = 0.25;

}  // namespace

struct localflicker_state {
    std::int32_t window, block, block_shift;
    // Geometry of the buffers held (width and height of the luma).
    std::int32_t width, height;
    std::int32_t cols, rows;    // cells
    std::int32_t bcols, brows;  // blocks
    bool sized;                 // width and height are those of a picture seen
    bool have_buffers;
    bool fresh;        // the next picture fills the windows
    std::int32_t pos;  // the window slot the next picture takes
    // The whole picture's sums over the window, apart from the cells' (whose
    // windows restart where something moved), and their total.
    std::uint64_t picture_sums[kelvf::kLocalflickerMaxWindow];
    std::uint64_t picture_total;
    void *mem;
    std::uint16_t *ring;  // window x cells: the cells' sums of recent pictures
    std::uint32_t *wsum;  // per cell: the sum of its ring entries
    std::uint32_t *cur;   // per cell: the current picture's sum
    float *dev;           // per cell: brightness factor - 1
    float *local;         // per block: local factor
    std::uint8_t *changed;
    std::int32_t *grid;  // (brows + 2) x (bcols + 2) gains, the edges repeated
    std::uint16_t *top;  // per sample of a row: the upper block row's gain
    std::int16_t *diff;  // the lower one's minus it
    kelvf::localflicker_kernels dsp;
};

namespace kelvf {

namespace {

std::size_t align_up(std::size_t n) { return (n + 15) & ~static_cast<std::size_t>(15); }

void release(localflicker_state *s) {
    std::free(s->mem);
    s->mem = nullptr;
    s->have_buffers = false;
}

// Buffers for a luma of w x h; false when they cannot be had.
bool obtain(localflicker_state *s, std::int32_t w, std::int32_t h) {
    release(s);
    if (checked_area(w, h) < 0) return false;
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    const std::size_t cols = (static_cast<std::size_t>(w) + 7) >> kLocalflickerCellShift;
    const std::size_t rows = (static_cast<std::size_t>(h) + 7) >> kLocalflickerCellShift;
    const std::size_t bcols = (cols + k - 1) / k, brows = (rows + k - 1) / k;
    const std::size_t cells = cols * rows, blocks = bcols * brows;
    const std::size_t sizes[] = {
        align_up(static_cast<std::size_t>(s->window) * cells * sizeof(std::uint16_t)),
        align_up(cells * sizeof(std::uint32_t)),
        align_up(cells * sizeof(std::uint32_t)),
        align_up(cells * sizeof(float)),
        align_up(blocks * sizeof(float)),
        align_up(blocks),
        align_up((brows + 2) * (bcols + 2) * sizeof(std::int32_t)),
        align_up(static_cast<std::size_t>(w) * sizeof(std::uint16_t)),
        align_up(static_cast<std::size_t>(w) * sizeof(std::int16_t)),
    };
    std::size_t total = 0;
    for (std::size_t n : sizes) total += n;
    auto *mem = static_cast<std::uint8_t *>(alloc_bytes(total));
    if (!mem) return false;
    std::size_t at = 0;
    const auto take = [&](int i) {
        std::uint8_t *p = mem + at;
        at += sizes[i];
        return p;
    };
    s->ring = reinterpret_cast<std::uint16_t *>(take(0));
    s->wsum = reinterpret_cast<std::uint32_t *>(take(1));
    s->cur = reinterpret_cast<std::uint32_t *>(take(2));
    s->dev = reinterpret_cast<float *>(take(3));
    s->local = reinterpret_cast<float *>(take(4));
    s->changed = take(5);
    s->grid = reinterpret_cast<std::int32_t *>(take(6));
    s->top = reinterpret_cast<std::uint16_t *>(take(7));
    s->diff = reinterpret_cast<std::int16_t *>(take(8));
    s->mem = mem;
    s->cols = static_cast<std::int32_t>(cols);
    s->rows = static_cast<std::int32_t>(rows);
    s->bcols = static_cast<std::int32_t>(bcols);
    s->brows = static_cast<std::int32_t>(brows);
    s->have_buffers = true;
    s->fresh = true;
    return true;
}

// Samples in cell column cx (row cy): 8, or fewer at the right (bottom) edge.
int cell_extent(std::int32_t index, std::int32_t size) {
    const int left = size - (index << kLocalflickerCellShift);
    return left < 8 ? left : 8;
}

void sum_cells(localflicker_state *s, const vf_plane &y) {
    std::memset(s->cur, 0, static_cast<std::size_t>(s->cols) * s->rows * sizeof(std::uint32_t));
    for (std::int32_t r = 0; r < y.height; ++r)
        s->dsp.cell_sums(y.data + static_cast<std::ptrdiff_t>(r) * y.pitch, y.width,
                         s->cur + static_cast<std::size_t>(r >> kLocalflickerCellShift) * s->cols);
}

// Every slot of a cell's window holds v.
void fill_window(localflicker_state *s, std::size_t cell, std::uint32_t v) {
    const std::size_t cells = static_cast<std::size_t>(s->cols) * s->rows;
    const std::uint16_t e = static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
    for (std::int32_t k = 0; k < s->window; ++k) s->ring[k * cells + cell] = e;
    s->wsum[cell] = static_cast<std::uint32_t>(e) * static_cast<std::uint32_t>(s->window);
}

// The current sums enter the windows in place of the oldest.
void push_window(localflicker_state *s) {
    const std::size_t cells = static_cast<std::size_t>(s->cols) * s->rows;
    std::uint16_t *slot = s->ring + static_cast<std::size_t>(s->pos) * cells;
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        s->wsum[c] += s->cur[c] - slot[c];
        slot[c] = static_cast<std::uint16_t>(s->cur[c]);
        total += s->cur[c];
    }
    s->picture_total += total - s->picture_sums[s->pos];
    s->picture_sums[s->pos] = total;
    s->pos = s->pos + 1 == s->window ? 0 : s->pos + 1;
}

// Per cell: its current brightness over its window's mean, minus 1.
void cell_factors(localflicker_state *s, std::int32_t w, std::int32_t h) {
    const float n = static_cast<float>(s->window);
    for (std::int32_t cy = 0; cy < s->rows; ++cy) {
        const int ch = cell_extent(cy, h);
        for (std::int32_t cx = 0; cx < s->cols; ++cx) {
            const std::size_t c = static_cast<std::size_t>(cy) * s->cols + cx;
            const float dark = static_cast<float>(kDarkLevel * ch * cell_extent(cx, w));
            s->dev[c] = (n * (static_cast<float>(s->cur[c]) + dark)) / (static_cast<float>(s->wsum[c]) + n * dark) - 1;
        }
    }
}

// Whether the factors of the cells around block (bx, by) depart from a
// smooth gain: a least-squares fit of 1, x, y, x^2 and y^2 over the
// rectangle of cells, whose centred terms are orthogonal there, so each
// term's share of the sum of squares comes off on its own.
bool block_changed(const localflicker_state *s, std::int32_t bx, std::int32_t by) {
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    const std::int32_t x0 = bx * k > 0 ? bx * k - 1 : 0, y0 = by * k > 0 ? by * k - 1 : 0;
    const std::int32_t x1 = bx * k + k + 1 < s->cols ? bx * k + k + 1 : s->cols;
    const std::int32_t y1 = by * k + k + 1 < s->rows ? by * k + k + 1 : s->rows;
    const float mx = 0.5f * static_cast<float>(x0 + x1 - 1), my = 0.5f * static_cast<float>(y0 + y1 - 1);
    const std::int32_t nx = x1 - x0, ny = y1 - y0;
    // Means of the squared coordinates, for the centred quadratic terms.
    float qx = 0, qy = 0;
    for (std::int32_t x = x0; x < x1; ++x) qx += (static_cast<float>(x) - mx) * (static_cast<float>(x) - mx);
    for (std::int32_t y = y0; y < y1; ++y) qy += (static_cast<float>(y) - my) * (static_cast<float>(y) - my);
    qx /= static_cast<float>(nx);
    qy /= static_cast<float>(ny);
    float sd = 0, sdd = 0, sx = 0, sy = 0, sxx = 0, syy = 0, nxx = 0, nyy = 0, nx2 = 0, ny2 = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
        const float dy = static_cast<float>(y) - my, ey = dy * dy - qy;
        const float *row = s->dev + static_cast<std::size_t>(y) * s->cols;
        for (std::int32_t x = x0; x < x1; ++x) {
            const float dx = static_cast<float>(x) - mx, ex = dx * dx - qx, d = row[x];
            sd += d;
            sdd += d * d;
            sx += d * dx;
            sy += d * dy;
            sxx += d * ex;
            syy += d * ey;
            nx2 += dx * dx;
            ny2 += dy * dy;
            nxx += ex * ex;
            nyy += ey * ey;
        }
    }
    const float n = static_cast<float>(nx * ny);
    float sse = sdd - sd * sd / n;
    if (nx2 > 0) sse -= sx * sx / nx2;
    if (ny2 > 0) sse -= sy * sy / ny2;
    if (nxx > 0) sse -= sxx * sxx / nxx;
    if (nyy > 0) sse -= syy * syy / nyy;
    if (sse <= 0) return false;
    const float level = 1 + sd / n;
    return sse > kChangeResidual * kChangeResidual * level * level * n;
}

// The factor a changed block takes from its unchanged neighbours: the
// mean of the two on either side in the direction in which they agree best
// (along rolling bands, or along a lamp's edge, the gain does not change),
// else one of them, else the mean of any unchanged neighbour, else none.
float neighbour_factor(const localflicker_state *s, std::int32_t bx, std::int32_t by) {
    const auto at = [s](std::int32_t x, std::int32_t y, float &out) {
        if (x < 0 || y < 0 || x >= s->bcols || y >= s->brows) return false;
        const std::size_t b = static_cast<std::size_t>(y) * s->bcols + x;
        if (s->changed[b]) return false;
        out = s->local[b];
        return true;
    };
    float l = 0, r = 0, u = 0, d = 0;
    const bool hl = at(bx - 1, by, l), hr = at(bx + 1, by, r), vu = at(bx, by - 1, u), vd = at(bx, by + 1, d);
    const bool h = hl && hr, v = vu && vd;
    if (h && (!v || std::fabs(l - r) <= std::fabs(u - d))) return 0.5f * (l + r);
    if (v) return 0.5f * (u + d);
    if (hl || hr) return hl ? l : r;
    if (vu || vd) return vu ? u : d;
    float sum = 0, one = 0;
    int n = 0;
    for (std::int32_t y = by - 1; y <= by + 1; y += 2)
        for (std::int32_t x = bx - 1; x <= bx + 1; x += 2)
            if (at(x, y, one)) {
                sum += one;
                ++n;
            }
    return n ? sum / static_cast<float>(n) : 1.0f;
}

// The gain field at the centre of cell (cx, cy), from the grid, as a
// factor.
double field_at(const localflicker_state *s, std::int32_t cx, std::int32_t cy) {
    const double b = s->block;
    // Grid position: block centres sit at whole numbers, offset by the edge.
    const double gx = (cx * 8.0 + 4.0) / b + 0.5, gy = (cy * 8.0 + 4.0) / b + 0.5;
    const std::int32_t gw = s->bcols + 2;
    const auto ix = static_cast<std::int32_t>(gx), iy = static_cast<std::int32_t>(gy);
    const double fx = gx - ix, fy = gy - iy;
    const std::int32_t *g = s->grid + static_cast<std::size_t>(iy) * gw + ix;
    const double top = g[0] + fx * (g[1] - g[0]), bottom = g[gw] + fx * (g[gw + 1] - g[gw]);
    return (top + fy * (bottom - top)) / (1 << kLocalflickerGainBits);
}

// The gain of every block, into the grid.
void block_gains(localflicker_state *s, std::int32_t w, std::int32_t h) {
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    const std::size_t cells = static_cast<std::size_t>(s->cols) * s->rows;
    std::uint64_t all_cur = 0;
    for (std::size_t c = 0; c < cells; ++c) all_cur += s->cur[c];
    const std::uint64_t all_window = s->picture_total;
    // The picture's gain, as anti-flicker forms it: the window's mean
    // brightness over the current one.
    double global =
        all_cur ? static_cast<double>(all_window) / (static_cast<double>(s->window) * static_cast<double>(all_cur))
                : 1.0;
    if (global < kGlobalMin) global = kGlobalMin;
    const double global_max = static_cast<double>(kLocalflickerGainMax) / (1 << kLocalflickerGainBits);
    if (global > global_max) global = global_max;

    cell_factors(s, w, h);
    for (std::int32_t by = 0; by < s->brows; ++by) {
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            const std::size_t b = static_cast<std::size_t>(by) * s->bcols + bx;
            std::uint64_t bw = 0, bc = 0, samples = 0;
            for (std::int32_t cy = by * k; cy < by * k + k && cy < s->rows; ++cy)
                for (std::int32_t cx = bx * k; cx < bx * k + k && cx < s->cols; ++cx) {
                    const std::size_t c = static_cast<std::size_t>(cy) * s->cols + cx;
                    bw += s->wsum[c];
                    bc += s->cur[c];
                    samples += static_cast<std::uint64_t>(cell_extent(cy, h) * cell_extent(cx, w));
                }
            float local = 1;
            if (bc > 0 && bw >= static_cast<std::uint64_t>(kMeasurableLevel) * samples * s->window)
                local = static_cast<float>(static_cast<double>(bw) /
                                           (static_cast<double>(s->window) * static_cast<double>(bc) * global));
            if (local < kLocalMin) local = kLocalMin;
            if (local > kLocalMax) local = kLocalMax;
            s->local[b] = local;
            s->changed[b] = block_changed(s, bx, by) ? 1 : 0;
        }
    }
    for (std::int32_t by = 0; by < s->brows; ++by)
        for (std::int32_t bx = 0; bx < s->bcols; ++bx)
            if (s->changed[static_cast<std::size_t>(by) * s->bcols + bx])
                s->local[static_cast<std::size_t>(by) * s->bcols + bx] = neighbour_factor(s, bx, by);
    const std::int32_t gw = s->bcols + 2;
    for (std::int32_t by = 0; by < s->brows; ++by) {
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            const std::size_t b = static_cast<std::size_t>(by) * s->bcols + bx;
            const double gain = global * s->local[b];
            long q = std::lround(gain * (1 << kLocalflickerGainBits));
            if (q > kLocalflickerGainMax) q = kLocalflickerGainMax;
            s->grid[(by + 1) * gw + bx + 1] = static_cast<std::int32_t>(q);
        }
    }
    // The edges repeat the outer blocks, so samples beyond the outer centres
    // keep their block's gain.
    for (std::int32_t gy = 1; gy <= s->brows; ++gy) {
        s->grid[gy * gw] = s->grid[gy * gw + 1];
        s->grid[gy * gw + gw - 1] = s->grid[gy * gw + gw - 2];
    }
    std::memcpy(s->grid, s->grid + gw, static_cast<std::size_t>(gw) * sizeof(std::int32_t));
    std::memcpy(s->grid + static_cast<std::size_t>(s->brows + 1) * gw,
                s->grid + static_cast<std::size_t>(s->brows) * gw, static_cast<std::size_t>(gw) * sizeof(std::int32_t));
    // A changed block's windows start afresh: each cell's new content as the
    // gain field at the cell's centre makes it, in every slot. The field
    // rather than the block's one gain, so that the cells keep the shape of
    // a band across the block, as their unchanged neighbours do.
    for (std::int32_t by = 0; by < s->brows; ++by) {
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            if (!s->changed[static_cast<std::size_t>(by) * s->bcols + bx]) continue;
            for (std::int32_t cy = by * k; cy < by * k + k && cy < s->rows; ++cy)
                for (std::int32_t cx = bx * k; cx < bx * k + k && cx < s->cols; ++cx) {
                    const std::size_t c = static_cast<std::size_t>(cy) * s->cols + cx;
                    const double q = field_at(s, cx, cy);
                    fill_window(s, c, static_cast<std::uint32_t>(std::lround(static_cast<double>(s->cur[c]) * q)));
                }
        }
    }
}

// The gains of one row of block centres, blended linearly between the
// centres for every sample of a picture row of w samples.
void expand_row(const localflicker_state *s, const std::int32_t *g, std::int32_t w, std::uint16_t *out) {
    const int half = s->block / 2, sh = s->block_shift, mask = s->block - 1;
    for (std::int32_t x = 0; x < w; ++x) {
        const std::int32_t xs = x + half, j = xs >> sh;
        // The product is negative for a falling gain: >> is then the floor,
        // as the kernels' arithmetic shifts are.
        out[x] = static_cast<std::uint16_t>(g[j] + (((g[j + 1] - g[j]) * (xs & mask)) >> sh));
    }
}

void apply_gains(localflicker_state *s, const vf_plane &y) {
    const std::int32_t gw = s->bcols + 2;
    const int half = s->block / 2, sh = s->block_shift, mask = s->block - 1;
    std::int32_t band = -1;
    for (std::int32_t r = 0; r < y.height; ++r) {
        const std::int32_t ys = r + half, j = ys >> sh;
        if (j != band) {
            // diff holds the lower row's gains until they become differences.
            std::uint16_t *lower = reinterpret_cast<std::uint16_t *>(s->diff);
            expand_row(s, s->grid + static_cast<std::size_t>(j) * gw, y.width, s->top);
            expand_row(s, s->grid + static_cast<std::size_t>(j + 1) * gw, y.width, lower);
            for (std::int32_t x = 0; x < y.width; ++x)
                s->diff[x] = static_cast<std::int16_t>(static_cast<int>(lower[x]) - s->top[x]);
            band = j;
        }
        s->dsp.apply_row(y.data + static_cast<std::ptrdiff_t>(r) * y.pitch, y.width, s->top, s->diff, ys & mask, sh);
    }
}

}  // namespace

std::int32_t localflicker_create_with(localflicker_state **out, std::int32_t window, std::int32_t block,
                                      const localflicker_kernels &dsp) {
    if (!out) return -1;
    if (window < kLocalflickerMinWindow || window > kLocalflickerMaxWindow) return -2;
    int shift = -1;
    for (int sh = 3; sh <= 7; ++sh)
        if (block == 1 << sh) shift = sh;
    if (shift < 0) return -2;
    auto *s = static_cast<localflicker_state *>(std::malloc(sizeof(localflicker_state)));
    if (!s) return -3;
    // Field by field: a malloc followed by a memset of the whole object
    // would be turned into calloc, which a host's allocator hooks may not see.
    s->width = s->height = s->cols = s->rows = s->bcols = s->brows = s->pos = 0;
    s->sized = s->have_buffers = false;
    s->mem = nullptr;
    s->ring = nullptr;
    s->wsum = s->cur = nullptr;
    s->dev = s->local = nullptr;
    s->changed = nullptr;
    s->grid = nullptr;
    s->top = nullptr;
    s->diff = nullptr;
    s->picture_total = 0;
    s->window = window;
    s->block = block;
    s->block_shift = shift;
    s->fresh = true;
    s->dsp = dsp;
    *out = s;
    return 0;
}

std::int32_t localflicker_create(localflicker_state **out, std::int32_t window, std::int32_t block) {
    return localflicker_create_with(out, window, block, localflicker_kernels_best());
}

std::int32_t localflicker_filter(localflicker_state *s, const vf_frame *frame) {
    if (!s || !frame) return -1;
    const vf_plane &y = frame->planes[0];
    if (!s->sized || y.width != s->width || y.height != s->height) {
        s->sized = true;
        s->width = y.width;
        s->height = y.height;
        if (!obtain(s, y.width, y.height)) return -2;
    }
    if (!s->have_buffers) return -3;
    if (y.width == 0 || y.height == 0) return 0;

    sum_cells(s, y);
    const std::size_t cells = static_cast<std::size_t>(s->cols) * s->rows;
    if (s->fresh) {
        for (std::size_t c = 0; c < cells; ++c) fill_window(s, c, s->cur[c]);
        std::uint64_t total = 0;
        for (std::size_t c = 0; c < cells; ++c) total += s->cur[c];
        for (std::int32_t k = 0; k < s->window; ++k) s->picture_sums[k] = total;
        s->picture_total = total * static_cast<std::uint64_t>(s->window);
        s->pos = 0;
        s->fresh = false;
        return 0;
    }
    push_window(s);
    block_gains(s, y.width, y.height);
    apply_gains(s, y);
    return 0;
}

std::int32_t localflicker_restart(localflicker_state *s) {
    if (!s) return -1;
    s->fresh = true;
    return 0;
}

std::int32_t localflicker_destroy(localflicker_state *s) {
    if (!s) return -1;
    std::free(s->mem);
    std::free(s);
    return 0;
}

}  // namespace kelvf
