// SPDX-License-Identifier: BSD-2-Clause
// Each filter's cost on one picture next to memcpy of the plane or frame it
// works on, so that the figures read as ratios to memory speed; every filter
// once per kernel path this CPU runs (the scalar reference first).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "antiflicker/antiflicker_kernels.h"
#include "bench_picture.h"
#include "common/cpu.h"
#include "defog/defog_kernels.h"
#include "host_chain.h"
#include "host_row_calls.h"
#include "kelvf.h"
#include "localflicker/localflicker.h"
#include "motionblur/motionblur_kernels.h"
#include "row_calls.h"
#include "scene_cut.h"
#include "sharpen/sharpen_kernels.h"
#include "video_range.h"

using kelvf::cpu_level;
using kelvf_test::TestPicture;

namespace {

struct Size {
    const char *name;
    int width, height;
};
const Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

std::size_t luma_bytes(Size sz) { return std::size_t(sz.width) * sz.height; }

std::vector<cpu_level> levels() {
    std::vector<cpu_level> v;
    for (cpu_level l : kelvf::kCpuLevels)
        if (kelvf::cpu_supports(l)) v.push_back(l);
    return v;
}

// Drawing a picture takes longer than most benchmarks, so each size and
// variant is drawn once per process and copied from there.
TestPicture picture(Size sz, int variant = 0) {
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, TestPicture> drawn;
    std::lock_guard<std::mutex> hold(lock);
    auto key = std::make_tuple(sz.width, sz.height, variant);
    auto it = drawn.find(key);
    if (it == drawn.end()) it = drawn.emplace(key, kelvf_bench::scene(sz.width, sz.height, variant)).first;
    return it->second;
}

void bench_memcpy(benchmark::State &st, Size sz, bool whole_frame) {
    TestPicture src = picture(sz);
    std::vector<std::uint8_t> dst(src.size());
    const std::size_t n = whole_frame ? src.size() : luma_bytes(sz);
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * n));
}

// Runs `filter` on a picture that is reset, outside the timing, to one of two
// source pictures in turn before every call: the filter always sees fresh
// camera-like input, as in a stream, never its own output again.
template <class Filter>
void run_on_stream(benchmark::State &st, TestPicture (&src)[2], std::size_t reset_bytes, Filter filter) {
    TestPicture work = src[0];
    unsigned i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(work.data(), src[++i & 1].data(), reset_bytes);
        st.ResumeTiming();
        filter(work);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * reset_bytes));
}

template <class Filter>
void run_on_stream(benchmark::State &st, Size sz, std::size_t reset_bytes, Filter filter) {
    TestPicture src[2] = {picture(sz, 0), picture(sz, 1)};
    run_on_stream(st, src, reset_bytes, filter);
}

// The benchmark picture with its luma rows padded to width + 32 bytes, as
// many decoders lay out their buffers: the filters then take the plane row
// by row instead of as one long row.
TestPicture padded_picture(Size sz, int variant) {
    TestPicture packed = picture(sz, variant);
    TestPicture p = TestPicture::contiguous(sz.width, sz.height, sz.width + 32);
    p.for_each(0, [&](std::uint8_t &v, int x, int y) { v = packed.at(0, x, y); });
    return p;
}

void bench_antiflicker(benchmark::State &st, Size sz, cpu_level level) {
    antiflicker_state *s = nullptr;
    kelvf::antiflicker_create_with(&s, 10, 8, kelvf::antiflicker_kernels_for(level));
    TestPicture first = picture(sz);
    vf_frame f0 = first.frame();
    kel_antiflicker_filter(s, &f0);  // the first picture only starts the window
    run_on_stream(st, sz, luma_bytes(sz), [&](TestPicture &p) {
        vf_frame f = p.frame();
        if (kel_antiflicker_filter(s, &f) != 0) st.SkipWithError("filter failed");
    });
    kel_antiflicker_destroy(s);
}

void bench_antiflicker_padded(benchmark::State &st, Size sz, cpu_level level) {
    antiflicker_state *s = nullptr;
    kelvf::antiflicker_create_with(&s, 10, 8, kelvf::antiflicker_kernels_for(level));
    TestPicture src[2] = {padded_picture(sz, 0), padded_picture(sz, 1)};
    TestPicture first = src[0];
    vf_frame f0 = first.frame();
    kel_antiflicker_filter(s, &f0);  // the first picture only starts the window
    run_on_stream(st, src, static_cast<std::size_t>(sz.width + 32) * sz.height, [&](TestPicture &p) {
        vf_frame f = p.frame();
        if (kel_antiflicker_filter(s, &f) != 0) st.SkipWithError("filter failed");
    });
    kel_antiflicker_destroy(s);
}

// A stream of one scene under flicker: the picture and a copy of it 8 %
// brighter in a band over the middle third of its rows, in turn, so every
// block's gain moves from picture to picture and none sees its content
// change.
void bench_localflicker(benchmark::State &st, Size sz, cpu_level level) {
    localflicker_state *s = nullptr;
    kelvf::localflicker_create_with(&s, 10, 0, kelvf::localflicker_kernels_for(level));
    TestPicture src[2] = {picture(sz), picture(sz)};
    src[1].for_each(0, [&](std::uint8_t &v, int, int y) {
        if (y >= sz.height / 3 && y < 2 * sz.height / 3)
            v = static_cast<std::uint8_t>(v * 27 / 25 > 255 ? 255 : v * 27 / 25);
    });
    TestPicture first = src[0];
    vf_frame f0 = first.frame();
    kelvf::localflicker_filter(s, &f0);  // the first picture only fills the windows
    run_on_stream(st, src, luma_bytes(sz), [&](TestPicture &p) {
        vf_frame f = p.frame();
        if (kelvf::localflicker_filter(s, &f) != 0) st.SkipWithError("filter failed");
    });
    kelvf::localflicker_destroy(s);
}

void bench_sharpen(benchmark::State &st, Size sz, cpu_level level) {
    sharpen_state *s = nullptr;
    kelvf::sharpen_create_with(&s, sz.width, sz.height, kelvf::sharpen_kernels_for(level));
    run_on_stream(st, sz, luma_bytes(sz), [&](TestPicture &p) {
        vf_frame f = p.frame();
        if (kel_sharpen_filter(s, &f, 0.5f) != 0) st.SkipWithError("filter failed");
    });
    kel_sharpen_destroy(s);
}

void bench_motionblur(benchmark::State &st, Size sz, cpu_level level) {
    motionblur_state *s = nullptr;
    kelvf::motionblur_create_with(&s, kelvf::motionblur_kernels_for(level));
    TestPicture first = picture(sz);
    vf_frame f0 = first.frame();
    kel_motionblur_filter(s, &f0, 64);  // the first picture fills the history
    run_on_stream(st, sz, first.size(), [&](TestPicture &p) {
        vf_frame f = p.frame();
        if (kel_motionblur_filter(s, &f, 64) != 0) st.SkipWithError("filter failed");
    });
    kel_motionblur_destroy(s);
}

// One stream per benchmark thread, each with its own sharpen and motion-blur
// states and pictures, through the best path: the aggregate pictures per
// second shows whether streams scale across cores (they share nothing but
// the memory system). Pictures are not reset: the vector kernels do the
// same work whatever the content.
void bench_streams(benchmark::State &st, Size sz) {
    TestPicture p = picture(sz, st.thread_index() % 2);
    sharpen_state *sh = nullptr;
    motionblur_state *mb = nullptr;
    kelvf::sharpen_create_with(&sh, sz.width, sz.height, kelvf::sharpen_kernels_best());
    kelvf::motionblur_create_with(&mb, kelvf::motionblur_kernels_best());
    vf_frame f = p.frame();
    kel_motionblur_filter(mb, &f, 64);
    for (auto _ : st) {
        if (kel_sharpen_filter(sh, &f, 0.5f) != 0 || kel_motionblur_filter(mb, &f, 64) != 0)
            st.SkipWithError("filter failed");
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
    kel_sharpen_destroy(sh);
    kel_motionblur_destroy(mb);
}

void bench_defog(benchmark::State &st, Size sz, cpu_level level) {
    const kelvf::defog_kernels k = kelvf::defog_kernels_for(level);
    run_on_stream(st, sz, picture(sz).size(), [&](TestPicture &p) {
        if (kelvf::defog_with(p.data(), sz.width, sz.width, sz.height, 10, 90, k) != 0)
            st.SkipWithError("defog failed");
    });
}

// One row kernel alone, without the plane driver around it: the
// differential tests' call of a 1080p row (start offset 0), through the
// bench hook of the harness.
template <class Kernels, class Generator>
void bench_row(benchmark::State &st, Kernels (*kernels_for)(cpu_level), cpu_level level, Generator generator) {
    std::mt19937 rng(1);
    kelvf_test::RowCall<Kernels> call = generator(1920, 0, rng);
    const Kernels k = kernels_for(level);
    for (auto _ : st) {
        kelvf_test::run_rows(k, call);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * 1920));
}

// The host layer's scene-cut detector, which looks at every picture of a
// stream before the filters do: two pictures in turn, so that each push
// compares two different thumbnails.
void bench_scene_cut(benchmark::State &st, Size sz) {
    TestPicture src[2] = {picture(sz, 0), picture(sz, 1)};
    const vf_plane luma[2] = {src[0].frame().planes[0], src[1].frame().planes[0]};
    kelvf_host::SceneCutDetector detector(90);
    unsigned i = 0;
    for (auto _ : st) {
        const vf_plane &y = luma[++i & 1];
        benchmark::DoNotOptimize(detector.push(y.data, y.width, y.height, y.pitch));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * luma_bytes(sz)));
}

// The map of a limited-range picture to full range that runs before defog
// (and its inverse after it), every plane, from one picture into another:
// through the tables' affine forms (the vector path where there is one), or
// through the tables alone.
void bench_range_map(benchmark::State &st, Size sz, bool tables_only) {
    TestPicture src = picture(sz), dst = picture(sz);
    const vf_frame in = src.frame(), out = dst.frame();
    const kelvf_host::RangeLut &lut = kelvf_host::limited_to_full();
    const kelvf_host::AffineMap none{};
    for (auto _ : st) {
        for (int i = 0; i < 3; ++i)
            kelvf_host::map_plane(in.planes[i], out.planes[i], i ? lut.chroma : lut.luma,
                                  tables_only ? none
                                  : i         ? lut.chroma_form
                                              : lut.luma_form);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * src.size()));
}

// The tool's default chain (anti-flicker, defog, sharpen, motion blur; scene
// cuts on, no look-ahead) on one thread, in limited range and in full: the
// difference is the range map around defog and the guards around the rest.
void bench_chain(benchmark::State &st, Size sz, kelvf_host::Range range, const char *text) {
    kelvf_host::ChainOptions o;
    o.range = range;
    kelvf_host::Chain chain(text, o);
    run_on_stream(st, sz, picture(sz).size(), [&](TestPicture &p) {
        const vf_frame f = p.frame();
        const vf_plane &y = f.planes[0], &u = f.planes[1], &v = f.planes[2];
        chain.filter(
            kelvf_host::PictureView::i420(sz.width, sz.height, y.data, y.pitch, u.data, u.pitch, v.data, v.pitch));
    });
}

template <class F, class... Args>
void add(const std::string &name, F f, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), f, args...)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (const Size &sz : kSizes) {
        const std::string s = sz.name;
        add("memcpy_luma/" + s, bench_memcpy, sz, false);
        add("memcpy_frame/" + s, bench_memcpy, sz, true);
        for (cpu_level l : levels()) add("antiflicker/" + s + "/" + kelvf::cpu_level_name(l), bench_antiflicker, sz, l);
        for (cpu_level l : levels())
            add("antiflicker_padded/" + s + "/" + kelvf::cpu_level_name(l), bench_antiflicker_padded, sz, l);
        for (cpu_level l : levels()) add("motionblur/" + s + "/" + kelvf::cpu_level_name(l), bench_motionblur, sz, l);
        for (cpu_level l : levels()) add("defog/" + s + "/" + kelvf::cpu_level_name(l), bench_defog, sz, l);
        for (cpu_level l : levels()) add("sharpen/" + s + "/" + kelvf::cpu_level_name(l), bench_sharpen, sz, l);
        for (cpu_level l : levels())
            add("localflicker/" + s + "/" + kelvf::cpu_level_name(l), bench_localflicker, sz, l);
        add("scene_cut/" + s, bench_scene_cut, sz);
        add("range_map/" + s, bench_range_map, sz, false);
        add("range_map_tables/" + s, bench_range_map, sz, true);
        for (const char *chain :
             {"antiflicker,defog,sharpen,motionblur", "defog", "sharpen", "antiflicker", "motionblur"}) {
            add("chain_limited/" + s + "/" + chain, bench_chain, sz, kelvf_host::Range::limited, chain);
            add("chain_full/" + s + "/" + chain, bench_chain, sz, kelvf_host::Range::full, chain);
        }
    }
    static const kelvf_test::SharpenTable sharpen_table(0.5f);
    for (cpu_level l : levels()) {
        const std::string at = std::string("/") + kelvf::cpu_level_name(l);
        add("row/antiflicker_gain" + at, bench_row<kelvf::antiflicker_kernels, decltype(&kelvf_test::antiflicker_gain)>,
            kelvf::antiflicker_kernels_for, l, kelvf_test::antiflicker_gain);
        add("row/motionblur_blend" + at, bench_row<kelvf::motionblur_kernels, decltype(&kelvf_test::motionblur_blend)>,
            kelvf::motionblur_kernels_for, l, kelvf_test::motionblur_blend);
        add("row/defog_chroma" + at, bench_row<kelvf::defog_kernels, decltype(&kelvf_test::defog_chroma_row)>,
            kelvf::defog_kernels_for, l, kelvf_test::defog_chroma_row);
        add("row/localflicker_sums_apply" + at,
            bench_row<kelvf::localflicker_kernels, decltype(&kelvf_test::localflicker_sums_and_apply)>,
            kelvf::localflicker_kernels_for, l, kelvf_test::localflicker_sums_and_apply);
        const auto sharpen_rows = kelvf_test::sharpen_rows_of_kind(sharpen_table, 2);
        add("row/sharpen" + at, bench_row<kelvf::sharpen_kernels, decltype(sharpen_rows)>, kelvf::sharpen_kernels_for,
            l, sharpen_rows);
        const auto map_rows = kelvf_test::range_map_rows(0, false);
        add("row/range_map" + at, bench_row<kelvf_host::video_range_kernels, decltype(map_rows)>,
            kelvf_host::video_range_kernels_for, l, map_rows);
        add("row/range_guard_scan" + at,
            bench_row<kelvf_host::video_range_kernels, decltype(&kelvf_test::guard_outside)>,
            kelvf_host::video_range_kernels_for, l, kelvf_test::guard_outside);
        add("row/range_guard_clamps" + at,
            bench_row<kelvf_host::video_range_kernels, decltype(&kelvf_test::guard_clamps)>,
            kelvf_host::video_range_kernels_for, l, kelvf_test::guard_clamps);
        add("row/nv12_split_join" + at, bench_row<kelvf_host::nv12_kernels, decltype(&kelvf_test::nv12_split_join)>,
            kelvf_host::nv12_kernels_for, l, kelvf_test::nv12_split_join);
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int n = 1; n <= cores; n *= 2)
        benchmark::RegisterBenchmark("streams_sharpen_motionblur/1080p", bench_streams, kSizes[0])
            ->Threads(n)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
