// SPDX-License-Identifier: BSD-2-Clause
// Row calls, shared by the differential tests and the row benchmarks: the
// optimised levels to run, guarded rows, one call of a row kernel, and each
// filter's generators, which set up a call for a width and a start offset
// (guarded rows, random content and parameters). check_rows() compares the
// calls level by level; the benchmarks time them through run_rows().
#ifndef KELVF_TEST_ROW_CALLS_H
#define KELVF_TEST_ROW_CALLS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "antiflicker/antiflicker_kernels.h"
#include "common/cpu.h"
#include "defog/defog_kernels.h"
#include "localflicker/localflicker.h"
#include "motionblur/motionblur_kernels.h"
#include "sharpen/sharpen.h"

namespace kelvf_test {

// Every optimised level of the table that the CPU has (none on a build for
// an architecture without kernels). levels_test checks that each of them
// gives every filter kernels of its own, so none is compared twice.
inline std::vector<kelvf::cpu_level> simd_levels() {
    std::vector<kelvf::cpu_level> v;
    for (kelvf::cpu_level l : kelvf::kCpuLevels)
        if (l != kelvf::cpu_level::c && kelvf::cpu_supports(l)) v.push_back(l);
    return v;
}

inline std::string level_name(kelvf::cpu_level l) { return kelvf::cpu_level_name(l); }

// A row of n bytes that starts `offset` bytes after a run of guard bytes and
// ends exactly at the end of its allocation, so the sanitizer build catches
// any access past n and a comparison of bytes() catches any write before it.
class GuardedRow {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0x5A;

    GuardedRow(int n, int offset) : offset_(kGuard + offset), bytes_(kGuard + offset + n, kGuardByte) {}
    std::uint8_t *data() { return bytes_.data() + offset_; }
    int size() const { return static_cast<int>(bytes_.size() - offset_); }
    std::uint8_t &operator[](int i) { return data()[i]; }
    void fill_random(std::mt19937 &rng, int lo = 0, int hi = 255) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (std::size_t i = offset_; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(d(rng));
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::size_t offset_;
    std::vector<std::uint8_t> bytes_;
};

// One call of a row kernel as a generator sets it up: the rows it works on
// (compared whole afterwards, guards included), the call on a kernel table,
// and a label for failures. A call with a result of its own (a sum, a
// histogram) writes it into one of the rows.
template <class Kernels>
struct RowCall {
    std::vector<GuardedRow> rows;
    std::function<void(const Kernels &k, std::vector<GuardedRow> &rows)> run;
    std::string label;
};

// The bench hook: runs a generator's call on a table once more, on the rows
// it already has (a benchmark repeats this in its timing loop).
template <class Kernels>
void run_rows(const Kernels &k, RowCall<Kernels> &call) {
    call.run(k, call.rows);
}

// The sum (stored in a row of its own) and the gain and smoothing together,
// on a row and a previous row at different offsets.
inline RowCall<kelvf::antiflicker_kernels> antiflicker_sum_and_gain_smooth(int n, int offset, std::mt19937 &rng) {
    const int g = std::uniform_int_distribution<int>(0, 255 * 256)(rng);
    const int t = std::uniform_int_distribution<int>(1, 31)(rng);
    RowCall<kelvf::antiflicker_kernels> c{
        {GuardedRow(n, offset * 5), GuardedRow(n, offset * 3), GuardedRow(8, 0)}, nullptr, ""};
    c.rows[0].fill_random(rng);
    c.rows[1].fill_random(rng);
    c.run = [n, g, t](const kelvf::antiflicker_kernels &k, std::vector<GuardedRow> &r) {
        const std::uint64_t sum = k.row_sum(r[0].data(), n);
        std::memcpy(r[2].data(), &sum, sizeof sum);
        k.row_gain_smooth(r[0].data(), r[1].data(), n, g, t);
    };
    c.label = "g=" + std::to_string(g) + " t=" + std::to_string(t);
    return c;
}

inline RowCall<kelvf::antiflicker_kernels> antiflicker_gain(int n, int offset, std::mt19937 &rng) {
    const int g = std::uniform_int_distribution<int>(0, 255 * 256)(rng);
    RowCall<kelvf::antiflicker_kernels> c{{GuardedRow(n, offset * 5)}, nullptr, "g=" + std::to_string(g)};
    c.rows[0].fill_random(rng);
    c.run = [n, g](const kelvf::antiflicker_kernels &k, std::vector<GuardedRow> &r) { k.row_gain(r[0].data(), n, g); };
    return c;
}

// A picture row and a history row at different offsets, a random weight.
inline RowCall<kelvf::motionblur_kernels> motionblur_blend(int n, int offset, std::mt19937 &rng) {
    const int w = std::uniform_int_distribution<int>(1, 127)(rng);
    RowCall<kelvf::motionblur_kernels> c{
        {GuardedRow(n, offset * 3), GuardedRow(n, offset * 7)}, nullptr, "w=" + std::to_string(w)};
    c.rows[0].fill_random(rng);
    c.rows[1].fill_random(rng);
    c.run = [n, w](const kelvf::motionblur_kernels &k, std::vector<GuardedRow> &r) {
        k.blend_row(r[0].data(), r[1].data(), n, w);
    };
    return c;
}

inline kelvf::defog_stretch defog_random_stretch(std::mt19937 &rng) {
    return kelvf::defog_make_stretch(static_cast<std::uint8_t>(rng() % 100),
                                     static_cast<std::uint8_t>(150 + rng() % 106));
}

// A chroma-carrying row (n even): luma, u and v at different offsets.
inline RowCall<kelvf::defog_kernels> defog_chroma_row(int n, int offset, std::mt19937 &rng) {
    const kelvf::defog_stretch s = defog_random_stretch(rng);
    RowCall<kelvf::defog_kernels> c{
        {GuardedRow(n, offset), GuardedRow(n / 2, 2 * offset), GuardedRow(n / 2, 3 * offset)}, nullptr, ""};
    for (GuardedRow &r : c.rows) r.fill_random(rng);
    c.run = [n, s](const kelvf::defog_kernels &k, std::vector<GuardedRow> &r) {
        k.stretch_chroma_row(r[0].data(), r[1].data(), r[2].data(), n, s);
    };
    return c;
}

inline RowCall<kelvf::defog_kernels> defog_luma_row(int n, int offset, std::mt19937 &rng) {
    const kelvf::defog_stretch s = defog_random_stretch(rng);
    RowCall<kelvf::defog_kernels> c{{GuardedRow(n, offset)}, nullptr, ""};
    c.rows[0].fill_random(rng);
    c.run = [n, s](const kelvf::defog_kernels &k, std::vector<GuardedRow> &r) { k.stretch_row(r[0].data(), n, s); };
    return c;
}

// 1 + offset rows of a padded plane (runs of equal values at the last
// offset), added to counts already there; the counts are the call's result.
inline RowCall<kelvf::defog_kernels> defog_histogram(int n, int offset, std::mt19937 &rng) {
    const int rows = 1 + offset, pitch = n + 3 * offset;
    RowCall<kelvf::defog_kernels> c{{GuardedRow(pitch * (rows - 1) + n, offset), GuardedRow(256 * 4, 0)}, nullptr, ""};
    c.rows[0].fill_random(rng, offset == 2 ? 250 : 0, 255);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t count = 1000u * i;
        std::memcpy(c.rows[1].data() + 4 * i, &count, 4);
    }
    c.run = [n, rows, pitch](const kelvf::defog_kernels &k, std::vector<GuardedRow> &r) {
        std::uint32_t hist[256];
        std::memcpy(hist, r[1].data(), sizeof hist);
        k.histogram(r[0].data(), pitch, n, rows, hist);
        std::memcpy(r[1].data(), hist, sizeof hist);
    };
    return c;
}

// The cell sums of 1..8 rows of a padded plane (added to sums already
// there, stored in a row of their own) and the gain field applied to its
// first row: per-sample gains anywhere in 0..kLocalflickerGainMax, their
// differences of either sign, every block shift, a random blend weight.
inline RowCall<kelvf::localflicker_kernels> localflicker_sums_and_apply(int n, int offset, std::mt19937 &rng) {
    const int shift = std::uniform_int_distribution<int>(3, 7)(rng);
    const int u = std::uniform_int_distribution<int>(0, (1 << shift) - 1)(rng);
    const int rows = std::uniform_int_distribution<int>(1, 8)(rng), pitch = n + 3 * offset;
    const int groups = (n + 7) / 8;
    RowCall<kelvf::localflicker_kernels> c{
        {GuardedRow(pitch * (rows - 1) + n, offset * 3), GuardedRow(groups * 4, offset), GuardedRow(n * 2, 2 * offset),
         GuardedRow(n * 2, offset)},
        nullptr,
        "shift=" + std::to_string(shift) + " u=" + std::to_string(u) + " rows=" + std::to_string(rows)};
    c.rows[0].fill_random(rng);
    std::uniform_int_distribution<int> gain(0, kelvf::kLocalflickerGainMax), start(0, 1 << 20);
    for (int g = 0; g < groups; ++g) {
        const std::uint32_t v = static_cast<std::uint32_t>(start(rng));
        std::memcpy(c.rows[1].data() + 4 * g, &v, 4);
    }
    for (int i = 0; i < n; ++i) {
        // Mostly near 1 (4096), as real gains are, sometimes anywhere.
        const int top = i % 5 == 0 ? gain(rng) : 4096 + static_cast<int>(rng() % 801) - 400;
        const int bottom = i % 7 == 0 ? gain(rng) : top + static_cast<int>(rng() % 201) - 100;
        const int clamped = bottom < 0                             ? 0
                            : bottom > kelvf::kLocalflickerGainMax ? kelvf::kLocalflickerGainMax
                                                                   : bottom;
        const std::uint16_t t16 = static_cast<std::uint16_t>(top);
        const std::int16_t d16 = static_cast<std::int16_t>(2 * (clamped - top));
        std::memcpy(c.rows[2].data() + 2 * i, &t16, 2);
        std::memcpy(c.rows[3].data() + 2 * i, &d16, 2);
    }
    c.run = [n, u, shift, groups, rows, pitch](const kelvf::localflicker_kernels &k, std::vector<GuardedRow> &r) {
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(groups) + 1);
        std::memcpy(sums.data(), r[1].data(), static_cast<std::size_t>(groups) * 4);
        k.cell_sums(r[0].data(), pitch, rows, n, sums.data());
        std::memcpy(r[1].data(), sums.data(), static_cast<std::size_t>(groups) * 4);
        std::vector<std::uint16_t> top(static_cast<std::size_t>(n) + 1);
        std::vector<std::int16_t> diff(static_cast<std::size_t>(n) + 1);
        std::memcpy(top.data(), r[2].data(), static_cast<std::size_t>(n) * 2);
        std::memcpy(diff.data(), r[3].data(), static_cast<std::size_t>(n) * 2);
        k.apply_row(r[0].data(), n, top.data(), diff.data(), u, shift);
    };
    return c;
}

struct SharpenTable {
    sharpen_state st{};
    explicit SharpenTable(float strength) { kelvf::sharpen_build_gain_table(&st, strength); }
};

// Row content of three kinds: uniform noise, pure
// black and white (responses far beyond +-255), and a smooth ramp with
// small noise (responses around the smallest corrections).
inline void sharpen_fill(GuardedRow &r, int kind, std::mt19937 &rng) {
    if (kind == 0) return r.fill_random(rng);
    std::uniform_int_distribution<int> bit(0, 1), small(-6, 6);
    for (int i = 0; i < r.size(); ++i)
        r[i] = static_cast<std::uint8_t>(kind == 1 ? 255 * bit(rng) : i % 200 + small(rng) + 20);
}

// Three source rows holding exactly the columns -1..n the kernel may read,
// at different offsets, of one kind of content; a guarded dst.
inline auto sharpen_rows_of_kind(const SharpenTable &t, int kind) {
    return [&t, kind](int n, int offset, std::mt19937 &rng) {
        RowCall<kelvf::sharpen_kernels> c{{GuardedRow(n + 2, offset), GuardedRow(n + 2, 2 * offset),
                                           GuardedRow(n + 2, 3 * offset), GuardedRow(n, offset)},
                                          nullptr,
                                          "kind " + std::to_string(kind)};
        for (int r = 0; r < 3; ++r) sharpen_fill(c.rows[r], kind, rng);
        c.run = [n, &t](const kelvf::sharpen_kernels &k, std::vector<GuardedRow> &r) {
            k.row(r[0].data() + 1, r[1].data() + 1, r[2].data() + 1, r[3].data(), n, t.st.gain_table, t.st.gain_fit);
        };
        return c;
    };
}

}  // namespace kelvf_test

#endif
