// SPDX-License-Identifier: BSD-2-Clause
// Files for the tool's tests: a private temporary folder per test, and
// Y4M streams built byte by byte.
#ifndef KELVF_TOOL_TEST_SUPPORT_H
#define KELVF_TOOL_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "picture.h"

namespace kelvf_tool_test {

class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvf-tool-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        path_ = buf.data();
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {}
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Random samples for one frame of a Y4M or raw stream: w x h luma and two
// chroma planes of ceil(w/2) x ceil(h/2).
inline std::string random_payload(int w, int h, std::mt19937 &rng) {
    std::size_t n = static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// A picture of the given size filled with random samples, padding untouched.
inline void fill_random(kelvf_tool::Picture &pic, std::mt19937 &rng, int lo = 0, int hi = 255) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (int i = 0; i < 3; ++i) {
        kelvf_tool::PlaneView p = pic.plane(i);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.row(y)[x] = static_cast<std::uint8_t>(d(rng));
    }
}

}  // namespace kelvf_tool_test

#endif
