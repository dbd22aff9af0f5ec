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
    if (blocks < 2) return false;
    sums_.assign(blocks, 0);
    // Block i of a row spans columns [i * width / tw, (i + 1) * width / tw):
    // every block gets width / tw or one more columns, and the same for rows,
    // so no block is empty and the sizes differ by at most one sample.
    std::vector<int> &edge = edge_;
    edge.resize(static_cast<std::size_t>(tw) + 1);
    for (int i = 0; i <= tw; ++i)
        edge[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::int64_t>(i) * width / tw);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = luma + y * stride;
        std::uint64_t *out = sums_.data() + static_cast<std::size_t>(static_cast<std::int64_t>(y) * th / height) * tw;
        for (int i = 0; i < tw; ++i) {
            // A block row is at most ceil(width / 32) samples of a width the
            // picture check keeps below 2^29: 32 bits hold its sum, and the
            // narrower lanes vectorise better.
            std::uint32_t s = 0;
            const int end = edge[static_cast<std::size_t>(i) + 1];
            for (int x = edge[static_cast<std::size_t>(i)]; x < end; ++x) s += row[x];
            out[i] += s;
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
    return var / static_cast<double>(blocks) >= kFlatSpread * kFlatSpread;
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
    if (!thumbnail(luma, width, height, stride)) return false;
    bool cut = false;
    if (have_reference_ && tw_ == ref_tw_ && th_ == ref_th_) {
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
        cut = sensitivity_ > 0 && best < cut_below(sensitivity_);
    }
    // A picture of another geometry has another grid of blocks: it becomes
    // the reference without a verdict.
    reference_.swap(thumb_);
    ref_tw_ = tw_;
    ref_th_ = th_;
    have_reference_ = true;
    return cut;
}

}  // namespace kelvf_host
