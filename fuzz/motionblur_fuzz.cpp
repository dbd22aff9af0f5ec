// SPDX-License-Identifier: BSD-2-Clause
// Streams of motion-blur calls: weights in and out of range, plane counts
// that change, luma geometry changes that rebuild the history (pitch,
// buffer_height), chroma layouts that outgrow the history and rebuild it too,
// changes that do not (width, height), odd sizes and pitches, aligned chroma
// strides, empty planes and null arguments. Each picture is checked byte for byte, guards
// and padding included, against a model of the history; the optimised blend
// row against the scalar one.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "kelvf.h"
#include "kernel_rows.h"
#include "motionblur/motionblur_kernels.h"
#include "picture.h"

using kelvf_fuzz::FuzzInput;
using kelvf_test::TestPicture;

namespace {

void check_kernels(FuzzInput &in) {
    const int w = in.range(1, 127);
    const kelvf_fuzz::KernelRows k(in, 2);
    kelvf_fuzz::KernelRows ref = k;
    kelvf::motionblur_kernels_c().blend_row(ref.row(0), ref.row(1), k.n, w);
    kelvf_fuzz::for_each_simd_level([&](kelvf::cpu_level level) {
        kelvf_fuzz::KernelRows got = k;
        kelvf::motionblur_kernels_for(level).blend_row(got.row(0), got.row(1), k.n, w);
        FUZZ_CHECK(got.rows == ref.rows);
    });
}

// The history as the rules build it: the geometry of the picture that caused
// it, and per byte its value or -1 where nothing defined was stored (never
// copied, or copied from nowhere the model knows).
class MotionblurModel {
public:
    int filter(const vf_frame &f, int weight, const vf_frame &lib_out) {
        const int w = weight <= 1 ? 1 : weight >= 127 ? 127 : weight;
        const vf_plane &y = f.planes[0];
        // Any change restarts, to or from zero too: a history recorded with
        // buffer_height 0 has no bytes for the next picture's rows.
        if (last_bh_ != y.buffer_height || last_pitch_ != y.pitch || (have_ && !chroma_fits(f))) {
            have_ = false;
            restart_ = true;
        }
        last_bh_ = y.buffer_height;
        last_pitch_ = y.pitch;
        if (!have_) {
            // Luma pitch x buffer_height, and for each chroma plane the larger
            // of a quarter of that and its own size (its own only when listed).
            const long luma = static_cast<long>(y.pitch) * y.buffer_height;
            for (int i = 0; i < 3; ++i) {
                geo_[i] = f.planes[i];
                const long own = i < f.plane_count ? static_cast<long>(geo_[i].pitch) * geo_[i].buffer_height : 0;
                region_[i] = i == 0 ? luma : own > luma / 4 ? own : luma / 4;
                hist_[i].assign(static_cast<std::size_t>(region_[i]), -1);
            }
            have_ = true;
        }
        if (restart_) {
            for (int i = 0; i < f.plane_count; ++i) copy_plane(i, f.planes[i]);
            restart_ = false;
            return 0;
        }
        for (int i = 0; i < f.plane_count; ++i) {
            const vf_plane &p = f.planes[i];
            for (int r = 0; r < p.height; ++r)
                for (int c = 0; c < p.width; ++c) {
                    std::uint8_t &x = p.data[static_cast<std::size_t>(r) * p.pitch + c];
                    int &h = hist_[i][static_cast<std::size_t>(r) * geo_[i].pitch + c];
                    int v;
                    if (h >= 0) {
                        v = (h * w + x * (128 - w)) >> 7;
                    } else {
                        // Undefined history: any history value gives a result
                        // in this range; take the library's from there on.
                        v = lib_out.planes[i].data[static_cast<std::size_t>(r) * p.pitch + c];
                        FUZZ_CHECK(v >= (x * (128 - w)) >> 7 && v <= (255 * w + x * (128 - w)) >> 7);
                    }
                    x = static_cast<std::uint8_t>(v);
                    h = v;
                }
        }
        return 0;
    }

    // A layout whose history cannot be had: the geometry is taken, the
    // history dropped.
    void refused(const vf_plane &y) {
        last_bh_ = y.buffer_height;
        last_pitch_ = y.pitch;
        have_ = false;
        restart_ = true;
    }

private:
    // Rows of a listed chroma plane walked at the history's pitch must stay
    // inside its region.
    bool chroma_fits(const vf_frame &f) const {
        for (int i = 1; i < f.plane_count; ++i) {
            const vf_plane &p = f.planes[i];
            if (p.width == 0 || p.height == 0) continue;
            if (geo_[i].pitch < p.width) return false;
            if (static_cast<long>(p.height - 1) * geo_[i].pitch + p.width > region_[i]) return false;
        }
        return true;
    }

    void copy_plane(int i, const vf_plane &s) {
        const vf_plane &d = geo_[i];
        const int rows = d.height < s.height ? d.height : s.height;
        const int n = d.width < s.width ? d.width : s.width;
        std::vector<int> &h = hist_[i];
        if (d.pitch == s.pitch && s.pitch < 2 * s.width) {
            for (std::size_t j = 0; j < static_cast<std::size_t>(s.pitch) * rows; ++j) h[j] = s.data[j];
        } else {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < n; ++c)
                    h[static_cast<std::size_t>(r) * d.pitch + c] = s.data[static_cast<std::size_t>(r) * s.pitch + c];
        }
    }

    bool have_ = false, restart_ = true;
    int last_pitch_ = 0, last_bh_ = 0;
    vf_plane geo_[3] = {};
    long region_[3] = {};
    std::vector<int> hist_[3];
};

int align_up(int v, int a) { return (v + a - 1) / a * a; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    check_kernels(in);
    FUZZ_CHECK(kel_motionblur_create(nullptr) == -1);
    motionblur_state *s = nullptr;
    FUZZ_CHECK(kel_motionblur_create(&s) == 0 && s != nullptr);
    MotionblurModel model;

    // Any luma layout, odd pitches and row counts included, with chroma of
    // ceil(w/2) x ceil(h/2) samples on a stride of its own: half the luma
    // pitch, or the chroma width aligned as an aligned allocator would.
    int w = 16, h = 8, pitch = 16, bh = 8, chroma_pitch = 8;
    for (int steps = in.range(1, 24); steps > 0 && !in.empty(); --steps) {
        switch (in.u8() % 8) {
        case 0:  // a new layout: the history is rebuilt
            w = in.flag() ? in.range(0, 40) : in.range(0, 700);
            h = in.range(0, 40);
            pitch = w + (in.flag() ? 0 : in.range(0, 33));
            if (pitch == 0) pitch = 1;
            bh = h + in.range(0, 2);
            chroma_pitch = in.flag() ? (pitch + 1) / 2 : align_up((w + 1) / 2, 1 << in.range(0, 6));
            if (chroma_pitch == 0) chroma_pitch = 1;
            break;
        case 1:  // the same layout, fewer or more samples in use
            w = in.range(0, pitch);
            h = in.range(0, bh);
            if (in.flag()) chroma_pitch = align_up((w + 1) / 2, 1 << in.range(0, 6));
            if (chroma_pitch == 0) chroma_pitch = 1;
            break;
        case 2:
            FUZZ_CHECK(kel_motionblur_filter(s, nullptr, in.int_arg(1, 127)) == -1);
            FUZZ_CHECK(kel_motionblur_filter(nullptr, nullptr, 64) == -1);
            if (in.flag()) {
                // A luma layout whose history would pass 2^31 bytes: refused
                // before any sample is read (the descriptor names none).
                TestPicture empty(0, 0);
                vf_frame f = empty.frame();
                f.planes[0].pitch = 1 << in.range(15, 30);
                f.planes[0].buffer_height = (1 << 30) / f.planes[0].pitch * 2 + in.range(0, 4);
                FUZZ_CHECK(kel_motionblur_filter(s, &f, 64) == -3);
                model.refused(f.planes[0]);
            }
            break;
        default: {
            const int cw = (w + 1) / 2 < chroma_pitch ? (w + 1) / 2 : chroma_pitch;
            TestPicture lib(kelvf_test::PlaneGeometry{w, h, pitch, bh},
                            kelvf_test::PlaneGeometry{cw, (h + 1) / 2, chroma_pitch, (bh + 1) / 2});
            for (int i = 0; i < 3; ++i) kelvf_fuzz::fill_plane(lib, i, in);
            TestPicture ref = lib;
            const int planes = in.range(1, 3);
            const std::int32_t weight = in.int_arg(1, 127);
            vf_frame fl = lib.frame(planes), fr = ref.frame(planes);
            fl.reserved = in.u32();
            const vf_frame before = fl;
            FUZZ_CHECK(kel_motionblur_filter(s, &fl, weight) == 0);
            FUZZ_CHECK(std::memcmp(&before, &fl, sizeof fl) == 0);
            FUZZ_CHECK(model.filter(fr, weight, fl) == 0);
            FUZZ_CHECK(lib.bytes() == ref.bytes());
        }
        }
    }
    FUZZ_CHECK(kel_motionblur_destroy(s) == 0);
    FUZZ_CHECK(kel_motionblur_destroy(nullptr) == -1);
    return 0;
}
