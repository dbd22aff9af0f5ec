// SPDX-License-Identifier: BSD-2-Clause
// kelvf: filters 8-bit 4:2:0 video (Y4M or raw I420) through the library.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "cli.h"
#include "demo.h"
#include "options.h"
#include "pipeline.h"
#include "render.h"

using namespace kelvf_tool;

namespace {

// The signal that asked the run to stop, or 0. A lock-free atomic is safe
// to store from a handler.
std::atomic<int> g_interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores g_interrupt");

// Ends the process by sig's default action, without the temporary files.
// Async-signal-safe.
void end_now(int sig) {
    remove_temporary_files();
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered when the handler returns
}

extern "C" void on_interrupt(int sig) {
    int none = 0;
    if (!g_interrupt.compare_exchange_strong(none, sig)) end_now(sig);
}

extern "C" void on_hangup(int sig) { end_now(sig); }

// SIGINT and SIGTERM end the run after the frames already read (when
// gently, else at once); a second one ends the process at once, as SIGHUP
// does, leaving every file that was not in place yet as it was.
void catch_interrupts(bool gently) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = gently ? on_interrupt : on_hangup;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
}

// A standard stream the tool was started without would be handed to the
// first file it opens, which then looks like the input or an output; each
// closed one gets /dev/null instead, and is remembered.
bool g_closed[3];
void guard_standard_streams() {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            g_closed[fd] = true;
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                ::close(null);
            }
        }
}

// A message on standard error, "kelvf: " before each of its lines (a run
// that fails on several outputs reports each).
void report(const std::string &message) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = message.find('\n', from);
        std::fprintf(stderr, "kelvf: %s\n", message.substr(from, end - from).c_str());
        if (end == std::string::npos) return;
        from = end + 1;
    }
}

// Refuses two outputs that reach the same file.
void check_outputs(const std::vector<std::pair<std::string, std::string>> &outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (same_output(outputs[i].second, outputs[j].second))
                throw UsageError(outputs[i].first + " " + outputs[i].second + " and " + outputs[j].first + " " +
                                 outputs[j].second + " are the same file; give each output a file of its own");
}

std::string version_text() {
    char v[KELVF_VERSION_BUFFER_SIZE];
    KEL_VF_GetVersion(v);
    return "kelvf " + std::to_string(KELVF_VERSION_MAJOR) + "." + std::to_string(KELVF_VERSION_MINOR) + "." +
           std::to_string(KELVF_VERSION_PATCH) + ", library " + v;
}

// A run over the command line's input and outputs; its exit status.
int run_tool(CliValues &v, bool has_input) {
    RunOptions &o = v.run;
    if (!has_input) throw UsageError("no input given; `kelvf --help` lists the options, `kelvf demo` runs the demo");
    try {
        parse_chain(o.chain);
    } catch (const Error &e) {
        throw UsageError(e.what());
    }
    if (!v.size.empty()) parse_size(v.size, o.raw_width, o.raw_height);
    if (!v.rate.empty()) {
        if (v.size.empty()) throw UsageError("--rate is for raw input; a Y4M stream carries its own rate");
        parse_rate(v.rate, o.rate_num, o.rate_den);
    }
    std::string preview_path;
    if (!v.preview.empty()) parse_preview(v.preview, o.preview_frame, preview_path);
    std::vector<std::pair<std::string, std::string>> named = {{"-o", o.output}};
    if (!o.stats_path.empty()) named.push_back({"--stats", o.stats_path});
    if (!v.plot.empty()) named.push_back({"--plot", v.plot});
    if (!preview_path.empty()) named.push_back({"--preview", preview_path});
    if (v.cuts == "-" && o.output == "-")
        throw UsageError("--cuts -: standard output carries the video; give -o FILE or write the cuts to a file");
    if (!v.cuts.empty() && v.cuts != "-") named.push_back({"--cuts", v.cuts});
    check_outputs(named);
    for (const auto &n : named)
        if (n.first != "-o" && n.first != "--stats") o.other_outputs.push_back(n.second);
    apply_chain_options(v);
    o.raw_output = v.raw;
    if (!v.pix_fmt.empty()) {
        if (v.size.empty() && !v.raw)
            throw UsageError("--pix-fmt is for raw input (--size) or output (--raw); Y4M is always yuv420p");
        o.raw_layout = parse_pix_fmt(v.pix_fmt);
    }
    o.measure = !v.plot.empty();
    if (o.output == "-" && g_closed[STDOUT_FILENO])
        throw Error("standard output is closed; give -o FILE or pipe the output on");
    if (o.input == "-" && g_closed[STDIN_FILENO]) throw Error("standard input is closed; give an input file");
    if (o.output == "-" && isatty(STDOUT_FILENO))
        throw Error("standard output is a terminal; give -o FILE or pipe the output on");
    // The pictures are written after the run, but whether they can be is
    // known now: their temporary files are made before the first frame.
    std::unique_ptr<Output> preview_out, plot_out, cuts_out;
    if (!preview_path.empty()) preview_out = Output::open(preview_path);
    if (!v.plot.empty()) plot_out = Output::open(v.plot);
    if (!v.cuts.empty()) cuts_out = Output::open(v.cuts);
    // Written from the frames the video keeps, after a failure midway too.
    if (preview_out)
        o.after_run.push_back([&](const RunResult &r) {
            if (!r.preview_after) return;
            const std::string cap = "frame " + std::to_string(o.preview_frame);
            write_preview_png(*preview_out, *r.preview_before, *r.preview_after, r.format.full_range, cap + ", before",
                              cap + ", after " + (o.chain.empty() ? "(no filters)" : o.chain));
        });
    if (plot_out)
        o.after_run.push_back([&](const RunResult &r) {
            if (r.frame_count > 0)
                write_plot_png(*plot_out, r.frames, "mean luma per frame, before and after the chain");
        });
    if (cuts_out)
        o.after_run.push_back([&](const RunResult &r) {
            cuts_out->write(cut_list(r.cuts, r.cut_seconds));
            cuts_out->close();
        });

    RunResult r = run(o);
    if (o.progress != Progress::never)
        for (const std::string &n : r.notes) std::fprintf(stderr, "kelvf: %s\n", n.c_str());
    return 0;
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
    guard_standard_streams();
    // Even a fault that ends the tool leaves no temporary file behind.
    std::set_terminate([] {
        remove_temporary_files();
        std::abort();
    });
    // A closed pipe and a file-size limit must come back as failed writes
    // that are reported, not as signals that end the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    if (v.version) {
        std::printf("%s\n", version_text().c_str());
        return 0;
    }
    if (*v.strip) {
        catch_interrupts(false);
        return run_strip(v.strip_options);
    }
    o.progress = v.quiet ? Progress::never : v.progress ? Progress::always : Progress::automatic;
    o.threads = v.threads.empty() ? available_cores() : 1;
    o.interrupt = &g_interrupt;
    o.media_backend = media_backend();
    catch_interrupts(true);
    int status = 0;
    try {
        if (!v.threads.empty()) o.threads = parse_threads(v.threads);
        if (*v.demo) {
            run_demo(v.demo_dir, v.demo_chain, o.progress, o.threads, &g_interrupt);
        } else {
            status = run_tool(v, app.count("input") != 0);
        }
    } catch (const UsageError &e) {
        report(e.what());
        status = 2;
    } catch (const Error &e) {
        report(e.what());
        status = 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kelvf: out of memory\n");
        status = 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvf: %s\n", e.what());
        status = 1;
    }
    if (const int sig = g_interrupt.load()) {
        std::fprintf(stderr, "kelvf: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        return 128 + sig;
    }
    return status;
}

}  // namespace
