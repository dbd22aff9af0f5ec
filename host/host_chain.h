// SPDX-License-Identifier: BSD-2-Clause
// A filter chain: parsed from text like
//   antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5
// and run in the order written over the pictures of one stream, with one
// library state per filter, created for the stream's size and recreated
// when the size changes.
//
// Threads: a chain is used by one thread at a time; different chains may
// run on different threads at once (they share nothing but the constant
// descriptors).
#ifndef KELVF_HOST_CHAIN_H
#define KELVF_HOST_CHAIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_filter.h"

namespace kelvf_host {

// One filter of a chain with a value for every parameter.
struct FilterSpec {
    const FilterDesc *desc;
    std::vector<double> values;  // one per desc->params entry

    explicit FilterSpec(const FilterDesc &d) : desc(&d), values(d.defaults()) {}
    double get(const char *key) const;
    // name=key=value:... with every value, as a chain would be written.
    std::string text() const;
};

// Throws Error for an unknown filter or parameter, a malformed value, or a
// value out of range; the message names what is allowed.
std::vector<FilterSpec> parse_chain(const std::string &text);
// The specs written back as one chain.
std::string chain_text(const std::vector<FilterSpec> &specs);

// Empty when no filter of the chain mixes the two fields of interlaced
// pictures (sharpen looks at the rows above and below, motion blur at the
// previous picture); otherwise a warning naming them, for a front end to
// show once when its input is interlaced. The pictures are filtered anyway.
std::string interlace_warning(const std::vector<FilterSpec> &specs);

// Options that hold for the whole chain rather than for one filter.
struct ChainOptions {};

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
    explicit Chain(std::vector<FilterSpec> specs, ChainOptions options = {});
    // Parses text (see parse_chain).
    explicit Chain(const std::string &text, ChainOptions options = {});
    ~Chain();
    Chain(Chain &&) noexcept;
    Chain &operator=(Chain &&) noexcept;

    std::size_t size() const { return stages_.size(); }
    const FilterSpec &spec(std::size_t i) const;
    std::vector<FilterSpec> specs() const;
    const ChainOptions &options() const { return options_; }
    std::string text() const;

    // A new value for parameter param of filter stage. A change of a value
    // fixed at create makes that filter start afresh at the next picture;
    // the others apply from the next picture. Throws Error when the value
    // is out of range or not whole where it must be.
    void set(std::size_t stage, std::size_t param, double value);

    // Creates every state for pictures of this size now, so that a create
    // failure is reported before the first picture. Throws FilterError.
    void prepare(std::int32_t width, std::int32_t height);
    // The filters that carry pictures from one frame to the next start
    // afresh at the next picture, as at the start of a stream.
    void restart();

    // Runs every filter in order on pic, in place, and stores each status
    // in statuses (size() entries) when it is not null. A new picture size
    // recreates every state; a new format restarts the filters with a
    // history (motion blur's would blend U with V). Throws Error for an unsound view and
    // FilterError naming the filter, frame and meaning of a failing status
    // (the statuses before it are stored).
    void filter(const PictureView &pic, std::int32_t *statuses = nullptr, std::int64_t frame = -1);

private:
    struct Stage;
    void create(Stage &s);
    std::vector<std::unique_ptr<Stage>> stages_;
    ChainOptions options_;
    std::int32_t width_ = 0, height_ = 0;
    bool seen_format_ = false;  // format_ is that of the last picture
    PixelFormat format_ = PixelFormat::i420;
};

}  // namespace kelvf_host

#endif
