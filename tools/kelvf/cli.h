// SPDX-License-Identifier: BSD-2-Clause
// The tool's command line, defined once for the program and for the man
// page generated from it.
#ifndef KELVF_TOOL_CLI_H
#define KELVF_TOOL_CLI_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "pipeline.h"
#include "strip.h"

namespace kelvf_tool {

extern const char kDescription[];
// The help's group of the options kept under their old names.
extern const char kOlderSpellings[];

struct CliValues {
    RunOptions run;
    std::string size, rate, preview, plot, pix_fmt, threads, cuts;
    // The chain's options as the command line gives them, by key: a
    // choice's name, an integer, a boolean's flag (set: turned from the
    // tool's default).
    std::map<std::string, std::string> option_text;
    std::map<std::string, int> option_number;
    std::map<std::string, bool> option_off, option_on;
    bool quiet = false, progress = false, raw = false, version = false;
    std::string demo_dir = "kelvf-demo", demo_chain;
    CLI::App *demo = nullptr;
    StripOptions strip_options;
    CLI::App *strip = nullptr;
};

// Adds every option and the demo and strip subcommands to app, bound to v.
void define_cli(CLI::App &app, CliValues &v);
// Moves the chain's options as the command line gave them into
// v.run.chain_options.
void apply_chain_options(CliValues &v);

// The filters with their parameters, ranges and defaults, one line each,
// from the descriptors.
std::string filter_summary();
// The examples at the end of --help and of the man page.
extern const char kExamples[];

}  // namespace kelvf_tool

#endif
