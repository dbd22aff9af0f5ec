// SPDX-License-Identifier: BSD-2-Clause
#include "localflicker.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"

namespace {

// A cell's brightness factor is taken against a level of 2 added to both
// its current and its remembered mean, so the factors of nearly black cells
// (whose few levels are mostly noise) stay near 1 in the change test; a
// larger level would make the factors of a textured block under one gain
// differ with the cells' brightness, which the test would take for motion.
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
    bool automatic;  // the block follows the picture height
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
    float *hsum;          // per cell row and block: the sum of dev over the block's cells
    float *vsum, *vsq;    // per cell column: sums of dev and dev^2 down a block row
    float *local;         // per block: local factor
    std::uint8_t *changed;
    std::int32_t *grid;    // (brows + 2) x (bcols + 2) gains, the edges repeated
    std::uint16_t *top;    // per sample of a row: the upper block row's gain
    std::uint16_t *lower;  // the lower one's
    std::int16_t *diff;    // twice the lower one's minus the upper one's
    kelvf::localflicker_kernels dsp;
};

namespace kelvf {

namespace {

std::uint64_t align_up(std::uint64_t n) { return (n + 15) & ~static_cast<std::uint64_t>(15); }

void release(localflicker_state *s) {
    std::free(s->mem);
    s->mem = nullptr;
    s->have_buffers = false;
}

// Buffers for a luma of w x h; false when they cannot be had.
bool obtain(localflicker_state *s, std::int32_t w, std::int32_t h) {
    release(s);
    // Row and column positions run up to a block past the picture's edge.
    if (checked_area(w, h) < 0 || w > INT32_MAX - kLocalflickerMaxBlock || h > INT32_MAX - kLocalflickerMaxBlock)
        return false;
    if (s->automatic) {
        s->block_shift = h <= kLocalflickerAutoRows16 ? 4 : h <= kLocalflickerAutoRows32 ? 5 : 6;
        s->block = 1 << s->block_shift;
    }
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    const std::uint64_t cols = (static_cast<std::uint64_t>(w) + 7) >> kLocalflickerCellShift;
    const std::uint64_t rows = (static_cast<std::uint64_t>(h) + 7) >> kLocalflickerCellShift;
    const std::uint64_t bcols = (cols + k - 1) / k, brows = (rows + k - 1) / k;
    const std::uint64_t cells = cols * rows, blocks = bcols * brows;
    // Worked out in 64 bits: on a 32-bit target the windows of a large
    // picture can exceed the address space, and a wrapped size would be a
    // short buffer.
    const std::uint64_t sizes[] = {
        align_up(static_cast<std::uint64_t>(s->window) * cells * sizeof(std::uint16_t)),
        align_up(cells * sizeof(std::uint32_t)),
        align_up(cells * sizeof(std::uint32_t)),
        align_up(cells * sizeof(float)),
        align_up(blocks * sizeof(float)),
        align_up(blocks),
        align_up((brows + 2) * (bcols + 2) * sizeof(std::int32_t)),
        align_up(static_cast<std::uint64_t>(w) * sizeof(std::uint16_t)),
        align_up(static_cast<std::uint64_t>(w) * sizeof(std::int16_t)),
        align_up(static_cast<std::uint64_t>(w) * sizeof(std::uint16_t)),
        align_up(rows * bcols * sizeof(float)),
        align_up(cols * sizeof(float)),
        align_up(cols * sizeof(float)),
    };
    std::uint64_t total = 0;
    for (std::uint64_t n : sizes) total += n;
    if (total > static_cast<std::uint64_t>(PTRDIFF_MAX)) return false;
    auto *mem = static_cast<std::uint8_t *>(alloc_bytes(static_cast<std::size_t>(total)));
    if (!mem) return false;
    std::size_t at = 0;
    const auto take = [&](int i) {
        std::uint8_t *p = mem + at;
        at += static_cast<std::size_t>(sizes[i]);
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
    s->lower = reinterpret_cast<std::uint16_t *>(take(9));
    s->hsum = reinterpret_cast<float *>(take(10));
    s->vsum = reinterpret_cast<float *>(take(11));
    s->vsq = reinterpret_cast<float *>(take(12));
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
    for (std::int32_t r = 0; r < y.height; r += 8)
        s->dsp.cell_sums(y.data + static_cast<std::ptrdiff_t>(r) * y.pitch, y.pitch,
                         y.height - r < 8 ? y.height - r : 8, y.width,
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

// Per cell: its current brightness over its window's mean, minus 1; and
// per cell row the sums of these over each block's cells.
void cell_factors(localflicker_state *s, std::int32_t w, std::int32_t h) {
    const float n = static_cast<float>(s->window);
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    for (std::int32_t cy = 0; cy < s->rows; ++cy) {
        const int ch = cell_extent(cy, h);
        const std::size_t at = static_cast<std::size_t>(cy) * s->cols;
        // Whole cells, then the short one at the right edge.
        const float dark = static_cast<float>(kDarkLevel * ch * 8);
        const std::int32_t whole = w >> kLocalflickerCellShift;
        for (std::int32_t cx = 0; cx < whole; ++cx)
            // Through int32_t (the sums are below 2^31), which converts to
            // float a vector at a time.
            s->dev[at + cx] = (n * (static_cast<float>(static_cast<std::int32_t>(s->cur[at + cx])) + dark)) /
                                  (static_cast<float>(static_cast<std::int32_t>(s->wsum[at + cx])) + n * dark) -
                              1;
        for (std::int32_t cx = whole; cx < s->cols; ++cx) {
            const float edge = static_cast<float>(kDarkLevel * ch * cell_extent(cx, w));
            s->dev[at + cx] =
                (n * (static_cast<float>(s->cur[at + cx]) + edge)) / (static_cast<float>(s->wsum[at + cx]) + n * edge) -
                1;
        }
        float *hsum = s->hsum + static_cast<std::size_t>(cy) * s->bcols;
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            const std::int32_t end = (bx + 1) * k < s->cols ? (bx + 1) * k : s->cols;
            float sum = 0;
            for (std::int32_t cx = bx * k; cx < end; ++cx) sum += s->dev[at + cx];
            hsum[bx] = sum;
        }
    }
}

// Moments of n coordinates centred on their mean (0, 1, ... n - 1 minus
// (n - 1) / 2): the sum of squares, and the sum of squares of the centred
// squares (x^2 minus their mean), in closed form.
struct Moments {
    float sq, quad;
    explicit Moments(std::int32_t n) {
        const float m = static_cast<float>(n), q = (m * m - 1) / 12;
        sq = m * q;
        // The sum of x^4 is n (n^2 - 1) (3 n^2 - 7) / 240.
        quad = m * (m * m - 1) * (3 * m * m - 7) / 240 - m * q * q;
    }
};

// The linear and quadratic terms of n sums at centred coordinates, and
// their total.
void fit_terms(const float *sums, std::int32_t n, float &lin, float &quad, float &total) {
    const float mid = 0.5f * static_cast<float>(n - 1), q = (static_cast<float>(n) * static_cast<float>(n) - 1) / 12;
    lin = quad = total = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const float c = static_cast<float>(i) - mid;
        lin += c * sums[i];
        quad += (c * c - q) * sums[i];
        total += sums[i];
    }
}

// Marks the blocks of block row by whose cells' factors, with those of one
// ring of cells around them, depart from a smooth gain: a least-squares
// fit of 1, x, y, x^2 and y^2 over the rectangle of cells, whose centred
// terms are orthogonal there, so each term's share of the sum of squares
// comes off on its own. The x terms need only the column sums of the
// factors (summed once for the whole block row), the y terms only the row
// sums (from the running sums along each cell row).
void mark_changed(localflicker_state *s, std::int32_t by) {
    const std::int32_t k = s->block >> kLocalflickerCellShift;
    const std::int32_t y0 = by * k > 0 ? by * k - 1 : 0, y1 = by * k + k + 1 < s->rows ? by * k + k + 1 : s->rows;
    const std::int32_t ny = y1 - y0;
    for (std::int32_t x = 0; x < s->cols; ++x) s->vsum[x] = s->vsq[x] = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
        const float *d = s->dev + static_cast<std::size_t>(y) * s->cols;
        for (std::int32_t x = 0; x < s->cols; ++x) {
            s->vsum[x] += d[x];
            s->vsq[x] += d[x] * d[x];
        }
    }
    const Moments my(ny);
    for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
        const std::int32_t x0 = bx * k > 0 ? bx * k - 1 : 0;
        const std::int32_t x1 = bx * k + k + 1 < s->cols ? bx * k + k + 1 : s->cols;
        const std::int32_t nx = x1 - x0;
        // At most 16 cells and one either way.
        float row[18];
        float sdd = 0;
        for (std::int32_t x = x0; x < x1; ++x) sdd += s->vsq[x];
        // The block's own cells, and the ring's cell either side.
        for (std::int32_t y = 0; y < ny; ++y) {
            const float *d = s->dev + static_cast<std::size_t>(y + y0) * s->cols;
            float r = s->hsum[static_cast<std::size_t>(y + y0) * s->bcols + bx];
            if (x0 < bx * k) r += d[x0];
            if (x1 > bx * k + k) r += d[x1 - 1];
            row[y] = r;
        }
        float sx, sxx, sd, sy, syy;
        fit_terms(s->vsum + x0, nx, sx, sxx, sd);
        fit_terms(row, ny, sy, syy, sd);
        const Moments mx(nx);
        const float n = static_cast<float>(nx * ny);
        float sse = sdd - sd * sd / n;
        if (mx.sq > 0) sse -= sx * sx / (mx.sq * static_cast<float>(ny));
        if (my.sq > 0) sse -= sy * sy / (my.sq * static_cast<float>(nx));
        if (mx.quad > 0) sse -= sxx * sxx / (mx.quad * static_cast<float>(ny));
        if (my.quad > 0) sse -= syy * syy / (my.quad * static_cast<float>(nx));
        const float level = 1 + sd / n;
        s->changed[static_cast<std::size_t>(by) * s->bcols + bx] =
            sse > kChangeResidual * kChangeResidual * level * level * n ? 1 : 0;
    }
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
    const std::uint64_t all_cur = s->picture_sums[s->pos == 0 ? s->window - 1 : s->pos - 1];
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
            std::uint64_t bw = 0, bc = 0;
            const std::int32_t cy1 = by * k + k < s->rows ? by * k + k : s->rows;
            const std::int32_t cx1 = bx * k + k < s->cols ? bx * k + k : s->cols;
            for (std::int32_t cy = by * k; cy < cy1; ++cy) {
                const std::uint32_t *wsum = s->wsum + static_cast<std::size_t>(cy) * s->cols;
                const std::uint32_t *cur = s->cur + static_cast<std::size_t>(cy) * s->cols;
                for (std::int32_t cx = bx * k; cx < cx1; ++cx) {
                    bw += wsum[cx];
                    bc += cur[cx];
                }
            }
            const std::int32_t sx1 = (bx + 1) * s->block < w ? (bx + 1) * s->block : w;
            const std::int32_t sy1 = (by + 1) * s->block < h ? (by + 1) * s->block : h;
            const auto samples =
                static_cast<std::uint64_t>(sx1 - bx * s->block) * static_cast<std::uint64_t>(sy1 - by * s->block);
            float local = 1;
            if (bc > 0 && bw >= static_cast<std::uint64_t>(kMeasurableLevel) * samples * s->window)
                local = static_cast<float>(static_cast<double>(bw) /
                                           (static_cast<double>(s->window) * static_cast<double>(bc) * global));
            if (local < kLocalMin) local = kLocalMin;
            if (local > kLocalMax) local = kLocalMax;
            s->local[b] = local;
        }
        mark_changed(s, by);
    }
    for (std::int32_t by = 0; by < s->brows; ++by)
        for (std::int32_t bx = 0; bx < s->bcols; ++bx)
            if (s->changed[static_cast<std::size_t>(by) * s->bcols + bx])
                s->local[static_cast<std::size_t>(by) * s->bcols + bx] = neighbour_factor(s, bx, by);
    // Each factor becomes the mean of three along its block row. Rolling
    // bands do not change along a row, while the errors of neighbouring
    // blocks' estimates (motion the change test let through, noise) are
    // largely independent: measured on the real footage of
    // docs/localflicker.md, a lamp's moving regions gain 0.2 dB, pictures
    // without flicker 0.6 to 1.3 dB, bands 0.1 to 0.4 dB.
    for (std::int32_t by = 0; by < s->brows; ++by) {
        float *l = s->local + static_cast<std::size_t>(by) * s->bcols;
        float prev = l[0];
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            const float cur = l[bx], next = bx + 1 < s->bcols ? l[bx + 1] : cur;
            l[bx] = (prev + cur + next) / 3;
            prev = cur;
        }
    }
    const std::int32_t gw = s->bcols + 2;
    for (std::int32_t by = 0; by < s->brows; ++by) {
        for (std::int32_t bx = 0; bx < s->bcols; ++bx) {
            const std::size_t b = static_cast<std::size_t>(by) * s->bcols + bx;
            const double gain = global * s->local[b];
            // gain > 0: adding a half and truncating rounds it.
            double q = gain * (1 << kLocalflickerGainBits) + 0.5;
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
                    fill_window(s, c, static_cast<std::uint32_t>(static_cast<double>(s->cur[c]) * q + 0.5));
                }
        }
    }
}

// The gains of one row of block centres, blended linearly between the
// centres for every sample of a picture row of w samples: one run of
// samples per pair of centres, the edges holding the outer gains.
void expand_row(const localflicker_state *s, const std::int32_t *g, std::int32_t w, std::uint16_t *out) {
    const int half = s->block / 2, sh = s->block_shift;
    // Sample x lies t = (x + half) mod block past centre j - 1 (padded
    // index j = (x + half) / block).
    for (std::int32_t j = 0, x = 0; x < w; ++j) {
        const std::int32_t first = j == 0 ? half : 0;
        const std::int32_t end = w - x < s->block - first ? w - x : s->block - first;
        const std::int32_t base = g[j], step = g[j + 1] - g[j];
        std::uint16_t *o = out + x - first;
        // A negative product shifts to its floor, as the kernels' arithmetic
        // shifts do.
        // The product step x t as a running sum: whole numbers, so exact,
        // and adds only (SSE2 has no 32-bit multiply).
        std::int32_t product = step * first;
        for (std::int32_t t = first; t < first + end; ++t, product += step)
            o[t] = static_cast<std::uint16_t>(base + (product >> sh));
        x += end;
    }
}

void apply_gains(localflicker_state *s, const vf_plane &y) {
    const std::int32_t gw = s->bcols + 2;
    const int half = s->block / 2, sh = s->block_shift, mask = s->block - 1;
    // lower holds the lower block row's gains; it is the next band's top.
    std::uint16_t *top = s->top, *lower = s->lower;
    std::int32_t band = -1;
    for (std::int32_t r = 0; r < y.height; ++r) {
        const std::int32_t ys = r + half, j = ys >> sh;
        if (r == 0 || j != band) {
            if (r > 0 && band == j - 1) {
                std::uint16_t *t = top;
                top = lower;
                lower = t;
            } else {
                expand_row(s, s->grid + static_cast<std::size_t>(j) * gw, y.width, top);
            }
            expand_row(s, s->grid + static_cast<std::size_t>(j + 1) * gw, y.width, lower);
            for (std::int32_t x = 0; x < y.width; ++x)
                s->diff[x] = static_cast<std::int16_t>(2 * (static_cast<int>(lower[x]) - top[x]));
            band = j;
        }
        s->dsp.apply_row(y.data + static_cast<std::ptrdiff_t>(r) * y.pitch, y.width, top, s->diff, ys & mask, sh);
    }
}

}  // namespace

std::int32_t localflicker_create_with(localflicker_state **out, std::int32_t window, std::int32_t block,
                                      const localflicker_kernels &dsp) {
    if (!out) return -1;
    if (window < kLocalflickerMinWindow || window > kLocalflickerMaxWindow) return -2;
    int shift = block == 0 ? 0 : -1;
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
    s->dev = s->local = s->hsum = s->vsum = s->vsq = nullptr;
    s->changed = nullptr;
    s->grid = nullptr;
    s->top = s->lower = nullptr;
    s->diff = nullptr;
    s->picture_total = 0;
    s->window = window;
    s->automatic = block == 0;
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
