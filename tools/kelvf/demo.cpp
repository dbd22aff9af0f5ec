// SPDX-License-Identifier: BSD-2-Clause
#include "demo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "render.h"
#include "y4m.h"

namespace kelvf_tool {

// Every filter with its defaults, which were chosen by measurement.
const char kDemoChain[] = "antiflicker,defog,sharpen,motionblur";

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

// Fractal (fBm) noise in 0..1: octaves of value noise, each half the cell
// and half the weight of the one before, the way natural texture has detail
// at every scale.
double fractal(double x, double y, double cell, int octaves, std::uint32_t seed) {
    double sum = 0, weight = 1, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += weight * noise(x, y, cell, seed + 101 * static_cast<std::uint32_t>(i));
        total += weight;
        weight *= 0.5;
        cell *= 0.5;
    }
    return sum / total;
}

// Spreads noise values, which gather around 0.5, over more of 0..1.
double contrast(double v, double k) { return std::min(1.0, std::max(0.0, 0.5 + (v - 0.5) * k)); }

double smoothstep(double a, double b, double x) {
    double t = std::min(1.0, std::max(0.0, (x - a) / (b - a)));
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

// A picture layer wider than the frame, drawn once and slid under the frame
// by whole pixels as the camera pans: every frame then shows exactly the
// texture of the one before, shifted, as a real pan does. Alpha 0 is empty.
struct Layer {
    int width = 0, height = 0;
    std::vector<Rgb> rgb;
    std::vector<float> alpha;
    Layer(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h), alpha(rgb.size(), 0) {}
    void set(int x, int y, Rgb c, double a) {
        rgb[static_cast<std::size_t>(y) * width + x] = c;
        alpha[static_cast<std::size_t>(y) * width + x] = static_cast<float>(a);
    }
};

// Lays `layer`, moved `offset` pixels to the left, over the frame.
void composite(std::vector<Rgb> &frame, int w, int h, const Layer &layer, int offset) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * layer.width + std::min(layer.width - 1, x + offset);
            const double a = layer.alpha[at];
            if (a > 0)
                frame[static_cast<std::size_t>(y) * w + x] =
                    mix(frame[static_cast<std::size_t>(y) * w + x], layer.rgb[at], a);
        }
}

// First scene: a valley by day, panning right: sky with clouds, far
// mountains, wooded hills, a meadow with a fence, each layer moving at its
// own speed (parallax), and a striped ball bouncing across the meadow.
class Valley {
public:
    Valley(int w, int h, int frames)
        : w_(w), h_(h), sky_(w + frames / 2 + 1, h), mountains_(w + frames + 1, h), hills_(w + 2 * frames + 1, h),
          meadow_(w + 3 * frames + 1, h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < sky_.width; ++x) {
                const double v = static_cast<double>(y) / h;
                Rgb c = mix({78, 122, 180}, {178, 200, 222}, std::min(1.0, v * 1.7));
                const double cloud = smoothstep(0.5, 0.72, fractal(x * 0.7, y * 2.2, 150, 6, 11));
                const double shade = fractal(x, y * 2.2, 60, 4, 12);
                c = mix(c, mix({250, 250, 252}, {168, 174, 188}, shade), cloud * (1 - v));
                sky_.set(x, y, c, 1);
            }
        for (int x = 0; x < mountains_.width; ++x) {
            const double ridge = h * 0.36 - h * 0.3 * contrast(fractal(x, 0, 300, 7, 21), 1.8) -
                                 h * 0.04 * (1 - std::fabs(2 * fractal(x, 0, 40, 3, 25) - 1));
            for (int y = std::max(0, static_cast<int>(ridge)); y < h; ++y) {
                // Crests and gullies (ridged noise, stretched along the
                // slopes), lit from the left, with snow on the high parts.
                const double gully = 1 - std::fabs(2 * fractal(x + 0.6 * (y - ridge), y * 0.3, 20, 5, 22) - 1);
                const double rock = contrast(0.55 * gully + 0.45 * fractal(x, y, 12, 4, 24), 1.6);
                Rgb c = mix({46, 52, 70}, {150, 150, 160}, rock);
                const double snowline = h * 0.15 + h * 0.08 * (fractal(x, y, 24, 5, 23) - 0.5) + 0.12 * (y - ridge);
                if (y < snowline) c = mix(c, {236, 238, 244}, 0.6 + 0.4 * gully);
                mountains_.set(x, y, mix(c, {178, 200, 222}, 0.15 + 0.3 * (y - ridge) / h), 1);
            }
        }
        for (int x = 0; x < hills_.width; ++x) {
            const double ridge = h * 0.47 + h * 0.12 * fractal(x, 0, 180, 6, 31) - 8 * fractal(x, 0, 9, 3, 32);
            for (int y = static_cast<int>(ridge); y < h; ++y) {
                const double trees = fractal(x, y * 1.4, 14, 5, 33);
                hills_.set(x, y, mix({12, 28, 12}, {92, 128, 64}, std::min(1.0, trees * trees * 1.8)), 1);
            }
        }
        const double fence_y = h * 0.80;
        // Wooden posts, their grain running down, the left side in shade.
        auto post_wood = [](int x, int y) {
            Rgb c = mix({88, 62, 40}, {160, 124, 86}, noise(x * 3.0, y * 0.2, 1, 47));
            return std::fmod(x, 96.0) < 2 ? scale(c, 0.7) : c;
        };
        for (int x = 0; x < meadow_.width; ++x) {
            const double edge = h * 0.66 + h * 0.05 * fractal(x, 0, 240, 4, 41);
            for (int y = static_cast<int>(edge); y < h; ++y) {
                const double depth = (y - edge) / (h - edge);
                const double patch = fractal(x, y, 60, 4, 42);
                const double blades = noise(x, y, 1.6, 43) * 0.5 + noise(x, y * 0.25, 1.2, 44) * 0.5;
                Rgb c = mix({78, 104, 38}, {150, 166, 70}, patch);
                c = scale(c, 0.8 + (0.25 + 0.3 * depth) * (blades - 0.5) * 2);
                if ((hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 45) & 1023) < 3)
                    c = (hash(static_cast<std::uint32_t>(x), 0, 46) & 1) ? Rgb{245, 240, 225} : Rgb{240, 205, 60};
                // Posts and two rails.
                const double px = std::fmod(x, 96.0);
                const bool post = px < 8 && y > fence_y - 58 && y < fence_y + 6;
                const bool rail =
                    (std::fabs(y - (fence_y - 46)) < 2.5 || std::fabs(y - (fence_y - 24)) < 2.5) && y < fence_y;
                if (rail) c = mix({88, 62, 40}, {160, 124, 86}, noise(x * 0.15, y * 3.0, 1, 48));
                if (post) c = post_wood(x, y);
                meadow_.set(x, y, c, 1);
            }
            // The top of a post stands above the grass.
            for (int y = static_cast<int>(fence_y - 58); y < static_cast<int>(edge); ++y)
                if (std::fmod(x, 96.0) < 8) meadow_.set(x, y, post_wood(x, y), 1);
        }
    }

    void draw(std::vector<Rgb> &frame, int t) const {
        composite(frame, w_, h_, sky_, t / 2);
        composite(frame, w_, h_, mountains_, t);
        composite(frame, w_, h_, hills_, 2 * t);
        composite(frame, w_, h_, meadow_, 3 * t);
        // The ball: lit from the upper left, its stripes turning as it rolls,
        // with a soft shadow on the grass below it.
        const double radius = 24, ground = h_ * 0.92;
        const double bx = 50 + 6.0 * t, by = ground - radius - 70 * std::fabs(std::sin(t * 0.16));
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                Rgb &p = frame[static_cast<std::size_t>(y) * w_ + x];
                const double sx = (x - bx) / (radius * 1.3), sy = (y - ground) / (radius * 0.3);
                if (sx * sx + sy * sy < 1) p = scale(p, 0.6 + 0.4 * (sx * sx + sy * sy));
                const double dx = (x - bx) / radius, dy = (y - by) / radius, d2 = dx * dx + dy * dy;
                if (d2 >= 1) continue;
                const double nz = std::sqrt(1 - d2);
                const double light = std::max(0.0, -0.45 * dx - 0.55 * dy + 0.70 * nz);
                const double spin = std::atan2(dy, dx * nz + 0.3) + 0.25 * t;
                Rgb c = (static_cast<int>(std::floor(spin / (M_PI / 3))) & 1) ? Rgb{236, 232, 220} : Rgb{204, 36, 30};
                c = scale(c, 0.4 + 0.7 * light);
                c = mix(c, {255, 255, 255}, std::pow(light, 24) * 0.8);
                p = mix(p, c, smoothstep(1.0, 0.9, d2));
            }
    }

private:
    int w_, h_;
    Layer sky_, mountains_, hills_, meadow_;
};

// Second scene: a lake at dusk, much darker: a glowing sky over a dark line
// of spruce, their reflection broken by moving ripples, and a boat crossing.
class Lake {
public:
    Lake(int w, int h, int frames) : w_(w), h_(h), sky_(w, h), trees_(w + frames + 1, h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v = static_cast<double>(y) / (h * 0.55);
                Rgb c = mix({22, 20, 58}, {150, 70, 60}, std::min(1.0, v * v));
                const double gx = (x - w * 0.62) / w, gy = (y - h * 0.55) / h;
                c = mix(c, {255, 178, 96}, 0.8 * std::exp(-(gx * gx * 9 + gy * gy * 30)));
                const double streak = smoothstep(0.55, 0.8, fractal(x * 0.3, y * 3, 120, 5, 51));
                sky_.set(x, y, mix(c, scale(c, 1.3), streak), 1);
            }
        for (int x = 0; x < trees_.width; ++x) {
            // Spruce tops: a jagged line of narrow peaks over a wooded bank.
            const double bank = h * 0.48 - 14 * fractal(x, 0, 120, 4, 52);
            const double spike = std::fabs(std::fmod(x + 40 * fractal(x, 0, 50, 2, 53), 13.0) - 6.5) / 6.5;
            const double top = bank - 28 * fractal(x, 0, 40, 3, 54) * (1 - spike);
            for (int y = static_cast<int>(top); y < waterline(); ++y)
                trees_.set(x, y, mix({8, 10, 14}, {30, 34, 30}, fractal(x, y, 6, 3, 55)), 1);
        }
    }

    int waterline() const { return static_cast<int>(h_ * 0.56); }

    void draw(std::vector<Rgb> &frame, int t) const {
        composite(frame, w_, h_, sky_, 0);
        composite(frame, w_, h_, trees_, t);
        const int wl = waterline();
        for (int y = wl; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const double depth = static_cast<double>(y - wl) / (h_ - wl);
                const double ripple = noise(x * 0.05, y * 1.0 - 0.8 * t, 1, 56) - 0.5;
                const int mx = std::min(w_ - 1, std::max(0, static_cast<int>(x + ripple * (4 + 24 * depth))));
                const int my = std::max(0, 2 * wl - y - 1);
                const double sparkle = 1 + 0.6 * ripple * (1 - depth);
                frame[static_cast<std::size_t>(y) * w_ + x] =
                    scale(frame[static_cast<std::size_t>(my) * w_ + mx], 0.65 * sparkle);
            }
        // The boat: a dark hull with a mast, moving left to right.
        const double bx = 120 + 2.5 * t, by = wl + 70;
        for (int y = static_cast<int>(by) - 46; y < by + 9; ++y)
            for (int x = static_cast<int>(bx) - 40; x < bx + 40; ++x) {
                if (x < 0 || x >= w_ || y < 0 || y >= h_) continue;
                const double u = (x - bx) / 40, v = (y - by) / 9;
                const bool hull = v > -1 && v < 1 && std::fabs(u) < 1 - 0.35 * (v + 1) / 2;
                const bool mast = std::fabs(x - bx + 4) < 1.5 && y < by - 8;
                const bool sail = y < by - 10 && y > by - 42 && x > bx - 2 && (x - bx) < (y - (by - 46)) * 0.7;
                if (hull || mast)
                    frame[static_cast<std::size_t>(y) * w_ + x] = {16, 12, 10};
                else if (sail)
                    frame[static_cast<std::size_t>(y) * w_ + x] = {214, 180, 150};
            }
    }

private:
    int w_, h_;
    Layer sky_, trees_;
};

}  // namespace

void write_demo_clip(const std::string &path, const DemoClip &clip) {
    StreamFormat f = raw_format(clip.width, clip.height, clip.rate, 1);
    // Synthesised in full range, as the filters treat samples.
    f.tags.push_back("XCOLORRANGE=FULL");
    auto out = Output::open(path);
    FrameWriter writer(*out, f, false);
    Picture pic(clip.width, clip.height);
    PlaneView py = pic.plane(0), pu = pic.plane(1), pv = pic.plane(2);
    const int w = clip.width, h = clip.height;
    const Valley valley(w, h, clip.cut);
    const Lake lake(w, h, clip.frames - clip.cut);
    std::vector<Rgb> frame(static_cast<std::size_t>(w) * h);
    for (int t = 0; t < clip.frames; ++t) {
        const bool second = t >= clip.cut;
        if (second)
            lake.draw(frame, t - clip.cut);
        else
            valley.draw(frame, t);
        // Haze: a veil of light fog over the day scene, of smoke over the
        // dim one. Their means differ by far more than any flicker, so the
        // cut is a real cut for the anti-flicker filter too.
        const double veil = 0.5, fog = second ? 10 : 205;
        // Flicker: a pseudo-random brightness swing of up to 8 % a frame.
        const double gain = 1 + 0.08 * ((hash(static_cast<std::uint32_t>(t), 7, 9) & 0xffff) / 32767.5 - 1);
        auto at = [&](int x, int y) -> const Rgb & {
            return frame[static_cast<std::size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)];
        };
        for (int r = 0; r < py.height; ++r)
            for (int c = 0; c < py.width; ++c) {
                const Rgb &p = at(c, r);
                const double y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
                // Film grain: a triangular distribution of about 1.2 levels.
                const std::uint32_t n =
                    hash(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(t));
                const double grain = ((n & 0xff) + ((n >> 8) & 0xff)) / 255.0 * 1.5 - 1.5;
                py.row(r)[c] = static_cast<std::uint8_t>(
                    std::lround(std::min(255.0, std::max(0.0, ((1 - veil) * y + veil * fog) * gain + grain))));
            }
        for (int r = 0; r < pu.height; ++r)
            for (int c = 0; c < pu.width; ++c) {
                Rgb s{0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    const Rgb &p = at(2 * c + (k & 1), 2 * r + (k >> 1));
                    s = {s.r + p.r / 4, s.g + p.g / 4, s.b + p.b / 4};
                }
                const double u = -0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b;
                const double v = 0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b;
                pu.row(r)[c] =
                    static_cast<std::uint8_t>(std::lround(std::min(255.0, std::max(0.0, 128 + (1 - veil) * u))));
                pv.row(r)[c] =
                    static_cast<std::uint8_t>(std::lround(std::min(255.0, std::max(0.0, 128 + (1 - veil) * v))));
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
    std::vector<FilterUse> uses;
    try {
        uses = parse_chain(chain);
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
    for (const FilterUse &f : uses) full += (full.empty() ? "" : ",") + f.text();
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
