#include "demo.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "render.h"
#include "y4m.h"

namespace kelvf_tool {

const char kDemoChain[] = "antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5,"
                          "motionblur=weight=48";

namespace {

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Smooth value noise in 0..1 on a lattice of `cell` pixels.
double noise(double x, double y, double cell, std::uint32_t seed) {
    x /= cell;
    y /= cell;
    double fx = std::floor(x), fy = std::floor(y);
    auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(fx)),
         iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(fy));
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](std::uint32_t a, std::uint32_t b) { return (hash(a, b, seed) & 0xffff) / 65535.0; };
    double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    double bot = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return top + (bot - top) * ty;
}

struct Yuv {
    double y, u, v;
};

// First scene: a panning landscape with a textured field, a row of posts and
// a ball crossing it, in daylight.
Yuv landscape(double x, double y, int t) {
    const double pan = 3.0 * t;
    const double horizon = 150 + 22 * std::sin((x + pan) / 85.0) + 10 * std::sin((x + pan) / 23.0);
    Yuv p;
    if (y < horizon) {
        double cloud = noise(x + 0.5 * pan, y, 40, 1) * 0.7 + noise(x + 0.5 * pan, y, 10, 2) * 0.3;
        p = {150 + 70 * cloud - 0.2 * y, 160 - 25 * cloud, 110};
    } else {
        const double gx = x + 1.6 * pan;
        double tex = noise(gx, y, 12, 3) * 0.6 + noise(gx, y, 3, 4) * 0.4;
        double rows = 0.5 + 0.5 * std::sin(gx * 0.11 + y * 0.9);
        p = {50 + 100 * tex + 40 * rows, 95 + 20 * tex, 105 + 25 * rows};
        // Fence posts, every 80 pixels of the foreground.
        if (std::fmod(gx + 8000, 80.0) < 7 && y < horizon + 70) p = {230, 128, 128};
    }
    const double bx = 40 + 6.0 * t, by = 250 + 40 * std::sin(t * 0.21);
    const double dx = x - bx, dy = y - by, r2 = dx * dx + dy * dy;
    if (r2 < 34 * 34) {
        bool check = (static_cast<int>(std::floor((dx + 100) / 10)) + static_cast<int>(std::floor((dy + 100) / 10))) & 1;
        p = r2 > 30 * 30 ? Yuv{240, 128, 128} : check ? Yuv{110, 90, 210} : Yuv{200, 60, 170};
    }
    return p;
}

// Second scene: a rotating, zooming target under dim light.
Yuv target(double x, double y, int t, int w, int h) {
    const double cx = w / 2.0 + 60 * std::sin(t * 0.1), cy = h / 2.0;
    const double dx = x - cx, dy = y - cy;
    const double r = std::sqrt(dx * dx + dy * dy) * (1 + 0.01 * t), a = std::atan2(dy, dx) + 0.05 * t;
    bool ring = static_cast<int>(r / 18) & 1, spoke = static_cast<int>((a + M_PI) / (M_PI / 8)) & 1;
    double tex = noise(x, y + 2.0 * t, 6, 5);
    double lum = (ring != spoke ? 200 : 40) + 40 * tex;
    return {lum, ring ? 170.0 : 90.0, spoke ? 80.0 : 160.0};
}

}  // namespace

void write_demo_clip(const std::string &path, const DemoClip &clip) {
    StreamFormat f = raw_format(clip.width, clip.height, clip.rate, 1);
    // Synthesised in full range, as the filters treat samples.
    f.tags.push_back("XCOLORRANGE=FULL");
    auto out = Output::open(path);
    FrameWriter writer(*out, f, false);
    Picture pic(clip.width, clip.height);
    PlaneView py = pic.plane(0), pu = pic.plane(1), pv = pic.plane(2);
    for (int t = 0; t < clip.frames; ++t) {
        const bool second = t >= clip.cut;
        // Haze: a veil of light fog over the day scene, of smoke over the
        // dim one. Their means differ by far more than any flicker, so the
        // cut is a real cut for the anti-flicker filter too.
        const double veil = second ? 0.65 : 0.55, fog = second ? 5 : 200;
        // Flicker: a pseudo-random brightness swing of up to 8 % a frame.
        const double gain = 1 + 0.08 * ((hash(static_cast<std::uint32_t>(t), 7, 9) & 0xffff) / 32767.5 - 1);
        auto sample = [&](double x, double y) {
            return second ? target(x, y, t - clip.cut, clip.width, clip.height) : landscape(x, y, t);
        };
        for (int r = 0; r < py.height; ++r)
            for (int c = 0; c < py.width; ++c) {
                double y = sample(c, r).y;
                double grain = ((hash(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r),
                                      static_cast<std::uint32_t>(t)) & 3) - 1.5) * 0.5;
                py.row(r)[c] = static_cast<std::uint8_t>(
                    std::lround(std::min(255.0, std::max(0.0, ((1 - veil) * y + veil * fog) * gain + grain))));
            }
        for (int r = 0; r < pu.height; ++r)
            for (int c = 0; c < pu.width; ++c) {
                Yuv s = sample(2 * c + 0.5, 2 * r + 0.5);
                pu.row(r)[c] = static_cast<std::uint8_t>(std::lround(128 + (1 - veil) * (s.u - 128)));
                pv.row(r)[c] = static_cast<std::uint8_t>(std::lround(128 + (1 - veil) * (s.v - 128)));
            }
        writer.write(pic);
    }
    out->close();
}

namespace {

struct Figures {
    double flicker = 0, lo = 0, hi = 0, edge = 0;
};

// flicker: the mean change of the mean luma from one frame to the next,
// leaving out the change across the cut, which is content, not flicker.
Figures figures(const std::vector<FrameRecord> &frames, int cut, bool after) {
    Figures f;
    int pairs = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const LumaMeasure &m = after ? frames[i].after : frames[i].before;
        f.lo += m.min;
        f.hi += m.max;
        f.edge += m.edge;
        if (i > 0 && static_cast<int>(i) != cut) {
            const LumaMeasure &p = after ? frames[i - 1].after : frames[i - 1].before;
            f.flicker += std::fabs(m.mean - p.mean);
            ++pairs;
        }
    }
    const double n = frames.empty() ? 1 : static_cast<double>(frames.size());
    f.lo /= n;
    f.hi /= n;
    f.edge /= n;
    if (pairs) f.flicker /= pairs;
    return f;
}

}  // namespace

void run_demo(const std::string &dir, const std::string &chain, Progress progress, int threads,
              const std::atomic<int> *interrupt) {
    std::vector<FilterSpec> specs;
    try {
        specs = parse_chain(chain);
    } catch (const Error &e) {
        throw UsageError(e.what());
    }
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw Error("cannot create " + dir + ": " + std::strerror(errno));
    const DemoClip clip;
    const std::string base = dir + "/";
    write_demo_clip(base + "input.y4m", clip);

    RunOptions o;
    o.input = base + "input.y4m";
    o.output = base + "output.y4m";
    o.chain = chain;
    o.measure = o.measure_edges = true;
    o.stats_path = base + "stats.csv";
    o.preview_frame = clip.cut / 2;
    o.other_outputs = {base + "preview.png", base + "plot.png"};
    o.progress = progress;
    o.threads = threads;
    o.interrupt = interrupt;
    auto preview = Output::open(base + "preview.png"), plot = Output::open(base + "plot.png");
    RunResult r = run(o);
    if (r.signal) return;

    const std::string caption = "frame " + std::to_string(o.preview_frame);
    write_preview_png(*preview, *r.preview_before, *r.preview_after, r.format.full_range, caption + ", before",
                      caption + ", after " + chain);
    write_plot_png(*plot, r.frames, "mean luma per frame, before and after the chain");

    Figures b = figures(r.frames, clip.cut, false), a = figures(r.frames, clip.cut, true);
    std::printf("kelvf demo: %lld frames of %dx%d at %d fps, hazy, flickering, scene cut at frame %d\n",
                static_cast<long long>(r.frame_count), clip.width, clip.height, clip.rate, clip.cut);
    std::string full;
    for (const FilterSpec &f : specs) full += (full.empty() ? "" : ",") + f.text();
    std::printf("chain: %s\n\n", full.c_str());
    std::printf("                                           before     after\n");
    std::printf("flicker (mean |change| of mean luma)    %9.2f %9.2f\n", b.flicker, a.flicker);
    std::printf("luma range (mean per-frame min..max)  %5.0f..%-3.0f %5.0f..%-3.0f\n", b.lo, b.hi, a.lo, a.hi);
    std::printf("edge energy (mean |dY/dx| + |dY/dy|)    %9.2f %9.2f\n", b.edge, a.edge);
    for (const std::string &n : r.notes) std::printf("%s\n", n.c_str());
    std::printf("\nspeed: %.1f fps for the whole run, %.1f fps inside the chain\n",
                static_cast<double>(r.frame_count) / r.seconds,
                r.filter_seconds > 0 ? static_cast<double>(r.frame_count) / r.filter_seconds : 0.0);
    std::printf("files in %s: input.y4m output.y4m preview.png plot.png stats.csv\n", dir.c_str());
}

}  // namespace kelvf_tool
