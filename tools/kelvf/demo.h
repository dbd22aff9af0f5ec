// SPDX-License-Identifier: BSD-2-Clause
// The built-in demonstration: a synthetic hazy, flickering clip with one
// scene cut, run through the whole chain, with pictures and figures.
#ifndef KELVF_TOOL_DEMO_H
#define KELVF_TOOL_DEMO_H

#include <string>

#include "pipeline.h"

namespace kelvf_tool {

struct DemoClip {
    int width = 640, height = 360;
    int rate = 25;
    int frames = 100;
    int cut = 60;  // first frame of the second scene
};

// The default chain of the demo.
extern const char kDemoChain[];

// Writes the synthetic clip as Y4M.
void write_demo_clip(const std::string &path, const DemoClip &clip);

// Runs the demo into dir (created if needed) and prints its summary on
// standard output. Throws UsageError for a bad chain, before writing
// anything, and Error.
void run_demo(const std::string &dir, const std::string &chain, Progress progress, int threads = 1,
              const std::atomic<int> *interrupt = nullptr);

}  // namespace kelvf_tool

#endif
