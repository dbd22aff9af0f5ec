// SPDX-License-Identifier: BSD-2-Clause
// YUV4MPEG2 streams and raw I420 or NV12, read into and written from Pictures.
#ifndef KELVF_TOOL_Y4M_H
#define KELVF_TOOL_Y4M_H

#include <cstdint>
#include <string>
#include <vector>

#include "host_chain.h"
#include "io.h"
#include "picture.h"

namespace kelvf_tool {

struct StreamFormat {
    int width = 0, height = 0;
    int rate_num = 25, rate_den = 1;
    // The XCOLORRANGE tag (automatic: none). After a run, full_range says
    // which range the chain worked in, and the preview converts with it.
    kelvf_host::Range range = kelvf_host::Range::automatic;
    bool full_range = false;
    std::string interlace;  // what followed the I tag, if any
    // Top or bottom field first, or mixed: filters that look at
    // neighbouring rows or at the previous picture mix the two fields.
    bool interlaced() const { return interlace == "t" || interlace == "b" || interlace == "m"; }
    // The header's tags after the signature, in their order, so that the
    // output keeps interlacing, aspect, colour space and extensions as read.
    std::vector<std::string> tags;
};

// Parses the stream header line, without its newline. Throws Error naming
// the offending tag: a missing or out-of-range size, a colour space other
// than 8-bit 4:2:0.
StreamFormat parse_stream_header(const std::string &line);
std::string format_stream_header(const StreamFormat &format);
// The format of headerless I420 of the given size and rate.
StreamFormat raw_format(int width, int height, int rate_num, int rate_den);
// How raw frames hold their chroma, named as ffmpeg's -pix_fmt names it:
// yuv420p (I420) planes U then V, nv12 one plane of U and V alternating.
// Y4M is always yuv420p.
enum class RawLayout { yuv420p, nv12 };
// The layout of that name; Error naming the ones there are.
RawLayout parse_pix_fmt(const std::string &name);

// Bytes of one frame's samples in a Y4M or raw stream (either layout).
std::uint64_t frame_payload_bytes(int width, int height);

class FrameReader {
public:
    // A Y4M stream: reads and checks its header now.
    explicit FrameReader(Input &in);
    // Raw frames of a known format.
    FrameReader(Input &in, const StreamFormat &raw, RawLayout layout = RawLayout::yuv420p);

    const StreamFormat &format() const { return format_; }
    bool is_raw() const { return raw_; }
    // Bytes the stream header took.
    std::uint64_t header_bytes() const { return header_bytes_; }
    // Fills pic (of the stream's size) with the next frame and sets its index
    // and frame parameters. False at a clean end of the input; Error when the
    // input ends inside a frame or its header, naming the frame.
    bool read(Picture &pic);

private:
    bool read_frame_header(Picture &pic);
    void read_samples(Picture &pic);

    Input &in_;
    StreamFormat format_;
    bool raw_;
    RawLayout layout_ = RawLayout::yuv420p;
    std::vector<std::uint8_t> chroma_;  // one frame's interleaved chroma
    std::uint64_t header_bytes_ = 0;
    std::int64_t next_ = 0;
};

class FrameWriter {
public:
    // raw: samples only, no stream or frame headers, in layout.
    FrameWriter(Output &out, const StreamFormat &format, bool raw, RawLayout layout = RawLayout::yuv420p);
    // Writes the stream header, the first time only.
    void begin();
    void write(const Picture &pic);

private:
    Output &out_;
    StreamFormat format_;
    bool raw_;
    RawLayout layout_;
    std::vector<std::uint8_t> chroma_;
    bool begun_ = false;
};

}  // namespace kelvf_tool

#endif
