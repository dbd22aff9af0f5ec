// SPDX-License-Identifier: BSD-2-Clause
#include "host_chain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kelvf_host {

// Turns a chain's text into filter stages and runs pictures through them in order. parse_chain
// checks names and values, and Chain keeps one Stage per use. A pushed picture becomes a Pending,
// which run_from carries from stage to stage; a stage with look-ahead keeps it in held until its
// result is ready, and drain_stage then sends it on, until it lands in ready_ for pop. Filter
// states are made by prepare or by the first picture that needs them. Before the size, range or
// look-ahead changes, held pictures must be flushed under the old settings.
double FilterUse::get(const char *key) const {
    const int i = desc->param_index(key);
    if (i < 0) throw Error(std::string(desc->name) + " has no parameter " + key);
    return values[static_cast<std::size_t>(i)];
}

// Writes the form parse_chain reads: "=" before the first parameter and ":" before later ones, as
// in localflicker=window=10:block=0.
std::string FilterUse::text() const {
    std::string s = desc->name;
    for (std::size_t i = 0; i < desc->params.size(); ++i)
        s += std::string(i ? ":" : "=") + desc->params[i].key + "=" + format_value(desc->params[i], values[i]);
    return s;
}

std::string chain_text(const std::vector<FilterUse> &uses) {
    std::string s;
    for (const FilterUse &f : uses) s += (s.empty() ? "" : ",") + f.text();
    return s;
}

namespace {

std::string param_list(const FilterDesc &d) {
    std::string s;
    for (const ParamDesc &p : d.params) s += std::string(s.empty() ? "" : ", ") + p.key + " (" + range_text(p) + ")";
    return s;
}

// Keeps empty pieces: "a,,b" gives three, and an empty string gives one. parse_chain relies on
// this to refuse a stray comma or colon instead of skipping it.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// Empty when v is a value p takes; otherwise why not.
std::string refusal(const ParamDesc &p, double v) {
    // Tested before the number checks, so the marker for auto passes whatever its numeric value
    // is.
    if (p.takes_auto && is_auto(v)) return "";
    if (std::isnan(v)) return "is not a number";
    if (std::isinf(v)) return "is out of range";
    // For motion blur's weight, 43.5 stops here, while 128 goes on and fails the range test below.
    // Both ends of a range are allowed.
    if (p.type == ParamType::integer && v != std::floor(v)) return "is not a whole number";
    if (v < p.min || v > p.max) return "is out of range";
    return "";
}

// A number as written, or why it is none.
struct Parsed {
    // The defaults describe a failure, so "return {}" means "is not a number"; a success sets why
    // to null.
    double value = NAN;
    const char *why = "is not a number";
};

// A decimal number as a chain writes it, whatever the process's locale:
// a sign, digits with an optional fraction, an optional exponent. No
// spaces, no hexadecimal, no "inf" or "nan", no decimal comma.
Parsed parse_number(const std::string &text) {
    std::size_t i = 0, digits = 0;
    auto run_of_digits = [&] {
        std::size_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // The place and number of the whole digits are kept for the end, where they give the power of
    // ten of the leading digit.
    const std::size_t whole_at = i;
    const std::size_t whole = run_of_digits();
    digits += whole;
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += run_of_digits();
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return {};
    const std::size_t mantissa_end = i;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const std::size_t from = i;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (run_of_digits() == 0) return {};
        // Saturated: past a few thousand every double is 0 or infinite.
        for (std::size_t k = from; k < i; ++k) exponent = std::min(exponent * 10 + (text[k] - '0'), 100000L);
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return {};
    // from_chars does not accept a leading plus, so it is stepped over. text[0] exists, as a digit
    // has been found by now.
    const char *first = text.data() + (text[0] == '+' ? 1 : 0);
    double v = NAN;
    const auto r = std::from_chars(first, text.data() + text.size(), v);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return {v, nullptr};
    if (r.ec != std::errc::result_out_of_range) return {};
    // Out of a double's range one way or the other: the power of ten of the
    // leading digit tells which (the value is not 0, so it has one).
    long lead = 0;
    std::size_t k = whole_at;
    while (k < mantissa_end && (text[k] == '0' || text[k] == '.')) ++k;
    // For "250e400" the leading digit is the first of three whole digits, so lead is 2 and the sum
    // 402: too large. For "0.004e-330" k is 4, lead is -(4 - 2) - 1 = -3 and the sum -333: too
    // near 0.
    if (k < whole_at + whole)
        lead = static_cast<long>(whole_at + whole - k) - 1;
    else
        lead = -static_cast<long>(k - (whole_at + whole + 1)) - 1;
    return {NAN, lead + exponent < 0 ? "is out of range (too near 0 to hold as a number)" : "is out of range"};
}

double parse_value(const FilterDesc &d, const ParamDesc &p, const std::string &text) {
    const std::string where = std::string(d.name) + ": " + p.key + "=" + text;
    if (p.takes_auto && text == "auto") return kAuto;
    const Parsed n = parse_number(text);
    // A null why means the text parsed, so refusal never sees the NAN of a failed parse.
    const std::string why = n.why ? n.why : refusal(p, n.value);
    if (!why.empty()) throw Error(where + " " + why + "; " + p.key + " takes " + range_text(p));
    return n.value;
}

}  // namespace

std::vector<FilterUse> parse_chain(const std::string &text) {
    std::vector<FilterUse> chain;
    // Without this, split would give one empty item and an empty chain would be refused as an
    // empty filter name.
    if (text.empty()) return chain;
    for (const std::string &item : split(text, ',')) {
        // Only the first "=" ends the name: "localflicker=window=10:block=32" leaves
        // "window=10:block=32" to be split at the colon. Without any "=", substr takes the whole
        // item as the name.
        const std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const FilterDesc *def = find_filter(name);
        if (!def)
            throw Error((name.empty() ? std::string("an empty filter name") : "unknown filter \"" + name + "\"") +
                        " in the chain; the filters are " + filter_names());
        FilterUse use(*def);
        // Serves only to catch a key written twice; a parameter left out keeps the value that
        // FilterUse's constructor gave it.
        std::vector<bool> given(def->params.size(), false);
        if (eq != std::string::npos) {
            for (const std::string &kv : split(item.substr(eq + 1), ':')) {
                const std::size_t e = kv.find('=');
                const std::string key = kv.substr(0, e);
                const int i = def->param_index(key);
                if (i < 0 || e == std::string::npos)
                    throw Error(std::string(def->name) + ": \"" + kv + "\" is not a parameter; " + def->name +
                                " takes " + (def->params.empty() ? std::string("none") : param_list(*def)) +
                                ", written key=value and separated by ':'");
                const auto k = static_cast<std::size_t>(i);
                if (given[k]) throw Error(std::string(def->name) + ": " + key + " is given twice");
                given[k] = true;
                use.values[k] = parse_value(*def, def->params[k], kv.substr(e + 1));
            }
        }
        chain.push_back(std::move(use));
    }
    return chain;
}

// Names a filter once however often the chain uses it. The verb follows the count: one name
// "filters", several "filter".
std::string interlace_warning(const std::vector<FilterUse> &uses) {
    std::vector<std::string> names;
    for (const FilterUse &f : uses)
        if (f.desc->mixes_fields && std::find(names.begin(), names.end(), f.desc->name) == names.end())
            names.push_back(f.desc->name);
    if (names.empty()) return "";
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list + (names.size() > 1 ? " filter" : " filters") +
           " interlaced pictures as progressive, mixing their two fields; deinterlace first for a clean result";
}

// An explicit setting wins over the stream's tag. Whatever is not full after that counts as
// limited, including automatic in both places.
VideoRange effective_range(Range setting, Range stream_tag) {
    const Range r = setting != Range::automatic ? setting : stream_tag;
    return r == Range::full ? VideoRange::full : VideoRange::limited;
}

// One filter of the chain with what runs it; looks_ahead decides whether pictures go through state
// or through ahead.
struct Chain::Stage {
    explicit Stage(FilterUse s) : use(std::move(s)) {}
    FilterUse use;
    std::unique_ptr<FilterState> state;  // null: created at the next picture
    // With the look-ahead on, for a filter that has one, in place of state
    // (null: created at the next picture), and the pictures it holds.
    std::unique_ptr<AntiflickerLookahead> ahead;
    // Oldest first and in step with ahead: drain_stage pairs each result with the front entry.
    std::deque<std::unique_ptr<Pending>> held;
    RangeGuard guard;
    // Every picture the state has taken since it was made was legal in the
    // guarded planes (limited range).
    bool legal_inputs = true;
};

// A picture on its way through the stages. It is passed on by unique_ptr, so its address stays the
// same while a look-ahead keeps a raw pointer to it.
struct Chain::Pending {
    PictureView pic;
    void *user;
    std::int64_t frame;
    bool cut;
    // The planes known to lie wholly in the legal range (bit i for plane
    // i), from the stages before on limited-range video.
    unsigned legal = 0;
    // One entry per stage, 0 until that stage has given its status.
    std::vector<std::int32_t> statuses;
    std::int32_t *status_out;  // filter()'s caller's, written as they come
};

Chain::Chain(std::vector<FilterUse> uses, ChainOptions options)
    : options_(options), detector_(options.scene_cut_sensitivity) {
    check_options(options);
    for (FilterUse &s : uses) stages_.push_back(std::make_unique<Stage>(std::move(s)));
}

Chain::Chain(const std::string &text, ChainOptions options) : Chain(parse_chain(text), options) {}

// Defined here, where Stage and Pending are complete types, as destroying them through unique_ptr
// requires.
Chain::~Chain() = default;
Chain::Chain(Chain &&) noexcept = default;
Chain &Chain::operator=(Chain &&) noexcept = default;

const FilterUse &Chain::use(std::size_t i) const { return stages_.at(i)->use; }

std::vector<FilterUse> Chain::uses() const {
    std::vector<FilterUse> v;
    for (const auto &s : stages_) v.push_back(s->use);
    return v;
}

std::string Chain::text() const { return chain_text(uses()); }

// Reads options_, so its answer for a stage can change with them; held pictures have to be flushed
// before that happens.
bool Chain::looks_ahead(const Stage &s) const { return options_.lookahead && s.use.desc->lookahead; }

// The delays add up, since each look-ahead is fed only what the one before it releases: lengths of
// 5 and 8 delay a picture by 13.
int Chain::latency() const {
    int n = 0;
    for (const auto &s : stages_)
        if (looks_ahead(*s)) n += s->use.desc->lookahead->length(s->use.values.data(), options_.lookahead_frames);
    return n;
}

// Counts finished pictures that nobody has popped as well as those still inside look-aheads.
std::size_t Chain::held() const {
    std::size_t n = ready_.size();
    for (const auto &s : stages_) n += s->held.size();
    return n;
}

void Chain::set_options(const ChainOptions &o) {
    // Comes before any change, so options it throws on leave the chain as it was.
    check_options(o);
    const bool rebuild = o.lookahead != options_.lookahead || o.lookahead_frames != options_.lookahead_frames ||
                         effective_range(o.range, stream_range_) != range();
    // Done before options_ is assigned: the held pictures still have later stages to pass, and
    // those must see the old range and look-ahead.
    if (rebuild) flush_held();
    // While cuts are off push_picture does not feed the detector, so its last picture may be long
    // past and is no fair comparison for the next one.
    if (o.scene_cuts && !options_.scene_cuts) detector_.reset();
    detector_.set_sensitivity(o.scene_cut_sensitivity);
    options_ = o;
}

void Chain::set_stream_range(Range tag) {
    // Compares effective ranges, not tags: under an explicit range setting a new tag changes
    // nothing and flushes nothing.
    if (effective_range(options_.range, tag) != range()) flush_held();
    stream_range_ = tag;
}

void Chain::set(std::size_t stage, std::size_t param, double value) {
    Stage &s = *stages_.at(stage);
    const ParamDesc &p = s.use.desc->params.at(param);
    const std::string why = refusal(p, value);
    if (!why.empty())
        throw Error(std::string(s.use.desc->name) + ": " + p.key + "=" + format_value(p, value) + " " + why + "; " +
                    p.key + " takes " + range_text(p));
    // Setting the same value again must stop here, or a parameter fixed at creation would cost the
    // filter its state and history. The second test covers auto even if its marker does not
    // compare equal to itself.
    if (s.use.values[param] == value || (is_auto(value) && is_auto(s.use.values[param]))) return;
    if (p.at_create && s.ahead) {
        // The held pictures are filtered with the values they came in with.
        s.ahead->finish();
        drain_stage(stage);
        s.ahead.reset();
    }
    s.use.values[param] = value;
    // The next picture makes a new state with the new value. Other parameters need no new state,
    // as run_stage hands over values at every call.
    if (p.at_create) s.state.reset();
}

void Chain::create(Stage &s) {
    const FilterDesc &d = *s.use.desc;
    if (looks_ahead(s)) {
        try {
            s.ahead = d.lookahead->create(s.use.values.data(), options_.lookahead_frames, range());
        } catch (const std::invalid_argument &e) {
            throw Error(std::string(d.name) + ": " + e.what());
        }
        return;
    }
    s.legal_inputs = true;
    const std::int32_t st = d.create(s.use.values.data(), width_, height_, s.state);
    // A zero status without an object counts as a failure too. The state is cleared so that the
    // next picture tries again.
    if (st != 0 || !s.state) {
        s.state.reset();
        throw FilterError(std::string(d.name) + ": creating the filter failed with status " + std::to_string(st) +
                              " (" + d.create_call.meaning(st) + ")",
                          d, d.create_call, st);
    }
}

// Makes the missing states before any picture arrives, so a failed creation shows up early. Stages
// that are already set up for this size are left alone.
void Chain::prepare(std::int32_t width, std::int32_t height) {
    const std::string bad = check_size(width, height);
    if (!bad.empty()) throw Error("not a picture size the filters can take: " + bad);
    if (width != width_ || height != height_) {
        // Must come while width_, height_ and the states still match the held pictures, which have
        // the old size.
        flush_held();
        for (auto &s : stages_) s->state.reset();
        detector_.reset();
    }
    width_ = width;
    height_ = height;
    for (auto &s : stages_)
        if (looks_ahead(*s) ? !s->ahead : !s->state) create(*s);
}

// Held pictures are finished and stay available to pop; only then are the histories dropped.
// Filters without a history keep their state.
void Chain::restart() {
    flush_held();
    for (auto &s : stages_)
        if (s->use.desc->has_history) s->state.reset();
    detector_.reset();
}

// Unlike restart, this throws pictures away: those held and those finished but not popped never
// come out.
void Chain::reset() {
    ready_.clear();
    for (auto &s : stages_) {
        s->held.clear();
        s->ahead.reset();
        if (s->use.desc->has_history) s->state.reset();
    }
    detector_.reset();
}

void Chain::finish() { restart(); }

// Works from the first stage to the last, because pictures released by one stage may enter the
// look-ahead of a later one, which the loop then finishes in its turn.
void Chain::flush_held() {
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        Stage &s = *stages_[i];
        if (!s.ahead) continue;
        s.ahead->finish();
        drain_stage(i);
        s.ahead.reset();
    }
}

// The filter's own table decides which statuses pass. A negative frame number leaves the frame out
// of the message.
void Chain::check_status(const FilterDesc &d, std::int32_t st, std::int64_t frame) const {
    if (!d.filter_call.passes(st))
        throw FilterError(std::string(d.name) + " failed" +
                              (frame >= 0 ? " on frame " + std::to_string(frame) : std::string()) + " with status " +
                              std::to_string(st) + " (" + d.filter_call.meaning(st) + ")",
                          d, d.filter_call, st);
}

void Chain::run_stage(std::size_t i, Pending &p) {
    Stage &s = *stages_[i];
    const FilterDesc &d = *s.use.desc;
    // A cut starts the filter's history afresh, as a stream's start does;
    // a filter without one hears of the new scene.
    if (s.state && p.cut && d.has_history) s.state.reset();
    // After a cut only a filter without a history still has its state here. Sharpen, for one, then
    // measures the noise anew.
    if (s.state && p.cut) s.state->scene_cut();
    if (!s.state) create(s);
    const double *values = s.use.values.data();
    std::int32_t st;
    if (range() == VideoRange::limited && d.guarded_planes > 0) {
        const vf_frame f = p.pic.library_frame();
        // One bit per guarded plane from plane 0 up: 3 planes give binary 111, 1 plane gives 1.
        const unsigned guarded = (1u << d.guarded_planes) - 1;
        // The guard is skipped only when the filter blends with its history, all its earlier
        // inputs were legal and this picture's guarded planes are too. If one of these fails, an
        // output sample might leave the legal range.
        const bool legal = (p.legal & guarded) == guarded, unguarded = d.blends_history && s.legal_inputs && legal;
        // Unguarded, each sample ends between two legal ones, the picture's and the history's.
        if (!unguarded) s.guard.before(f, d.guarded_planes, p.legal);
        st = s.state->filter(p.pic, values);
        if (st == 0 && !unguarded) s.guard.after(f);
        // Once false this stays false until create makes a new state, because the history may go
        // on carrying samples of the picture that broke it.
        s.legal_inputs = s.legal_inputs && legal && st == 0;
        // Bits of planes outside the mask are kept. The guarded ones become 0 after a failure, all
        // set when the guard was not needed, and otherwise what the guard reports.
        p.legal = (p.legal & ~guarded) | (st != 0 ? 0u : unguarded ? guarded : s.guard.legal());
    } else if (range() == VideoRange::limited) {
        // With no guarded planes the state is called through filter_limited and itself reports
        // which planes are legal; after a failure none counts as such.
        st = s.state->filter_limited(p.pic, values);
        p.legal = st == 0 ? s.state->limited_legal_planes() : 0u;
    } else {
        st = s.state->filter(p.pic, values);
        s.legal_inputs = false;  // a history of full-range pictures
    }
    p.statuses[i] = st;
    // Written before check_status can throw, so the caller of filter() finds the failing status in
    // its own array although the Pending is lost.
    if (p.status_out) p.status_out[i] = st;
    check_status(d, st, p.frame);
}

void Chain::drain_stage(std::size_t i) {
    Stage &s = *stages_[i];
    AntiflickerLookahead::Item item;
    while (s.ahead && s.ahead->pop(item)) {
        // Relies on the look-ahead giving results in the order of its pushes; any other order
        // would give a picture someone else's status.
        std::unique_ptr<Pending> p = std::move(s.held.front());
        s.held.pop_front();
        // The look-ahead guards what it filters on its own: nothing known.
        p->legal = 0;
        p->statuses[i] = item.status;
        if (p->status_out) p->status_out[i] = item.status;
        check_status(*s.use.desc, item.status, p->frame);
        // The picture goes through the remaining stages before the next item is popped, so
        // pictures reach ready_ in order.
        run_from(i + 1, std::move(p));
    }
}

void Chain::run_from(std::size_t first, std::unique_ptr<Pending> p) {
    for (std::size_t i = first; i < stages_.size(); ++i) {
        Stage &s = *stages_[i];
        if (!looks_ahead(s)) {
            run_stage(i, *p);
            continue;
        }
        if (!s.ahead) create(s);
        vf_frame f{};
        f.plane_count = 1;
        f.planes[0] = p->pic.luma().library_plane();
        // Taken before the move below empties p.
        Pending *raw = p.get();
        // Queued before the push, since drain_stage takes the front entry for every result and the
        // push may already make one ready.
        s.held.push_back(std::move(p));
        s.ahead->push(f, raw->cut, raw);
        drain_stage(i);
        // The picture now belongs to held, and whatever the push released has been carried on by
        // drain_stage, so this walk ends here.
        return;
    }
    ready_.push_back(std::move(p));
}

void Chain::push(const PictureView &pic, void *user, std::int64_t frame) { push_picture(pic, user, frame, nullptr); }

void Chain::push_cut(const PictureView &pic, bool cut, void *user, std::int64_t frame) {
    push_picture(pic, user, frame, &cut);
}

// Only the view is stored, so with look-ahead the caller must keep the samples alive until the
// picture is popped.
void Chain::push_picture(const PictureView &pic, void *user, std::int64_t frame, const bool *cut) {
    const std::string bad = check_picture(pic);
    if (!bad.empty()) throw Error("not a picture the filters can take: " + bad);
    if (pic.width != width_ || pic.height != height_) {
        // Comes before the new size is stored, so the held pictures finish with states of their
        // own size.
        flush_held();
        for (auto &s : stages_) s->state.reset();
        detector_.reset();
        width_ = pic.width;
        height_ = pic.height;
    }
    // A new format restarts the filters with a history: motion blur's
    // would blend U with V.
    if (seen_format_ && pic.format != format_) restart();
    seen_format_ = true;
    format_ = pic.format;
    auto p = std::make_unique<Pending>();
    p->pic = pic;
    p->user = user;
    p->frame = frame;
    const PlaneView &y = pic.luma();
    // A cut given by the caller replaces the detector's answer, and the detector then does not see
    // this picture. Nor does it while scene cuts are off.
    p->cut = cut ? *cut : options_.scene_cuts && detector_.push(y.data, y.width, y.height, y.stride);
    p->statuses.assign(stages_.size(), 0);
    p->status_out = status_out_;
    run_from(0, std::move(p));
}

bool Chain::pop(Finished &out) {
    if (ready_.empty()) return false;
    Pending &p = *ready_.front();
    out.picture = p.pic;
    out.user = p.user;
    out.frame = p.frame;
    out.cut = p.cut;
    // Moved out before pop_front, which destroys the Pending that p refers to.
    out.statuses = std::move(p.statuses);
    ready_.pop_front();
    return true;
}

void Chain::filter(const PictureView &pic, std::int32_t *statuses, std::int64_t frame, bool *cut) {
    if (latency() != 0)
        throw Error("this chain looks ahead and holds pictures back: push them and pop the finished ones");
    // The pop below would hand back the pushed picture instead of this one,
    // and leave this one for the caller of pop() to find.
    if (const std::size_t n = held())
        throw Error(std::to_string(n) + (n == 1 ? " pushed picture is" : " pushed pictures are") +
                    " not popped yet; pop them before filtering a picture on its own");
    // Lets the stages write straight into the caller's array, which also works when push throws.
    // It is set back to null on both ways out, so a later push cannot write into an array that may
    // be gone.
    status_out_ = statuses;
    Finished f;
    try {
        push(pic, nullptr, frame);
    } catch (...) {
        status_out_ = nullptr;
        throw;
    }
    status_out_ = nullptr;
    // With nothing held back the picture is through at once.
    if (!pop(f)) throw Error("the chain held a picture back");
    if (cut) *cut = f.cut;
}

}  // namespace kelvf_host
