// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <sched.h>
#include <thread>

#include "io.h"
#include "picture.h"

namespace kelvf_tool {

void parse_rate(const std::string &s, int &num, int &den) {
    const std::size_t sep = s.find_first_of(":/");
    std::int64_t n = 0, d = 1;
    if (!parse_decimal(s.substr(0, sep), INT32_MAX, n) ||
        (sep != std::string::npos && !parse_decimal(s.substr(sep + 1), INT32_MAX, d)) || n < 1 || d < 1)
        throw UsageError("--rate " + s + " is not a rate like 25, 30000:1001 or 30000/1001");
    num = static_cast<int>(n);
    den = static_cast<int>(d);
}

void parse_size(const std::string &s, int &w, int &h) {
    const std::size_t x = s.find('x');
    std::int64_t a = 0, b = 0;
    if (x == std::string::npos || !parse_decimal(s.substr(0, x), kMaxDimension, a) ||
        !parse_decimal(s.substr(x + 1), kMaxDimension, b) || a < 1 || b < 1)
        throw UsageError("--size " + s + " is not a size like 1280x720 (1 to " + std::to_string(kMaxDimension) +
                         " each way)");
    w = static_cast<int>(a);
    h = static_cast<int>(b);
}

void parse_preview(const std::string &s, std::int64_t &frame, std::string &path) {
    const std::size_t colon = s.find(':');
    std::int64_t n = 0;
    if (colon == std::string::npos || !parse_decimal(s.substr(0, colon), 1000000000, n) || colon + 1 == s.size())
        throw UsageError("--preview " + s + " is not FRAME:FILE.png, e.g. 10:preview.png (frames count from 0)");
    frame = n;
    path = s.substr(colon + 1);
}

int parse_threads(const std::string &s) {
    std::int64_t n = 0;
    if (!parse_decimal(s, kMaxThreads, n) || n < 1)
        throw UsageError("--threads " + s + " is not a number of threads from 1 to " + std::to_string(kMaxThreads));
    return static_cast<int>(n);
}

int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n < kMaxThreads ? n : kMaxThreads;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n < kMaxThreads ? static_cast<int>(n) : kMaxThreads;
}

}  // namespace kelvf_tool
