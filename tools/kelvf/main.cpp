// kelvf: filters 8-bit 4:2:0 video (Y4M or raw I420) through the library.
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

#include "cli.h"
#include "demo.h"
#include "pipeline.h"
#include "render.h"

using namespace kelvf_tool;

namespace {

// "N" or "N:D" (or "N/D").
void parse_rate(const std::string &s, int &num, int &den) {
    std::size_t sep = s.find_first_of(":/");
    std::int64_t n = 0, d = 1;
    if (!parse_decimal(s.substr(0, sep), INT32_MAX, n) ||
        (sep != std::string::npos && !parse_decimal(s.substr(sep + 1), INT32_MAX, d)) || n < 1 || d < 1)
        throw Error("--rate " + s + " is not a rate like 25, 30000:1001 or 30000/1001");
    num = static_cast<int>(n);
    den = static_cast<int>(d);
}

void parse_size(const std::string &s, int &w, int &h) {
    std::size_t x = s.find('x');
    std::int64_t a = 0, b = 0;
    if (x == std::string::npos || !parse_decimal(s.substr(0, x), kMaxDimension, a) ||
        !parse_decimal(s.substr(x + 1), kMaxDimension, b) || a < 1 || b < 1)
        throw Error("--size " + s + " is not a size like 1280x720 (1 to " + std::to_string(kMaxDimension) +
                    " each way)");
    w = static_cast<int>(a);
    h = static_cast<int>(b);
}

void parse_preview(const std::string &s, std::int64_t &frame, std::string &path) {
    std::size_t colon = s.find(':');
    std::int64_t n = 0;
    if (colon == std::string::npos || !parse_decimal(s.substr(0, colon), 1000000000, n) || colon + 1 == s.size())
        throw Error("--preview " + s + " is not FRAME:FILE.png, e.g. 10:preview.png (frames count from 0)");
    frame = n;
    path = s.substr(colon + 1);
}

std::string version_text() {
    char v[KELVF_VERSION_BUFFER_SIZE];
    KEL_VF_GetVersion(v);
    return "kelvf " + std::to_string(KELVF_VERSION_MAJOR) + "." + std::to_string(KELVF_VERSION_MINOR) + "." +
           std::to_string(KELVF_VERSION_PATCH) + ", library " + v;
}

}  // namespace

namespace {

int run_main(int argc, char **argv);

}  // namespace

int main(int argc, char **argv) {
    int rc = run_main(argc, argv);
    release_drawing_caches();
    return rc;
}

namespace {

int run_main(int argc, char **argv) {
    // A closed pipe must come back as a failed write that is reported, not
    // as a signal that ends the process silently.
    std::signal(SIGPIPE, SIG_IGN);

    // `kelvf --help FILTER`: that filter's parameters, from its descriptor.
    if (argc == 3 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        const kelvf_host::FilterDesc *f = kelvf_host::find_filter(argv[2]);
        if (!f) {
            std::fprintf(stderr, "kelvf: --help %s: no such filter; the filters are %s\n", argv[2],
                         kelvf_host::filter_names().c_str());
            return 2;
        }
        std::printf("%s", kelvf_host::filter_help(*f).c_str());
        return 0;
    }

    CLI::App app{kDescription, "kelvf"};
    app.footer("Filters (--vf, comma-separated, run in the order written; `kelvf --help FILTER` explains one):\n" +
               filter_summary() + "\nExamples:\n" + kExamples);
    CliValues v;
    define_cli(app, v);
    RunOptions &o = v.run;
    std::string &size = v.size, &rate = v.rate, &preview = v.preview, &plot = v.plot;
    bool &quiet = v.quiet, &progress = v.progress, &raw = v.raw, &version = v.version;
    std::string &demo_dir = v.demo_dir, &demo_chain = v.demo_chain;
    CLI::App *demo = v.demo;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    if (version) {
        std::printf("%s\n", version_text().c_str());
        return 0;
    }
    o.progress = quiet ? Progress::never : progress ? Progress::always : Progress::automatic;
    try {
        if (*demo) {
            run_demo(demo_dir, demo_chain, o.progress);
            return 0;
        }
        if (app.count("input") == 0) {
            std::fprintf(stderr, "kelvf: no input given; `kelvf --help` lists the options, `kelvf demo` runs the demo\n");
            return 2;
        }
        if (!size.empty()) parse_size(size, o.raw_width, o.raw_height);
        if (!rate.empty()) {
            if (size.empty()) throw Error("--rate is for raw input; a Y4M stream carries its own rate");
            parse_rate(rate, o.rate_num, o.rate_den);
        }
        std::string preview_path;
        if (!preview.empty()) {
            parse_preview(preview, o.preview_frame, preview_path);
            o.other_outputs.push_back(preview_path);
        }
        if (!plot.empty()) o.other_outputs.push_back(plot);
        o.raw_output = raw;
        o.measure = !plot.empty();
        if (o.output == "-" && isatty(STDOUT_FILENO))
            throw Error("standard output is a terminal; give -o FILE or pipe the output on");
        RunResult r = run(o);
        if (!preview_path.empty()) {
            const std::string cap = "frame " + std::to_string(o.preview_frame);
            write_preview_png(preview_path, *r.preview_before, *r.preview_after, r.format.full_range,
                              cap + ", before", cap + ", after " + (o.chain.empty() ? "(no filters)" : o.chain));
        }
        if (!plot.empty()) write_plot_png(plot, r.frames, "mean luma per frame, before and after the chain");
        if (o.progress != Progress::never)
            for (const std::string &n : r.notes) std::fprintf(stderr, "kelvf: %s\n", n.c_str());
        return 0;
    } catch (const Error &e) {
        std::fprintf(stderr, "kelvf: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kelvf: out of memory\n");
        return 1;
    }
}

}  // namespace
