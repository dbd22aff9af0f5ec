// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary text for the tool's --size, --rate, --preview and --threads
// (the first byte picks which): every text gives values in range that say
// what the text says, or a refusal of the command line, nothing else.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io.h"
#include "options.h"
#include "y4m.h"  // and the tool's picture.h, whose name the tests' support folder shares

using namespace kelvf_tool;

namespace {

bool all_digits(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The decimal text's value, for texts of digits only.
std::int64_t value_of(const std::string &s) {
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: {
            int w = 0, h = 0;
            parse_size(text, w, h);
            const std::size_t x = text.find('x');
            FUZZ_CHECK(x != std::string::npos && all_digits(text.substr(0, x)) && all_digits(text.substr(x + 1)));
            FUZZ_CHECK(w >= 1 && w <= kMaxDimension && h >= 1 && h <= kMaxDimension);
            FUZZ_CHECK(value_of(text.substr(0, x)) == w && value_of(text.substr(x + 1)) == h);
            break;
        }
        case 1: {
            int n = 0, d = 0;
            parse_rate(text, n, d);
            FUZZ_CHECK(n >= 1 && d >= 1);
            const std::size_t sep = text.find_first_of(":/");
            FUZZ_CHECK(all_digits(text.substr(0, sep)) && value_of(text.substr(0, sep)) == n);
            FUZZ_CHECK(sep == std::string::npos
                           ? d == 1
                           : all_digits(text.substr(sep + 1)) && value_of(text.substr(sep + 1)) == d);
            break;
        }
        case 2: {
            std::int64_t frame = -1;
            std::string path;
            parse_preview(text, frame, path);
            const std::size_t colon = text.find(':');
            FUZZ_CHECK(colon != std::string::npos && all_digits(text.substr(0, colon)));
            FUZZ_CHECK(frame >= 0 && frame == value_of(text.substr(0, colon)));
            FUZZ_CHECK(!path.empty() && path == text.substr(colon + 1));
            break;
        }
        default: {
            const int n = parse_threads(text);
            FUZZ_CHECK(all_digits(text) && n >= 1 && n <= kMaxThreads && value_of(text) == n);
            break;
        }
        }
    } catch (const UsageError &e) {
        FUZZ_CHECK(*e.what() != '\0');
    }
    return 0;
}
