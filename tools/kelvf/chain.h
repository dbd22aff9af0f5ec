// The filter chain: parsed from text like
//   antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5
// and run in the order written, one library state per filter per stream.
#ifndef KELVF_TOOL_CHAIN_H
#define KELVF_TOOL_CHAIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"

namespace kelvf_tool {

struct ParamDef {
    const char *key;
    double min, max, fallback;
    bool integer;
};

struct FilterDef {
    const char *name;
    std::vector<ParamDef> params;
};

const std::vector<FilterDef> &filter_defs();

struct FilterSpec {
    const FilterDef *def;
    std::vector<double> values;  // one per def->params entry
    double get(const char *key) const;
    // name=key=value:... with every value, as the chain would print it.
    std::string text() const;
};

// Throws Error for an unknown filter or parameter, a malformed value, or a
// value out of range; the message names the allowed range.
std::vector<FilterSpec> parse_chain(const std::string &text);

class Stage {
public:
    virtual ~Stage() = default;
    // The library's status for this picture.
    virtual std::int32_t run(Picture &pic) = 0;
    // Statuses that are not failures: the picture passes unchanged.
    virtual bool passes(std::int32_t status) const { return status == 0; }
    // What a status of this filter's call means.
    virtual const char *meaning(std::int32_t status) const = 0;
    std::string name;
};

class Chain {
public:
    // Creates one state per filter for a stream of this size. Throws Error
    // when a filter cannot take the size (defog and an odd width) or a
    // create call fails.
    Chain(const std::vector<FilterSpec> &specs, int width, int height);
    // Runs every filter in order on pic and stores each status in statuses
    // (size() entries). Throws Error naming the filter, the frame and the
    // meaning of a failing status.
    void run(Picture &pic, std::int32_t *statuses);
    std::size_t size() const { return stages_.size(); }
    const std::string &name(std::size_t i) const { return stages_[i]->name; }
    const char *meaning(std::size_t i, std::int32_t status) const { return stages_[i]->meaning(status); }

private:
    std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace kelvf_tool

#endif
