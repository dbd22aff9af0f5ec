// SPDX-License-Identifier: BSD-2-Clause
#include "host_chain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kelvf_host {

double FilterSpec::get(const char *key) const {
    const int i = desc->param_index(key);
    if (i < 0) throw Error(std::string(desc->name) + " has no parameter " + key);
    return values[static_cast<std::size_t>(i)];
}

std::string FilterSpec::text() const {
    std::string s = desc->name;
    for (std::size_t i = 0; i < desc->params.size(); ++i)
        s += std::string(i ? ":" : "=") + desc->params[i].key + "=" + format_number(values[i]);
    return s;
}

std::string chain_text(const std::vector<FilterSpec> &specs) {
    std::string s;
    for (const FilterSpec &f : specs) s += (s.empty() ? "" : ",") + f.text();
    return s;
}

namespace {

std::string param_list(const FilterDesc &d) {
    std::string s;
    for (const ParamDesc &p : d.params) s += std::string(s.empty() ? "" : ", ") + p.key + " (" + range_text(p) + ")";
    return s;
}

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
    if (!std::isfinite(v)) return "is not a number";
    if (p.type == ParamType::integer && v != std::floor(v)) return "is not a whole number";
    if (v < p.min || v > p.max) return "is out of range";
    return "";
}

// A decimal number as a chain writes it, whatever the process's locale:
// a sign, digits with an optional fraction, an optional exponent. No
// spaces, no hexadecimal, no "inf" or "nan", no decimal comma.
double parse_number(const std::string &text) {
    std::size_t i = 0, digits = 0;
    auto run_of_digits = [&] {
        std::size_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++n;
        return n;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    digits += run_of_digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += run_of_digits();
    }
    if (digits == 0) return NAN;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (run_of_digits() == 0) return NAN;
    }
    if (i != text.size()) return NAN;
    const char *first = text.data() + (text[0] == '+' ? 1 : 0);
    double v = NAN;
    const auto r = std::from_chars(first, text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() ? v : NAN;
}

double parse_value(const FilterDesc &d, const ParamDesc &p, const std::string &text) {
    const std::string where = std::string(d.name) + ": " + p.key + "=" + text;
    const double v = parse_number(text);
    const std::string why = refusal(p, v);
    if (!why.empty()) throw Error(where + " " + why + "; " + p.key + " takes " + range_text(p));
    return v;
}

}  // namespace

std::vector<FilterSpec> parse_chain(const std::string &text) {
    std::vector<FilterSpec> chain;
    if (text.empty()) return chain;
    for (const std::string &item : split(text, ',')) {
        const std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const FilterDesc *def = find_filter(name);
        if (!def)
            throw Error((name.empty() ? std::string("an empty filter name") : "unknown filter \"" + name + "\"") +
                        " in the chain; the filters are " + filter_names());
        FilterSpec spec(*def);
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
                spec.values[k] = parse_value(*def, def->params[k], kv.substr(e + 1));
            }
        }
        chain.push_back(std::move(spec));
    }
    return chain;
}

std::string interlace_warning(const std::vector<FilterSpec> &specs) {
    std::vector<std::string> names;
    for (const FilterSpec &f : specs)
        if (f.desc->mixes_fields && std::find(names.begin(), names.end(), f.desc->name) == names.end())
            names.push_back(f.desc->name);
    if (names.empty()) return "";
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list + (names.size() > 1 ? " filter" : " filters") +
           " interlaced pictures as progressive, mixing their two fields; deinterlace first for a clean result";
}

struct Chain::Stage {
    explicit Stage(FilterSpec s) : spec(std::move(s)) {}
    FilterSpec spec;
    std::unique_ptr<FilterState> state;  // null: created at the next picture
};

Chain::Chain(std::vector<FilterSpec> specs, ChainOptions options) : options_(options) {
    for (FilterSpec &s : specs) stages_.push_back(std::make_unique<Stage>(std::move(s)));
}

Chain::Chain(const std::string &text, ChainOptions options) : Chain(parse_chain(text), options) {}

Chain::~Chain() = default;
Chain::Chain(Chain &&) noexcept = default;
Chain &Chain::operator=(Chain &&) noexcept = default;

const FilterSpec &Chain::spec(std::size_t i) const { return stages_.at(i)->spec; }

std::vector<FilterSpec> Chain::specs() const {
    std::vector<FilterSpec> v;
    for (const auto &s : stages_) v.push_back(s->spec);
    return v;
}

std::string Chain::text() const { return chain_text(specs()); }

void Chain::set(std::size_t stage, std::size_t param, double value) {
    Stage &s = *stages_.at(stage);
    const ParamDesc &p = s.spec.desc->params.at(param);
    const std::string why = refusal(p, value);
    if (!why.empty())
        throw Error(std::string(s.spec.desc->name) + ": " + p.key + "=" + format_number(value) + " " + why + "; " +
                    p.key + " takes " + range_text(p));
    if (s.spec.values[param] == value) return;
    s.spec.values[param] = value;
    if (p.at_create) s.state.reset();
}

void Chain::create(Stage &s) {
    const FilterDesc &d = *s.spec.desc;
    const std::int32_t st = d.create(s.spec.values.data(), width_, height_, s.state);
    if (st != 0 || !s.state) {
        s.state.reset();
        throw FilterError(std::string(d.name) + ": creating the filter failed with status " + std::to_string(st) +
                              " (" + d.create_call.meaning(st) + ")",
                          d, d.create_call, st);
    }
}

void Chain::prepare(std::int32_t width, std::int32_t height) {
    if (width != width_ || height != height_)
        for (auto &s : stages_) s->state.reset();
    width_ = width;
    height_ = height;
    for (auto &s : stages_)
        if (!s->state) create(*s);
}

void Chain::restart() {
    for (auto &s : stages_)
        if (s->spec.desc->has_history) s->state.reset();
}

void Chain::filter(const PictureView &pic, std::int32_t *statuses, std::int64_t frame) {
    const std::string bad = check_picture(pic);
    if (!bad.empty()) throw Error("not a picture the filters can take: " + bad);
    if (pic.width != width_ || pic.height != height_) {
        for (auto &s : stages_) s->state.reset();
        width_ = pic.width;
        height_ = pic.height;
    }
    if (seen_format_ && pic.format != format_) restart();
    seen_format_ = true;
    format_ = pic.format;
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        Stage &s = *stages_[i];
        if (!s.state) create(s);
        const std::int32_t st = s.state->filter(pic, s.spec.values.data());
        if (statuses) statuses[i] = st;
        const FilterDesc &d = *s.spec.desc;
        if (!d.filter_call.passes(st))
            throw FilterError(std::string(d.name) + " failed" +
                                  (frame >= 0 ? " on frame " + std::to_string(frame) : std::string()) +
                                  " with status " + std::to_string(st) + " (" + d.filter_call.meaning(st) + ")",
                              d, d.filter_call, st);
    }
}

}  // namespace kelvf_host
