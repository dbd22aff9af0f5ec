// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes as raw I420 of a size the first bytes choose (odd sizes
// included): the reader gives one picture per whole frame, holding exactly
// the bytes read, and names the frame a cut one ends inside; the padding
// of odd sizes stays zero.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "y4m.h"

using namespace kelvf_tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    kelvf_fuzz::FuzzInput in(data, size);
    const int w = in.range(1, 40), h = in.range(1, 40);
    const std::size_t skip = size < 4 ? size : 4;
    const std::uint8_t *body = data + skip;
    const std::size_t n = size - skip;

    const int fd = memfd_create("raw", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(n == 0 || write(fd, body, n) == static_cast<ssize_t>(n));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    Input input(fd, "fuzz input", true);
    FrameReader reader(input, raw_format(w, h, 25, 1));
    const std::size_t frame = static_cast<std::size_t>(frame_payload_bytes(w, h));  // at most 40 x 40
    Picture pic(w, h);
    std::size_t frames = 0, at = 0;
    std::string error;
    try {
        while (reader.read(pic)) {
            FUZZ_CHECK(pic.index == static_cast<std::int64_t>(frames));
            for (int i = 0; i < 3; ++i) {
                const PlaneView p = pic.plane(i);
                for (int y = 0; y < p.height; ++y) {
                    FUZZ_CHECK(std::memcmp(p.row(y), body + at, static_cast<std::size_t>(p.width)) == 0);
                    at += static_cast<std::size_t>(p.width);
                    for (int x = p.width; x < p.pitch; ++x) FUZZ_CHECK(p.row(y)[x] == 0);
                }
            }
            ++frames;
        }
    } catch (const Error &e) {
        error = e.what();
    }
    FUZZ_CHECK(frames == n / frame);
    if (n % frame == 0) {
        FUZZ_CHECK(error.empty());
    } else {
        FUZZ_CHECK(error == "the input ends inside frame " + std::to_string(frames) + " (" + std::to_string(n % frame) +
                                " of " + std::to_string(frame) + " bytes)");
    }
    return 0;
}
