#include "chain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "io.h"

namespace kelvf_tool {

const std::vector<FilterDef> &filter_defs() {
    // Ranges are what each call accepts; the fallbacks make a bare filter
    // name a sensible choice.
    static const std::vector<FilterDef> defs = {
        {"antiflicker", {{"window", 1, 99, 10, true}, {"threshold", 0, 31, 8, true}}},
        {"defog", {{"low", 0, 49, 10, true}, {"high", 51, 100, 90, true}}},
        // The call takes any strength; beyond +-4 every edge saturates, so
        // a larger value is far more likely a typo than a wish.
        {"sharpen", {{"strength", -4, 4, 0.5, false}}},
        {"motionblur", {{"weight", 1, 127, 64, true}}},
    };
    return defs;
}

double FilterSpec::get(const char *key) const {
    for (std::size_t i = 0; i < def->params.size(); ++i)
        if (std::strcmp(def->params[i].key, key) == 0) return values[i];
    std::abort();  // a programming error: every caller names a known key
}

namespace {

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string range(const ParamDef &p) { return number(p.min) + " to " + number(p.max); }

std::string param_list(const FilterDef &d) {
    std::string s;
    for (const ParamDef &p : d.params) s += std::string(s.empty() ? "" : ", ") + p.key + " (" + range(p) + ")";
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

double parse_value(const FilterDef &d, const ParamDef &p, const std::string &text) {
    const std::string where = std::string(d.name) + ": " + p.key + "=" + text;
    char *end = nullptr;
    double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        throw Error(where + " is not a number; " + p.key + " takes " + range(p));
    if (p.integer && v != std::floor(v))
        throw Error(where + " is not a whole number; " + p.key + " takes " + range(p));
    if (v < p.min || v > p.max) throw Error(where + " is out of range; " + p.key + " takes " + range(p));
    return v;
}

}  // namespace

std::string FilterSpec::text() const {
    std::string s = def->name;
    for (std::size_t i = 0; i < def->params.size(); ++i)
        s += std::string(i ? ":" : "=") + def->params[i].key + "=" + number(values[i]);
    return s;
}

std::vector<FilterSpec> parse_chain(const std::string &text) {
    std::vector<FilterSpec> chain;
    if (text.empty()) return chain;
    for (const std::string &item : split(text, ',')) {
        std::size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const FilterDef *def = nullptr;
        std::string names;
        for (const FilterDef &d : filter_defs()) {
            if (name == d.name) def = &d;
            names += std::string(names.empty() ? "" : ", ") + d.name;
        }
        if (!def)
            throw Error((name.empty() ? std::string("an empty filter name") : "unknown filter \"" + name + "\"") +
                        " in --vf; the filters are " + names);
        FilterSpec spec{def, {}};
        std::vector<bool> given(def->params.size(), false);
        for (const ParamDef &p : def->params) spec.values.push_back(p.fallback);
        if (eq != std::string::npos) {
            for (const std::string &kv : split(item.substr(eq + 1), ':')) {
                std::size_t e = kv.find('=');
                const std::string key = kv.substr(0, e);
                std::size_t i = 0;
                while (i < def->params.size() && key != def->params[i].key) ++i;
                if (i == def->params.size() || e == std::string::npos)
                    throw Error(std::string(def->name) + ": \"" + kv + "\" is not a parameter; " + def->name +
                                " takes " + param_list(*def) + ", written key=value and separated by ':'");
                if (given[i]) throw Error(std::string(def->name) + ": " + key + " is given twice");
                given[i] = true;
                spec.values[i] = parse_value(*def, def->params[i], kv.substr(e + 1));
            }
        }
        chain.push_back(std::move(spec));
    }
    return chain;
}

namespace {

[[noreturn]] void create_failed(const std::string &name, std::int32_t status, const char *meaning) {
    throw Error(name + ": creating the filter failed with status " + std::to_string(status) + " (" + meaning + ")");
}

class AntiflickerStage : public Stage {
public:
    explicit AntiflickerStage(const FilterSpec &s) {
        name = "antiflicker";
        std::int32_t st = kel_antiflicker_create(&state_, static_cast<std::int32_t>(s.get("window")),
                                                 static_cast<std::int32_t>(s.get("threshold")));
        if (st != 0)
            create_failed(name, st, st == -2 ? "window or threshold out of range" : st == -3 ? "out of memory"
                                                                                             : "bad arguments");
    }
    ~AntiflickerStage() override { kel_antiflicker_destroy(state_); }
    std::int32_t run(Picture &pic) override {
        vf_frame f = pic.frame();
        return kel_antiflicker_filter(state_, &f);
    }
    const char *meaning(std::int32_t st) const override {
        switch (st) {
        case -1: return "a null state or frame";
        case -2: return "the previous-picture buffer cannot be allocated";
        case -3: return "no previous-picture buffer is held for this size";
        default: return "an undocumented status";
        }
    }

private:
    antiflicker_state *state_ = nullptr;
};

class DefogStage : public Stage {
public:
    DefogStage(const FilterSpec &s, int width, int height)
        : low_(static_cast<std::uint8_t>(s.get("low"))), high_(static_cast<std::uint8_t>(s.get("high"))) {
        name = "defog";
        if (width % 2 != 0)
            throw Error("defog needs an even width, and this stream is " + std::to_string(width) + "x" +
                        std::to_string(height) + "; crop or pad it first (ffmpeg: -vf crop=" +
                        std::to_string(width - 1) + ":" + std::to_string(height) + ")");
        // The call finds the second chroma plane after ceil(h/2) chroma rows
        // of the first; for an even height that is exactly the picture's own
        // layout, for an odd one the picture is copied into that layout.
        if (height % 2 != 0) {
            const std::size_t pitch = static_cast<std::size_t>(width), rows = static_cast<std::size_t>(height);
            luma_ = pitch * rows;
            chroma_ = (rows + 1) / 2 * (pitch / 2);
            scratch_.resize(luma_ + 2 * chroma_);
        }
    }
    std::int32_t run(Picture &pic) override {
        if (scratch_.empty()) return KEL_DeFog(pic.data(), pic.pitch(), pic.width(), pic.height(), low_, high_);
        // An odd height: the picture's luma has one spare row, so its
        // chroma planes start a row later than the call expects. The
        // chroma pitches agree (pitch / 2), so each plane moves in one copy.
        std::uint8_t *s = scratch_.data();
        std::memcpy(s, pic.plane(0).data, luma_);
        std::memcpy(s + luma_, pic.plane(1).data, chroma_);
        std::memcpy(s + luma_ + chroma_, pic.plane(2).data, chroma_);
        std::int32_t st = KEL_DeFog(s, pic.pitch(), pic.width(), pic.height(), low_, high_);
        if (st == 0) {
            std::memcpy(pic.plane(0).data, s, luma_);
            std::memcpy(pic.plane(1).data, s + luma_, chroma_);
            std::memcpy(pic.plane(2).data, s + luma_ + chroma_, chroma_);
        }
        return st;
    }
    bool passes(std::int32_t st) const override { return st == 0 || st == 1 || st == -1; }
    const char *meaning(std::int32_t st) const override {
        switch (st) {
        case 1: return "nothing to do";
        case -1: return "flat picture";
        case -2: return "a limit out of range, an odd width, or a pitch below the width";
        case -3: return "a null buffer";
        default: return "an undocumented status";
        }
    }

private:
    std::uint8_t low_, high_;
    std::size_t luma_ = 0, chroma_ = 0;
    std::vector<std::uint8_t> scratch_;
};

class SharpenStage : public Stage {
public:
    SharpenStage(const FilterSpec &s, int width, int height) : strength_(static_cast<float>(s.get("strength"))) {
        name = "sharpen";
        std::int32_t st = kel_sharpen_create(&state_, width, height);
        if (st != 0)
            create_failed(name, st, st == -2 ? "out of memory for the state"
                                    : st == -3 ? "the working copy cannot be allocated" : "bad arguments");
        // The call wants packed luma rows; an odd width or height gives the
        // picture a padded luma, which goes through a packed copy.
        if (width % 2 != 0 || height % 2 != 0)
            packed_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    ~SharpenStage() override { kel_sharpen_destroy(state_); }
    std::int32_t run(Picture &pic) override {
        PlaneView y = pic.plane(0);
        vf_frame f = pic.frame();
        if (packed_.empty()) return kel_sharpen_filter(state_, &f, strength_);
        const std::size_t w = static_cast<std::size_t>(y.width);
        for (int r = 0; r < y.height; ++r) std::memcpy(packed_.data() + r * w, y.row(r), w);
        f.planes[0] = {packed_.data(), y.height, y.width, y.height, y.width};
        std::int32_t st = kel_sharpen_filter(state_, &f, strength_);
        if (st == 0)
            for (int r = 0; r < y.height; ++r) std::memcpy(y.row(r), packed_.data() + r * w, w);
        return st;
    }
    const char *meaning(std::int32_t st) const override {
        switch (st) {
        case -1: return "a null state, frame or luma plane";
        case -2: return "the picture's geometry differs from the stream's";
        default: return "an undocumented status";
        }
    }

private:
    sharpen_state *state_ = nullptr;
    float strength_;
    std::vector<std::uint8_t> packed_;
};

class MotionblurStage : public Stage {
public:
    explicit MotionblurStage(const FilterSpec &s) : weight_(static_cast<std::int32_t>(s.get("weight"))) {
        name = "motionblur";
        std::int32_t st = kel_motionblur_create(&state_);
        if (st != 0) create_failed(name, st, st == -2 ? "out of memory" : "bad arguments");
    }
    ~MotionblurStage() override { kel_motionblur_destroy(state_); }
    std::int32_t run(Picture &pic) override {
        vf_frame f = pic.frame();
        return kel_motionblur_filter(state_, &f, weight_);
    }
    const char *meaning(std::int32_t st) const override {
        switch (st) {
        case -1: return "a null state or frame";
        case -2: return "the history picture cannot be allocated";
        case -3: return "the history picture cannot be allocated, or its size leaves 32 bits";
        default: return "an undocumented status";
        }
    }

private:
    motionblur_state *state_ = nullptr;
    std::int32_t weight_;
};

}  // namespace

Chain::Chain(const std::vector<FilterSpec> &specs, int width, int height) {
    for (const FilterSpec &s : specs) {
        const std::string n = s.def->name;
        if (n == "antiflicker")
            stages_.push_back(std::make_unique<AntiflickerStage>(s));
        else if (n == "defog")
            stages_.push_back(std::make_unique<DefogStage>(s, width, height));
        else if (n == "sharpen")
            stages_.push_back(std::make_unique<SharpenStage>(s, width, height));
        else
            stages_.push_back(std::make_unique<MotionblurStage>(s));
    }
}

void Chain::run(Picture &pic, std::int32_t *statuses) {
    for (std::size_t i = 0; i < stages_.size(); ++i) {
        Stage &s = *stages_[i];
        std::int32_t st = s.run(pic);
        statuses[i] = st;
        if (!s.passes(st))
            throw Error(s.name + " failed on frame " + std::to_string(pic.index) + " with status " +
                        std::to_string(st) + " (" + s.meaning(st) + ")");
    }
}

}  // namespace kelvf_tool
