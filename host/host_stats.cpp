// SPDX-License-Identifier: BSD-2-Clause
#include "host_stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kelvf_host {

LumaMeasure measure_luma(const PlaneView &y, bool with_edges) {
    std::uint64_t sum = 0, edge = 0;
    int lo = 255, hi = 0;
    for (int r = 0; r < y.height; ++r) {
        const std::uint8_t *row = y.row(r);
        const std::uint8_t *below = r + 1 < y.height ? y.row(r + 1) : nullptr;
        for (int c = 0; c < y.width; ++c) {
            const int v = row[c];
            sum += static_cast<unsigned>(v);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            if (with_edges) {
                if (c + 1 < y.width) edge += static_cast<unsigned>(std::abs(row[c + 1] - v));
                if (below) edge += static_cast<unsigned>(std::abs(below[c] - v));
            }
        }
    }
    const double n = static_cast<double>(y.width) * y.height;
    LumaMeasure m;
    m.mean = static_cast<double>(sum) / n;
    m.min = lo;
    m.max = hi;
    m.edge = static_cast<double>(edge) / n;
    return m;
}

std::string stats_header(const std::vector<std::string> &filters, bool edges) {
    std::string row = "frame,before_mean,before_min,before_max,after_mean,after_min,after_max";
    if (edges) row += ",before_edge,after_edge";
    for (const std::string &n : filters) row += "," + n + "_status";
    return row + ",cut";
}

std::string stats_row(std::int64_t frame, const FrameRecord &f, bool edges) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%" PRId64 ",%.3f,%d,%d,%.3f,%d,%d", frame, f.before.mean, f.before.min,
                  f.before.max, f.after.mean, f.after.min, f.after.max);
    std::string row = buf;
    if (edges) {
        std::snprintf(buf, sizeof buf, ",%.3f,%.3f", f.before.edge, f.after.edge);
        row += buf;
    }
    for (std::int32_t st : f.statuses) row += "," + std::to_string(st);
    return row + (f.cut ? ",1" : ",0");
}

}  // namespace kelvf_host
