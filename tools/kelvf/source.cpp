// SPDX-License-Identifier: BSD-2-Clause
// The Y4M and raw streams as a run's source and sink, and the choice
// between them and a media file.
#include <cctype>
#include <cstring>

#include "media.h"
#include "pipeline.h"

namespace kelvf_tool {

namespace {

class StreamSource : public PictureSource {
public:
    StreamSource(Input &in, const StreamFormat *raw, RawLayout layout)
        : in_(in), reader_(raw ? FrameReader(in, *raw, layout) : FrameReader(in)) {}
    const StreamFormat &format() const override { return reader_.format(); }
    bool read(Picture &pic) override {
        if (!reader_.read(pic)) return false;
        pic.pts = pic.index;
        pic.duration = 1;
        return true;
    }
    std::int64_t expected_frames() const override {
        const StreamFormat &f = reader_.format();
        return frames_in_file(in_.fd(), reader_.header_bytes(), reader_.is_raw(), f.width, f.height);
    }
    double seconds(const Picture &pic) const override {
        const StreamFormat &f = reader_.format();
        return static_cast<double>(pic.index) * f.rate_den / f.rate_num;
    }

private:
    Input &in_;
    FrameReader reader_;
};

class StreamSink : public PictureSink {
public:
    StreamSink(Output &out, const StreamFormat &format, bool raw, RawLayout layout)
        : writer_(out, format, raw, layout) {}
    void begin() override { writer_.begin(); }
    void write(const Picture &pic) override { writer_.write(pic); }

private:
    FrameWriter writer_;
};

// A Y4M stream, or nothing at all (which the Y4M reader names).
bool y4m_or_empty(Input &in) {
    static const char kSignature[] = "YUV4MPEG2";
    char head[sizeof kSignature - 1];
    const std::size_t n = in.peek(head, sizeof head);
    return n == 0 || (n == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0);
}

// Names that are media files for certain, to say what a build without the
// media backend lacks rather than write Y4M under such a name.
bool media_name(const std::string &path) {
    static const char *const kExtensions[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "ts", "mts", "mxf", "nut"};
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *e : kExtensions)
        if (ext == e) return true;
    return false;
}

const char kNoBackend[] = "this kelvf was built without FFmpeg's libraries, so it reads and writes only Y4M and raw "
                          "video; pipe through ffmpeg instead (ffmpeg -i in.mp4 -f yuv4mpegpipe - | kelvf - ...)";

}  // namespace

std::unique_ptr<PictureSource> open_source(const std::string &path, Input &in, const MediaBackend *backend,
                                           const MediaOptions &options, const StreamFormat *raw_format,
                                           RawLayout layout) {
    if (raw_format) {
        if (!options.input_format.empty())
            throw UsageError("--input-format is for media files; --size reads raw video");
        return std::make_unique<StreamSource>(in, raw_format, layout);
    }
    if (options.input_format.empty() && y4m_or_empty(in)) return std::make_unique<StreamSource>(in, nullptr, layout);
    if (backend) return backend->open_input(path, in, options);
    if (!options.input_format.empty()) throw UsageError(std::string("--input-format: ") + kNoBackend);
    if (media_name(path)) throw Error("cannot read " + path + ": " + kNoBackend);
    // Its error names what a Y4M stream should hold.
    return std::make_unique<StreamSource>(in, nullptr, layout);
}

std::unique_ptr<PictureSink> open_sink(Output &out, const StreamFormat &format, PictureSource *input,
                                       const MediaBackend *backend, const MediaOptions &options, bool raw,
                                       RawLayout layout) {
    const bool media_options = !options.output_format.empty() || !options.codec.empty() || !options.crf.empty() ||
                               !options.preset.empty() || !options.encoder_options.empty();
    if (raw) {
        if (media_options)
            throw UsageError("--raw writes raw video; --output-format, --codec, --crf, --preset and "
                             "--encoder-option are for media files");
        return std::make_unique<StreamSink>(out, format, true, layout);
    }
    if (!backend) {
        if (media_options) throw UsageError(kNoBackend);
        if (media_name(out.name())) throw Error("cannot write " + out.name() + ": " + kNoBackend);
    } else if (backend->writes_media(out.name(), options)) {
        return backend->open_output(out, format, input, options);
    } else if (media_options) {
        throw UsageError("--codec, --crf, --preset and --encoder-option are for media files; " + out.name() +
                         " is written as Y4M (give --output-format NAME for a container)");
    }
    return std::make_unique<StreamSink>(out, format, false, layout);
}

}  // namespace kelvf_tool
