// SPDX-License-Identifier: BSD-2-Clause
// One run of the tool: a reading thread, filtering threads and a writing
// thread, with a bounded pool of pictures passed between them.
#ifndef KELVF_TOOL_PIPELINE_H
#define KELVF_TOOL_PIPELINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_chain.h"
#include "host_stats.h"
#include "media.h"
#include "picture.h"
#include "y4m.h"

namespace kelvf_tool {

using kelvf_host::FilterUse;
using kelvf_host::FrameRecord;
using kelvf_host::parse_chain;

enum class Progress { automatic, always, never };

struct RunResult;

// The host layer's defaults, with the look-ahead on: a file has no live
// deadline, so the tool buys the better start of every scene with latency.
inline kelvf_host::ChainOptions tool_chain_options() {
    kelvf_host::ChainOptions o;
    o.lookahead = true;
    return o;
}

struct RunOptions {
    std::string input = "-";
    std::string output = "-";
    std::string chain;  // --vf text
    // Range, scene cuts and look-ahead: the tool looks ahead unless told not to.
    kelvf_host::ChainOptions chain_options = tool_chain_options();
    int raw_width = 0, raw_height = 0;  // raw input when non-zero
    int rate_num = 25, rate_den = 1;    // raw input's rate
    bool raw_output = false;
    RawLayout raw_layout = RawLayout::yuv420p;  // of raw input and output
    bool measure = false;                       // per-frame luma figures (always with stats)
    bool measure_edges = false;                 // also the edge energy
    std::string stats_path;                     // CSV, when not empty
    std::vector<std::string> other_outputs;     // files the caller writes afterwards
    // Writers of the outputs made from the result (a plot, a picture, a
    // cut list), called once the video and the statistics are settled with
    // exactly the frames the video keeps: after a failure midway too, never
    // when it keeps none. What each throws is reported with the run's
    // failures.
    std::vector<std::function<void(const RunResult &)>> after_run;
    std::int64_t preview_frame = -1;  // keep this frame before and after
    Progress progress = Progress::automatic;
    // Threads that filter. 1 runs the whole chain on one thread; more run
    // the filters that keep no history on several frames at once, each
    // filter with a history on one frame at a time in stream order. The
    // bytes are the same for every count.
    int threads = 1;
    // Set to a signal's number (by its handler) to end the run early: no
    // more input is read, the frames already read are filtered and written.
    const std::atomic<int> *interrupt = nullptr;
    // Media files: read and written through this backend when it is set.
    MediaOptions media;
    const MediaBackend *media_backend = nullptr;
};

struct RunResult {
    StreamFormat format;
    std::vector<std::string> filters;  // stage names, in order
    std::vector<FrameRecord> frames;   // filled when measuring
    std::vector<std::int64_t> cuts;    // frames where a scene cut was found
    std::vector<double> cut_seconds;   // when each of them is shown
    // How often each filter answered each status, over the whole run.
    std::vector<std::map<std::int32_t, std::int64_t>> status_counts;
    // A line for each non-zero status a filter answered without failing.
    std::vector<std::string> notes;
    std::int64_t frame_count = 0;
    double seconds = 0;         // the whole run
    double filter_seconds = 0;  // time inside the chain
    std::unique_ptr<Picture> preview_before, preview_after;
    int signal = 0;  // the interrupt that ended the run early, or 0
};

// The cut list: a line "frame,seconds,time" and one row per cut, its time
// from the stream's frame rate.
std::string cut_list(const std::vector<std::int64_t> &cuts, int rate_num, int rate_den);
// The same with each cut's own time (a media file's timestamps).
std::string cut_list(const std::vector<std::int64_t> &cuts, const std::vector<double> &seconds);

// Runs the whole stream. Throws Error for every failure, after writing
// every whole frame that came before it (and their statistics rows); a
// failure before the first frame leaves every existing output untouched.
// Several failures (the video and the statistics, say) come as one line
// each.
// Throws UsageError when an output is the input file.
RunResult run(const RunOptions &options);

// The remaining-time estimate of the progress line: the frames a regular
// file holds, judged from its size, or -1.
std::int64_t frames_in_file(int fd, std::uint64_t header_bytes, bool raw, int width, int height);

}  // namespace kelvf_tool

#endif
