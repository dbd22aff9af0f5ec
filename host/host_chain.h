// SPDX-License-Identifier: BSD-2-Clause
// A filter chain: parsed from text like
//   antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5
// and run in the order written over the pictures of one stream, with one
// library state per filter, created for the stream's size and recreated
// when the size changes.
//
// Around the filters the chain answers what real footage needs: it finds
// scene cuts in the pictures as they come in and restarts the filters that
// carry pictures forward (anti-flicker, motion blur) at each, as at the
// start of a stream; with the look-ahead on, anti-flicker learns the
// brightness of each scene after a cut from its first pictures before it
// filters them, and restarts it the same way at a change of light that
// holds, which holds pictures back (push them, pop the finished ones; the
// stream's own start is the library's, so without cuts or such changes the
// bytes are those of a chain that does not look ahead); and on
// limited-range video it keeps the filters inside the legal range.
//
// Threads: a chain is used by one thread at a time; different chains may
// run on different threads at once (they share nothing but the constant
// descriptors).
#ifndef KELVF_HOST_CHAIN_H
#define KELVF_HOST_CHAIN_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "chain_options.h"
#include "host_filter.h"
#include "lookahead.h"
#include "scene_cut.h"

namespace kelvf_host {

// One filter of a chain with a value for every parameter.
struct FilterUse {
    const FilterDesc *desc;
    std::vector<double> values;  // one per desc->params entry

    explicit FilterUse(const FilterDesc &d) : desc(&d), values(d.defaults()) {}
    double get(const char *key) const;
    // name=key=value:... with every value, as a chain would be written.
    std::string text() const;
};

// Throws Error for an unknown filter or parameter, a malformed value, or a
// value out of range; the message names what is allowed.
std::vector<FilterUse> parse_chain(const std::string &text);
// The filters and their values written back as one chain.
std::string chain_text(const std::vector<FilterUse> &uses);

// Empty when no filter of the chain mixes the two fields of interlaced
// pictures (sharpen looks at the rows above and below, motion blur at the
// previous picture); otherwise a warning naming them, for a front end to
// show once when its input is interlaced. The pictures are filtered anyway.
std::string interlace_warning(const std::vector<FilterUse> &uses);

// The range the filters work in: setting, or else the stream's tag, or else
// limited (where a stream says nothing, players take it for limited range).
VideoRange effective_range(Range setting, Range stream_tag);

// A picture that has been through the whole chain.
struct Finished {
    PictureView picture;                 // as pushed, now filtered
    void *user = nullptr;                // as pushed
    std::int64_t frame = -1;             // as pushed
    bool cut = false;                    // a scene cut was found at this picture
    std::vector<std::int32_t> statuses;  // one per filter
};

// A failing library call, with what its status means.
class FilterError : public Error {
public:
    FilterError(const std::string &message, const FilterDesc &f, const CallDesc &c, std::int32_t s)
        : Error(message), filter(&f), call(&c), status(s) {}
    const FilterDesc *filter;
    const CallDesc *call;
    std::int32_t status;
};

class Chain {
public:
    explicit Chain(std::vector<FilterUse> uses, ChainOptions options = {});
    // Parses text (see parse_chain).
    explicit Chain(const std::string &text, ChainOptions options = {});
    ~Chain();
    Chain(Chain &&) noexcept;
    Chain &operator=(Chain &&) noexcept;

    std::size_t size() const { return stages_.size(); }
    const FilterUse &use(std::size_t i) const;
    std::vector<FilterUse> uses() const;
    const ChainOptions &options() const { return options_; }
    // New options. A change of the range or the look-ahead first makes every
    // held picture ready (pop them), then anti-flicker starts afresh. Throws
    // Error for values out of range (the old options stay).
    void set_options(const ChainOptions &options);
    // The range the stream's own metadata gives (automatic: none); it counts
    // when options().range is automatic, with the same effect as set_options.
    void set_stream_range(Range tag);
    // The range the filters work in now.
    VideoRange range() const { return effective_range(options_.range, stream_range_); }
    // The pictures a push may hold back before its first one comes out: the
    // sum of the look-ahead of every stage that looks ahead (0 without).
    int latency() const;
    // Pictures pushed and not yet popped.
    std::size_t held() const;
    std::string text() const;

    // A new value for parameter param of filter stage. A change of a value
    // fixed at create makes that filter start afresh at the next picture
    // (a stage that looks ahead first makes its held pictures ready); the
    // others apply from the next picture. Throws Error when the value is out
    // of range or not whole where it must be.
    void set(std::size_t stage, std::size_t param, double value);

    // Creates every state for pictures of this size now, so that a create
    // failure is reported before the first picture. Throws Error for a size
    // no picture has, FilterError for a failing create.
    void prepare(std::int32_t width, std::int32_t height);
    // The filters that carry pictures from one frame to the next start
    // afresh at the next picture, as at the start of a stream.
    void restart();
    // A flush (a seek): the held pictures are forgotten (the caller drops
    // them), and the next picture starts a stream.
    void reset();

    // Takes the next picture of the stream and runs it through the chain as
    // far as it can go now; the caller keeps its memory alive and unchanged
    // until pop() hands it back. A new picture size first makes every held
    // picture ready, then starts a stream; a new format makes them ready and
    // restarts the filters with a history (motion blur's would blend U with V). Throws Error for an unsound view
    // and FilterError naming the filter, frame and meaning of a failing
    // status; after a FilterError the chain is to be reset or dropped.
    void push(const PictureView &pic, void *user = nullptr, std::int64_t frame = -1);
    // push() for a front end that runs one chain as several (on several
    // threads): the scene cut is the one found on the whole chain's input,
    // not by this chain's own detector.
    void push_cut(const PictureView &pic, bool cut, void *user = nullptr, std::int64_t frame = -1);
    // The oldest picture that has been through every filter; false when
    // none is ready.
    bool pop(Finished &out);
    // The end of the stream: every held picture is filtered and ready for
    // pop(); the next push starts a new stream.
    void finish();

    // push and pop in one, for a chain whose latency() is 0 and that holds
    // no pushed picture (throws Error otherwise, and filters nothing): runs every filter in order on pic, in place, and
    // stores each status in statuses (size() entries) when it is not null. cut, when not null, says whether a scene cut
    // was found at this picture.
    void filter(const PictureView &pic, std::int32_t *statuses = nullptr, std::int64_t frame = -1, bool *cut = nullptr);

private:
    struct Stage;
    struct Pending;
    void create(Stage &s);
    bool looks_ahead(const Stage &s) const;
    void push_picture(const PictureView &pic, void *user, std::int64_t frame, const bool *cut);
    void run_from(std::size_t first, std::unique_ptr<Pending> p);
    void run_stage(std::size_t i, Pending &p);
    void drain_stage(std::size_t i);
    // Makes every held picture ready and drops the look-ahead states.
    void flush_held();
    void check_status(const FilterDesc &d, std::int32_t st, std::int64_t frame) const;

    std::vector<std::unique_ptr<Stage>> stages_;
    ChainOptions options_;
    Range stream_range_ = Range::automatic;
    std::int32_t width_ = 0, height_ = 0;
    bool seen_format_ = false;  // format_ is that of the last picture
    PixelFormat format_ = PixelFormat::i420;
    SceneCutDetector detector_;
    std::deque<std::unique_ptr<Pending>> ready_;
    std::int32_t *status_out_ = nullptr;  // filter()'s statuses, during the call
};

}  // namespace kelvf_host

#endif
