// SPDX-License-Identifier: BSD-2-Clause
// Streams of sharpen calls: create sizes in and out of range (negative,
// overflowing products, empty), pictures that match the geometry or differ
// in one field, null arguments, and strengths of every kind (NaN, infinite,
// huge, negative zero). Each picture is checked byte for byte, guards
// included, against a direct evaluation of the rule.
#include <cmath>
#include <cstdint>

#include "fuzz_input.h"
#include "kelvf.h"
#include "kernel_rows.h"
#include "picture.h"
#include "sharpen/sharpen.h"

using kelvf_fuzz::FuzzInput;
using kelvf_test::TestPicture;

namespace {

// One row of the kernel, three source rows at an unaligned start, the
// destination between guards, a table built for a fuzzed strength.
void check_kernels(FuzzInput &in) {
    sharpen_state st;
    kelvf::sharpen_build_gain_table(&st, in.float_arg());
    const kelvf::sharpen_gain_fit fit = kelvf::sharpen_fit_gain(st.gain_table);
    // Rows 0..2 are the source, 3 the destination.
    const kelvf_fuzz::KernelRows k(in, 4, 1);
    kelvf_fuzz::KernelRows ref = k;
    kelvf::sharpen_kernels_c().row(ref.row(0), ref.row(1), ref.row(2), ref.row(3), k.n, st.gain_table, fit);
    kelvf_fuzz::for_each_simd_level([&](kelvf::cpu_level level) {
        kelvf_fuzz::KernelRows got = k;
        kelvf::sharpen_kernels_for(level).row(got.row(0), got.row(1), got.row(2), got.row(3), k.n, st.gain_table, fit);
        FUZZ_CHECK(got.rows == ref.rows);
    });
}

// Strengths whose corrections fit int32: the rule fixes every table entry.
// For the others the entries are the library's choice; only the borders,
// flat spots (response 0, for a finite strength) and the range are fixed.
bool exact_strength(float s) { return std::isfinite(s) && std::fabs(s) < 8388608.0f; }

// Expected output in ref, from the input in ref; lib holds an output of the
// library, which decides the samples the rule leaves open.
void sharpen_model(TestPicture &ref, TestPicture &lib, float s) {
    const int w = ref.geometry(0).width, h = ref.geometry(0).height;
    TestPicture in = ref;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int c = in.at(0, x, y);
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) ? in.at(0, x + dx, y + dy) : 0;
            int e = 8 * c - n;
            e = e > 255 ? 255 : e < -255 ? -255 : e;
            int v;
            if (exact_strength(s)) {
                const int corr = static_cast<int>(static_cast<double>(s) * e);
                v = c + corr;
                v = v > 255 ? 255 : v < 0 ? 0 : v;
            } else if (e == 0 && std::isfinite(s)) {
                v = c;
            } else {
                v = lib.at(0, x, y);
            }
            ref.at(0, x, y) = static_cast<std::uint8_t>(v);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    check_kernels(in);
    const bool small = in.u8() % 4 != 0;
    const std::int32_t w = small ? in.range(0, 70) : in.int_arg(0, 70);
    const std::int32_t h = small ? in.range(0, 40) : in.int_arg(0, 40);
    FUZZ_CHECK(kel_sharpen_create(nullptr, w, h) == -1);
    sharpen_state *const untouched = reinterpret_cast<sharpen_state *>(&in);
    sharpen_state *s = untouched;
    const int created = kel_sharpen_create(&s, w, h);
    const std::int64_t area = static_cast<std::int64_t>(w) * h;
    if (w < 0 || h < 0 || area > INT32_MAX) {
        FUZZ_CHECK(created == -3 && s == untouched);
        return 0;
    }
    if (created == -3 && area > (1 << 24)) return 0;  // a real shortage of memory, not a fault
    FUZZ_CHECK(created == 0 && s != untouched && s != nullptr);
    if (area > (1 << 16) || w > 4096 || h > 4096) {
        // Sized for no picture the fuzzer can afford; create and destroy only.
        FUZZ_CHECK(kel_sharpen_destroy(s) == 0);
        return 0;
    }
    // The same stream on the scalar kernels.
    sharpen_state *reference = nullptr;
    FUZZ_CHECK(kelvf::sharpen_create_with(&reference, w, h, kelvf::sharpen_kernels_c()) == 0);

    for (int steps = in.range(1, 12); steps > 0 && !in.empty(); --steps) {
        const float strength = in.float_arg();
        const int op = in.u8() % 8;
        if (op == 0) {
            FUZZ_CHECK(kel_sharpen_filter(s, nullptr, strength) == -1);
            continue;
        }
        // Mostly the create geometry; sometimes one field off.
        int pw = w, ph = h, pitch = w, bh = h;
        switch (op) {
        case 1: pw = w + in.range(-2, 2), pitch = pw; break;
        case 2: ph = h + in.range(-2, 2), bh = ph; break;
        case 3: pitch = w + in.range(1, 3); break;
        case 4: bh = h + in.range(1, 3); break;
        default: break;
        }
        if (pw < 0 || ph < 0) continue;
        const bool fits = pw == w && ph == h && pitch == w && bh == h;
        TestPicture lib(pw, ph, pitch, bh);
        kelvf_fuzz::fill_plane(lib, 0, in);
        kelvf_fuzz::fill_plane(lib, 1, in);
        TestPicture ref = lib;
        vf_frame f = lib.frame(in.range(1, 3));
        if (in.u8() == 0) {
            f.planes[0].data = nullptr;
            FUZZ_CHECK(kel_sharpen_filter(s, &f, strength) == -1);
            continue;
        }
        TestPicture scalar = lib;
        vf_frame fs = scalar.frame(f.plane_count);
        const vf_frame before = f;
        const int status = kel_sharpen_filter(s, &f, strength);
        FUZZ_CHECK(std::memcmp(&before, &f, sizeof f) == 0);
        FUZZ_CHECK(status == (fits ? 0 : -2));
        FUZZ_CHECK(kel_sharpen_filter(reference, &fs, strength) == status);
        // The scalar kernels decide what the rule leaves open; the optimised
        // ones must agree with them there too.
        if (fits) sharpen_model(ref, scalar, strength);
        FUZZ_CHECK(lib.bytes() == ref.bytes() && scalar.bytes() == ref.bytes());
    }
    FUZZ_CHECK(kel_sharpen_destroy(reference) == 0);
    FUZZ_CHECK(kel_sharpen_destroy(s) == 0);
    FUZZ_CHECK(kel_sharpen_destroy(nullptr) == -1);
    return 0;
}
