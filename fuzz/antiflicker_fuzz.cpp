// SPDX-License-Identifier: BSD-2-Clause
// Streams of anti-flicker calls: create arguments in and out of range, luma
// geometry changes (odd sizes, padded rows, empty planes), null arguments.
// Every picture is checked byte for byte, guards and padding included,
// against an independent model, and the optimised row kernels against the
// scalar ones.
#include <cstdint>
#include <vector>

#include "antiflicker/antiflicker_kernels.h"
#include "antiflicker/antiflicker_model.h"
#include "fuzz_input.h"
#include "kelvf.h"
#include "kernel_rows.h"
#include "picture.h"

using kelvf_fuzz::FuzzInput;
using kelvf_test::TestPicture;

namespace {

// One row of every kernel, at an unaligned start inside a guarded buffer.
void check_kernels(FuzzInput &in) {
    const auto c = kelvf::antiflicker_kernels_c();
    const kelvf_fuzz::KernelRows k(in, 2);
    const int g = in.flag() ? in.range(0, 512) : in.range(0, 255 * 256);
    const int t = in.range(1, 31);
    kelvf_fuzz::KernelRows ref = k;
    const std::uint64_t sum = c.row_sum(ref.row(0), k.n);
    c.row_gain(ref.row(0), k.n, g);
    kelvf_fuzz::KernelRows ref2 = k;
    c.row_gain_smooth(ref2.row(0), ref2.row(1), k.n, g, t);
    kelvf_fuzz::for_each_simd_level([&](kelvf::cpu_level level) {
        const auto dsp = kelvf::antiflicker_kernels_for(level);
        kelvf_fuzz::KernelRows got = k;
        FUZZ_CHECK(dsp.row_sum(got.row(0), k.n) == sum);
        dsp.row_gain(got.row(0), k.n, g);
        FUZZ_CHECK(got.rows == ref.rows);
        got = k;
        dsp.row_gain_smooth(got.row(0), got.row(1), k.n, g, t);
        FUZZ_CHECK(got.rows == ref2.rows);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    check_kernels(in);

    const std::int32_t window = in.int_arg(0, 100);
    const std::int32_t threshold = in.int_arg(0, 31);
    const bool valid = window >= 0 && window <= 100 && threshold >= 0 && threshold <= 31;
    FUZZ_CHECK(kel_antiflicker_create(nullptr, window, threshold) == -1);
    antiflicker_state *const untouched = reinterpret_cast<antiflicker_state *>(&in);
    antiflicker_state *s = untouched;
    const int created = kel_antiflicker_create(&s, window, threshold);
    if (!valid) {
        FUZZ_CHECK(created == -2 && s == untouched);
        return 0;
    }
    FUZZ_CHECK(created == 0 && s != untouched && s != nullptr);

    kelvf_test::AntiflickerModel model(window, threshold);
    int w = 16, h = 8, pitch = 16, bh = 8;
    std::vector<std::uint8_t> last;  // luma of the latest output, to make small changes from
    for (int steps = in.range(1, 24); steps > 0 && !in.empty(); --steps) {
        switch (in.u8() % 8) {
        case 0:
            w = in.flag() ? in.range(0, 40) : in.range(0, 700);
            h = in.range(0, 40);
            pitch = w + (in.flag() ? 0 : in.range(0, 33));
            bh = h + in.range(0, 2);
            last.clear();
            break;
        case 1: FUZZ_CHECK(kel_antiflicker_filter(s, nullptr) == -1); break;
        default: {
            TestPicture lib(w, h, pitch, bh);
            if (!last.empty() && in.flag()) {
                // The previous output moved a little: what the smoothing is for.
                const int spread = in.range(0, 40), shift = in.range(-20, 20);
                std::minstd_rand rng(in.seed() | 1u);
                std::size_t i = 0;
                lib.for_each(0, [&](std::uint8_t &v, int, int) {
                    const int d = static_cast<int>(rng() % (2 * spread + 1)) - spread;
                    const int x = last[i++] + shift + d;
                    v = static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
                });
            } else {
                kelvf_fuzz::fill_plane(lib, 0, in);
            }
            kelvf_fuzz::fill_plane(lib, 1, in);
            TestPicture ref = lib;
            const int planes = in.range(1, 3);
            vf_frame fl = lib.frame(planes), fr = ref.frame(planes);
            fl.reserved = in.u32();
            FUZZ_CHECK(kel_antiflicker_filter(s, &fl) == model.filter(fr));
            FUZZ_CHECK(lib.bytes() == ref.bytes());
            last = lib.samples(0);
        }
        }
    }
    FUZZ_CHECK(kel_antiflicker_destroy(s) == 0);
    FUZZ_CHECK(kel_antiflicker_destroy(nullptr) == -1);
    return 0;
}
