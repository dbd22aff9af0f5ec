// SPDX-License-Identifier: BSD-2-Clause
// A media file read through FFmpeg's libraries: demuxed on the reading
// thread, its video decoded with the decoder's own threads into the
// tool's 4:2:0 Pictures, the packets of its other streams queued for the
// writer as they are.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "media_ffmpeg.h"

namespace kelvf_tool {
namespace media {

namespace {

const char kDecoderMagic = 0;

}  // namespace

// What a decoder context's opaque points to: the source it decodes for.
struct DecoderTag {
    const char *magic;
    MediaSource *source;
};

namespace {

// FFmpeg's last error on this thread, and the last warning of a demuxer
// (how most of them tell of a file that ends inside a packet).
thread_local std::string t_last_log, t_demuxer_warning;

extern "C" void log_line(void *avcl, int level, const char *fmt, va_list vl) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int print_prefix = 0;
    av_log_format_line2(nullptr, level, fmt, vl, line, sizeof line, &print_prefix);
    std::string s = line;
    s = s.substr(0, s.find('\n'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) return;
    const AVClass *cls = avcl ? *static_cast<const AVClass *const *>(avcl) : nullptr;
    if (cls == avformat_get_class()) t_demuxer_warning = s;
    if (level > AV_LOG_ERROR) return;
    t_last_log = s;
    // A decoder's complaint (from whichever of its threads) goes to the
    // source, which names the frame it comes out with.
    if (cls == avcodec_get_class()) {
        const auto *ctx = static_cast<const AVCodecContext *>(avcl);
        if (ctx->opaque && static_cast<const DecoderTag *>(ctx->opaque)->magic == &kDecoderMagic)
            static_cast<const DecoderTag *>(ctx->opaque)->source->decoder_said(s);
    }
}

// Decoder damage reports beyond this many are counted, not listed.
constexpr std::int64_t kDamageLines = 10;

bool is_plain_420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12;
}

std::string format_name(int format) {
    const char *n = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return n ? n : "an unknown pixel format";
}

}  // namespace

std::string av_reason(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    std::string s = buf;
    if (!t_last_log.empty()) {
        s += " (FFmpeg: " + t_last_log + ")";
        t_last_log.clear();
    }
    return s;
}

void quiet_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_line); });
}

PacketQueue::~PacketQueue() {
    for (AVPacket *p : q_) av_packet_free(&p);
}

void PacketQueue::push(AVPacket *pkt) {
    AVPacket *p = av_packet_alloc();
    if (!p) throw std::bad_alloc();
    av_packet_move_ref(p, pkt);
    std::lock_guard<std::mutex> lock(m_);
    q_.push_back(p);
}

// Standard input through the tool's own reader, which a stopped run can
// interrupt. No exception may cross FFmpeg's C frames: each becomes an
// error code and is thrown again on this side.
int read_input(void *opaque, std::uint8_t *buf, int size) {
    auto *self = static_cast<MediaSource *>(opaque);
    try {
        const std::size_t n = self->in_.read(buf, static_cast<std::size_t>(size));
        return n ? static_cast<int>(n) : AVERROR_EOF;
    } catch (const Aborted &) {
        self->aborted_ = true;
        return AVERROR_EXIT;
    } catch (const Error &e) {
        self->io_error_ = e.what();
        return AVERROR(EIO);
    }
}

MediaSource::MediaSource(const std::string &path, Input &in, const MediaOptions &options)
    : name_(path == "-" ? "standard input" : path), in_(in) {
    try {
        open(path, options);
    } catch (...) {
        release();
        throw;
    }
}

void MediaSource::open(const std::string &path, const MediaOptions &options) {
    quiet_log();
    const AVInputFormat *ifmt = nullptr;
    if (!options.input_format.empty()) {
        ifmt = av_find_input_format(options.input_format.c_str());
        if (!ifmt)
            throw UsageError("--input-format " + options.input_format +
                             ": FFmpeg here reads no container of that name (`ffmpeg -demuxers` lists them)");
    }
    fmt_ = avformat_alloc_context();
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!fmt_ || !frame_ || !pkt_) throw std::bad_alloc();
    // A file that is a FIFO blocks inside FFmpeg; a stopped run ends that wait.
    fmt_->interrupt_callback.callback = [](void *p) { return static_cast<Input *>(p)->aborted() ? 1 : 0; };
    fmt_->interrupt_callback.opaque = &in_;
    // Only a regular file is opened again by name (its container may need
    // seeks); standard input, a pipe or a FIFO is read through in_, which
    // already holds what was looked at to tell Y4M from a media file.
    struct stat st;
    const bool through_input = path == "-" || fstat(in_.fd(), &st) != 0 || !S_ISREG(st.st_mode);
    if (through_input) {
        const int size = 1 << 16;
        auto *buf = static_cast<std::uint8_t *>(av_malloc(size));
        io_ = buf ? avio_alloc_context(buf, size, 0, this, read_input, nullptr, nullptr) : nullptr;
        if (!io_) {
            av_free(buf);
            throw std::bad_alloc();
        }
        fmt_->pb = io_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // avformat_open_input frees the context when it fails.
    auto refuse = [&](int r) {
        if (!io_error_.empty()) throw Error(io_error_);
        if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR))
            throw Error("cannot read " + name_ + ": " + av_reason(r));
        throw Error("cannot read " + name_ + ": not a Y4M stream, nor a media file FFmpeg can read (" + av_reason(r) +
                    "), or one cut short or damaged; give --input-format NAME for a container that cannot be "
                    "told from its contents, --size WxH for raw video");
    };
    int r = avformat_open_input(&fmt_, through_input ? "" : path.c_str(), ifmt, nullptr);
    if (r < 0) refuse(r);
    t_demuxer_warning.clear();
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) refuse(r);
    // Looking for the streams can read a short file to its end: a cut
    // there is told now, and reported after the packets it read.
    if (fmt_->pb && avio_feof(fmt_->pb)) early_end_ = t_demuxer_warning;

    const AVCodec *codec = nullptr;
    video_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video_ == AVERROR_STREAM_NOT_FOUND || (video_ >= 0 && video()->disposition & AV_DISPOSITION_ATTACHED_PIC))
        throw Error(name_ + " holds no video stream to filter");
    if (video_ < 0) {
        int any = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const char *cname = any >= 0 ? avcodec_get_name(fmt_->streams[any]->codecpar->codec_id) : "?";
        throw Error("cannot decode the video of " + name_ + ": FFmpeg here has no decoder for " + cname);
    }
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_) throw std::bad_alloc();
    avcodec_parameters_to_context(dec_, video()->codecpar);
    dec_->pkt_timebase = video()->time_base;
    tag_ = std::make_unique<DecoderTag>(DecoderTag{&kDecoderMagic, this});
    dec_->opaque = tag_.get();
    // The decoder's own threads, frames and slices both.
    dec_->thread_count = 0;
    dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r = avcodec_open2(dec_, codec, nullptr);
    if (r < 0) throw Error("cannot decode the video of " + name_ + ": " + av_reason(r));

    const AVCodecParameters *par = video()->codecpar;
    if (par->width < 1 || par->height < 1 || par->width > kMaxDimension || par->height > kMaxDimension)
        throw Error("the video of " + name_ + " is " + std::to_string(par->width) + "x" + std::to_string(par->height) +
                    ": kelvf takes 1 to " + std::to_string(kMaxDimension) + " each way");
    format_.width = par->width;
    format_.height = par->height;
    AVRational rate = av_guess_frame_rate(fmt_, video(), nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    format_.rate_num = rate.num;
    format_.rate_den = rate.den;

    colour_.range = par->color_range;
    colour_.primaries = par->color_primaries;
    colour_.transfer = par->color_trc;
    colour_.matrix = par->color_space;
    colour_.siting = par->chroma_location;
    const auto pix = static_cast<AVPixelFormat>(par->format);
    if (pix == AV_PIX_FMT_YUVJ420P) colour_.range = AVCOL_RANGE_JPEG;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pix);
    if (desc && !is_plain_420(pix)) {
        // What the converter gives: RGB becomes BT.601 limited range,
        // other YUV keeps its matrix and range.
        if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
            colour_.range = AVCOL_RANGE_MPEG;
            colour_.matrix = AVCOL_SPC_SMPTE170M;
        } else if (desc->flags & AV_PIX_FMT_FLAG_PAL || desc->nb_components < 3) {
            colour_.range = AVCOL_RANGE_MPEG;
        }
        // The converter's chroma sits as MPEG-2's and H.264's do.
        colour_.siting = AVCHROMA_LOC_LEFT;
    }
    format_.range = colour_.range == AVCOL_RANGE_JPEG   ? kelvf_host::Range::full
                    : colour_.range == AVCOL_RANGE_MPEG ? kelvf_host::Range::limited
                                                        : kelvf_host::Range::automatic;
    format_.full_range = format_.range == kelvf_host::Range::full;
    switch (par->field_order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB: format_.interlace = "t"; break;
    case AV_FIELD_BB:
    case AV_FIELD_BT: format_.interlace = "b"; break;
    default: format_.interlace = "p"; break;
    }
    // The header a Y4M output of these pictures carries.
    AVRational sar = av_guess_sample_aspect_ratio(fmt_, video(), nullptr);
    if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
    const char *siting = colour_.siting == AVCHROMA_LOC_LEFT      ? "C420mpeg2"
                         : colour_.siting == AVCHROMA_LOC_TOPLEFT ? "C420paldv"
                                                                  : "C420jpeg";
    format_.tags = {"W" + std::to_string(format_.width),
                    "H" + std::to_string(format_.height),
                    "F" + std::to_string(rate.num) + ":" + std::to_string(rate.den),
                    "I" + format_.interlace,
                    "A" + std::to_string(sar.num) + ":" + std::to_string(sar.den),
                    siting};
    if (format_.range != kelvf_host::Range::automatic)
        format_.tags.push_back(format_.full_range ? "XCOLORRANGE=FULL" : "XCOLORRANGE=LIMITED");
    keep_.assign(fmt_->nb_streams, false);
}

MediaSource::~MediaSource() { release(); }

void MediaSource::release() noexcept {
    sws_freeContext(sws_);
    sws_ = nullptr;
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
}

std::int64_t MediaSource::expected_frames() const {
    const AVStream *st = video();
    if (st->nb_frames > 0) return st->nb_frames;
    double seconds = -1;
    if (st->duration > 0)
        seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    else if (fmt_->duration > 0)
        seconds = static_cast<double>(fmt_->duration) / AV_TIME_BASE;
    if (seconds <= 0) return -1;
    return static_cast<std::int64_t>(seconds * format_.rate_num / format_.rate_den + 0.5);
}

double MediaSource::seconds(const Picture &pic) const {
    double start = 0;
    if (fmt_->start_time != AV_NOPTS_VALUE) start = static_cast<double>(fmt_->start_time) / AV_TIME_BASE;
    return static_cast<double>(pic.pts) * av_q2d(video()->time_base) - start;
}

void MediaSource::decoder_said(const std::string &message) {
    std::lock_guard<std::mutex> lock(said_mutex_);
    if (decoder_said_.empty()) decoder_said_ = message;
}

void MediaSource::damaged(const std::string &what) {
    ++damaged_;
    if (damaged_ <= kDamageLines) {
        std::fprintf(stderr, "kelvf: %s: %s; decoding goes on\n", name_.c_str(), what.c_str());
    } else if (damaged_ == kDamageLines + 1) {
        std::fprintf(stderr, "kelvf: %s: more damage follows; it is not listed\n", name_.c_str());
    }
}

// Reads packets until the decoder has one more to work on (or the input
// is over): the video's to the decoder, the kept streams' to the writer.
void MediaSource::feed() {
    for (;;) {
        t_demuxer_warning.clear();
        const int r = av_read_frame(fmt_, pkt_);
        if (r < 0) {
            if (aborted_ || r == AVERROR_EXIT) throw Aborted();
            if (!io_error_.empty()) {
                read_error_ = io_error_;
            } else if (r != AVERROR_EOF) {
                read_error_ = av_reason(r);
            } else if (fmt_->pb && fmt_->pb->error < 0) {
                read_error_ = av_reason(fmt_->pb->error);
            } else if (!t_demuxer_warning.empty() || !early_end_.empty()) {
                read_error_ = "FFmpeg: " + (t_demuxer_warning.empty() ? early_end_ : t_demuxer_warning);
            }
            // Whatever the decoder still holds comes out first.
            avcodec_send_packet(dec_, nullptr);
            drained_ = true;
            return;
        }
        if (pkt_->stream_index == video_) {
            const std::int64_t ts = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
            const int s = avcodec_send_packet(dec_, pkt_);
            av_packet_unref(pkt_);
            if (s < 0 && s != AVERROR(EAGAIN)) {
                char at[64] = "";
                if (ts != AV_NOPTS_VALUE)
                    std::snprintf(at, sizeof at, " at %.3f s", static_cast<double>(ts) * av_q2d(video()->time_base));
                damaged("the video packet" + std::string(at) + " (near frame " + std::to_string(next_) +
                        ") is damaged: " + av_reason(s));
                continue;
            }
            return;
        }
        if (static_cast<std::size_t>(pkt_->stream_index) < keep_.size() && keep_[pkt_->stream_index])
            packets_.push(pkt_);
        else
            av_packet_unref(pkt_);
    }
}

bool MediaSource::read(Picture &pic) {
    for (;;) {
        const int r = avcodec_receive_frame(dec_, frame_);
        if (r == 0) {
            deliver(pic);
            return true;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && drained_)) {
            // Said once the decoder has given every frame it could.
            if (!read_error_.empty() && next_ == 0)
                throw Error(name_ + " ends before its first picture (" + read_error_ +
                            "): the file is cut short or damaged");
            if (!read_error_.empty())
                throw Error(name_ + " ends early, after frame " + std::to_string(next_ - 1) + " (" + read_error_ +
                            "): the file is cut short or damaged; the frames up to there are written");
            if (next_ == 0)
                throw Error(name_ + " holds no picture its decoder can give: the file is cut short or damaged");
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            damaged("frame " + std::to_string(next_) + " cannot be decoded: " + av_reason(r));
            if (!drained_) feed();
            continue;
        }
        feed();
    }
}

void MediaSource::deliver(Picture &pic) {
    std::int64_t pts = frame_->best_effort_timestamp;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    std::int64_t duration = frame_->duration;
#else
    std::int64_t duration = frame_->pkt_duration;
#endif
    if (pts == AV_NOPTS_VALUE)
        pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + std::max<std::int64_t>(last_duration_, 1);
    // An encoder takes only rising timestamps; a file that repeats one
    // gets the next tick.
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    last_duration_ = duration;
    std::string said;
    {
        std::lock_guard<std::mutex> lock(said_mutex_);
        said.swap(decoder_said_);
    }
    if (!said.empty())
        damaged("the video is damaged near frame " + std::to_string(next_) + " (FFmpeg: " + said + ")");
    else if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT))
        damaged("frame " + std::to_string(next_) + " is damaged, the decoder filled in what it could");
    convert(pic);
    pic.index = next_++;
    pic.pts = pts;
    pic.duration = duration;
    pic.frame_params.clear();
    av_frame_unref(frame_);
}

void MediaSource::convert(Picture &pic) {
    const int fmt = frame_->format;
    const bool same_size = frame_->width == pic.width() && frame_->height == pic.height();
    const PlaneView y = pic.plane(0), u = pic.plane(1), v = pic.plane(2);
    if (same_size && (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P)) {
        const PlaneView planes[3] = {y, u, v};
        for (int p = 0; p < 3; ++p)
            av_image_copy_plane(planes[p].data, planes[p].pitch, frame_->data[p], frame_->linesize[p], planes[p].width,
                                planes[p].height);
        return;
    }
    if (same_size && fmt == AV_PIX_FMT_NV12) {
        av_image_copy_plane(y.data, y.pitch, frame_->data[0], frame_->linesize[0], y.width, y.height);
        for (int r = 0; r < u.height; ++r) {
            const std::uint8_t *src = frame_->data[1] + static_cast<std::ptrdiff_t>(r) * frame_->linesize[1];
            std::uint8_t *du = u.row(r), *dv = v.row(r);
            for (int c = 0; c < u.width; ++c) {
                du[c] = src[2 * c];
                dv[c] = src[2 * c + 1];
            }
        }
        return;
    }
    if (!converted_) {
        converted_ = true;
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(fmt));
        std::string line = "the video is " + format_name(fmt);
        if (!same_size)
            line += " at " + std::to_string(frame_->width) + "x" + std::to_string(frame_->height) + " from frame " +
                    std::to_string(next_);
        line += "; it is converted to 8-bit 4:2:0 (yuv420p";
        if (!same_size) line += ", " + std::to_string(pic.width()) + "x" + std::to_string(pic.height());
        line += ") for the filters";
        if (d && d->comp[0].depth > 8) line += ", and the precision above 8 bits is lost";
        std::fprintf(stderr, "kelvf: %s: %s\n", name_.c_str(), line.c_str());
    }
    // Bicubic, as ffmpeg converts with -pix_fmt yuv420p, so that a pipe
    // through ffmpeg and this give the same pictures.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(fmt), pic.width(),
                                pic.height(), AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) throw Error("cannot convert the video of " + name_ + " from " + format_name(fmt) + " to yuv420p");
    std::uint8_t *dst[4] = {y.data, u.data, v.data, nullptr};
    int stride[4] = {y.pitch, u.pitch, v.pitch, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
}

}  // namespace media
}  // namespace kelvf_tool
