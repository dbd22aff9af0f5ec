// SPDX-License-Identifier: BSD-2-Clause
// Where a run's pictures come from and go to: a Y4M or raw stream, or a
// media file (any container and codec FFmpeg's libraries read and write).
//
// The run itself only sees a PictureSource and a PictureSink. The media
// side lives behind MediaBackend, built only where FFmpeg's libraries are
// there for the target, so the tool's core and its tests never link them.
#ifndef KELVF_TOOL_MEDIA_H
#define KELVF_TOOL_MEDIA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io.h"
#include "picture.h"
#include "y4m.h"

namespace kelvf_tool {

class PictureSource {
public:
    virtual ~PictureSource() = default;
    virtual const StreamFormat &format() const = 0;
    // Fills pic (of the format's size) with the next picture and sets its
    // index (0, 1, 2, ... in output order) and timestamp. False at the end.
    virtual bool read(Picture &pic) = 0;
    // The pictures the input is expected to hold, for the progress line;
    // -1 when unknown.
    virtual std::int64_t expected_frames() const = 0;
    // When pic is shown, in seconds from the stream's start.
    virtual double seconds(const Picture &pic) const = 0;
};

class PictureSink {
public:
    virtual ~PictureSink() = default;
    // Before the first picture (a Y4M stream's header).
    virtual void begin() = 0;
    virtual void write(const Picture &pic) = 0;
    // After the last picture, also after a failure or an interrupt: what
    // the encoder holds, the other streams' packets and the container's
    // trailer. whole_input: every picture of the input went through, so
    // every packet of the other streams belongs in the file; otherwise
    // only those up to the end of the last picture written.
    virtual void finish(bool whole_input) { (void)whole_input; }
    // True when the sink marks each frame's end on its Output itself, once
    // the frame's bytes are there (an encoder holds frames back); else the
    // run marks one after each write.
    virtual bool marks_frames() const { return false; }
};

// The media options of the command line; empty strings take the defaults.
struct MediaOptions {
    std::string input_format;                  // --input-format: a demuxer's name
    std::string output_format;                 // --output-format: a muxer's name
    std::string codec;                         // --codec: an encoder's name
    std::string crf, preset;                   // --crf, --preset
    std::vector<std::string> encoder_options;  // --encoder-option KEY=VALUE
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    // A media file read through FFmpeg's libraries: a path it opens itself
    // (it seeks), or standard input ("-") read through in.
    virtual std::unique_ptr<PictureSource> open_input(const std::string &path, Input &in,
                                                      const MediaOptions &options) const = 0;
    // True when path (with options) names a media container rather than a
    // Y4M stream. Throws UsageError for a container it does not know.
    virtual bool writes_media(const std::string &path, const MediaOptions &options) const = 0;
    // The output of a run: the pictures encoded, and the other streams of
    // input (when it is a media file this backend opened) copied.
    virtual std::unique_ptr<PictureSink> open_output(Output &out, const StreamFormat &format, PictureSource *input,
                                                     const MediaOptions &options) const = 0;
};

// The backend this tool was built with, or null.
const MediaBackend *media_backend();

// The source for path: raw frames of raw_format when it is given, a Y4M
// stream when the input starts with one, a media file otherwise (when
// there is a backend).
std::unique_ptr<PictureSource> open_source(const std::string &path, Input &in, const MediaBackend *backend,
                                           const MediaOptions &options, const StreamFormat *raw_format = nullptr,
                                           RawLayout layout = RawLayout::yuv420p);

// The sink for out: raw frames, a media file when the backend says the
// name is one, a Y4M stream otherwise.
std::unique_ptr<PictureSink> open_sink(Output &out, const StreamFormat &format, PictureSource *input,
                                       const MediaBackend *backend, const MediaOptions &options, bool raw,
                                       RawLayout layout = RawLayout::yuv420p);

}  // namespace kelvf_tool

#endif
