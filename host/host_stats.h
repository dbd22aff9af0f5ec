// SPDX-License-Identifier: BSD-2-Clause
// Per-frame figures of a run: the luma before and after the chain and each
// filter's status, and their CSV form.
#ifndef KELVF_HOST_STATS_H
#define KELVF_HOST_STATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host_picture.h"

namespace kelvf_host {

struct LumaMeasure {
    double mean = 0;
    int min = 0, max = 0;
    double edge = 0;  // mean of |dY/dx| + |dY/dy|, when asked for
};

LumaMeasure measure_luma(const PlaneView &luma, bool with_edges);

// One frame's record; a column of the CSV each.
struct FrameRecord {
    LumaMeasure before, after;
    std::vector<std::int32_t> statuses;  // one per filter of the chain
    bool cut = false;                    // a scene cut was found here
};

// The CSV's first line and the row of frame number frame, each without a
// line end. filters: the chain's filter names, in order. The last column,
// cut, is 1 where a scene cut was found.
std::string stats_header(const std::vector<std::string> &filters, bool edges);
std::string stats_row(std::int64_t frame, const FrameRecord &r, bool edges);

}  // namespace kelvf_host

#endif
