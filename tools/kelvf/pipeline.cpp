// SPDX-License-Identifier: BSD-2-Clause
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "scene_cut.h"

namespace kelvf_tool {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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

// A frame in flight: its picture and what the run learns about it on the
// way through.
struct Slot {
    Slot(int width, int height) : pic(width, height) {}
    Picture pic;
    LumaMeasure before;
    std::vector<std::int32_t> statuses;  // one per filter of the whole chain
    bool cut = false;                    // a scene cut was found here
    std::string error;                   // why the chain stopped on this frame
    std::size_t step = 0;                // the next step it goes through
};

// A step of the run: some filters of the chain. Ordered steps take the
// frames one at a time in stream order (on whichever thread is free);
// the others take any frame, several at once on different threads.
class Step {
public:
    virtual ~Step() = default;
    virtual bool ordered() const = 0;
    // The most frames the step keeps back before it lets one go (a
    // look-ahead); the pool holds that many more pictures.
    virtual std::size_t holds() const { return 0; }
    // Runs the step on s, on worker number `worker`, and appends to out the
    // frames it lets go, in stream order.
    virtual void take(Slot *s, int worker, std::vector<Slot *> &out) = 0;
    // At the end of the stream: lets go every frame still kept back.
    virtual void finish(std::vector<Slot *> &) {}
};

// Filters first .. first + uses.size() - 1 of the chain, with one chain
// of states per worker where frames run side by side. The scene cut of
// each frame is found once, on the whole chain's input, and handed to
// every part.
class FilterStep : public Step {
public:
    FilterStep(const std::vector<FilterUse> &uses, std::size_t first, bool ordered, int workers,
               const kelvf_host::ChainOptions &options, kelvf_host::Range stream_range)
        : ordered_(ordered), first_(first) {
        for (int i = 0; i < (ordered ? 1 : workers); ++i) {
            chains_.emplace_back(uses, options);
            chains_.back().set_stream_range(stream_range);
        }
        held_.resize(chains_.size());
    }
    bool ordered() const override { return ordered_; }
    std::size_t holds() const override { return static_cast<std::size_t>(chains_[0].latency()); }
    void take(Slot *s, int worker, std::vector<Slot *> &out) override {
        const std::size_t k = ordered_ ? 0 : static_cast<std::size_t>(worker);
        // A frame the chain failed on goes on untouched, to be reported in
        // its place.
        if (!s->error.empty()) {
            out.push_back(s);
            return;
        }
        run(k, s, out, [&] { chains_[k].push_cut(s->pic.view(), s->cut, s, s->pic.index); });
    }
    void finish(std::vector<Slot *> &out) override {
        run(0, nullptr, out, [&] { chains_[0].finish(); });
    }

private:
    template <class F>
    void run(std::size_t k, Slot *s, std::vector<Slot *> &out, F call) {
        kelvf_host::Chain &c = chains_[k];
        std::vector<Slot *> &held = held_[k];
        if (s) held.push_back(s);
        std::string error;
        try {
            call();
        } catch (const Error &e) {
            error = e.what();
        } catch (const std::bad_alloc &) {
            error = "out of memory";
        }
        kelvf_host::Finished f;
        while (error.empty() && c.pop(f)) {
            Slot *done = static_cast<Slot *>(f.user);
            std::copy(f.statuses.begin(), f.statuses.end(),
                      done->statuses.begin() + static_cast<std::ptrdiff_t>(first_));
            held.erase(std::find(held.begin(), held.end(), done));
            out.push_back(done);
        }
        if (error.empty()) return;
        // The chain is lost: every frame it held is as unfinished as the
        // one it failed on, and the run ends at the first of them.
        c.reset();
        for (Slot *h : held) {
            h->error = error;
            out.push_back(h);
        }
        held.clear();
    }

    bool ordered_;
    std::size_t first_;
    std::vector<kelvf_host::Chain> chains_;
    // Per chain: the frames pushed into it and not yet out.
    std::vector<std::vector<Slot *>> held_;
};

// One thread: the whole chain as one ordered step. More: every filter
// with a history an ordered step of its own (so that anti-flicker and
// motion blur work on different frames at once), every run of filters
// without one a step that runs on all workers. Filters without a history
// give each frame the same bytes whichever state filters it.
std::vector<std::unique_ptr<Step>> make_steps(const std::vector<FilterUse> &uses, int threads,
                                              const kelvf_host::ChainOptions &options, kelvf_host::Range range) {
    std::vector<std::unique_ptr<Step>> steps;
    if (uses.empty()) return steps;
    if (threads <= 1) {
        steps.push_back(std::make_unique<FilterStep>(uses, 0, true, 1, options, range));
        return steps;
    }
    // A filter carries something from frame to frame when it keeps a
    // history, and also when a parameter is auto: that is measured from
    // the stream (sharpen's strength from each scene's first pictures), so
    // one state must see every frame in order.
    auto ordered = [](const FilterUse &u) {
        if (u.desc->has_history) return true;
        for (std::size_t k = 0; k < u.values.size() && k < u.desc->params.size(); ++k)
            if (u.desc->params[k].takes_auto && kelvf_host::is_auto(u.values[k])) return true;
        return false;
    };
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        const bool history = ordered(uses[i]);
        while (!history && j < uses.size() && !ordered(uses[j])) ++j;
        steps.push_back(
            std::make_unique<FilterStep>(std::vector<FilterUse>(uses.begin() + static_cast<std::ptrdiff_t>(i),
                                                                uses.begin() + static_cast<std::ptrdiff_t>(j)),
                                         i, history, threads, options, range));
        i = j;
    }
    return steps;
}

// The frames between the threads: a fixed pool of slots, a queue before
// each step and the finished frames, all under one lock. The frame of
// lowest number in flight can always move on (every step has taken all
// frames before it), so a full pool never stalls the run.
class Flow {
public:
    Flow(const std::vector<std::unique_ptr<Step>> &steps, std::size_t capacity)
        : steps_(steps), queues_(steps.size()), capacity_(capacity) {}

    // A free slot for the reader, made when the pool is not full yet (so
    // a short stream never allocates the whole pool).
    Slot *acquire(int width, int height) {
        std::unique_lock<std::mutex> lock(m_);
        free_cv_.wait(lock, [&] { return !free_.empty() || slots_.size() < capacity_; });
        if (free_.empty()) {
            slots_.push_back(std::make_unique<Slot>(width, height));
            return slots_.back().get();
        }
        Slot *s = free_.back();
        free_.pop_back();
        return s;
    }
    // Before the first frame: workers from number n on return, and the
    // pool (made for `asked` workers) shrinks by the pictures the others
    // would have worked on: a refused thread is a limit reached, and the
    // reader must not fill the room the missing threads were to use.
    void retire_from(int n, int asked) {
        {
            std::lock_guard<std::mutex> lock(m_);
            active_ = n;
            capacity_ -= static_cast<std::size_t>(asked - n);
        }
        work_cv_.notify_all();
    }
    void release_unused(Slot *s) {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(s);
    }
    void submit(Slot *s) {
        std::lock_guard<std::mutex> lock(m_);
        ++read_;
        s->step = 0;
        enqueue(s);
    }
    void end_of_input() {
        {
            std::lock_guard<std::mutex> lock(m_);
            input_done_ = true;
        }
        work_cv_.notify_all();
        out_cv_.notify_all();
    }

    // A filtering thread: runs steps until every frame read is through.
    void work(int worker) {
        std::unique_lock<std::mutex> lock(m_);
        std::vector<Slot *> released;
        for (;;) {
            if (worker >= active_) return;
            std::size_t step = 0;
            Slot *s = nullptr;
            bool finish = false;
            if (!next_task(step, s, finish)) {
                if (input_done_ && through_ == read_) return;
                work_cv_.wait(lock);
                continue;
            }
            lock.unlock();
            released.clear();
            const auto t = Clock::now();
            if (finish)
                steps_[step]->finish(released);
            else
                steps_[step]->take(s, worker, released);
            const double spent = since(t);
            lock.lock();
            seconds_ += spent;
            Queue &q = queues_[step];
            if (steps_[step]->ordered()) {
                q.busy = false;
                if (!finish) ++q.next;
            }
            for (Slot *r : released) {
                ++r->step;
                enqueue(r);
            }
            // enqueue woke a worker for each new task; this one looks again
            // itself (an ordered step it freed may have its next frame), and
            // at the end every worker must hear that it is over.
            if (input_done_ && through_ == read_) work_cv_.notify_all();
        }
    }

    // The writer: the next frame in stream order, or null at the end.
    // idle runs first when the frame is not there yet.
    template <class Idle>
    Slot *next_out(std::int64_t index, Idle idle) {
        std::unique_lock<std::mutex> lock(m_);
        auto ready = [&] { return out_.count(index) != 0 || (input_done_ && index == read_); };
        if (!ready()) {
            lock.unlock();
            idle();
            lock.lock();
        }
        out_cv_.wait(lock, ready);
        auto it = out_.find(index);
        if (it == out_.end()) return nullptr;
        Slot *s = it->second;
        out_.erase(it);
        return s;
    }
    void written(Slot *s) {
        {
            std::lock_guard<std::mutex> lock(m_);
            free_.push_back(s);
        }
        free_cv_.notify_one();
    }

    double filter_seconds() const { return seconds_; }

private:
    struct Queue {
        std::map<std::int64_t, Slot *> ready;
        bool busy = false, finished = false;
        std::int64_t next = 0;
    };

    void enqueue(Slot *s) {
        if (s->step == steps_.size()) {
            out_[s->pic.index] = s;
            ++through_;
            out_cv_.notify_one();
        } else {
            queues_[s->step].ready[s->pic.index] = s;
            work_cv_.notify_one();
        }
    }

    // Later steps first, so that frames leave before new ones come in.
    bool next_task(std::size_t &step, Slot *&s, bool &finish) {
        for (std::size_t i = steps_.size(); i-- > 0;) {
            Queue &q = queues_[i];
            if (steps_[i]->ordered()) {
                if (q.busy) continue;
                if (!q.ready.empty() && q.ready.begin()->first == q.next) {
                    s = q.ready.begin()->second;
                    q.ready.erase(q.ready.begin());
                } else if (input_done_ && !q.finished && q.next == read_) {
                    q.finished = finish = true;
                } else {
                    continue;
                }
                q.busy = true;
            } else {
                if (q.ready.empty()) continue;
                s = q.ready.begin()->second;
                q.ready.erase(q.ready.begin());
            }
            step = i;
            return true;
        }
        return false;
    }

    const std::vector<std::unique_ptr<Step>> &steps_;
    std::mutex m_;
    std::condition_variable work_cv_, free_cv_, out_cv_;
    std::vector<Queue> queues_;
    std::map<std::int64_t, Slot *> out_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot *> free_;
    std::size_t capacity_;
    bool input_done_ = false;
    int active_ = std::numeric_limits<int>::max();
    std::int64_t read_ = 0, through_ = 0;
    double seconds_ = 0;
};

}  // namespace

std::int64_t frames_in_file(int fd, std::uint64_t header_bytes, bool raw, int width, int height) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Frame headers are usually a bare "FRAME\n".
    std::uint64_t frame = frame_payload_bytes(width, height) + (raw ? 0 : 6);
    return size < header_bytes ? 0 : static_cast<std::int64_t>((size - header_bytes) / frame);
}

std::string cut_list(const std::vector<std::int64_t> &cuts, const std::vector<double> &seconds) {
    std::string s = "frame,seconds,time\n";
    char buf[96];
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const double t = seconds[i];
        const auto ms = static_cast<std::int64_t>(t * 1000 + 0.5);
        std::snprintf(buf, sizeof buf, "%lld,%.3f,%02lld:%02lld:%02lld.%03lld\n", static_cast<long long>(cuts[i]), t,
                      static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
        s += buf;
    }
    return s;
}

std::string cut_list(const std::vector<std::int64_t> &cuts, int rate_num, int rate_den) {
    std::vector<double> seconds;
    for (std::int64_t f : cuts) seconds.push_back(static_cast<double>(f) * rate_den / rate_num);
    return cut_list(cuts, seconds);
}

RunResult run(const RunOptions &o) {
    const std::vector<FilterUse> uses = parse_chain(o.chain);
    kelvf_host::check_options(o.chain_options);
    auto in = Input::open(o.input);
    StreamFormat raw;
    if (o.raw_width) raw = raw_format(o.raw_width, o.raw_height, o.rate_num, o.rate_den);
    std::unique_ptr<PictureSource> reader =
        open_source(o.input, *in, o.media_backend, o.media, o.raw_width ? &raw : nullptr, o.raw_layout);
    RunResult result;
    result.format = reader->format();
    // Raw input says nothing of its range: limited, as players take it.
    result.format.full_range =
        kelvf_host::effective_range(o.chain_options.range, result.format.range) == kelvf_host::VideoRange::full;
    const int width = result.format.width, height = result.format.height;
    for (const FilterUse &f : uses) result.filters.push_back(f.desc->name);
    result.status_counts.resize(uses.size());

    std::vector<std::string> outputs = o.other_outputs;
    outputs.push_back(o.output);
    outputs.push_back(o.stats_path);
    for (const std::string &path : outputs)
        if (!path.empty() && same_regular_file(in->fd(), path))
            throw UsageError("the output " + (path == "-" ? std::string("(standard output)") : path) +
                             " is the input file; write somewhere else");

    const int threads = o.threads < 1 ? 1 : o.threads;
    const std::vector<std::unique_ptr<Step>> steps = make_steps(uses, threads, o.chain_options, result.format.range);
    // Four pictures for one thread (one read, one filtered, one written,
    // one to absorb jitter), one more per further thread, and room for
    // what the steps keep back (the look-ahead): the same for every stream.
    std::size_t capacity = static_cast<std::size_t>(threads) + 3;
    for (const auto &st : steps) capacity += st->holds();
    Flow flow(steps, capacity);

    // Temporary files beside their places until the run ends: no existing
    // file is touched before there is something to put there.
    auto out = Output::open(o.output);
    out->count_frames();
    std::unique_ptr<Output> stats;
    if (!o.stats_path.empty()) stats = Output::open(o.stats_path);
    std::unique_ptr<PictureSink> writer =
        open_sink(*out, result.format, reader.get(), o.media_backend, o.media, o.raw_output, o.raw_layout);

    const std::string interlace = kelvf_host::interlace_warning(uses);
    if (result.format.interlaced() && !interlace.empty())
        std::fprintf(stderr, "kelvf: warning: the input is interlaced (I%s): %s\n", result.format.interlace.c_str(),
                     interlace.c_str());

    const bool show = o.progress == Progress::always || (o.progress == Progress::automatic && isatty(STDERR_FILENO));
    ProgressLine progress(show, reader->expected_frames());

    std::atomic<bool> abort{false};
    in->set_abort_flags(&abort, o.interrupt);
    std::string error, read_error;
    const bool measure = o.measure || stats;
    const auto start = Clock::now();
    // Found here, on the chain's input in stream order, for every part of
    // the chain: the same cuts at every thread count.
    kelvf_host::SceneCutDetector cuts(o.chain_options.scene_cut_sensitivity);

    // The filtering threads first: they wait for frames, so when one cannot
    // be started the run goes on with fewer, and when none can, nothing has
    // begun. A thread refused is a limit reached (of memory, most often):
    // half of those started are let go again, so that the rest and the
    // reader have room for their work.
    std::vector<std::thread> workers;
    std::string refused;
    try {
        workers.reserve(static_cast<std::size_t>(threads));
        for (int w = 0; w < threads; ++w) workers.emplace_back([&flow, w] { flow.work(w); });
    } catch (const std::system_error &e) {
        refused = e.code().message();
    } catch (const std::bad_alloc &) {
        refused = "out of memory";
    }
    if (workers.empty()) throw Error("cannot start a filtering thread: " + refused);
    if (!refused.empty()) {
        const std::size_t started = workers.size(), keep = std::max<std::size_t>(1, started / 2);
        flow.retire_from(static_cast<int>(keep), threads);
        for (std::size_t w = keep; w < workers.size(); ++w) workers[w].join();
        workers.resize(keep);
        std::fprintf(stderr,
                     "kelvf: only %zu of %d filtering threads could be started (%s); the run goes on with %zu\n",
                     started, threads, refused.c_str(), keep);
    }

    std::thread read_thread;
    try {
        read_thread = std::thread([&] {
            Slot *s = nullptr;
            try {
                for (;;) {
                    if (abort) break;
                    if (o.interrupt && o.interrupt->load()) {
                        result.signal = o.interrupt->load();
                        break;
                    }
                    s = flow.acquire(width, height);
                    if (!reader->read(s->pic)) break;
                    if (measure) s->before = measure_luma(s->pic, o.measure_edges);
                    const kelvf_host::PlaneView y = s->pic.view().luma();
                    s->cut = o.chain_options.scene_cuts && cuts.push(y.data, y.width, y.height, y.stride);
                    if (s->pic.index == o.preview_frame) result.preview_before = std::make_unique<Picture>(s->pic);
                    s->statuses.assign(uses.size(), 0);
                    s->error.clear();
                    flow.submit(s);
                    s = nullptr;
                }
            } catch (const Aborted &) {
                if (o.interrupt && o.interrupt->load()) result.signal = o.interrupt->load();
            } catch (const Error &e) {
                // Reported once the frames before it are out.
                read_error = e.what();
            } catch (const std::bad_alloc &) {
                read_error = "out of memory";
            }
            if (s) flow.release_unused(s);
            flow.end_of_input();
        });
    } catch (const std::system_error &e) {
        flow.end_of_input();
        for (std::thread &t : workers) t.join();
        throw Error("cannot start the reading thread: " + e.code().message());
    }

    // The frames handed to the output whose bytes may not all have reached
    // it yet: they join the result (the statistics, cuts, plot and
    // preview) once they have, so that after a failed write the result
    // holds exactly the frames the output keeps.
    struct Handed {
        FrameRecord record;
        std::int64_t index;
        double seconds;  // when it is shown
        std::unique_ptr<Picture> preview;
    };
    std::deque<Handed> handed;
    std::int64_t handed_count = 0;
    auto keep_frames = [&](std::int64_t kept) {
        for (; result.frame_count < kept && !handed.empty(); handed.pop_front()) {
            Handed &h = handed.front();
            if (h.record.cut) {
                result.cuts.push_back(h.index);
                result.cut_seconds.push_back(h.seconds);
            }
            if (h.preview) result.preview_after = std::move(h.preview);
            for (std::size_t k = 0; k < h.record.statuses.size(); ++k) ++result.status_counts[k][h.record.statuses[k]];
            if (measure) result.frames.push_back(std::move(h.record));
            ++result.frame_count;
        }
    };

    // The writer, on this thread. After a failure the frames still in
    // flight are taken and dropped, so that every thread comes to its end.
    bool output_failed = false;
    auto stop = [&](const std::string &message, bool from_output) {
        if (error.empty()) {
            error = message;
            output_failed = from_output;
        }
        abort = true;
    };
    try {
        writer->begin();
    } catch (const Error &e) {
        stop(e.what(), true);
    }
    // What is written reaches the reader of a pipe while the next frame
    // is still on its way, not a buffer later.
    auto flush = [&] {
        if (!error.empty()) return;
        try {
            out->flush();
            keep_frames(out->whole_units());
        } catch (const Error &e) {
            stop(e.what(), true);
        }
    };
    for (std::int64_t i = 0;; ++i) {
        Slot *s = flow.next_out(i, flush);
        if (!s) break;
        if (error.empty() && !s->error.empty()) stop(s->error, false);
        if (error.empty()) {
            try {
                Handed h{{s->before, {}, s->statuses, s->cut}, s->pic.index, reader->seconds(s->pic), nullptr};
                if (measure) h.record.after = measure_luma(s->pic, o.measure_edges);
                if (s->pic.index == o.preview_frame) h.preview = std::make_unique<Picture>(s->pic);
                handed.push_back(std::move(h));
                writer->write(s->pic);
                if (!writer->marks_frames()) out->mark_whole();
                keep_frames(out->whole_units());
                progress.update(++handed_count, false);
            } catch (const Error &e) {
                stop(e.what(), true);
            } catch (const std::bad_alloc &) {
                stop("out of memory", false);
            }
        }
        flow.written(s);
    }

    read_thread.join();
    for (std::thread &t : workers) t.join();
    // The encoder's last pictures and the container's trailer, also after
    // a failure or an interrupt, so that what was written plays.
    if (!output_failed) {
        try {
            writer->finish(error.empty() && read_error.empty() && !result.signal);
        } catch (const Error &e) {
            stop(e.what(), true);
        }
    }
    result.seconds = since(start);
    result.filter_seconds = flow.filter_seconds();
    progress.update(handed_count, true);

    if (error.empty()) error = read_error;
    // Nothing to show for the run: every file stays as it was.
    if (handed_count == 0 && (!error.empty() || result.signal)) {
        try {
            // A failed output says so itself, and is discarded.
            if (output_failed) out->close();
        } catch (const Error &e) {
            error = e.what();
        }
        out->discard();
        if (stats) stats->discard();
        if (!error.empty()) throw Error(error);
        return result;
    }
    // Every failure is reported, the output's first (it names the frame
    // and what the file keeps), then what else stopped the run.
    std::vector<std::string> failures;
    try {
        out->close();
    } catch (const Error &e) {
        failures.push_back(e.what());
    }
    if (!error.empty() && !output_failed) failures.push_back(error);
    keep_frames(out->whole_units());
    for (std::size_t i = 0; i < uses.size(); ++i)
        for (const auto &[status, count] : result.status_counts[i])
            if (status != 0)
                result.notes.push_back(result.filters[i] + " answered " + std::to_string(status) + " (" +
                                       uses[i].desc->filter_call.meaning(status) + ") on " + std::to_string(count) +
                                       " frames, which passed unchanged");
    if (result.frame_count == 0 && !failures.empty()) {
        // The output kept no frame, so neither do the others.
        if (stats) stats->discard();
    } else {
        std::vector<std::function<void()>> rest;
        if (stats)
            rest.push_back([&] {
                write_stats(*stats, result, o.measure_edges);
                stats->close();
            });
        for (const auto &f : o.after_run) rest.push_back([&] { f(result); });
        for (const auto &f : rest) {
            try {
                f();
            } catch (const Error &e) {
                failures.push_back(e.what());
            } catch (const std::bad_alloc &) {
                failures.push_back("out of memory");
            }
        }
    }
    if (!failures.empty()) {
        std::string all = failures[0];
        for (std::size_t i = 1; i < failures.size(); ++i) all += "\n" + failures[i];
        throw Error(all);
    }
    if (o.preview_frame >= 0 && !result.preview_after && !result.signal)
        throw Error("--preview: there is no frame " + std::to_string(o.preview_frame) + "; the stream has " +
                    std::to_string(result.frame_count) + " (frames count from 0)");
    return result;
}

}  // namespace kelvf_tool
