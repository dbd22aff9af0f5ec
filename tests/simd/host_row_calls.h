// SPDX-License-Identifier: BSD-2-Clause
// Row calls of the host layer's kernels (the range map and guard, the NV12
// split and join), for the differential tests and the row benchmarks, as
// row_calls.h has them for the library's filters.
#ifndef KELVF_TEST_HOST_ROW_CALLS_H
#define KELVF_TEST_HOST_ROW_CALLS_H

#include <string>

#include "nv12_kernels.h"
#include "row_calls.h"
#include "video_range.h"
#include "video_range_kernels.h"

namespace kelvf_test {

// One of the four range maps with its affine form; 0..3 are limited to full
// luma and chroma, full to limited luma and chroma.
struct RangeMap {
    const std::uint8_t *table;
    const kelvf_host::AffineMap &form;
    const char *name;
};
inline RangeMap range_map(int which) {
    const kelvf_host::RangeLut &t = which < 2 ? kelvf_host::limited_to_full() : kelvf_host::full_to_limited();
    const char *names[] = {"to full, luma", "to full, chroma", "to limited, luma", "to limited, chroma"};
    return which % 2 ? RangeMap{t.chroma, t.chroma_form, names[which]} : RangeMap{t.luma, t.luma_form, names[which]};
}

// Random samples; from 256 on, every byte value in turn from a random start
// (so each map meets its whole domain, clamps included).
inline void fill_every_value(GuardedRow &r, int n, std::mt19937 &rng) {
    r.fill_random(rng);
    if (n < 256) return;
    const auto start = static_cast<unsigned>(rng());
    for (int i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(start + static_cast<unsigned>(i));
}

// A map from one row into another at a different offset, or in place.
inline auto range_map_rows(int which, bool in_place) {
    return [which, in_place](int n, int offset, std::mt19937 &rng) {
        const RangeMap m = range_map(which);
        RowCall<kelvf_host::video_range_kernels> c{{GuardedRow(n, offset), GuardedRow(n, 3 * offset)},
                                                   nullptr,
                                                   std::string(m.name) + (in_place ? ", in place" : "")};
        fill_every_value(c.rows[0], n, rng);
        c.rows[1].fill_random(rng);
        c.run = [n, m, in_place](const kelvf_host::video_range_kernels &k, std::vector<GuardedRow> &r) {
            k.map_row(r[0].data(), in_place ? r[0].data() : r[1].data(), n, m.table, m.form);
        };
        return c;
    };
}

// The guard's bounds, luma's or chroma's.
struct GuardBounds {
    std::uint8_t low, high;
};
inline GuardBounds guard_bounds(std::mt19937 &rng) {
    return rng() % 2 ? GuardBounds{kelvf_host::kLumaLow, kelvf_host::kLumaHigh}
                     : GuardBounds{kelvf_host::kChromaLow, kelvf_host::kChromaHigh};
}

// A row inside the bounds with, three times in four, one sample just or
// far outside them (or on a bound) at a random place, often in the tail;
// the answer is the call's result.
inline RowCall<kelvf_host::video_range_kernels> guard_outside(int n, int offset, std::mt19937 &rng) {
    const GuardBounds b = guard_bounds(rng);
    RowCall<kelvf_host::video_range_kernels> c{{GuardedRow(n, offset), GuardedRow(1, 0)}, nullptr, ""};
    c.rows[0].fill_random(rng, b.low, b.high);
    const int kind = static_cast<int>(rng() % 4);
    if (kind > 0 && n > 0) {
        const std::uint8_t odd[] = {
            0, static_cast<std::uint8_t>(b.low - 1), static_cast<std::uint8_t>(b.high + 1), 255, b.low, b.high};
        const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
        c.rows[0][kind == 1 ? n - 1 : at] = odd[rng() % 6];
    }
    c.label = "bounds " + std::to_string(b.low) + ".." + std::to_string(b.high);
    c.run = [n, b](const kelvf_host::video_range_kernels &k, std::vector<GuardedRow> &r) {
        r[1][0] = k.outside_row(r[0].data(), n, b.low, b.high) ? 1 : 0;
    };
    return c;
}

// The two clamps on random samples (the saved row at another offset).
inline RowCall<kelvf_host::video_range_kernels> guard_clamps(int n, int offset, std::mt19937 &rng) {
    const GuardBounds b = guard_bounds(rng);
    RowCall<kelvf_host::video_range_kernels> c{
        {GuardedRow(n, offset), GuardedRow(n, 2 * offset), GuardedRow(n, 3 * offset)}, nullptr, ""};
    for (GuardedRow &r : c.rows) r.fill_random(rng);
    c.label = "bounds " + std::to_string(b.low) + ".." + std::to_string(b.high);
    c.run = [n, b](const kelvf_host::video_range_kernels &k, std::vector<GuardedRow> &r) {
        k.clamp_row(r[0].data(), n, b.low, b.high);
        k.clamp_row_around(r[1].data(), r[2].data(), n, b.low, b.high);
    };
    return c;
}

// n pairs split into U and V rows, and U and V rows joined into pairs, each
// row at its own offset.
inline RowCall<kelvf_host::nv12_kernels> nv12_split_join(int n, int offset, std::mt19937 &rng) {
    RowCall<kelvf_host::nv12_kernels> c{{GuardedRow(2 * n, offset), GuardedRow(n, 2 * offset),
                                         GuardedRow(n, 3 * offset), GuardedRow(2 * n, 0), GuardedRow(n, offset),
                                         GuardedRow(n, 0)},
                                        nullptr,
                                        ""};
    for (GuardedRow &r : c.rows) r.fill_random(rng);
    c.run = [n](const kelvf_host::nv12_kernels &k, std::vector<GuardedRow> &r) {
        k.split_row(r[0].data(), r[1].data(), r[2].data(), n);
        k.join_row(r[3].data(), r[4].data(), r[5].data(), n);
    };
    return c;
}

}  // namespace kelvf_test

#endif
