// SPDX-License-Identifier: BSD-2-Clause
// Streams of local-flicker calls: create arguments in and out of range, luma
// geometry changes (odd sizes, padded rows, empty planes), restarts, null
// arguments, and contents from flat to noisy with a fuzzed gain on each
// row band (flicker) or none. The state with the best kernels must agree
// byte for byte, guards and padding included, with one on the scalar
// kernels, every byte but the luma samples must stay as it was, and the
// optimised row kernels must match the scalar ones.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "kernel_rows.h"
#include "localflicker/localflicker.h"
#include "picture.h"

using kelvf_fuzz::FuzzInput;
using kelvf_test::TestPicture;

namespace {

// One row of each kernel, at an unaligned start inside a guarded buffer.
void check_kernels(FuzzInput &in) {
    const auto c = kelvf::localflicker_kernels_c();
    const int rows = in.range(1, 8);
    const kelvf_fuzz::KernelRows k(in, rows);
    const int shift = in.range(3, 7), u = in.range(0, (1 << shift) - 1);
    const int groups = (k.n + 7) / 8;
    std::vector<std::uint16_t> top(static_cast<std::size_t>(k.n) + 1);
    std::vector<std::int16_t> diff(static_cast<std::size_t>(k.n) + 1);
    const int a = in.range(0, kelvf::kLocalflickerGainMax), b = in.range(0, kelvf::kLocalflickerGainMax);
    for (int i = 0; i < k.n; ++i) {
        const int t = (i & 1) ? a : b, bottom = (i % 3) ? b : a;
        top[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(t);
        diff[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(2 * (bottom - t));
    }
    std::vector<std::uint32_t> ref_sums(static_cast<std::size_t>(groups) + 1, in.u16());
    kelvf_fuzz::KernelRows ref = k;
    // The rows of KernelRows are buffers of their own: summed one at a time,
    // and the first of them `rows` times over in one call (a pitch of 0).
    for (int r = 0; r < rows; ++r) c.cell_sums(ref.row(r), 0, 1, k.n, ref_sums.data());
    c.cell_sums(ref.row(0), 0, rows, k.n, ref_sums.data());
    c.apply_row(ref.row(0), k.n, top.data(), diff.data(), u, shift);
    kelvf_fuzz::for_each_simd_level([&](kelvf::cpu_level level) {
        const auto dsp = kelvf::localflicker_kernels_for(level);
        kelvf_fuzz::KernelRows got = k;
        std::vector<std::uint32_t> sums(ref_sums.size(), ref_sums.back());
        for (int r = 0; r < rows; ++r) dsp.cell_sums(got.row(r), 0, 1, k.n, sums.data());
        dsp.cell_sums(got.row(0), 0, rows, k.n, sums.data());
        FUZZ_CHECK(sums == ref_sums);
        dsp.apply_row(got.row(0), k.n, top.data(), diff.data(), u, shift);
        FUZZ_CHECK(got.rows == ref.rows);
    });
}

// Luma with flicker of its own: the fuzzed content times a gain per band of
// 16 rows that changes from picture to picture.
void fill_luma(TestPicture &pic, FuzzInput &in) {
    kelvf_fuzz::fill_plane(pic, 0, in);
    if (!in.flag()) return;
    const int amount = in.range(0, 80), phase = in.u8();
    pic.for_each(0, [&](std::uint8_t &s, int, int y) {
        const int g = 256 + ((((y >> 4) + phase) & 3) - 2) * amount;
        const int v = (s * g) >> 8;
        s = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    check_kernels(in);

    const std::int32_t window = in.int_arg(kelvf::kLocalflickerMinWindow, kelvf::kLocalflickerMaxWindow);
    const std::int32_t block = in.flag() ? 8 << in.range(0, 4) : in.int_arg(0, 130);
    const bool valid = window >= kelvf::kLocalflickerMinWindow && window <= kelvf::kLocalflickerMaxWindow &&
                       (block == 0 || block == 8 || block == 16 || block == 32 || block == 64 || block == 128);
    FUZZ_CHECK(kelvf::localflicker_create(nullptr, window, block) == -1);
    localflicker_state *const untouched = reinterpret_cast<localflicker_state *>(&in);
    localflicker_state *best = untouched, *ref = nullptr;
    const int created = kelvf::localflicker_create(&best, window, block);
    if (!valid) {
        FUZZ_CHECK(created == -2 && best == untouched);
        return 0;
    }
    FUZZ_CHECK(created == 0 && best != untouched && best != nullptr);
    FUZZ_CHECK(kelvf::localflicker_create_with(&ref, window, block, kelvf::localflicker_kernels_c()) == 0);

    int w = 48, h = 32, pitch = 48, bh = 32;
    for (int steps = in.range(1, 24); steps > 0 && !in.empty(); --steps) {
        switch (in.u8() % 10) {
        case 0:
            w = in.flag() ? in.range(0, 40) : in.range(0, 400);
            h = in.range(0, 70);
            pitch = w + (in.flag() ? 0 : in.range(0, 33));
            bh = h + in.range(0, 2);
            break;
        case 1: FUZZ_CHECK(kelvf::localflicker_filter(best, nullptr) == -1); break;
        case 2:
            FUZZ_CHECK(kelvf::localflicker_restart(best) == 0);
            FUZZ_CHECK(kelvf::localflicker_restart(ref) == 0);
            break;
        default: {
            TestPicture a(w, h, pitch, bh);
            fill_luma(a, in);
            kelvf_fuzz::fill_plane(a, 1, in);
            TestPicture b = a;
            TestPicture before = a;
            vf_frame fa = a.frame(in.range(1, 3)), fb = b.frame();
            fa.reserved = in.u32();
            FUZZ_CHECK(kelvf::localflicker_filter(best, &fa) == 0);
            FUZZ_CHECK(kelvf::localflicker_filter(ref, &fb) == 0);
            FUZZ_CHECK(a.bytes() == b.bytes());
            // Every byte but a luma sample keeps its value.
            TestPicture restored = a;
            const std::vector<std::uint8_t> luma = before.samples(0);
            std::size_t i = 0;
            restored.for_each(0, [&](std::uint8_t &s, int, int) { s = luma[i++]; });
            FUZZ_CHECK(restored.bytes() == before.bytes());
        }
        }
    }
    FUZZ_CHECK(kelvf::localflicker_destroy(best) == 0);
    FUZZ_CHECK(kelvf::localflicker_destroy(ref) == 0);
    FUZZ_CHECK(kelvf::localflicker_destroy(nullptr) == -1);
    return 0;
}
