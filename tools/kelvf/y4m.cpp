// SPDX-License-Identifier: BSD-2-Clause
#include "y4m.h"

#include <cstring>

namespace kelvf_tool {

namespace {

const char kSignature[] = "YUV4MPEG2";
// Far above what any writer produces; a longer line is not a Y4M header.
constexpr std::size_t kMaxHeaderLine = 64 * 1024;

const char *const kAcceptedColour[] = {"420jpeg", "420mpeg2", "420paldv", "420"};

int parse_dimension(const std::string &tag) {
    std::int64_t v = 0;
    const std::string value = tag.substr(1);
    const std::string what =
        "the stream header's " + std::string(tag[0] == 'W' ? "width" : "height") + " \"" + value + "\"";
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        throw Error(what + " is not a number");
    if (!parse_decimal(value, kMaxDimension, v) || v < 1)
        throw Error(what + " is out of range: 1 to " + std::to_string(kMaxDimension));
    return static_cast<int>(v);
}

std::vector<std::string> split_tags(const std::string &s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Reads a line ending in '\n' (not stored). False at the end of the input
// before any byte; Error when the input ends inside the line.
bool read_line(Input &in, std::string &line, const std::string &what) {
    line.clear();
    int c = in.get();
    if (c < 0) return false;
    while (c != '\n') {
        if (c < 0) throw Error("the input ends inside " + what);
        if (line.size() >= kMaxHeaderLine)
            throw Error(what + " is longer than " + std::to_string(kMaxHeaderLine) + " bytes");
        line.push_back(static_cast<char>(c));
        c = in.get();
    }
    // A file that went through a text-mode tool reads as garbage in every
    // tag that happens to end the line; say what is wrong instead.
    if (!line.empty() && line.back() == '\r')
        throw Error(what + " ends in a carriage return (a CRLF line end); Y4M lines end in a bare newline");
    return true;
}

}  // namespace

RawLayout parse_pix_fmt(const std::string &name) {
    if (name == "yuv420p") return RawLayout::yuv420p;
    if (name == "nv12") return RawLayout::nv12;
    throw UsageError("--pix-fmt " + name + " is not a pixel format kelvf reads or writes: yuv420p (I420) or nv12");
}

StreamFormat parse_stream_header(const std::string &line) {
    if (line.compare(0, sizeof kSignature - 1, kSignature) != 0 ||
        (line.size() > sizeof kSignature - 1 && line[sizeof kSignature - 1] != ' '))
        throw Error("not a Y4M stream (it does not start with YUV4MPEG2): decode other video with ffmpeg "
                    "(ffmpeg -i in.mp4 -f yuv4mpegpipe - | kelvf - ...); raw I420 input needs --size WxH");
    StreamFormat f;
    f.tags = split_tags(line.substr(sizeof kSignature - 1));
    for (const std::string &t : f.tags) {
        switch (t[0]) {
        case 'W': f.width = parse_dimension(t); break;
        case 'H': f.height = parse_dimension(t); break;
        case 'F': {
            std::int64_t n = 0, d = 0;
            std::size_t colon = t.find(':');
            if (colon != std::string::npos && parse_decimal(t.substr(1, colon - 1), INT32_MAX, n) &&
                parse_decimal(t.substr(colon + 1), INT32_MAX, d) && n > 0 && d > 0) {
                f.rate_num = static_cast<int>(n);
                f.rate_den = static_cast<int>(d);
            }
            // An unknown rate (F0:0) or a malformed one is kept as written:
            // the tool only uses the rate for its progress line.
            break;
        }
        case 'C': {
            bool ok = false;
            for (const char *c : kAcceptedColour) ok = ok || t.compare(1, std::string::npos, c) == 0;
            if (!ok)
                throw Error("colour space " + t +
                            " is not supported: kelvf takes 8-bit 4:2:0 (C420jpeg, C420mpeg2, C420paldv, "
                            "C420 or no C tag)");
            break;
        }
        case 'X':
            if (t == "XCOLORRANGE=FULL") f.range = kelvf_host::Range::full;
            if (t == "XCOLORRANGE=LIMITED") f.range = kelvf_host::Range::limited;
            f.full_range = f.range == kelvf_host::Range::full;
            break;
        case 'I': f.interlace = t.substr(1); break;
        default: break;  // aspect and unknown tags travel unchanged, like interlacing
        }
    }
    if (f.width == 0 || f.height == 0)
        throw Error("the stream header has no " + std::string(f.width == 0 ? "width (W)" : "height (H)"));
    return f;
}

std::string format_stream_header(const StreamFormat &format) {
    std::string s = kSignature;
    for (const std::string &t : format.tags) s += " " + t;
    return s + "\n";
}

StreamFormat raw_format(int width, int height, int rate_num, int rate_den) {
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
        throw Error("--size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range: 1 to " +
                    std::to_string(kMaxDimension) + " each way");
    StreamFormat f;
    f.width = width;
    f.height = height;
    f.rate_num = rate_num;
    f.rate_den = rate_den;
    f.tags = {"W" + std::to_string(width),
              "H" + std::to_string(height),
              "F" + std::to_string(rate_num) + ":" + std::to_string(rate_den),
              "Ip",
              "A1:1",
              "C420jpeg"};
    return f;
}

std::uint64_t frame_payload_bytes(int width, int height) {
    std::uint64_t c = static_cast<std::uint64_t>((width + 1) / 2) * static_cast<std::uint64_t>((height + 1) / 2);
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) + 2 * c;
}

FrameReader::FrameReader(Input &in) : in_(in), raw_(false) {
    std::string line;
    if (!read_line(in, line, "the stream header")) throw Error(in.name() + " is empty");
    format_ = parse_stream_header(line);
    header_bytes_ = line.size() + 1;
}

FrameReader::FrameReader(Input &in, const StreamFormat &raw, RawLayout layout)
    : in_(in), format_(raw), raw_(true), layout_(layout) {}

bool FrameReader::read_frame_header(Picture &pic) {
    std::string line;
    const std::string what = "the header of frame " + std::to_string(next_);
    if (!read_line(in_, line, what)) return false;
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
        throw Error(what + " does not start with FRAME");
    pic.frame_params = line.substr(5);
    return true;
}

void FrameReader::read_samples(Picture &pic) {
    std::uint64_t got = 0;
    auto take = [&](std::uint8_t *dst, std::size_t n) {
        std::size_t r = in_.read(dst, n);
        got += r;
        if (r < n)
            throw Error("the input ends inside frame " + std::to_string(next_) + " (" + std::to_string(got) + " of " +
                        std::to_string(frame_payload_bytes(pic.width(), pic.height())) + " bytes)");
    };
    const bool nv12 = layout_ == RawLayout::nv12;
    for (int i = 0; i < (nv12 ? 1 : 3); ++i) {
        PlaneView p = pic.plane(i);
        std::size_t row = static_cast<std::size_t>(p.width);
        if (p.pitch == p.width) {
            take(p.data, row * static_cast<std::size_t>(p.height));
        } else {
            for (int y = 0; y < p.height; ++y) take(p.row(y), row);
        }
    }
    if (!nv12) return;
    const PlaneView u = pic.plane(1), v = pic.plane(2);
    const int row = 2 * u.width;
    chroma_.resize(static_cast<std::size_t>(row) * static_cast<std::size_t>(u.height));
    take(chroma_.data(), chroma_.size());
    kelvf_host::deinterleave_plane({chroma_.data(), row, row, u.height, 0}, u.data, v.data, u.pitch);
}

bool FrameReader::read(Picture &pic) {
    if (raw_) {
        // A raw stream ends cleanly only where a frame would start.
        if (in_.at_end()) return false;
        pic.frame_params.clear();
    } else if (!read_frame_header(pic)) {
        return false;
    }
    pic.index = next_;
    read_samples(pic);
    ++next_;
    return true;
}

FrameWriter::FrameWriter(Output &out, const StreamFormat &format, bool raw, RawLayout layout)
    : out_(out), format_(format), raw_(raw), layout_(raw ? layout : RawLayout::yuv420p) {}

void FrameWriter::begin() {
    if (begun_) return;
    begun_ = true;
    if (!raw_) out_.write(format_stream_header(format_));
}

void FrameWriter::write(const Picture &pic) {
    begin();
    if (!raw_) out_.write("FRAME" + pic.frame_params + "\n");
    const bool nv12 = layout_ == RawLayout::nv12;
    for (int i = 0; i < (nv12 ? 1 : 3); ++i) {
        PlaneView p = pic.plane(i);
        if (p.pitch == p.width) {
            out_.write(p.data, static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
        } else {
            for (int y = 0; y < p.height; ++y) out_.write(p.row(y), static_cast<std::size_t>(p.width));
        }
    }
    if (!nv12) return;
    const PlaneView u = pic.plane(1), v = pic.plane(2);
    const int row = 2 * u.width;
    chroma_.resize(static_cast<std::size_t>(row) * static_cast<std::size_t>(u.height));
    kelvf_host::interleave_plane({chroma_.data(), row, row, u.height, 0}, u.data, v.data, u.pitch);
    out_.write(chroma_.data(), chroma_.size());
}

}  // namespace kelvf_tool
