// SPDX-License-Identifier: BSD-2-Clause
// The media backend's parts, over FFmpeg's libraries: the file read
// (demuxed, its video decoded into Pictures) and the file written (the
// Pictures encoded, the input's other streams copied packet for packet).
#ifndef KELVF_TOOL_MEDIA_FFMPEG_H
#define KELVF_TOOL_MEDIA_FFMPEG_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media.h"

namespace kelvf_tool {
namespace media {

// FFmpeg's text for an error code, with the last error FFmpeg logged on
// this thread when there is one (it often says more than the code).
std::string av_reason(int code);
// Routes FFmpeg's log to av_reason (once per process).
void quiet_log();

// The colour description a file's video carries, as the encoder takes it.
struct Colour {
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation siting = AVCHROMA_LOC_UNSPECIFIED;
};

// Packets of the input's other streams, handed from the reading thread to
// the writing one in the order they were read.
class PacketQueue {
public:
    PacketQueue() = default;
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;
    ~PacketQueue();
    // Takes pkt's reference.
    void push(AVPacket *pkt);
    // The oldest packet when before(pkt) is true for it (the caller then
    // owns it), or null.
    template <class Before>
    AVPacket *pop_if(Before before) {
        std::lock_guard<std::mutex> lock(m_);
        if (q_.empty() || !before(q_.front())) return nullptr;
        AVPacket *p = q_.front();
        q_.pop_front();
        return p;
    }

private:
    std::mutex m_;
    std::deque<AVPacket *> q_;
};

struct DecoderTag;

class MediaSource : public PictureSource {
public:
    MediaSource(const std::string &path, Input &in, const MediaOptions &options);
    ~MediaSource() override;
    MediaSource(const MediaSource &) = delete;
    MediaSource &operator=(const MediaSource &) = delete;

    const StreamFormat &format() const override { return format_; }
    bool read(Picture &pic) override;
    std::int64_t expected_frames() const override;
    double seconds(const Picture &pic) const override;

    const std::string &name() const { return name_; }
    AVFormatContext *context() const { return fmt_; }
    int video_index() const { return video_; }
    AVStream *video() const { return fmt_->streams[video_]; }
    // What the pictures handed out carry (after a conversion to 4:2:0:
    // the converter's matrix and range).
    const Colour &colour() const { return colour_; }
    // The packets of these streams are queued for the writer, the others
    // dropped; set before the first read.
    void keep_streams(std::vector<bool> keep) { keep_ = std::move(keep); }
    PacketQueue &packets() { return packets_; }
    // An error the decoder logged (on any of its threads).
    void decoder_said(const std::string &message);

private:
    void open(const std::string &path, const MediaOptions &options);
    void release() noexcept;
    void feed();
    void deliver(Picture &pic);
    void convert(Picture &pic);
    void damaged(const std::string &what);

    std::string name_;
    Input &in_;
    AVFormatContext *fmt_ = nullptr;
    AVIOContext *io_ = nullptr;  // standard input read through in_
    AVCodecContext *dec_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    SwsContext *sws_ = nullptr;
    int video_ = -1;
    StreamFormat format_;
    Colour colour_;
    std::vector<bool> keep_;
    PacketQueue packets_;
    std::int64_t next_ = 0, last_pts_ = AV_NOPTS_VALUE, last_duration_ = 0;
    std::int64_t damaged_ = 0;
    bool drained_ = false;    // the decoder was told the input is over
    bool converted_ = false;  // the conversion line was written
    bool aborted_ = false;
    std::string read_error_, io_error_;
    std::string early_end_;  // a demuxer's warning at the end, while the streams were looked for
    std::unique_ptr<DecoderTag> tag_;
    std::mutex said_mutex_;
    std::string decoder_said_;  // since the last frame handed out

    friend int read_input(void *, std::uint8_t *, int);
};

class MediaSink : public PictureSink {
public:
    MediaSink(Output &out, const StreamFormat &format, MediaSource *input, const MediaOptions &options);
    ~MediaSink() override;
    MediaSink(const MediaSink &) = delete;
    MediaSink &operator=(const MediaSink &) = delete;

    void begin() override {}
    void write(const Picture &pic) override;
    void finish(bool whole_input) override;
    bool marks_frames() const override { return true; }

private:
    void open(const StreamFormat &format, const MediaOptions &options);
    void release() noexcept;
    void open_encoder(const StreamFormat &format, const MediaOptions &options);
    void add_other_streams();
    void drain_encoder();
    // Writes the other streams' packets that come before ts (in tb), all
    // of them when tb is null.
    void copy_packets(std::int64_t ts, const AVRational *tb);
    // Writes pkt. A video packet (of the frame sent with pts frame_pts)
    // ends whole frames of the output once every frame shown before it
    // is in too: an encoder that reorders (B-frames) hands the frames of
    // each group out of their order.
    void mux(AVPacket *pkt, bool video, std::int64_t frame_pts = AV_NOPTS_VALUE);
    [[noreturn]] void fail(const std::string &what, int code);

    Output &out_;
    MediaSource *input_;
    AVFormatContext *oc_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVCodecContext *enc_ = nullptr;
    AVStream *video_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *pkt_ = nullptr;
    SwsContext *sws_ = nullptr;
    std::vector<int> map_;  // input stream -> output stream, or -1
    std::string codec_name_;
    std::int64_t end_ = AV_NOPTS_VALUE;  // end of the last picture, in the encoder's time base
    std::int64_t last_pts_ = AV_NOPTS_VALUE;
    std::deque<std::int64_t> sent_;  // frames sent to the encoder and not yet whole, in their order
    std::set<std::int64_t> muxed_;   // of those, the ones written
    std::int64_t unmarked_ = 0;      // frames before sent_'s first, all written, not yet marked
    bool finished_ = false, header_ = false, flush_each_frame_ = false;
    std::string io_error_;

    friend int write_output(void *, std::uint8_t *, int);
    friend std::int64_t seek_output(void *, std::int64_t, int);
};

}  // namespace media
}  // namespace kelvf_tool

#endif
