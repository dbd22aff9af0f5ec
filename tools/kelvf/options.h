// SPDX-License-Identifier: BSD-2-Clause
// The values of the tool's options that are more than a word: each parser
// takes the option's whole text and throws UsageError naming the form it
// wants, so every refusal of the command line is told apart from a failure
// of the run.
#ifndef KELVF_TOOL_OPTIONS_H
#define KELVF_TOOL_OPTIONS_H

#include <cstdint>
#include <string>

namespace kelvf_tool {

// "WxH", 1 to kMaxDimension each way.
void parse_size(const std::string &s, int &width, int &height);
// "N", "N:D" or "N/D", each 1 to 2^31 - 1.
void parse_rate(const std::string &s, int &num, int &den);
// "FRAME:FILE", the frame counting from 0; the file is never empty.
void parse_preview(const std::string &s, std::int64_t &frame, std::string &path);
// 1 to kMaxThreads.
int parse_threads(const std::string &s);

constexpr int kMaxThreads = 256;

// The cores this process may run on (at least 1).
int available_cores();

}  // namespace kelvf_tool

#endif
