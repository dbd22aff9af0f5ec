// SPDX-License-Identifier: BSD-2-Clause
// `kelvf strip`: one frame of a clip at several values of a filter's
// parameters, side by side in one PNG, for tuning a chain on real footage.
#ifndef KELVF_TOOL_STRIP_H
#define KELVF_TOOL_STRIP_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_chain.h"
#include "render.h"

namespace kelvf_tool {

struct StripOptions {
    std::string input, output, frame = "0", chain, crop;
    std::vector<std::string> vary;  // "key=v1,v2,...", one entry per --vary
    bool with_input = false;
};

// One panel: the chain it runs (none for the unfiltered input) and its caption.
struct StripPanel {
    std::vector<kelvf_host::FilterUse> chain;
    std::string caption;
};

struct StripPlan {
    std::string input, output;
    std::int64_t frame = 0;
    Region crop;  // zero width: the whole picture
    std::vector<StripPanel> panels;
};

// Adds the strip subcommand to app, bound to o.
CLI::App *define_strip(CLI::App &app, StripOptions &o);

// Checks the command line and works out every panel's chain. Throws Error
// with the chain parser's message for a bad filter, parameter or value.
StripPlan plan_strip(const StripOptions &o);

// The frame of every panel: each panel's chain runs over the frames before
// it (only where a filter carries pictures from one frame to the next), as
// a user of that chain sees the frame. Throws Error when the input cannot be
// read, holds no such frame, or a filter fails.
std::vector<std::unique_ptr<Picture>> strip_frames(const StripPlan &plan, bool &full_range);

// Runs the subcommand: its exit status (0, 1 for a failed run, 2 for a bad
// command line), with a message on standard error for a failure.
int run_strip(const StripOptions &o);

}  // namespace kelvf_tool

#endif
