// SPDX-License-Identifier: BSD-2-Clause
#include "scene_cut.h"

#include <algorithm>
#include <cmath>

namespace kelvf_host {

namespace {

int clamp_sensitivity(int s) { return std::min(std::max(s, 0), SceneCutDetector::kMaxSensitivity); }

}  // namespace

SceneCutDetector::SceneCutDetector(int sensitivity) : sensitivity_(clamp_sensitivity(sensitivity)) {}

void SceneCutDetector::set_sensitivity(int sensitivity) { sensitivity_ = clamp_sensitivity(sensitivity); }

void SceneCutDetector::reset() {
    have_reference_ = false;
    have_last_ = false;
    last_similarity_ = 1.0;
}

double SceneCutDetector::cut_below(int sensitivity) {
    return 1.0 - 2.0 * (kMaxSensitivity - clamp_sensitivity(sensitivity)) / kMaxSensitivity;
}

bool SceneCutDetector::thumbnail(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride) {
    const int tw = std::min(std::max(width, 0), kThumbWidth), th = std::min(std::max(height, 0), kThumbHeight);
    tw_ = tw;
    th_ = th;
    const std::size_t blocks = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
    thumb_.assign(blocks, 0.0);
    spread_ = 0;
    if (blocks < 2) return false;
    sums_.assign(blocks, 0);
    // Block i of a row spans columns [i * width / tw, (i + 1) * width / tw):
    // every block gets width / tw or one more columns, and the same for rows,
    // so no block is empty and the sizes differ by at most one sample.
    std::vector<int> &edge = edge_;
    edge.resize(static_cast<std::size_t>(tw) + 1);
    for (int i = 0; i <= tw; ++i)
        edge[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::int64_t>(i) * width / tw);
    // Columns are summed down the rows of a block row first, four rows per
    // pass over whole rows (which vectorises, where per-block sums of a few
    // dozen samples spend their time in loop heads and tails), then each
    // block takes its columns. 16 bits hold 257 rows of 255, so block rows
    // taller than 256 are handed over in parts.
    std::vector<std::uint16_t> &column = column_;
    column.assign(static_cast<std::size_t>(width), 0);
    const auto row = [&](int y) { return luma + static_cast<std::ptrdiff_t>(y) * stride; };
    for (int by = 0; by < th; ++by) {
        const int first = static_cast<int>(static_cast<std::int64_t>(by) * height / th);
        const int end = static_cast<int>((static_cast<std::int64_t>(by) + 1) * height / th);
        std::uint64_t *out = sums_.data() + static_cast<std::size_t>(by) * tw;
        for (int part = first; part < end; part += 256) {
            const int part_end = std::min(end, part + 256);
            std::uint16_t *__restrict col = column.data();
            int y = part;
            for (; y + 4 <= part_end; y += 4) {
                const std::uint8_t *__restrict a = row(y), *__restrict b = row(y + 1), *__restrict c = row(y + 2),
                                               *__restrict d = row(y + 3);
                for (int x = 0; x < width; ++x)
                    col[x] = static_cast<std::uint16_t>(col[x] + ((a[x] + b[x]) + (c[x] + d[x])));
            }
            for (; y < part_end; ++y) {
                const std::uint8_t *__restrict a = row(y);
                for (int x = 0; x < width; ++x) col[x] = static_cast<std::uint16_t>(col[x] + a[x]);
            }
            for (int i = 0; i < tw; ++i) {
                std::uint64_t sum = 0;
                for (int x = edge[static_cast<std::size_t>(i)]; x < edge[static_cast<std::size_t>(i) + 1]; ++x)
                    sum += col[x];
                out[i] += sum;
            }
            std::fill(column.begin(), column.end(), std::uint16_t{0});
        }
    }
    double mean = 0;
    for (int by = 0; by < th; ++by) {
        const std::int64_t rows =
            (static_cast<std::int64_t>(by) + 1) * height / th - static_cast<std::int64_t>(by) * height / th;
        for (int bx = 0; bx < tw; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * tw + bx;
            const std::int64_t cols = edge[static_cast<std::size_t>(bx) + 1] - edge[static_cast<std::size_t>(bx)];
            thumb_[i] = static_cast<double>(sums_[i]) / static_cast<double>(rows * cols);
            mean += thumb_[i];
        }
    }
    mean /= static_cast<double>(blocks);
    double var = 0;
    for (double v : thumb_) var += (v - mean) * (v - mean);
    spread_ = std::sqrt(var / static_cast<double>(blocks));
    return spread_ >= kFlatSpread;
}

namespace {

// Normalised correlation of thumbnail a with b moved by (sx, sy) blocks, over
// the blocks they share; -1 (no likeness shown) where either has too little
// spread there to compare. The unmoved comparison never meets that case: both
// thumbnails passed the flatness test over all their blocks.
double shifted_correlation(const std::vector<double> &a, const std::vector<double> &b, int tw, int th, int sx, int sy) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = std::max(0, sy); y < th + std::min(0, sy); ++y)
        for (int x = std::max(0, sx); x < tw + std::min(0, sx); ++x) {
            const double u = a[static_cast<std::size_t>(y) * tw + x];
            const double v = b[static_cast<std::size_t>(y - sy) * tw + (x - sx)];
            sa += u;
            sb += v;
            saa += u * u;
            sbb += v * v;
            sab += u * v;
            ++n;
        }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // Sums of squared deviations below n * kFlatSpread^2 / 4: too little
    // structure in the shared part for the ratio to mean anything.
    const double floor = n * SceneCutDetector::kFlatSpread * SceneCutDetector::kFlatSpread / 4;
    if (va < floor || vb < floor) return -1.0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace

bool SceneCutDetector::push(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride) {
    last_similarity_ = 1.0;
    const bool flat = !thumbnail(luma, width, height, stride);
    // Between a flat picture and one with structure, the structured one's
    // spread tells a cut from a fade's end.
    const bool abrupt = have_last_ && flat != last_flat_ && (flat ? last_spread_ : spread_) >= kAbruptSpread;
    have_last_ = true;
    last_flat_ = flat;
    last_spread_ = spread_;
    if (abrupt) last_similarity_ = 0.0;
    if (flat) return abrupt && sensitivity_ > 0;
    bool cut = abrupt;
    if (!abrupt && have_reference_ && tw_ == ref_tw_ && th_ == ref_th_) {
        // The best match over moves of up to two blocks across and one down
        // (fewer on small thumbnails), so that a fast pan still finds its
        // picture; the shared part keeps at least three quarters of the
        // blocks, too many for two unrelated pictures to line up by chance.
        const int mx = std::min(2, tw_ / 16), my = std::min(1, th_ / 9);
        double best = -1.0;
        for (int sy = -my; sy <= my; ++sy)
            for (int sx = -mx; sx <= mx; ++sx)
                best = std::max(best, shifted_correlation(thumb_, reference_, tw_, th_, sx, sy));
        last_similarity_ = best;
        cut = best < cut_below(sensitivity_);
    }
    cut = cut && sensitivity_ > 0;
    // A picture of another geometry has another grid of blocks: it becomes
    // the reference without a verdict.
    reference_.swap(thumb_);
    ref_tw_ = tw_;
    ref_th_ = th_;
    have_reference_ = true;
    return cut;
}

}  // namespace kelvf_host
