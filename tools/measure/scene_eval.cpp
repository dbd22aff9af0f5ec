// SPDX-License-Identifier: BSD-2-Clause
// The host modules over raw clips, for scenecut_eval.py (a developer tool,
// not part of the build or the tests).
//
//   scene_eval cuts W H SENSITIVITY          < luma-only clip   -> "frame similarity cut" lines
//   scene_eval defog W H LOW HIGH plain|luma|chroma    < I420 > I420
//   scene_eval antiflicker W H WINDOW THRESHOLD library|N FEED CUTS < I420 > I420
//
// defog: plain is the library's call on the picture as it is; luma maps the
// luma to full range and back around it; chroma maps the chroma too.
// antiflicker: library is one state over the whole clip; N is a look-ahead
// (0 = restart at cuts only) fed forward or reverse; CUTS is "detect" (the
// detector at its default sensitivity) or a comma list of frame numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvf.h"
#include "lookahead.h"
#include "scene_cut.h"
#include "video_range.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool read_frame(Bytes &b) { return std::fread(b.data(), 1, b.size(), stdin) == b.size(); }
void write_frame(const Bytes &b) { std::fwrite(b.data(), 1, b.size(), stdout); }

vf_frame i420(Bytes &b, int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    vf_frame f{};
    f.plane_count = 3;
    std::uint8_t *p = b.data();
    f.planes[0] = {p, h, w, h, w};
    f.planes[1] = {p + static_cast<std::size_t>(w) * h, ch, cw, ch, cw};
    f.planes[2] = {p + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(cw) * ch, ch, cw, ch, cw};
    return f;
}

std::size_t i420_bytes(int w, int h) {
    return static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
}

int cuts(int w, int h, int sensitivity) {
    kelvf_host::SceneCutDetector d(sensitivity);
    Bytes f(static_cast<std::size_t>(w) * h);
    for (int i = 0; read_frame(f); ++i) {
        const bool cut = d.push(f.data(), w, h, w);
        std::printf("%d %.6f %d\n", i, d.last_similarity(), cut ? 1 : 0);
    }
    return 0;
}

int defog(int w, int h, int low, int high, const std::string &mode) {
    Bytes f(i420_bytes(w, h));
    kelvf_host::LimitedRangeDefog mapped(mode == "chroma");
    while (read_frame(f)) {
        const vf_frame pic = i420(f, w, h);
        std::int32_t st;
        if (mode == "plain") {
            // The picture as the tool hands it to the call: even sizes are
            // already defog's layout.
            st = KEL_DeFog(f.data(), w, w, h, static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high));
        } else {
            st = mapped.run(pic, static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high));
        }
        if (st < -1) {
            std::fprintf(stderr, "defog status %d\n", st);
            return 1;
        }
        write_frame(f);
    }
    return 0;
}

int antiflicker(int w, int h, int window, int threshold, const std::string &mode, const std::string &feed,
                const std::string &cut_list) {
    const std::size_t bytes = i420_bytes(w, h);
    if (mode == "library") {
        antiflicker_state *s = nullptr;
        if (kel_antiflicker_create(&s, window, threshold) != 0) return 1;
        Bytes f(bytes);
        while (read_frame(f)) {
            vf_frame pic = i420(f, w, h);
            kel_antiflicker_filter(s, &pic);
            write_frame(f);
        }
        kel_antiflicker_destroy(s);
        return 0;
    }
    std::set<long> given;
    const bool detect = cut_list == "detect";
    if (!detect) {
        std::stringstream ss(cut_list);
        for (std::string item; std::getline(ss, item, ',');)
            if (!item.empty()) given.insert(std::atol(item.c_str()));
    }
    kelvf_host::SceneCutDetector detector;
    kelvf_host::AntiflickerLookahead la(window, threshold, std::atoi(mode.c_str()),
                                        feed == "reverse" ? kelvf_host::AntiflickerLookahead::Feed::reverse
                                                          : kelvf_host::AntiflickerLookahead::Feed::forward);
    std::deque<std::unique_ptr<Bytes>> held;
    kelvf_host::AntiflickerLookahead::Item item;
    auto drain = [&] {
        while (la.pop(item)) {
            write_frame(*held.front());
            held.pop_front();
        }
    };
    for (long i = 0;; ++i) {
        auto f = std::make_unique<Bytes>(bytes);
        if (!read_frame(*f)) break;
        const bool found = detector.push(f->data(), w, h, w);
        const bool cut = detect ? found : given.count(i) > 0;
        la.push(i420(*f, w, h), cut, f.get());
        held.push_back(std::move(f));
        drain();
    }
    la.finish();
    drain();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "cuts" && argc == 5) return cuts(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (cmd == "defog" && argc == 7)
        return defog(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    if (cmd == "antiflicker" && argc == 9)
        return antiflicker(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6],
                           argv[7], argv[8]);
    std::fprintf(stderr, "usage: see the top of scene_eval.cpp\n");
    return 2;
}
