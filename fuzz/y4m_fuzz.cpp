// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes as a Y4M stream for the tool's reader: every input gives
// frames or an Error, never a crash, an overread or a leak; and what was
// read, written out and read again is the same stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "y4m.h"

using kelvf_tool::Picture;

namespace {

int memfd_holding(const std::uint8_t *data, std::size_t size) {
    const int fd = memfd_create("y4m", 0);
    FUZZ_CHECK(fd >= 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = write(fd, data + done, size - done);
        FUZZ_CHECK(put > 0);
        done += static_cast<std::size_t>(put);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

struct Stream {
    kelvf_tool::StreamFormat format;
    std::vector<Picture> frames;
};

// Reads the stream in fd (and closes it); false when the reader reports an
// error. Frames are read only when the input could hold one.
bool read_stream(int fd, std::size_t size, Stream &s) {
    kelvf_tool::Input in(fd, "fuzz input", true);
    try {
        kelvf_tool::FrameReader reader(in);
        s.format = reader.format();
        const kelvf_tool::StreamFormat &f = s.format;
        FUZZ_CHECK(f.width >= 1 && f.width <= kelvf_tool::kMaxDimension);
        FUZZ_CHECK(f.height >= 1 && f.height <= kelvf_tool::kMaxDimension);
        if (kelvf_tool::frame_payload_bytes(f.width, f.height) > size) return true;
        Picture pic(f.width, f.height);
        while (s.frames.size() < 64 && reader.read(pic)) s.frames.push_back(pic);
        return true;
    } catch (const kelvf_tool::Error &) {
        return false;
    }
}

bool same_samples(const Picture &a, const Picture &b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int i = 0; i < 3; ++i) {
        const kelvf_tool::PlaneView p = a.plane(i), q = b.plane(i);
        for (int y = 0; y < p.height; ++y)
            if (std::memcmp(p.row(y), q.row(y), static_cast<std::size_t>(p.width)) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Stream first;
    if (!read_stream(memfd_holding(data, size), size, first)) return 0;

    const int out_fd = memfd_create("y4m out", 0);
    FUZZ_CHECK(out_fd >= 0);
    {
        kelvf_tool::Output out(out_fd, "fuzz output", false);
        kelvf_tool::FrameWriter writer(out, first.format, false);
        writer.begin();
        for (const Picture &p : first.frames) writer.write(p);
        out.close();
    }
    const off_t written = lseek(out_fd, 0, SEEK_CUR);
    FUZZ_CHECK(written > 0 && lseek(out_fd, 0, SEEK_SET) == 0);

    Stream second;
    FUZZ_CHECK(read_stream(out_fd, static_cast<std::size_t>(written), second));
    const kelvf_tool::StreamFormat &a = first.format, &b = second.format;
    FUZZ_CHECK(a.width == b.width && a.height == b.height && a.tags == b.tags);
    FUZZ_CHECK(a.rate_num == b.rate_num && a.rate_den == b.rate_den && a.full_range == b.full_range);
    FUZZ_CHECK(first.frames.size() == second.frames.size());
    for (std::size_t i = 0; i < first.frames.size(); ++i) {
        FUZZ_CHECK(same_samples(first.frames[i], second.frames[i]));
        FUZZ_CHECK(first.frames[i].frame_params == second.frames[i].frame_params);
        FUZZ_CHECK(second.frames[i].index == static_cast<std::int64_t>(i));
    }
    return 0;
}
