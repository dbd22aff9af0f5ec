// SPDX-License-Identifier: BSD-2-Clause
// Defog calls on one contiguous picture between guard bytes: every pair of
// limit bytes, odd and even widths, heights and pitches, empty and negative
// sizes, padded rows, null buffers. The whole allocation must equal a
// literal evaluation of the stretch in double precision.
#include <cstdint>
#include <random>
#include <vector>

#include "defog/defog_kernels.h"
#include "fuzz_input.h"
#include "kelvf.h"
#include "kernel_rows.h"
#include "picture.h"

using kelvf_fuzz::FuzzInput;

namespace {

// Byte offsets of the layout; products as unsigned 32-bit numbers.
std::uint32_t chroma_u(std::int32_t pitch, std::int32_t height) {
    return static_cast<std::uint32_t>(pitch) * static_cast<std::uint32_t>(height);
}
// The second plane follows the first plane's ceil(height / 2) rows, so the
// planes never share a byte, odd heights included.
std::uint32_t chroma_v(std::int32_t pitch, std::int32_t height) {
    const std::uint32_t rows = (static_cast<std::uint32_t>(height) + 1u) / 2u;
    return chroma_u(pitch, height) + rows * static_cast<std::uint32_t>(pitch) / 2u;
}
std::uint32_t chroma_row(std::int32_t r, std::int32_t pitch) {
    return static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(pitch) / 2u;
}

double clamp255(double v) { return v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v; }

int defog_model(std::uint8_t *buf, std::int32_t pitch, std::int32_t width, std::int32_t height, std::uint8_t low,
                std::uint8_t high) {
    if (!buf) return -3;
    if (low == 0 && high == 100) return 1;
    if (low > 49 || high < 51 || high > 100 || (width & 1)) return -2;
    if (pitch <= 0 || pitch < width) return -2;
    std::uint32_t hist[256] = {};
    // Rows without samples are skipped whole: a height of 2^31 - 1 with no
    // width must not take 2^31 steps.
    for (std::int32_t y = 0; width > 0 && y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) ++hist[buf[static_cast<std::size_t>(y) * pitch + x]];
    const std::uint32_t n = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height);
    const double lf = low / 1000.0, uf = high / 1000.0 + 0.9;
    const std::uint32_t lc = static_cast<std::uint32_t>(static_cast<double>(n) * lf);
    const std::uint32_t uc = static_cast<std::uint32_t>(static_cast<double>(n) * uf);
    int lo = 255, hi = 0;
    std::uint32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += hist[v];
        if (lc + 1u <= sum) {
            lo = v;
            break;
        }
    }
    std::uint32_t rem = n;
    for (int v = 255; v >= 0; --v) {
        rem -= hist[v];
        if (uc + 1u >= rem) {
            hi = v;
            break;
        }
    }
    if (lo == hi) return -1;
    if (height <= 0 || width <= 0) return 0;
    const double dlo = lo, span = static_cast<double>(hi - lo);
    std::uint8_t *const u_plane = buf + chroma_u(pitch, height);
    std::uint8_t *const v_plane = buf + chroma_v(pitch, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t &luma = buf[static_cast<std::size_t>(y) * pitch + x];
            const double Y = luma;
            const double ys = clamp255((Y - dlo) * 255.0 / span);
            if (!(y & 1) && !(x & 1)) {
                const std::size_t at = chroma_row(y / 2, pitch) + static_cast<std::size_t>(x / 2);
                const double u = u_plane[at] - 128.0, v = v_plane[at] - 128.0;
                const double r = (((1.14 * v) + Y) - dlo) * 255.0 / span;
                const double g = (((Y - (0.39 * u)) - (0.58 * v)) - dlo) * 255.0 / span;
                const double b = (((2.03 * u) + Y) - dlo) * 255.0 / span;
                const double un = ((0.436 * b) - ((0.289 * g) + (0.147 * r))) + 128.0;
                const double vn = (((0.615 * r) - (0.515 * g)) - (0.1 * b)) + 128.0;
                u_plane[at] = static_cast<std::uint8_t>(clamp255(un));
                v_plane[at] = static_cast<std::uint8_t>(clamp255(vn));
            }
            luma = static_cast<std::uint8_t>(ys);
        }
    return 0;
}

// Every kernel at every level: the histogram on a padded plane, the stretch
// on rows at an unaligned start, for clip points that the histogram can give.
void check_kernels(FuzzInput &in) {
    const auto c = kelvf::defog_kernels_c();
    const kelvf_fuzz::KernelRows k(in, 3);
    const int lo = in.range(0, 254);
    const kelvf::defog_stretch s =
        kelvf::defog_make_stretch(static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(in.range(lo + 1, 255)));
    const bool chroma = in.flag();
    // The histogram walks a plane: rows of n samples, padded.
    kelvf_test::TestPicture plane(k.n, in.range(0, 4), k.n + in.range(0, 40));
    kelvf_fuzz::fill_plane(plane, 0, in);
    const auto histogram = [&](const kelvf::defog_kernels &dsp, std::uint32_t *hist) {
        const kelvf_test::PlaneGeometry &g = plane.geometry(0);
        dsp.histogram(plane.plane(0), static_cast<std::size_t>(g.pitch), g.width, g.height, hist);
    };
    std::uint32_t h1[256] = {};
    histogram(c, h1);
    kelvf_fuzz::KernelRows ref = k;
    if (chroma)
        c.stretch_chroma_row(ref.row(0), ref.row(1), ref.row(2), k.n & ~1, s);
    else
        c.stretch_row(ref.row(0), k.n, s);
    kelvf_fuzz::for_each_simd_level([&](kelvf::cpu_level level) {
        const auto dsp = kelvf::defog_kernels_for(level);
        std::uint32_t h2[256] = {};
        histogram(dsp, h2);
        FUZZ_CHECK(std::memcmp(h1, h2, sizeof h1) == 0);
        kelvf_fuzz::KernelRows got = k;
        if (chroma)
            dsp.stretch_chroma_row(got.row(0), got.row(1), got.row(2), k.n & ~1, s);
        else
            dsp.stretch_row(got.row(0), k.n, s);
        FUZZ_CHECK(got.rows == ref.rows);
    });
}

// Bytes from buffer to the end of the last sample the layout names.
// Nothing for a call that the pitch check refuses.
std::size_t extent(std::int32_t pitch, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || pitch <= 0 || pitch < width) return 0;
    const std::size_t luma = static_cast<std::size_t>(pitch) * height;
    const std::size_t v_end = chroma_v(pitch, height) + chroma_row((height - 1) / 2, pitch) + width / 2;
    return luma > v_end ? luma : v_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    check_kernels(in);
    for (int calls = in.range(1, 4); calls > 0 && !in.empty(); --calls) {
        const std::uint8_t low = in.flag() ? static_cast<std::uint8_t>(in.range(0, 50)) : in.u8();
        const std::uint8_t high = in.flag() ? static_cast<std::uint8_t>(in.range(50, 101)) : in.u8();
        std::int32_t width, height, pitch;
        if (in.u8() % 8 == 0) {  // sizes outside a plain picture: negative, zero, unpadded
            width = in.int_arg(-4, 4);
            height = in.int_arg(-4, 4);
            pitch = in.int_arg(-4, 8);
        } else {
            width = in.u8() % 4 ? in.range(0, 40) : in.range(0, 600);
            height = in.range(0, 40);
            pitch = width + (in.flag() ? 0 : in.range(0, 33));
        }
        const std::size_t guard = 64, bytes = extent(pitch, width, height);
        if (bytes > (1u << 21)) continue;  // more than the fuzzer can afford per call
        std::vector<std::uint8_t> lib(bytes + 2 * guard, 0xA5);
        std::minstd_rand rng(in.seed() | 1u);
        const int mode = in.u8() % 4, base = in.u8(), spread = in.u8();
        for (std::size_t i = guard; i < guard + bytes; ++i) {
            const int noise = static_cast<int>(rng() % (static_cast<unsigned>(spread) + 1));
            lib[i] = static_cast<std::uint8_t>(mode == 0 ? rng() : mode == 1 ? base : base + noise);
        }
        std::vector<std::uint8_t> ref = lib;
        const bool null = in.u8() == 0;
        std::uint8_t *const b_lib = null ? nullptr : lib.data() + guard;
        std::uint8_t *const b_ref = null ? nullptr : ref.data() + guard;
        FUZZ_CHECK(KEL_DeFog(b_lib, pitch, width, height, low, high) ==
                   defog_model(b_ref, pitch, width, height, low, high));
        FUZZ_CHECK(lib == ref);
    }
    return 0;
}
