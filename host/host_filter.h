// SPDX-License-Identifier: BSD-2-Clause
// The filters as a host sees them. Each filter is one descriptor: its name,
// its parameters with their ranges, defaults and help, what each status of
// its library calls means, and how it creates a per-stream state that
// filters picture views. Every front end (the tool, the GStreamer elements,
// the man page) is generated from these, so they cannot disagree.
#ifndef KELVF_HOST_FILTER_H
#define KELVF_HOST_FILTER_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_picture.h"
#include "video_range.h"

namespace kelvf_host {

// Every refusal and failure of the host layer.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ParamType { integer, real };

// The value of a parameter that the filter sets itself, picture by picture
// ("auto" in a chain's text); only parameters whose descriptor says
// takes_auto take it.
constexpr double kAuto = std::numeric_limits<double>::quiet_NaN();
inline bool is_auto(double v) { return std::isnan(v); }

struct ParamDesc {
    const char *key = nullptr;
    ParamType type = ParamType::integer;
    double min = 0, max = 0, default_value = 0;
    const char *help = nullptr;         // one line
    const char *explanation = nullptr;  // what it does to a picture, which values suit what
    // Fixed when the state is created: a change recreates the state (the
    // filter starts afresh). Other parameters apply from the next picture.
    bool at_create = false;
    // Takes kAuto too, and has it as its default; default_value is then the
    // number a host shows for when the automatic choice is switched off.
    bool takes_auto = false;
};

struct StatusDesc {
    std::int32_t status;
    const char *meaning;
    // The picture passes on unchanged and the stream goes on.
    bool passes;
};

// One library call's statuses; 0 is always success.
struct CallDesc {
    const char *name;  // the library entry point
    std::vector<StatusDesc> statuses;

    const StatusDesc *find(std::int32_t status) const;
    const char *meaning(std::int32_t status) const;
    bool passes(std::int32_t status) const;
};

// A filter's per-stream state, created for one picture size.
class FilterState {
public:
    virtual ~FilterState() = default;
    // The library's status for this picture; values holds one entry per
    // parameter of the descriptor. The picture is a sound view of the size
    // the state was created for.
    virtual std::int32_t filter(const PictureView &pic, const double *values) = 0;
    // The same on limited-range video, for a filter whose descriptor guards
    // no planes because it maps the range itself.
    virtual std::int32_t filter_limited(const PictureView &pic, const double *values) { return filter(pic, values); }
    // The planes (bit i for plane i of the library's frame) that a
    // successful filter_limited() leaves wholly inside the legal range,
    // whatever it was given: the range guards after it skip their scan.
    virtual unsigned limited_legal_planes() const { return 0; }
    // The next picture starts a new scene (a filter without a history may
    // still judge by the scene, as sharpen's automatic strength does).
    virtual void scene_cut() {}
};

class AntiflickerLookahead;

// A filter that can look ahead: at a scene's start it learns from the
// scene's next pictures before it filters the first one.
struct LookaheadDesc {
    // The pictures held for a look-ahead of `frames` (kLookaheadAsWindow
    // and the like resolved from the values).
    std::int32_t (*length)(const double *values, std::int32_t frames);
    // Throws std::bad_alloc when the state cannot be made.
    std::unique_ptr<AntiflickerLookahead> (*create)(const double *values, std::int32_t frames, VideoRange range);
};

// Each filter's file fills one in by field name (see filters/).
struct FilterDesc {
    const char *name = nullptr;     // in chains and element names
    const char *title = nullptr;    // in prose: "anti-flicker"
    const char *summary = nullptr;  // one line
    const char *explanation = nullptr;
    std::vector<ParamDesc> params;
    CallDesc create_call, filter_call;
    // Carries pictures from one frame into the next (restarted at a cut).
    bool has_history = false;
    // The library status of the create call (0 on success, when out is set).
    std::int32_t (*create)(const double *values, std::int32_t width, std::int32_t height,
                           std::unique_ptr<FilterState> &out) = nullptr;
    // On limited-range video the clamp rule (RangeGuard) guards planes
    // 0..guarded_planes - 1 around filter(); 0: filter_limited() maps the
    // range itself.
    int guarded_planes = 0;
    // Null for a filter that does not look ahead.
    const LookaheadDesc *lookahead = nullptr;
    // Takes each picture as one moment, so it mixes the two fields of an
    // interlaced one (sharpen through the rows above and below, motion
    // blur by blending whole pictures).
    bool mixes_fields = false;
    // Each output sample lies between the picture's sample and the
    // history's of the same place (motion blur's blend), the history being
    // made of earlier pictures and outputs: on limited-range video, while
    // every picture its state has taken was legal, it cannot leave the range.
    bool blends_history = false;

    // Index of the parameter, or -1.
    int param_index(const std::string &key) const;
    std::vector<double> defaults() const;
};

// Every filter, in the order they are listed to users.
const std::vector<const FilterDesc *> &filters();
// The filter of this name, or null.
const FilterDesc *find_filter(const std::string &name);
// "antiflicker, defog, sharpen, motionblur".
std::string filter_names();

// A number as chains and help texts print it.
std::string format_number(double v);
// text in lines of at most 78 columns, each starting with indent.
std::string wrap(const std::string &text, const std::string &indent);
// A parameter's value as a chain writes it: the number, or "auto".
std::string format_value(const ParamDesc &p, double v);
// The default as help texts print it: the number, or "auto".
std::string default_text(const ParamDesc &p);
// "1 to 99"; "auto or -4 to 4".
std::string range_text(const ParamDesc &p);
// What `--help FILTER` prints: the summary, every parameter with its
// range, default, help and explanation, and the statuses that pass.
std::string filter_help(const FilterDesc &f);

}  // namespace kelvf_host

#endif
