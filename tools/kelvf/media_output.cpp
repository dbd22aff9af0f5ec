// SPDX-License-Identifier: BSD-2-Clause
// A media file written through FFmpeg's libraries: the filtered pictures
// encoded on the writing thread with every timestamp they came with, the
// input's other streams copied packet for packet beside them, and the
// input's metadata, chapters, rotation and colour description carried
// over. The container goes through the tool's Output, so the temporary
// file that keeps an existing file safe until the end covers it too.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media_ffmpeg.h"

namespace kelvf_tool {
namespace media {

namespace {

// Used where MediaOptions leaves the codec, crf or preset empty. The crf and the preset are passed
// on only to an encoder that has such an option.
const char kDefaultCodec[] = "libx264";
const char kDefaultWebmCodec[] = "libvpx-vp9";
const char kDefaultCrf[] = "18";
const char kDefaultPreset[] = "medium";

// A dot counts only in the last part of the path: "out.MKV" gives "mkv", while "a.b/clip" gives ""
// because a slash follows its last dot. The cast to unsigned char is needed because tolower is
// undefined for negative values, which a plain char may hold.
std::string lower_extension(const std::string &path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool is_stream_muxer(const AVOutputFormat *f) {
    return std::strcmp(f->name, "yuv4mpegpipe") == 0 || std::strcmp(f->name, "rawvideo") == 0;
}

// The encoders of codec id, for a message.
std::string encoders_of(AVCodecID id) {
    std::string s;
    void *it = nullptr;
    // The iterator keeps its place in the opaque pointer, which must start out null, and gives
    // null after the last codec.
    while (const AVCodec *c = av_codec_iterate(&it))
        if (c->id == id && av_codec_is_encoder(c)) s += (s.empty() ? "" : ", ") + std::string(c->name);
    return s;
}

const char *type_name(AVMediaType t) {
    switch (t) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    default: return "data";
    }
}

// The search has to go into child objects because options such as crf belong to the encoder's
// private data, not to the codec context. It finds them before avcodec_open2, as a context
// allocated for a given codec already carries that data.
bool has_option(void *obj, const char *name) {
    return av_opt_find(obj, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN) != nullptr;
}

// Side data of a stream includes the display matrix, so this is how rotation reaches the output.
// The new block belongs to the output stream and is freed with it, and the input's stays
// untouched.
void copy_side_data(const AVStream *from, AVStream *to) {
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData &sd = from->side_data[i];
        if (sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;  // the encoder's own
        std::uint8_t *dst = av_stream_new_side_data(to, sd.type, sd.size);
        if (!dst) throw std::bad_alloc();
        std::memcpy(dst, sd.data, sd.size);
    }
}

}  // namespace

// FFmpeg calls this when its 64 KiB buffer is full or flushed. An exception must not unwind
// through its C frames, so the message is kept in io_error_ and thrown again by fail(), mux() or
// finish(). Only the first one is kept, since later failures tend to follow from it.
int write_output(void *opaque, std::uint8_t *buf, int size) {
    auto *self = static_cast<MediaSink *>(opaque);
    try {
        self->out_.write(buf, static_cast<std::size_t>(size));
        return size;
    } catch (const Error &e) {
        if (self->io_error_.empty()) self->io_error_ = e.what();
        return AVERROR(EIO);
    }
}

std::int64_t seek_output(void *opaque, std::int64_t offset, int whence) {
    auto *self = static_cast<MediaSink *>(opaque);
    try {
        // With AVSEEK_SIZE the muxer asks for the length and nothing moves. AVSEEK_FORCE is a flag
        // added to whence, so it is masked off and Output sees a plain SEEK_SET, SEEK_CUR or
        // SEEK_END.
        if (whence & AVSEEK_SIZE) return self->out_.size();
        const std::int64_t at = self->out_.seek(offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(ESPIPE) : at;
    } catch (const Error &e) {
        if (self->io_error_.empty()) self->io_error_ = e.what();
        return AVERROR(EIO);
    }
}

// Always throws, so callers carry on after it as if it could not return. The stored message of the
// Output wins over the FFmpeg code, which by then says no more than that input or output failed.
void MediaSink::fail(const std::string &what, int code) {
    if (!io_error_.empty()) throw Error(io_error_);
    throw Error(what + ": " + av_reason(code));
}

MediaSink::MediaSink(Output &out, const StreamFormat &format, MediaSource *input, const MediaOptions &options)
    : out_(out), input_(input) {
    // The destructor does not run for an object whose constructor throws, so whatever open() had
    // allocated by then is released here.
    try {
        open(format, options);
    } catch (...) {
        release();
        throw;
    }
}

// The order matters. The encoder is opened first, as the video stream's parameters come from it;
// then come metadata, chapters and the other streams, since the muxer must know them all when it
// writes the header. The header comes last, and header_ is set only once it is written, which
// finish() checks.
void MediaSink::open(const StreamFormat &format, const MediaOptions &options) {
    Output &out = out_;
    quiet_log();
    const AVOutputFormat *ofmt = options.output_format.empty()
                                     ? av_guess_format(nullptr, out.name().c_str(), nullptr)
                                     : av_guess_format(options.output_format.c_str(), nullptr, nullptr);
    if (!ofmt) throw UsageError("no container for " + out.name() + "; give --output-format NAME");
    if (ofmt->video_codec == AV_CODEC_ID_NONE)
        throw UsageError("the " + std::string(ofmt->name) + " container holds no video; name another for " +
                         out.name());
    int r = avformat_alloc_output_context2(&oc_, ofmt, nullptr, nullptr);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (r < 0 || !oc_ || !frame_ || !pkt_) throw std::bad_alloc();

    const int size = 1 << 16;
    auto *buf = static_cast<std::uint8_t *>(av_malloc(size));
    // The 1 makes this a writing context, with no read callback. From here on the buffer belongs
    // to io_; only when no context could be made does it have to be freed separately.
    io_ = buf ? avio_alloc_context(buf, size, 1, this, nullptr, write_output, seek_output) : nullptr;
    if (!io_) {
        av_free(buf);
        throw std::bad_alloc();
    }
    // A pipe cannot go back: its container is written front to back.
    const bool seekable = out.seek(0, SEEK_CUR) >= 0;
    // With 0 here a muxer knows it cannot return to fill in sizes or an index. The probe above
    // seeks by zero bytes from the current place, so it moves nothing.
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    oc_->pb = io_;
    flush_each_frame_ = std::strcmp(ofmt->name, "matroska") == 0 || std::strcmp(ofmt->name, "webm") == 0;
    oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A copied stream is taken where the muxer holds it at all: FFmpeg
    // calls some long-settled mappings (FLAC or Opus in MP4) experimental,
    // and leaving the sound out would be worse.
    oc_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;

    // Comes before add_other_streams(), so the filtered video is stream 0 of the output wherever
    // it stood in the input.
    open_encoder(format, options);
    if (input_) {
        AVFormatContext *ic = input_->context();
        av_dict_copy(&oc_->metadata, ic->metadata, 0);
        for (unsigned i = 0; i < ic->nb_chapters; ++i) {
            const AVChapter *c = ic->chapters[i];
            auto *copy = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
            if (!copy) throw std::bad_alloc();
            copy->id = c->id;
            copy->time_base = c->time_base;
            copy->start = c->start;
            copy->end = c->end;
            av_dict_copy(&copy->metadata, c->metadata, 0);
            // av_dynarray_add counts in an int while nb_chapters is unsigned, so the count goes
            // through n and is stored back once it has grown by one. The copies then belong to oc_
            // and are freed with it.
            int n = static_cast<int>(oc_->nb_chapters);
            av_dynarray_add(&oc_->chapters, &n, copy);
            if (n != static_cast<int>(oc_->nb_chapters) + 1) throw std::bad_alloc();  // freed copy
            oc_->nb_chapters = static_cast<unsigned>(n);
        }
        add_other_streams();
    }

    AVDictionary *muxer = nullptr;
    // An ordinary MP4 or MOV needs its index written, or its sizes patched, after the media data.
    // On a pipe the file is fragmented instead: empty_moov puts an index without samples at the
    // front, and frag_keyframe starts a new fragment at each key frame.
    if (!seekable && (std::strcmp(ofmt->name, "mp4") == 0 || std::strcmp(ofmt->name, "mov") == 0))
        av_dict_set(&muxer, "movflags", "frag_keyframe+empty_moov", 0);
    // The muxer may replace the time base of any stream here. The values set before are only
    // requests, so packets are rescaled later to what the stream then holds.
    r = avformat_write_header(oc_, &muxer);
    av_dict_free(&muxer);
    if (r < 0) fail("cannot write " + out.name(), r);
    header_ = true;
}

void MediaSink::open_encoder(const StreamFormat &format, const MediaOptions &options) {
    const AVOutputFormat *ofmt = oc_->oformat;
    codec_name_ = options.codec;
    if (codec_name_.empty()) codec_name_ = std::strcmp(ofmt->name, "webm") == 0 ? kDefaultWebmCodec : kDefaultCodec;
    const AVCodec *codec = avcodec_find_encoder_by_name(codec_name_.c_str());
    if (!codec) {
        // A name that is no encoder may still name a format. For "h264" the decoder of that name
        // gives the codec id, and the message lists the encoders for it; failing a decoder, the
        // codec descriptors are searched.
        const AVCodec *dec = avcodec_find_decoder_by_name(codec_name_.c_str());
        const AVCodecDescriptor *d = dec ? nullptr : avcodec_descriptor_get_by_name(codec_name_.c_str());
        const AVCodecID id = dec ? dec->id : d ? d->id : AV_CODEC_ID_NONE;
        std::string more = id != AV_CODEC_ID_NONE ? encoders_of(id) : "";
        throw UsageError("--codec " + codec_name_ + ": FFmpeg here has no encoder of that name" +
                         (more.empty() ? std::string(" (`ffmpeg -encoders` lists them)")
                                       : "; its encoders of " + std::string(avcodec_get_name(id)) + " are " + more));
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) throw UsageError("--codec " + codec_name_ + " is not a video encoder");
    // Only a plain 0 refuses. A negative answer means that FFmpeg cannot tell, and the muxer then
    // decides when the header is written.
    if (avformat_query_codec(ofmt, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        throw UsageError("the " + std::string(ofmt->name) + " container cannot hold " + avcodec_get_name(codec->id) +
                         " video (--codec " + codec_name_ + "); give another codec or container");

    enc_ = avcodec_alloc_context3(codec);
    if (!enc_) throw std::bad_alloc();
    enc_->width = format.width;
    enc_->height = format.height;
    // yuv420p is what the Pictures hold, so it is kept if the encoder lists it or has no list at
    // all. Next comes yuvj420p, which has the same plane layout, so write() still copies planes
    // without converting and nothing is reported. Failing both, FFmpeg picks the nearest format
    // from the list and write() converts each picture.
    AVPixelFormat pix = AV_PIX_FMT_YUV420P;
    if (codec->pix_fmts) {
        bool plain = false, full = false;
        for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
            plain = plain || *p == AV_PIX_FMT_YUV420P;
            full = full || *p == AV_PIX_FMT_YUVJ420P;
        }
        if (!plain) {
            pix = full ? AV_PIX_FMT_YUVJ420P : avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, pix, 0, nullptr);
            if (!full)
                std::fprintf(stderr, "kelvf: %s takes no yuv420p; the pictures are converted to %s for it\n",
                             codec_name_.c_str(), av_get_pix_fmt_name(pix));
        }
    }
    enc_->pix_fmt = pix;
    if (input_) {
        const AVStream *st = input_->video();
        // The pictures carry timestamps in ticks of the input's video stream. Encoding in the same
        // time base lets write() pass them on with no rescaling, and so without rounding.
        enc_->time_base = st->time_base;
        enc_->framerate = av_guess_frame_rate(input_->context(), input_->video(), nullptr);
        enc_->sample_aspect_ratio = av_guess_sample_aspect_ratio(input_->context(), input_->video(), nullptr);
        enc_->field_order = st->codecpar->field_order;
        const Colour &c = input_->colour();
        enc_->color_range = c.range;
        enc_->color_primaries = c.primaries;
        enc_->color_trc = c.transfer;
        enc_->colorspace = c.matrix;
        enc_->chroma_sample_location = c.siting;
    } else {
        // Without a media input one tick lasts one frame: a rate of 30000/1001 gives a time base
        // of 1001/30000.
        enc_->time_base = {format.rate_den, format.rate_num};
        enc_->framerate = {format.rate_num, format.rate_den};
        enc_->color_range = format.range == kelvf_host::Range::full      ? AVCOL_RANGE_JPEG
                            : format.range == kelvf_host::Range::limited ? AVCOL_RANGE_MPEG
                                                                         : AVCOL_RANGE_UNSPECIFIED;
        // The pixel shape comes from the stream's A tag: "A128:117" gives 128:117. A ratio with a
        // zero in it, such as "A0:0", is passed over and the shape stays unset.
        for (const std::string &t : format.tags) {
            int n = 0, d = 0;
            if (t[0] == 'A' && std::sscanf(t.c_str() + 1, "%d:%d", &n, &d) == 2 && n > 0 && d > 0)
                enc_->sample_aspect_ratio = {n, d};
        }
        if (format.interlace == "t") enc_->field_order = AV_FIELD_TT;
        if (format.interlace == "b") enc_->field_order = AV_FIELD_BB;
    }
    // Containers such as MP4 and Matroska keep the codec's headers once, outside the packets. The
    // flag makes the encoder put them in its extradata, and it has to be set before avcodec_open2.
    if (ofmt->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc_->thread_count = 0;

    AVDictionary *opts = nullptr;
    // Asked before anything is put in opts, so the two refusals below have no dictionary to free.
    const bool crf = has_option(enc_, "crf"), preset = has_option(enc_, "preset");
    if (!options.crf.empty() && !crf)
        throw UsageError("--crf: " + codec_name_ + " has no crf option; give its own with --encoder-option");
    if (!options.preset.empty() && !preset)
        throw UsageError("--preset: " + codec_name_ + " has no preset option; give its own with --encoder-option");
    if (crf) {
        av_dict_set(&opts, "crf", options.crf.empty() ? kDefaultCrf : options.crf.c_str(), 0);
        // libvpx takes a crf as constant quality only without a bitrate.
        if (codec->id == AV_CODEC_ID_VP9 || codec->id == AV_CODEC_ID_VP8) av_dict_set(&opts, "b", "0", 0);
    }
    if (preset) av_dict_set(&opts, "preset", options.preset.empty() ? kDefaultPreset : options.preset.c_str(), 0);
    if (has_option(enc_, "row-mt")) av_dict_set(&opts, "row-mt", "1", 0);
    // Set last, so that the user's value replaces a default of the same key: crf=30 overrides the
    // 18 above. The split is at the first equals sign, so x264-params=a=b gives the key
    // x264-params and the value a=b. An empty key or a missing equals sign is refused.
    for (const std::string &kv : options.encoder_options) {
        const std::size_t eq = kv.find('=');
        if (eq == 0 || eq == std::string::npos) {
            av_dict_free(&opts);
            throw UsageError("--encoder-option " + kv + ": give KEY=VALUE");
        }
        av_dict_set(&opts, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 0);
    }
    int r = avcodec_open2(enc_, codec, &opts);
    if (r < 0) {
        av_dict_free(&opts);
        throw Error("cannot open the encoder " + codec_name_ + " for " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) + " " + av_get_pix_fmt_name(pix) + ": " + av_reason(r));
    }
    // avcodec_open2 takes out the options it used, so an entry still in opts is one the encoder
    // does not know. The empty key with AV_DICT_IGNORE_SUFFIX matches whichever entry is first.
    // The key is copied because the dictionary is freed before the throw.
    if (const AVDictionaryEntry *e = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        const std::string key = e->key;
        av_dict_free(&opts);
        throw UsageError("--encoder-option " + key + ": " + codec_name_ + " has no such option");
    }
    av_dict_free(&opts);

    video_ = avformat_new_stream(oc_, nullptr);
    if (!video_) throw std::bad_alloc();
    // Has to follow avcodec_open2, which is what fills in the extradata and the other final
    // parameters the container needs.
    r = avcodec_parameters_from_context(video_->codecpar, enc_);
    if (r < 0) fail("cannot write " + out_.name(), r);
    video_->time_base = enc_->time_base;
    video_->avg_frame_rate = enc_->framerate;
    video_->sample_aspect_ratio = enc_->sample_aspect_ratio;
    if (input_) {
        const AVStream *st = input_->video();
        av_dict_copy(&video_->metadata, st->metadata, 0);
        // A null value deletes the entry: the tag copied from the input names the encoder of the
        // old video, not of this one.
        av_dict_set(&video_->metadata, "encoder", nullptr, 0);
        video_->disposition = st->disposition;
        copy_side_data(st, video_);
    }
}

// Fills map_, from input stream index to output index, with -1 for a stream not copied. For an
// input of audio, video and subtitle, with both others accepted, the video already has output 0
// and map_ becomes 1, -1, 2. The source drops packets of other streams until keep_streams() is
// called, so this must run before pictures are read.
void MediaSink::add_other_streams() {
    AVFormatContext *ic = input_->context();
    const AVOutputFormat *ofmt = oc_->oformat;
    map_.assign(ic->nb_streams, -1);
    std::vector<bool> keep(ic->nb_streams, false);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (static_cast<int>(i) == input_->video_index()) continue;
        const AVStream *st = ic->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const std::string what = std::string(type_name(par->codec_type)) + " stream " + std::to_string(i) + " (" +
                                 avcodec_get_name(par->codec_id) + ")";
        std::string why;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            why = st->disposition & AV_DISPOSITION_ATTACHED_PIC ? "kelvf writes the filtered video only"
                                                                : "kelvf filters one video stream";
        else if (par->codec_id == AV_CODEC_ID_NONE ||
                 avformat_query_codec(ofmt, par->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            why = "the " + std::string(ofmt->name) + " container cannot hold it as it is";
        if (!why.empty()) {
            std::fprintf(stderr, "kelvf: %s: the %s is left out: %s\n", input_->name().c_str(), what.c_str(),
                         why.c_str());
            continue;
        }
        AVStream *os = avformat_new_stream(oc_, nullptr);
        if (!os) throw std::bad_alloc();
        int r = avcodec_parameters_copy(os->codecpar, par);
        if (r < 0) fail("cannot copy the " + what, r);
        // A codec tag belongs to a container, and the input's may be refused or misread in
        // another. Zero lets the muxer choose its own.
        os->codecpar->codec_tag = 0;
        os->time_base = st->time_base;
        os->disposition = st->disposition;
        av_dict_copy(&os->metadata, st->metadata, 0);
        copy_side_data(st, os);
        map_[i] = os->index;
        keep[i] = true;
    }
    input_->keep_streams(std::move(keep));
}

MediaSink::~MediaSink() { release(); }

// Runs from the constructor's catch as well as the destructor, so it copes with members that were
// never set. The buffer is freed through io_, as FFmpeg may have replaced the one first given, and
// io_ is freed here because avformat_free_context leaves a custom one alone. No trailer is
// written: only finish() does that.
void MediaSink::release() noexcept {
    sws_freeContext(sws_);
    sws_ = nullptr;
    avcodec_free_context(&enc_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    avformat_free_context(oc_);
    oc_ = nullptr;
}

// The packet stays the caller's, whether this returns or throws. For a video packet frame_pts must
// be in the encoder's time base, as that is what sent_ holds; pkt itself is already in the
// stream's.
void MediaSink::mux(AVPacket *pkt, bool video, std::int64_t frame_pts) {
    // Interleaved here (the other streams' packets up to each video
    // packet go first), so that every byte of a frame is in the file when
    // it is marked whole, not held back in the muxer's queue.
    int r = av_write_frame(oc_, pkt);
    if (r < 0) fail("cannot write " + out_.name(), r);
    if (!video) return;
    // Matroska's muxer gathers a cluster before it writes it: a frame is
    // whole only once its bytes are written, so each video packet ends
    // the cluster (a cluster per frame, some 16 bytes each).
    if (flush_each_frame_) {
        // A null packet tells the muxer to write out what it has buffered.
        r = av_write_frame(oc_, nullptr);
        if (r < 0) fail("cannot write " + out_.name(), r);
    }
    // avio_flush returns nothing, so a write that failed in write_output shows only in io_error_.
    avio_flush(io_);
    if (!io_error_.empty()) throw Error(io_error_);
    // A packet of no frame sent (an encoder that changes timestamps) is
    // taken as the oldest one's.
    if (std::find(sent_.begin(), sent_.end(), frame_pts) == sent_.end() && !sent_.empty()) frame_pts = sent_.front();
    // Packets come in decoding order, frames were sent in display order. Say 0, 1, 2, 3 were sent
    // and the packets come as 0, 3, 1, 2. Packet 0 matches the front of sent_ and one frame is
    // marked. Packet 3 waits in muxed_; packet 1 is taken off, but 3 still waits, so nothing is
    // marked. Packet 2 releases 2 and then 3, muxed_ is empty and the three frames are marked
    // together.
    muxed_.insert(frame_pts);
    while (!sent_.empty() && muxed_.erase(sent_.front()) != 0) {
        sent_.pop_front();
        ++unmarked_;
    }
    // Only where the frames written are exactly the first ones: a file cut
    // here shows no frame out of its place.
    if (muxed_.empty() && unmarked_ > 0) {
        out_.mark_whole(unmarked_);
        unmarked_ = 0;
    }
}

// Writes the queued packets that start no later than ts, counted in tb, or all of them if tb is
// null. Times are compared across time bases: an audio packet at 48000 in 1/48000 equals a video
// time of 25 in 1/25, so it goes. A packet with no timestamp goes at once, as there is nothing to
// hold it back by.
void MediaSink::copy_packets(std::int64_t ts, const AVRational *tb) {
    AVFormatContext *ic = input_ ? input_->context() : nullptr;
    if (!ic) return;
    for (;;) {
        AVPacket *p = input_->packets().pop_if([&](const AVPacket *q) {
            if (!tb) return true;
            const std::int64_t t = q->dts != AV_NOPTS_VALUE ? q->dts : q->pts;
            return t == AV_NOPTS_VALUE || av_compare_ts(t, ic->streams[q->stream_index]->time_base, ts, *tb) <= 0;
        });
        if (!p) return;
        // Not -1 here: the source queues only streams marked in keep, and each of those was given
        // an output index. The rescaling must come before stream_index is overwritten, as it still
        // looks up the input stream by it.
        const int out = map_[p->stream_index];
        av_packet_rescale_ts(p, ic->streams[p->stream_index]->time_base, oc_->streams[out]->time_base);
        p->stream_index = out;
        // The byte position was that of the input file and means nothing in the output.
        p->pos = -1;
        try {
            mux(p, false);
        } catch (...) {
            av_packet_free(&p);
            throw;
        }
        av_packet_free(&p);
    }
}

void MediaSink::drain_encoder() {
    for (;;) {
        int r = avcodec_receive_packet(enc_, pkt_);
        // EAGAIN means the encoder wants another frame first; AVERROR_EOF comes once it has been
        // flushed and emptied.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) fail(codec_name_ + " failed", r);
        // Taken before the rescaling, so that mux() can find it among the timestamps in sent_.
        const std::int64_t frame_pts = pkt_->pts;
        av_packet_rescale_ts(pkt_, enc_->time_base, video_->time_base);
        pkt_->stream_index = video_->index;
        // The other streams' packets up to this one go first, so that the
        // muxer holds little back to interleave.
        copy_packets(pkt_->dts != AV_NOPTS_VALUE ? pkt_->dts : pkt_->pts, &video_->time_base);
        mux(pkt_, true, frame_pts);
    }
}

void MediaSink::write(const Picture &pic) {
    // One picture buffer for the whole run, written again once the encoder
    // has let go of it (a new one only while it holds it): a fresh
    // allocation of every frame costs a page fault per 4 KiB.
    int r = 0;
    if (!frame_->buf[0]) {
        frame_->format = enc_->pix_fmt;
        frame_->width = pic.width();
        frame_->height = pic.height();
        r = av_frame_get_buffer(frame_, 0);
    } else {
        r = av_frame_make_writable(frame_);
    }
    if (r < 0) throw std::bad_alloc();
    const PlaneView y = pic.plane(0), u = pic.plane(1), v = pic.plane(2);
    // Both formats lay out their planes alike and differ only in the range they imply, so the
    // samples are copied as they are. The line sizes differ between the two buffers, which is why
    // each plane is copied by rows.
    if (enc_->pix_fmt == AV_PIX_FMT_YUV420P || enc_->pix_fmt == AV_PIX_FMT_YUVJ420P) {
        const PlaneView planes[3] = {y, u, v};
        for (int p = 0; p < 3; ++p)
            av_image_copy_plane(frame_->data[p], frame_->linesize[p], planes[p].data, planes[p].pitch, planes[p].width,
                                planes[p].height);
    } else {
        sws_ = sws_getCachedContext(sws_, pic.width(), pic.height(), AV_PIX_FMT_YUV420P, pic.width(), pic.height(),
                                    enc_->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) throw Error(std::string("cannot convert the pictures to ") + av_get_pix_fmt_name(enc_->pix_fmt));
        const std::uint8_t *src[4] = {y.data, u.data, v.data, nullptr};
        const int stride[4] = {y.pitch, u.pitch, v.pitch, 0};
        sws_scale(sws_, src, stride, 0, pic.height(), frame_->data, frame_->linesize);
    }
    std::int64_t pts = pic.pts;
    // Keeps timestamps strictly rising, as encoders require and as sent_ needs to tell frames
    // apart: 10, 10, 9 become 10, 11, 12.
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    frame_->pts = pts;
    // Queued before the frame is sent, because drain_encoder() below may already get its packet
    // and mux() looks for it here.
    sent_.push_back(pts);
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    frame_->duration = pic.duration;
#else
    frame_->pkt_duration = pic.duration;
#endif
    frame_->color_range = enc_->color_range;
    frame_->color_primaries = enc_->color_primaries;
    frame_->color_trc = enc_->color_trc;
    frame_->colorspace = enc_->colorspace;
    frame_->chroma_location = enc_->chroma_sample_location;
    // The end of the last picture in encoder ticks, at least one tick after its start. finish()
    // cuts the other streams there after a stop.
    end_ = pts + (pic.duration > 0 ? pic.duration : 1);
    r = avcodec_send_frame(enc_, frame_);
    if (r < 0) fail(codec_name_ + " failed on frame " + std::to_string(pic.index), r);
    // Emptied after every frame, so the encoder has room for the next one and avcodec_send_frame
    // does not answer EAGAIN.
    drain_encoder();
}

void MediaSink::finish(bool whole_input) {
    if (finished_ || !header_) return;
    // Set before any work, so a second call after a failure does nothing. The null frame below
    // puts the encoder into draining, and the packets it still held must be muxed before the
    // trailer, which closes the file.
    finished_ = true;
    int r = avcodec_send_frame(enc_, nullptr);
    if (r < 0 && r != AVERROR_EOF) fail(codec_name_ + " failed", r);
    drain_encoder();
    // Everything read belongs to a whole run; after a stop, the sound up
    // to the end of the last picture.
    if (whole_input)
        copy_packets(0, nullptr);
    else if (end_ != AV_NOPTS_VALUE)
        copy_packets(end_, &enc_->time_base);
    r = av_write_trailer(oc_);
    if (r < 0) fail("cannot write " + out_.name(), r);
    avio_flush(io_);
    if (!io_error_.empty()) throw Error(io_error_);
}

namespace {

// Holds no state, so the one constant instance that media_backend() gives out serves the whole
// tool.
class FfmpegBackend : public MediaBackend {
public:
    std::unique_ptr<PictureSource> open_input(const std::string &path, Input &in,
                                              const MediaOptions &options) const override {
        return std::make_unique<MediaSource>(path, in, options);
    }
    bool writes_media(const std::string &path, const MediaOptions &options) const override {
        if (!options.output_format.empty()) {
            const AVOutputFormat *f = av_guess_format(options.output_format.c_str(), nullptr, nullptr);
            // FFmpeg matches names without regard to case, so the name found is compared exactly:
            // "MP4" is refused where "mp4" is taken.
            if (!f || std::strcmp(f->name, options.output_format.c_str()) != 0)
                throw UsageError("--output-format " + options.output_format +
                                 ": FFmpeg here writes no container of that name (`ffmpeg -muxers` lists them)");
            return std::strcmp(f->name, "yuv4mpegpipe") != 0;
        }
        const std::string ext = lower_extension(path);
        // A path without an extension, or a device such as /dev/stdout, gives no hint of a
        // container and is not treated as a media file unless --output-format names one.
        if (ext.empty() || path.compare(0, 5, "/dev/") == 0) return false;
        const AVOutputFormat *f = av_guess_format(nullptr, path.c_str(), nullptr);
        if (!f)
            throw UsageError(
                "-o " + path + ": FFmpeg here knows no container by the extension ." + ext +
                "; give --output-format NAME (`ffmpeg -muxers` lists them), or name the file .y4m for Y4M");
        return !is_stream_muxer(f);
    }
    std::unique_ptr<PictureSink> open_output(Output &out, const StreamFormat &format, PictureSource *input,
                                             const MediaOptions &options) const override {
        // The cast gives null when the pictures come from something other than a MediaSource. The
        // sink then takes rate, shape and range from format and has no streams or metadata to
        // copy. Otherwise it keeps the pointer, so the source must outlive it.
        return std::make_unique<MediaSink>(out, format, dynamic_cast<MediaSource *>(input), options);
    }
};

}  // namespace

}  // namespace media

const MediaBackend *media_backend() {
    // Built on the first call, which C++ makes once even with several threads. media_none.cpp
    // defines the same function, so a build links one of the two.
    static const media::FfmpegBackend backend;
    return &backend;
}

}  // namespace kelvf_tool
