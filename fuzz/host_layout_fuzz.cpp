// SPDX-License-Identifier: BSD-2-Clause
// The host layer's mapping of pictures to the library: short streams of
// one filter over pictures of any size (odd ones included) in layouts the
// input chooses (I420, YV12 or NV12; separate planes with padded strides,
// or one contiguous buffer as defog takes it, with or without a spare luma
// row), the memory ending at the last sample (the sanitizer fails any read
// past it), against the library called directly on packed I420 copies.
// Statuses and samples must agree, and no byte between a row's end and its
// stride may change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fuzz_input.h"
#include "host_chain.h"
#include "kelvf.h"

using kelvf_fuzz::FuzzInput;
using kelvf_host::PictureView;
using kelvf_host::PlaneView;

namespace {

constexpr std::uint8_t kGuard = 0xa5;

// Packed planes, as the direct calls take them.
struct Packed {
    int w, h;
    std::vector<std::uint8_t> plane[3];
    int pw(int i) const { return i ? (w + 1) / 2 : w; }
    int ph(int i) const { return i ? (h + 1) / 2 : h; }
};

// The host's picture: one allocation, planes at strides and places the
// input chooses, everything else guard bytes.
struct Laid {
    std::vector<std::uint8_t> mem;
    PictureView view;
};

Laid lay_out(int w, int h, kelvf_host::PixelFormat format, FuzzInput &in) {
    using kelvf_host::PixelFormat;
    Laid l;
    const int n = kelvf_host::plane_count(format), ch = (h + 1) / 2;
    std::int32_t width[3] = {}, height[3] = {};
    for (int i = 0; i < n; ++i) {
        width[i] = kelvf_host::plane_width(format, i, w);
        height[i] = i ? ch : h;
    }
    std::size_t at[3] = {};
    std::int32_t stride[3] = {};
    std::int32_t rows = 0;
    if (in.flag()) {
        // One buffer: chroma right after the luma, planar chroma rows at half
        // its (even) pitch, NV12's at the whole pitch.
        const std::int32_t pitch = w + (w & 1) + 2 * (in.u8() % 4);
        rows = in.flag() ? h + (h & 1) : 0;
        const std::int32_t luma_rows = rows ? rows : h;
        stride[0] = pitch;
        stride[1] = stride[2] = format == PixelFormat::nv12 ? pitch : pitch / 2;
        at[1] = static_cast<std::size_t>(pitch) * luma_rows;
        at[2] = at[1] + static_cast<std::size_t>(stride[1]) * ch;
    } else {
        std::size_t end = 0;
        for (int i = 0; i < n; ++i) {
            stride[i] = width[i] + in.u8() % 9;
            at[i] = end + in.u8() % 8;
            end = at[i] + static_cast<std::size_t>(stride[i]) * height[i];
        }
    }
    // The memory ends at the last sample: a view owns no padding after it.
    l.mem.assign(at[n - 1] + static_cast<std::size_t>(stride[n - 1]) * (height[n - 1] - 1) + width[n - 1], kGuard);
    std::uint8_t *m = l.mem.data();
    switch (format) {
    case PixelFormat::nv12: l.view = PictureView::nv12(w, h, m + at[0], stride[0], m + at[1], stride[1]); break;
    case PixelFormat::yv12:
        l.view = PictureView::yv12(w, h, m + at[0], stride[0], m + at[1], stride[1], m + at[2], stride[2]);
        break;
    default: l.view = PictureView::i420(w, h, m + at[0], stride[0], m + at[1], stride[1], m + at[2], stride[2]);
    }
    l.view.planes[0].rows = rows;
    return l;
}

void fill(Packed &p, FuzzInput &in) {
    std::minstd_rand rng(in.seed() | 1u);
    const int mode = in.u8() % 4, base = in.u8();
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < p.plane[i].size(); ++k) {
            const int x = static_cast<int>(k % static_cast<std::size_t>(p.pw(i)));
            p.plane[i][k] = static_cast<std::uint8_t>(mode == 0   ? base
                                                      : mode == 1 ? base + static_cast<int>(rng() % 7)
                                                      : mode == 2 ? base + 3 * x
                                                                  : static_cast<int>(rng()));
        }
}

// The packed I420 picture into the view of its format, and back.
void put(const Packed &p, const PictureView &v) {
    kelvf_host::copy_plane_in(v.luma(), p.plane[0].data(), p.pw(0));
    if (v.format == kelvf_host::PixelFormat::nv12) {
        kelvf_host::interleave_plane(v.planes[1], p.plane[1].data(), p.plane[2].data(), p.pw(1));
        return;
    }
    for (int c = 1; c <= 2; ++c) kelvf_host::copy_plane_in(v.chroma(c), p.plane[c].data(), p.pw(c));
}

bool same(const Packed &p, const PictureView &v) {
    Packed got{p.w, p.h, {}};
    for (int i = 0; i < 3; ++i) got.plane[i].assign(p.plane[i].size(), 0);
    kelvf_host::copy_plane_out(v.luma(), got.plane[0].data(), p.pw(0));
    if (v.format == kelvf_host::PixelFormat::nv12)
        kelvf_host::deinterleave_plane(v.planes[1], got.plane[1].data(), got.plane[2].data(), p.pw(1));
    else
        for (int c = 1; c <= 2; ++c) kelvf_host::copy_plane_out(v.chroma(c), got.plane[c].data(), p.pw(c));
    for (int i = 0; i < 3; ++i)
        if (got.plane[i] != p.plane[i]) return false;
    return true;
}

// Every byte that is no sample of the view is still a guard byte.
bool guards_hold(const Laid &l) {
    std::vector<bool> sample(l.mem.size(), false);
    for (const PlaneView &p : l.view.planes)
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) sample[static_cast<std::size_t>(p.row(y) + x - l.mem.data())] = true;
    for (std::size_t k = 0; k < l.mem.size(); ++k)
        if (!sample[k] && l.mem[k] != kGuard) return false;
    return true;
}

vf_plane packed_plane(Packed &p, int i) { return {p.plane[i].data(), p.ph(i), p.pw(i), p.ph(i), p.pw(i)}; }

// The library called directly on packed planes (defog and motion blur on
// a contiguous copy of even pitch, as their calls want it). A flat luma is
// the host's own answer for defog: unchanged, flat, at every size.
class Direct {
public:
    Direct(int which, const std::vector<double> &v, int w, int h) : which_(which), v_(v) {
        if (which == 0) FUZZ_CHECK(kel_antiflicker_create(&af_, static_cast<int>(v[0]), static_cast<int>(v[1])) == 0);
        if (which == 2) FUZZ_CHECK(kel_sharpen_create(&sh_, w, h) == 0);
        if (which == 3) FUZZ_CHECK(kel_motionblur_create(&mb_) == 0);
    }
    ~Direct() {
        kel_antiflicker_destroy(af_);
        kel_sharpen_destroy(sh_);
        kel_motionblur_destroy(mb_);
    }
    std::int32_t filter(Packed &p) {
        vf_frame f{};
        f.plane_count = 1;
        f.planes[0] = packed_plane(p, 0);
        switch (which_) {
        case 0: return kel_antiflicker_filter(af_, &f);
        case 2: return kel_sharpen_filter(sh_, &f, static_cast<float>(v_[0]));
        case 1:
            if (!(v_[0] == 0 && v_[1] == 100) &&
                std::all_of(p.plane[0].begin(), p.plane[0].end(), [&](std::uint8_t s) { return s == p.plane[0][0]; }))
                return -1;
            return contiguous(p);
        default: return contiguous(p);
        }
    }

private:
    std::int32_t contiguous(Packed &p) {
        const int pitch = p.w + (p.w & 1), rows = which_ == 3 ? p.h + (p.h & 1) : p.h;
        const std::size_t luma = static_cast<std::size_t>(pitch) * rows;
        const std::size_t cbytes = static_cast<std::size_t>(pitch / 2) * (which_ == 3 ? rows / 2 : p.ph(1));
        std::vector<std::uint8_t> buf(luma + 2 * cbytes, 0);
        std::uint8_t *at[3] = {buf.data(), buf.data() + luma, buf.data() + luma + cbytes};
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < p.ph(i); ++y) {
                std::uint8_t *row = at[i] + static_cast<std::size_t>(y) * (i ? pitch / 2 : pitch);
                std::memcpy(row, p.plane[i].data() + static_cast<std::size_t>(y) * p.pw(i),
                            static_cast<std::size_t>(p.pw(i)));
                // Defog's odd width: the last column once more.
                if (i == 0 && (p.w & 1)) row[p.w] = row[p.w - 1];
            }
        std::int32_t st;
        if (which_ == 1) {
            st = KEL_DeFog(buf.data(), pitch, pitch, p.h, static_cast<std::uint8_t>(v_[0]),
                           static_cast<std::uint8_t>(v_[1]));
        } else {
            vf_frame f{};
            f.plane_count = 3;
            for (int i = 0; i < 3; ++i)
                f.planes[i] = {at[i], i ? rows / 2 : rows, i ? pitch / 2 : pitch, p.ph(i), p.pw(i)};
            st = kel_motionblur_filter(mb_, &f, static_cast<std::int32_t>(v_[0]));
        }
        if (st == 0)
            for (int i = 0; i < 3; ++i)
                for (int y = 0; y < p.ph(i); ++y)
                    std::memcpy(p.plane[i].data() + static_cast<std::size_t>(y) * p.pw(i),
                                at[i] + static_cast<std::size_t>(y) * (i ? pitch / 2 : pitch),
                                static_cast<std::size_t>(p.pw(i)));
        return st;
    }

    int which_;
    std::vector<double> v_;
    antiflicker_state *af_ = nullptr;
    sharpen_state *sh_ = nullptr;
    motionblur_state *mb_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const int which = in.u8() % 4;
    const kelvf_host::FilterDesc &desc = *kelvf_host::filters()[static_cast<std::size_t>(which)];
    kelvf_host::FilterUse use(desc);
    for (std::size_t i = 0; i < desc.params.size(); ++i) {
        const kelvf_host::ParamDesc &p = desc.params[i];
        const double t = in.u16() / 65535.0;
        double v = p.min + t * (p.max - p.min);
        v = p.type == kelvf_host::ParamType::integer ? static_cast<double>(static_cast<long>(v + 0.5))
                                                     : static_cast<double>(static_cast<long>(v * 64)) / 64;
        use.values[i] = v;
    }
    const int w = in.range(1, 67), h = in.range(1, 67);
    const int frames = 1 + in.u8() % 4;

    // Full range and no scene cuts: the library's own bytes, which the
    // direct calls give.
    kelvf_host::ChainOptions options;
    options.range = kelvf_host::Range::full;
    options.scene_cuts = false;
    kelvf_host::Chain chain({use}, options);
    Direct direct(which, use.values, w, h);
    Packed p{w, h, {}};
    for (int i = 0; i < 3; ++i) p.plane[i].assign(static_cast<std::size_t>(p.pw(i)) * p.ph(i), 0);
    // One layout for the stream, as a host's buffer pool gives it (a
    // change of layout may restart motion blur's history, which its own
    // tests cover).
    // Every format gives the bytes of the same picture in I420.
    const auto format = static_cast<kelvf_host::PixelFormat>(in.u8() % 3);
    const Laid first = lay_out(w, h, format, in);
    for (int n = 0; n < frames; ++n) {
        Laid l = first;
        for (PlaneView &pl : l.view.planes)
            if (pl.data) pl.data = l.mem.data() + (pl.data - first.mem.data());
        fill(p, in);
        put(p, l.view);
        std::int32_t got = 0;
        try {
            chain.filter(l.view, &got, n);
        } catch (const kelvf_host::FilterError &e) {
            got = e.status;
        }
        Packed before = p;
        const std::int32_t want = direct.filter(p);
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(same(want == 0 ? p : before, l.view));
        FUZZ_CHECK(guards_hold(l));
        if (!desc.filter_call.passes(got)) break;
    }
    return 0;
}
