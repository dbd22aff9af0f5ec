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
    const std::size_t blocks = static_cast<std::size_t>(tw) * static_cast<std::size_t>(th);
    thumb_.assign(blocks, 0.0);
    if (blocks < 2) return false;
    sums_.assign(blocks, 0);
    // Block i of a row spans columns [i * width / tw, (i + 1) * width / tw):
    // every block gets width / tw or one more columns, and the same for rows,
    // so no block is empty and the sizes differ by at most one sample.
    std::vector<int> edge(static_cast<std::size_t>(tw) + 1);
    for (int i = 0; i <= tw; ++i)
        edge[static_cast<std::size_t>(i)] =
            static_cast<int>(static_cast<std::int64_t>(i) * width / tw);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *row = luma + y * stride;
        std::uint64_t *out = sums_.data() + static_cast<std::size_t>(static_cast<std::int64_t>(y) * th / height) * tw;
        for (int i = 0; i < tw; ++i) {
            std::uint64_t s = 0;
            for (int x = edge[static_cast<std::size_t>(i)]; x < edge[static_cast<std::size_t>(i) + 1]; ++x) s += row[x];
            out[i] += s;
        }
    }
    double mean = 0;
    for (int by = 0; by < th; ++by) {
        const std::int64_t rows = (static_cast<std::int64_t>(by) + 1) * height / th -
                                  static_cast<std::int64_t>(by) * height / th;
        for (int bx = 0; bx < tw; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * tw + bx;
            const std::int64_t cols = edge[static_cast<std::size_t>(bx) + 1] - edge[static_cast<std::size_t>(bx)];
            thumb_[i] = static_cast<double>(sums_[i]) / static_cast<double>(rows * cols);
            mean += thumb_[i];
        }
    }
    mean /= static_cast<double>(blocks);
    double var = 0;
    for (double &v : thumb_) {
        v -= mean;
        var += v * v;
    }
    var /= static_cast<double>(blocks);
    if (var < kFlatSpread * kFlatSpread) return false;
    const double scale = 1.0 / std::sqrt(var);
    for (double &v : thumb_) v *= scale;
    return true;
}

bool SceneCutDetector::push(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride) {
    last_similarity_ = 1.0;
    if (!thumbnail(luma, width, height, stride)) return false;
    bool cut = false;
    if (have_reference_ && reference_.size() == thumb_.size()) {
        double r = 0;
        for (std::size_t i = 0; i < thumb_.size(); ++i) r += thumb_[i] * reference_[i];
        last_similarity_ = r / static_cast<double>(thumb_.size());
        cut = sensitivity_ > 0 && last_similarity_ < cut_below(sensitivity_);
    }
    // A picture of another geometry has another grid of blocks: it becomes
    // the reference without a verdict.
    reference_.swap(thumb_);
    have_reference_ = true;
    return cut;
}

}  // namespace kelvf_host
