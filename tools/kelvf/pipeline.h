// One run of the tool: input, filter chain and output on three threads,
// with a small pool of pictures passed between them.
#ifndef KELVF_TOOL_PIPELINE_H
#define KELVF_TOOL_PIPELINE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_chain.h"
#include "host_stats.h"
#include "picture.h"
#include "y4m.h"

namespace kelvf_tool {

using kelvf_host::FilterSpec;
using kelvf_host::FrameRecord;
using kelvf_host::parse_chain;

enum class Progress { automatic, always, never };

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
    std::string chain;           // --vf text
    // Range, scene cuts and look-ahead: the tool looks ahead unless told not to.
    kelvf_host::ChainOptions chain_options = tool_chain_options();
    int raw_width = 0, raw_height = 0;  // raw I420 input when non-zero
    int rate_num = 25, rate_den = 1;    // raw input's rate
    bool raw_output = false;
    bool measure = false;        // per-frame luma figures (always with stats)
    bool measure_edges = false;  // also the edge energy
    std::string stats_path;      // CSV, when not empty
    std::vector<std::string> other_outputs;  // files the caller writes afterwards
    std::int64_t preview_frame = -1;  // keep this frame before and after
    Progress progress = Progress::automatic;
};

struct RunResult {
    StreamFormat format;
    std::vector<std::string> filters;  // stage names, in order
    std::vector<FrameRecord> frames;   // filled when measuring
    std::vector<std::int64_t> cuts;    // frames where a scene cut was found
    // How often each filter answered each status, over the whole run.
    std::vector<std::map<std::int32_t, std::int64_t>> status_counts;
    // A line for each non-zero status a filter answered without failing.
    std::vector<std::string> notes;
    std::int64_t frame_count = 0;
    double seconds = 0;         // the whole run
    double filter_seconds = 0;  // time inside the chain
    std::unique_ptr<Picture> preview_before, preview_after;
};

// The cut list: a line "frame,seconds,time" and one row per cut, its time
// from the stream's frame rate.
std::string cut_list(const std::vector<std::int64_t> &cuts, int rate_num, int rate_den);

// Runs the whole stream. Throws Error for every failure, after writing
// every whole frame that came before it (and their statistics rows).
RunResult run(const RunOptions &options);

// The remaining-time estimate of the progress line: the frames a regular
// file holds, judged from its size, or -1.
std::int64_t frames_in_file(int fd, std::uint64_t header_bytes, bool raw, int width, int height);

}  // namespace kelvf_tool

#endif
