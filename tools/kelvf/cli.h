// SPDX-License-Identifier: BSD-2-Clause
// The tool's command line, defined once for the program and for the man
// page generated from it.
#ifndef KELVF_TOOL_CLI_H
#define KELVF_TOOL_CLI_H

#include <CLI/CLI.hpp>
#include <string>

#include "pipeline.h"
#include "strip.h"

namespace kelvf_tool {

extern const char kDescription[];

struct CliValues {
    RunOptions run;
    std::string size, rate, preview, plot, pix_fmt, threads, cuts;
    std::string range = "auto";
    bool no_scene_cuts = false, no_lookahead = false;
    bool quiet = false, progress = false, raw = false, version = false;
    std::string demo_dir = "kelvf-demo", demo_chain;
    CLI::App *demo = nullptr;
    StripOptions strip_options;
    CLI::App *strip = nullptr;
};

// Adds every option and the demo and strip subcommands to app, bound to v.
void define_cli(CLI::App &app, CliValues &v);
// Moves the chain-level settings of v (range, scene cuts, look-ahead) into
// v.run.chain_options.
void apply_chain_options(CliValues &v);

// The filters with their parameters, ranges and defaults, one line each,
// from the descriptors.
std::string filter_summary();
// The examples at the end of --help and of the man page.
extern const char kExamples[];

}  // namespace kelvf_tool

#endif
