#include "pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvf_tool {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A queue between two threads. A null picture is the in-band end of the
// stream; close() is the out-of-band stop that wakes every waiter.
class Channel {
public:
    void push(Picture *p) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (closed_) return;
            q_.push_back(p);
        }
        cv_.notify_one();
    }
    // False once the channel is closed.
    bool pop(Picture *&p) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
        if (closed_) return false;
        p = q_.front();
        q_.pop_front();
        return true;
    }
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Picture *> q_;
    bool closed_ = false;
};

// Four pictures: one being read, one filtered, one written and one spare
// to absorb jitter; more would only add memory.
constexpr int kPoolSize = 4;

std::string clock_text(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

class ProgressLine {
public:
    ProgressLine(bool on, std::int64_t total) : on_(on), total_(total), start_(Clock::now()) {}
    void update(std::int64_t done, bool last) {
        if (!on_) return;
        auto now = Clock::now();
        if (!last && now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        double t = since(start_), fps = t > 0 ? static_cast<double>(done) / t : 0;
        std::string line = "frame " + std::to_string(done);
        if (total_ > 0) line += "/" + std::to_string(total_);
        char buf[64];
        std::snprintf(buf, sizeof buf, "  %.1f fps  %s elapsed", fps, clock_text(t).c_str());
        line += buf;
        if (total_ > done && fps > 0 && !last)
            line += "  " + clock_text(static_cast<double>(total_ - done) / fps) + " left";
        std::fprintf(stderr, "\r%-70s%s", line.c_str(), last ? "\n" : "");
    }

private:
    bool on_;
    std::int64_t total_;
    Clock::time_point start_, shown_{};
};

void write_stats(Output &out, const RunResult &r, bool edges) {
    out.write(kelvf_host::stats_header(r.filters, edges) + "\n");
    for (std::size_t i = 0; i < r.frames.size(); ++i)
        out.write(kelvf_host::stats_row(static_cast<std::int64_t>(i), r.frames[i], edges) + "\n");
}

}  // namespace

std::int64_t frames_in_file(int fd, std::uint64_t header_bytes, bool raw, int width, int height) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Frame headers are usually a bare "FRAME\n".
    std::uint64_t frame = frame_payload_bytes(width, height) + (raw ? 0 : 6);
    return size < header_bytes ? 0 : static_cast<std::int64_t>((size - header_bytes) / frame);
}

std::string cut_list(const std::vector<std::int64_t> &cuts, int rate_num, int rate_den) {
    std::string s = "frame,seconds,time\n";
    char buf[96];
    for (std::int64_t f : cuts) {
        const double t = static_cast<double>(f) * rate_den / rate_num;
        const auto ms = static_cast<std::int64_t>(t * 1000 + 0.5);
        std::snprintf(buf, sizeof buf, "%lld,%.3f,%02lld:%02lld:%02lld.%03lld\n", static_cast<long long>(f), t,
                      static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
        s += buf;
    }
    return s;
}

RunResult run(const RunOptions &o) {
    kelvf_host::Chain chain(o.chain, o.chain_options);
    auto in = Input::open(o.input);
    std::unique_ptr<FrameReader> reader =
        o.raw_width ? std::make_unique<FrameReader>(*in, raw_format(o.raw_width, o.raw_height, o.rate_num, o.rate_den))
                    : std::make_unique<FrameReader>(*in);
    RunResult result;
    result.format = reader->format();
    // Raw input says nothing of its range: limited, as players take it.
    chain.set_stream_range(result.format.range);
    result.format.full_range = chain.range() == kelvf_host::VideoRange::full;
    const int width = result.format.width, height = result.format.height;
    // Every state exists before any output does, so a create failure
    // leaves no file behind.
    chain.prepare(width, height);
    for (std::size_t i = 0; i < chain.size(); ++i) result.filters.push_back(chain.spec(i).desc->name);
    result.status_counts.resize(chain.size());

    std::vector<std::string> outputs = o.other_outputs;
    outputs.push_back(o.output);
    outputs.push_back(o.stats_path);
    for (const std::string &path : outputs)
        if (!path.empty() && same_regular_file(in->fd(), path))
            throw Error("the output " + (path == "-" ? std::string("(standard output)") : path) +
                        " is the input file; write somewhere else");

    // The chain's look-ahead holds its pictures on top of the pool's own.
    std::vector<std::unique_ptr<Picture>> pool;
    for (int i = 0; i < kPoolSize + chain.latency(); ++i) pool.push_back(std::make_unique<Picture>(width, height));

    // Everything that can be refused has been: from here on output exists.
    auto out = Output::open(o.output);
    std::unique_ptr<Output> stats;
    if (!o.stats_path.empty()) stats = Output::open(o.stats_path);
    FrameWriter writer(*out, result.format, o.raw_output);

    const bool show = o.progress == Progress::always || (o.progress == Progress::automatic && isatty(STDERR_FILENO));
    ProgressLine progress(show, frames_in_file(in->fd(), reader->header_bytes(), reader->is_raw(), width, height));

    Channel free_pics, filled, done;
    for (auto &p : pool) free_pics.push(p.get());
    std::atomic<bool> abort{false};
    in->set_abort_flag(&abort);
    std::mutex error_mutex;
    std::string error, read_error;
    auto fail = [&](const std::string &message) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (error.empty()) error = message;
    };
    auto stop_all = [&] {
        abort = true;
        free_pics.close();
        filled.close();
        done.close();
    };

    const bool measure = o.measure || stats;
    std::vector<LumaMeasure> before, after;
    std::vector<std::vector<std::int32_t>> statuses;
    std::vector<bool> cut_flags;
    const auto start = Clock::now();

    std::thread read_thread([&] {
        try {
            Picture *p = nullptr;
            while (free_pics.pop(p)) {
                if (!reader->read(*p)) break;
                if (measure) before.push_back(measure_luma(*p, o.measure_edges));
                if (p->index == o.preview_frame) result.preview_before = std::make_unique<Picture>(*p);
                filled.push(p);
            }
        } catch (const Aborted &) {
        } catch (const Error &e) {
            // Reported once the frames before it are out.
            read_error = e.what();
        } catch (const std::bad_alloc &) {
            read_error = "out of memory";
        }
        filled.push(nullptr);
    });

    std::thread write_thread([&] {
        try {
            writer.begin();
            Picture *p = nullptr;
            while (done.pop(p) && p) {
                writer.write(*p);
                if (measure) after.push_back(measure_luma(*p, o.measure_edges));
                if (p->index == o.preview_frame) result.preview_after = std::make_unique<Picture>(*p);
                ++result.frame_count;
                progress.update(result.frame_count, false);
                free_pics.push(p);
            }
        } catch (const Error &e) {
            fail(e.what());
            stop_all();
        } catch (const std::bad_alloc &) {
            fail("out of memory");
            stop_all();
        }
    });

    // Nothing may leave this loop as an exception while the threads run.
    auto stop_reading = [&](const std::string &message) {
        fail(message);
        // The frames already filtered are still written.
        abort = true;
        free_pics.close();
        filled.close();
    };
    // Hands on every picture the chain has finished.
    kelvf_host::Finished finished;
    auto pass_on = [&] {
        while (chain.pop(finished)) {
            for (std::size_t i = 0; i < finished.statuses.size(); ++i) ++result.status_counts[i][finished.statuses[i]];
            if (finished.cut) result.cuts.push_back(finished.frame);
            if (measure) {
                statuses.push_back(finished.statuses);
                cut_flags.push_back(finished.cut);
            }
            done.push(static_cast<Picture *>(finished.user));
        }
    };
    Picture *p = nullptr;
    bool ok = true;
    while (ok && filled.pop(p)) {
        try {
            auto t = Clock::now();
            // The end of the input (or a read failure after the frames
            // before it) lets the held pictures out.
            if (p)
                chain.push(p->view(), p, p->index);
            else
                chain.finish();
            result.filter_seconds += since(t);
            pass_on();
        } catch (const Error &e) {
            stop_reading(e.what());
            ok = false;
        } catch (const std::bad_alloc &) {
            stop_reading("out of memory");
            ok = false;
        }
        if (!p) break;
    }
    done.push(nullptr);
    read_thread.join();
    write_thread.join();
    result.seconds = since(start);
    progress.update(result.frame_count, true);

    if (error.empty()) error = read_error;
    for (std::size_t i = 0; i < chain.size(); ++i)
        for (const auto &[status, count] : result.status_counts[i])
            if (status != 0)
                result.notes.push_back(result.filters[i] + " answered " + std::to_string(status) + " (" +
                                       chain.spec(i).desc->filter_call.meaning(status) + ") on " + std::to_string(count) +
                                       " frames, which passed unchanged");
    if (measure)
        for (std::size_t i = 0; i < after.size(); ++i)
            result.frames.push_back({before[i], after[i], statuses[i], cut_flags[i]});
    try {
        if (stats) {
            write_stats(*stats, result, o.measure_edges);
            stats->close();
        }
    } catch (const Error &e) {
        fail(e.what());
    }
    try {
        out->close();
    } catch (const Error &e) {
        fail(e.what());
    }
    if (!error.empty()) throw Error(error);
    if (o.preview_frame >= 0 && !result.preview_after)
        throw Error("--preview: there is no frame " + std::to_string(o.preview_frame) + "; the stream has " +
                    std::to_string(result.frame_count) + " (frames count from 0)");
    return result;
}

}  // namespace kelvf_tool
