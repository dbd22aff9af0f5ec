// SPDX-License-Identifier: BSD-2-Clause
// The C face of the host layer: thin calls into the C++ one, with every
// exception turned into a status and a message.
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "host_chain.h"
#include "kelvf_chain.h"

// Wraps a C++ filter chain in a handle that C callers create, drive and free through plain
// functions. Filters, parameters and options are addressed by their index in the host layer's
// tables, and indexes and pointers are checked before they are used. Calls that can fail run
// inside guarded(), which writes the failure to the caller's struct and, given a handle, to its
// error string. Two paths take pictures: kelvf_chain_filter in one call, or kelvf_chain_push with
// kelvf_chain_pop collecting what is finished. Both turn the C picture into a view only after
// refusal() has accepted it.
struct kelvf_chain {
    kelvf_host::Chain chain;
    std::string interlace_warning;  // the filters never change, so neither does this
    std::string error;              // the latest failure's message (kelvf_chain_error)
};

namespace {

using kelvf_host::FilterDesc;

// The sign is tested before the cast to an unsigned size; any index outside the table gives null,
// which callers turn into their own failure value.
const FilterDesc *filter_at(int32_t i) {
    const auto &all = kelvf_host::filters();
    return i >= 0 && static_cast<std::size_t>(i) < all.size() ? all[static_cast<std::size_t>(i)] : nullptr;
}

void fill(kelvf_chain_failure *f, const char *message) {
    if (!f) return;
    // Clearing the whole struct drops the filter, call, status and meaning of an earlier failure,
    // and also supplies the terminator: strncpy writes at most size - 1 bytes, so a longer message
    // is cut but still ends in a zero.
    std::memset(f, 0, sizeof *f);
    std::strncpy(f->message, message, sizeof f->message - 1);
}

void fill(kelvf_chain_failure *f, const kelvf_host::FilterError &e) {
    // The text goes in first because that overload zeroes the struct; run after the assignments
    // below, it would wipe them.
    fill(f, e.what());
    if (!f) return;
    f->filter = e.filter->name;
    f->call = e.call->name;
    f->status = e.status;
    f->meaning = e.call->meaning(e.status);
}

// Runs body, turning what it throws into -1 and a failure.
template <class F>
int32_t guarded(kelvf_chain_failure *failure, F &&body) {
    try {
        body();
        return 0;
    } catch (const kelvf_host::FilterError &e) {
        fill(failure, e);
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so this handler has to stand before the general
        // one to give its fixed wording.
        fill(failure, "out of memory");
    } catch (const std::exception &e) {
        fill(failure, e.what());
    }
    return -1;
}

// As guarded, and the message is also the chain's latest error.
template <class F>
int32_t guarded(kelvf_chain *chain, kelvf_chain_failure *failure, F &&body) {
    // Stands in when the caller passed no failure struct, so that the message can still reach
    // chain->error. It needs no initialising, as it is read only after a failure has filled it.
    kelvf_chain_failure local;
    kelvf_chain_failure *f = failure ? failure : &local;
    const int32_t r = guarded(f, std::forward<F>(body));
    // A success leaves the earlier message in place, so the return value, not the error string,
    // tells whether this call failed. The text copied here is already cut to the size of the
    // message field.
    if (r != 0 && chain) chain->error = f->message;
    return r;
}

// A refusal before any call: -1, the failure and the chain's latest error.
int32_t refuse(kelvf_chain *chain, kelvf_chain_failure *failure, const std::string &why) {
    // Either pointer may be null. The chain keeps the whole text, while the failure struct keeps
    // what fits its message field.
    fill(failure, why.c_str());
    if (chain) chain->error = why;
    return -1;
}

// The caller has checked the format (refusal()).
kelvf_host::PictureView view_of(const kelvf_chain_picture &picture) {
    kelvf_host::PictureView v;
    // Whatever is neither NV12 nor YV12 becomes I420 here, which is why an unknown format must be
    // turned away beforehand.
    v.format = picture.format == KELVF_CHAIN_NV12   ? kelvf_host::PixelFormat::nv12
               : picture.format == KELVF_CHAIN_YV12 ? kelvf_host::PixelFormat::yv12
                                                    : kelvf_host::PixelFormat::i420;
    v.width = picture.width;
    v.height = picture.height;
    // plane_count() is asked of the view, so its format has to be set before this loop.
    for (int i = 0; i < v.plane_count(); ++i) {
        const kelvf_chain_plane &p = picture.planes[i];
        v.planes[i] = {p.data, p.stride, p.width, p.height, 0};
    }
    return v;
}

// Empty when the picture can be taken; otherwise why not.
std::string refusal(const kelvf_chain *chain, const kelvf_chain_picture *picture) {
    // Only the two pointers and the format are examined here; dimensions, strides and plane
    // pointers go on to the chain as given.
    if (!chain || !picture) return "no chain or picture";
    if (picture->format != KELVF_CHAIN_I420 && picture->format != KELVF_CHAIN_YV12 &&
        picture->format != KELVF_CHAIN_NV12)
        return "format " + std::to_string(picture->format) + " is none of I420, YV12 and NV12";
    return "";
}

// Empty when v is a value of option d; otherwise the message, a choice's
// values with the numbers C gives them.
std::string c_refusal(const kelvf_host::OptionDesc &d, int32_t v) {
    const std::string why = d.refusal(v);
    if (why.empty()) return why;
    std::string s = "the " + std::string(d.title) + " " + std::to_string(v) + " ";
    // Other types use the descriptor's own wording after the title and number; only a choice gets
    // the list built below.
    if (d.type != kelvf_host::OptionType::choice) return s + why;
    s += "is none of ";
    // With three values 0, 1 and 2 named a, b and c this gives "0 (a), 1 (b) and 2 (c)". The
    // first-item test comes first, so a single value gets no "and" before it.
    for (std::size_t i = 0; i < d.values.size(); ++i)
        s += (i == 0                     ? ""
              : i + 1 == d.values.size() ? " and "
                                         : ", ") +
             std::to_string(d.values[i].value) + " (" + d.values[i].name + ")";
    return s;
}

// Throws for a value that is none of the KELVF_CHAIN_RANGE_* ones: taken as
// automatic it would hide the caller's mistake.
kelvf_host::Range range_of(int32_t r) {
    // The result of the lookup is dereferenced at once, so the option table must keep a row that
    // is found under "range".
    const std::string why = c_refusal(*kelvf_host::find_chain_option("range"), r);
    if (!why.empty()) throw kelvf_host::Error(why);
    return static_cast<kelvf_host::Range>(r);
}

// range_of() casts the C number straight to the enum, so the two sets of numbers must stay equal;
// a change to one alone stops the build.
static_assert(KELVF_CHAIN_RANGE_AUTO == static_cast<int>(kelvf_host::Range::automatic) &&
                  KELVF_CHAIN_RANGE_FULL == static_cast<int>(kelvf_host::Range::full) &&
                  KELVF_CHAIN_RANGE_LIMITED == static_cast<int>(kelvf_host::Range::limited),
              "");

// Returns the row inside the table itself, not a copy.
const kelvf_host::OptionDesc *option_at(int32_t i) {
    const auto &all = kelvf_host::chain_option_descs();
    return i >= 0 && static_cast<std::size_t>(i) < all.size() ? &all[static_cast<std::size_t>(i)] : nullptr;
}

kelvf_chain_options c_options(const kelvf_host::ChainOptions &o) {
    // Slot i holds the value of table row i, the same index kelvf_chain_option_get takes. Slots
    // beyond the last row stay 0, and rows beyond the last slot are not carried.
    kelvf_chain_options c{};
    const auto &all = kelvf_host::chain_option_descs();
    for (std::size_t i = 0; i < all.size() && i < KELVF_CHAIN_OPTION_SLOTS; ++i) c.value[i] = all[i].field.get(o);
    return c;
}

// Each value checked against its row: a value none of the row's would hide
// the caller's mistake if taken as some other one.
kelvf_host::ChainOptions cpp_options(const kelvf_chain_options &c) {
    // Starts from the defaults, so a row without a slot keeps its default value.
    kelvf_host::ChainOptions o;
    const auto &all = kelvf_host::chain_option_descs();
    for (std::size_t i = 0; i < all.size() && i < KELVF_CHAIN_OPTION_SLOTS; ++i) {
        const kelvf_host::OptionDesc &d = all[i];
        const std::string why = c_refusal(d, c.value[i]);
        if (!why.empty()) throw kelvf_host::Error(why);
        d.field.set(o, c.value[i]);
    }
    return o;
}

// The order matters: use(stage) is reached only once the stage is known to exist, and the
// parameter is then measured against that stage's own values.
bool valid(const kelvf_chain *c, int32_t stage, int32_t param) {
    return c && stage >= 0 && static_cast<std::size_t>(stage) < c->chain.size() && param >= 0 &&
           static_cast<std::size_t>(param) < c->chain.use(static_cast<std::size_t>(stage)).values.size();
}

}  // namespace

extern "C" {

int32_t kelvf_chain_filter_count(void) { return static_cast<int32_t>(kelvf_host::filters().size()); }

// Returns -1 and leaves out untouched for an unknown index or a null out. The strings are the
// descriptor's own, not copies, so the caller must not free them.
int32_t kelvf_chain_filter_get(int32_t filter, kelvf_chain_filter_info *out) {
    const FilterDesc *f = filter_at(filter);
    if (!f || !out) return -1;
    *out = {f->name,
            f->title,
            f->summary,
            f->explanation,
            static_cast<int32_t>(f->params.size()),
            f->has_history,
            f->lookahead != nullptr};
    return 0;
}

// The parameter index counts within the given filter, from 0 to one less than the parameter count
// that kelvf_chain_filter_get reports.
int32_t kelvf_chain_param_get(int32_t filter, int32_t param, kelvf_chain_param_info *out) {
    const FilterDesc *f = filter_at(filter);
    if (!f || !out || param < 0 || static_cast<std::size_t>(param) >= f->params.size()) return -1;
    const kelvf_host::ParamDesc &p = f->params[static_cast<std::size_t>(param)];
    *out = {p.key,           p.type == kelvf_host::ParamType::integer,
            p.min,           p.max,
            p.default_value, p.help,
            p.explanation,   p.at_create,
            p.takes_auto};
    return 0;
}

// A null text is parsed as an empty one. If building the chain throws, c is never assigned and
// null is returned, with the reason in failure. The caller owns the handle and releases it with
// kelvf_chain_free.
kelvf_chain *kelvf_chain_parse(const char *text, kelvf_chain_failure *failure) {
    kelvf_chain *c = nullptr;
    guarded(failure, [&] {
        c = new kelvf_chain{kelvf_host::Chain(std::string(text ? text : "")), "", ""};
        c->interlace_warning = kelvf_host::interlace_warning(c->chain.uses());
    });
    return c;
}

// Takes an index where kelvf_chain_parse takes text. There is no failure struct, so a null return
// is the only sign that the index was unknown or the chain could not be built.
kelvf_chain *kelvf_chain_single(int32_t filter) {
    const FilterDesc *f = filter_at(filter);
    if (!f) return nullptr;
    kelvf_chain *c = nullptr;
    guarded(nullptr, [&] {
        c = new kelvf_chain{kelvf_host::Chain({kelvf_host::FilterUse(*f)}), "", ""};
        c->interlace_warning = kelvf_host::interlace_warning(c->chain.uses());
    });
    return c;
}

void kelvf_chain_free(kelvf_chain *chain) { delete chain; }

// The pointer refers to the chain's own string: a later failure on the chain may invalidate it,
// and freeing the chain does. The text is empty while nothing has failed.
const char *kelvf_chain_error(const kelvf_chain *chain) { return chain ? chain->error.c_str() : "no chain"; }

int32_t kelvf_chain_size(const kelvf_chain *chain) { return chain ? static_cast<int32_t>(chain->chain.size()) : 0; }

double kelvf_chain_get(const kelvf_chain *chain, int32_t stage, int32_t param) {
    // The 0 for a missing stage or parameter looks the same as a parameter whose value is 0, so
    // callers should check indexes beforehand.
    if (!valid(chain, stage, param)) return 0;
    return chain->chain.use(static_cast<std::size_t>(stage)).values[static_cast<std::size_t>(param)];
}

// Without a failure struct in the signature, the reason for a -1 is to be read with
// kelvf_chain_error.
int32_t kelvf_chain_set(kelvf_chain *chain, int32_t stage, int32_t param, double value) {
    if (!valid(chain, stage, param))
        return refuse(chain, nullptr,
                      chain ? "no parameter " + std::to_string(param) + " at stage " + std::to_string(stage) +
                                  " of the chain"
                            : "no chain");
    return guarded(chain, nullptr,
                   [&] { chain->chain.set(static_cast<std::size_t>(stage), static_cast<std::size_t>(param), value); });
}

int32_t kelvf_chain_prepare(kelvf_chain *chain, int32_t width, int32_t height, kelvf_chain_failure *failure) {
    // The null test stays outside guarded(), which accepts a null chain itself but would still run
    // a body that dereferences it.
    if (!chain) return refuse(nullptr, failure, "no chain");
    return guarded(chain, failure, [&] { chain->chain.prepare(width, height); });
}

// Null means there is nothing to warn about. Otherwise the text is the one stored at creation,
// valid until the chain is freed.
const char *kelvf_chain_interlace_warning(const kelvf_chain *chain) {
    return chain && !chain->interlace_warning.empty() ? chain->interlace_warning.c_str() : nullptr;
}

void kelvf_chain_restart(kelvf_chain *chain) {
    if (chain) chain->chain.reset();
}

int32_t kelvf_chain_filter(kelvf_chain *chain, const kelvf_chain_picture *picture, int32_t *statuses,
                           kelvf_chain_failure *failure) {
    const std::string why = refusal(chain, picture);
    if (!why.empty()) return refuse(chain, failure, why);
    return guarded(chain, failure, [&] { chain->chain.filter(view_of(*picture), statuses); });
}

int32_t kelvf_chain_option_count(void) { return static_cast<int32_t>(kelvf_host::chain_option_descs().size()); }

int32_t kelvf_chain_option_get(int32_t option, kelvf_chain_option_info *out) {
    const kelvf_host::OptionDesc *d = option_at(option);
    if (!d || !out) return -1;
    // An option may depend on another, named by key in only_with; it is looked up here so that C
    // gets an index instead.
    const kelvf_host::OptionDesc *needs = d->only_with ? kelvf_host::find_chain_option(d->only_with) : nullptr;
    out->key = d->key;
    out->title = d->title;
    out->help = d->help;
    out->type = d->type == kelvf_host::OptionType::boolean   ? KELVF_CHAIN_OPTION_BOOLEAN
                : d->type == kelvf_host::OptionType::integer ? KELVF_CHAIN_OPTION_INTEGER
                                                             : KELVF_CHAIN_OPTION_CHOICE;
    out->min = d->min;
    out->max = d->max;
    out->default_value = d->default_value;
    out->value_count = static_cast<int32_t>(d->values.size());
    out->scope = d->scope == kelvf_host::OptionScope::with_history    ? KELVF_CHAIN_FOR_HISTORY
                 : d->scope == kelvf_host::OptionScope::looking_ahead ? KELVF_CHAIN_FOR_LOOKAHEAD
                                                                      : KELVF_CHAIN_FOR_EVERY_FILTER;
    out->at_stream_start = d->at_stream_start;
    // Subtracting the table's start turns the row pointer into its index, which works only while
    // the lookup returns rows of that same table. -1 means the option depends on no other.
    out->only_with = needs ? static_cast<int32_t>(needs - kelvf_host::chain_option_descs().data()) : -1;
    return 0;
}

int32_t kelvf_chain_option_value_get(int32_t option, int32_t value, kelvf_chain_option_value *out) {
    const kelvf_host::OptionDesc *d = option_at(option);
    if (!d || !out || value < 0 || static_cast<std::size_t>(value) >= d->values.size()) return -1;
    const kelvf_host::OptionValue &v = d->values[static_cast<std::size_t>(value)];
    *out = {v.name, v.value, v.help};
    return 0;
}

int32_t kelvf_chain_option_find(const char *key) {
    const kelvf_host::OptionDesc *d = key ? kelvf_host::find_chain_option(key) : nullptr;
    // The exact comparison accepts a row only under its own key, whatever else the lookup may
    // match.
    return d && std::strcmp(d->key, key) == 0 ? static_cast<int32_t>(d - kelvf_host::chain_option_descs().data()) : -1;
}

void kelvf_chain_options_default(kelvf_chain_options *out) {
    if (out) *out = c_options(kelvf_host::ChainOptions{});
}

void kelvf_chain_get_options(const kelvf_chain *chain, kelvf_chain_options *out) {
    if (chain && out) *out = c_options(chain->chain.options());
}

int32_t kelvf_chain_set_options(kelvf_chain *chain, const kelvf_chain_options *o, kelvf_chain_failure *failure) {
    if (!chain || !o) {
        return refuse(chain, failure, "no chain or options");
    }
    // All values are checked while cpp_options() builds its copy, before set_options() is called,
    // so one bad value leaves the chain's options as they were.
    return guarded(chain, failure, [&] { chain->chain.set_options(cpp_options(*o)); });
}

int32_t kelvf_chain_set_stream_range(kelvf_chain *chain, int32_t range, kelvf_chain_failure *failure) {
    if (!chain) return refuse(nullptr, failure, "no chain");
    return guarded(chain, failure, [&] { chain->chain.set_stream_range(range_of(range)); });
}

// Reports full or limited, never automatic; a null chain reads as limited.
int32_t kelvf_chain_range(const kelvf_chain *chain) {
    return chain && chain->chain.range() == kelvf_host::VideoRange::full ? KELVF_CHAIN_RANGE_FULL
                                                                         : KELVF_CHAIN_RANGE_LIMITED;
}

int32_t kelvf_chain_latency(const kelvf_chain *chain) { return chain ? chain->chain.latency() : 0; }

// user and frame go in with the picture and come back from kelvf_chain_pop, which lets the caller
// match a finished picture to its own.
int32_t kelvf_chain_push(kelvf_chain *chain, const kelvf_chain_picture *picture, void *user, int64_t frame,
                         kelvf_chain_failure *failure) {
    const std::string why = refusal(chain, picture);
    if (!why.empty()) return refuse(chain, failure, why);
    return guarded(chain, failure, [&] { chain->chain.push(view_of(*picture), user, frame); });
}

// Returns 1 with one finished picture, or 0 when there is none or a pointer is null; out is
// written only with a 1. Calling until 0 collects all that is ready.
int32_t kelvf_chain_pop(kelvf_chain *chain, kelvf_chain_finished *out) {
    kelvf_host::Finished f;
    if (!chain || !out || !chain->chain.pop(f)) return 0;
    *out = {f.user, f.frame, f.cut};
    return 1;
}

int32_t kelvf_chain_finish(kelvf_chain *chain, kelvf_chain_failure *failure) {
    if (!chain) return refuse(nullptr, failure, "no chain");
    return guarded(chain, failure, [&] { chain->chain.finish(); });
}

}  // extern "C"
