// SPDX-License-Identifier: BSD-2-Clause
#include "strip.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "io.h"
#include "media.h"
#include "pipeline.h"
#include "y4m.h"

namespace kelvf_tool {

namespace {

using kelvf_host::FilterUse;

// More panels than this are too narrow to judge anything by.
constexpr std::size_t kMaxPanels = 16;

// One --vary: the stage and parameter it changes and a value for each panel.
struct Varied {
    std::size_t stage, param;
    std::vector<double> values;
};

Varied parse_vary(const std::string &text, const std::vector<FilterUse> &chain) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw Error("--vary " + text + " is not KEY=VALUE,VALUE,..., e.g. strength=0,0.15,0.3");
    const std::string key = text.substr(0, eq);
    std::vector<std::size_t> stages;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (chain[i].desc->param_index(key) >= 0) stages.push_back(i);
    std::vector<std::string> values;
    for (std::size_t at = eq + 1;;) {
        const std::size_t comma = text.find(',', at);
        values.push_back(text.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (stages.empty()) {
        // With one filter the chain parser's own refusal says what it takes.
        if (chain.size() == 1) kelvf_host::parse_chain(std::string(chain[0].desc->name) + "=" + text);
        std::string takes;
        for (const FilterUse &f : chain)
            for (const kelvf_host::ParamDesc &p : f.desc->params)
                takes += (takes.empty() ? "" : ", ") + std::string(p.key) + " (" + f.desc->name + ", " +
                         kelvf_host::range_text(p) + ")";
        throw Error("--vary " + text + ": no filter of the chain has a parameter " + key +
                    (takes.empty() ? std::string() : "; they take " + takes));
    }
    if (stages.size() > 1)
        throw Error("--vary " + text + ": " + key + " is a parameter of more than one filter of the chain");
    if (values.size() > kMaxPanels)
        throw Error("--vary " + text + ": at most " + std::to_string(kMaxPanels) + " values");
    const FilterUse &f = chain[stages[0]];
    Varied v{stages[0], static_cast<std::size_t>(f.desc->param_index(key)), {}};
    for (const std::string &value : values) {
        // Parsed as a chain of that one filter, so a value is refused exactly
        // as --vf refuses it.
        const std::vector<FilterUse> one = kelvf_host::parse_chain(std::string(f.desc->name) + "=" + key + "=" + value);
        v.values.push_back(one[0].values[v.param]);
    }
    return v;
}

// "WxH+X+Y", or "WxH" for the middle of the picture (X and Y -1 until the
// picture's size is known).
Region parse_crop(const std::string &s) {
    const std::size_t x = s.find('x'), plus = s.find('+');
    std::int64_t w = 0, h = 0, left = -1, top = -1;
    bool ok = x != std::string::npos && parse_decimal(s.substr(0, x), kMaxDimension, w) &&
              parse_decimal(s.substr(x + 1, plus == std::string::npos ? std::string::npos : plus - x - 1),
                            kMaxDimension, h) &&
              w > 0 && h > 0;
    if (ok && plus != std::string::npos) {
        const std::size_t plus2 = s.find('+', plus + 1);
        ok = plus2 != std::string::npos && parse_decimal(s.substr(plus + 1, plus2 - plus - 1), kMaxDimension, left) &&
             parse_decimal(s.substr(plus2 + 1), kMaxDimension, top);
    }
    if (!ok) throw Error("--crop " + s + " is not WxH+X+Y or WxH, e.g. 320x180+100+40");
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

CLI::App *define_strip(CLI::App &app, StripOptions &o) {
    CLI::App *s = app.add_subcommand("strip", "draw one frame at several values of a filter parameter, side by side");
    s->add_option("input", o.input, "Y4M file, or - for standard input")->type_name("FILE")->required();
    s->add_option("-o,--output", o.output, "the PNG to write")->type_name("FILE.png")->required();
    s->add_option("--vf", o.chain, "the filter chain, as for filtering")->type_name("CHAIN")->required();
    s->add_option("--vary", o.vary,
                  "a parameter of the chain and its values, a panel each; given again, for another parameter with "
                  "as many values, the panels take the values in turn")
        ->type_name("KEY=V1,V2,...")
        ->required()
        ->allow_extra_args(false);
    s->add_option("--frame", o.frame,
                  "the frame to show, counting from 0 (default 0); filters that carry pictures from frame to frame "
                  "run over every frame before it")
        ->type_name("N");
    s->add_flag("--with-input", o.with_input, "the frame as it comes in, before the chain, as the first panel");
    s->add_option("--crop", o.crop,
                  "show only this part of each panel, at full resolution (the filters see the whole picture); "
                  "WxH alone is the middle")
        ->type_name("WxH+X+Y");
    return s;
}

StripPlan plan_strip(const StripOptions &o) {
    StripPlan plan;
    plan.input = o.input;
    plan.output = o.output;
    if (o.output == "-") throw Error("-o: the strip is a PNG file; give its name");
    if (!parse_decimal(o.frame, 1000000000, plan.frame))
        throw Error("--frame " + o.frame + " is not a frame number (frames count from 0)");
    if (!o.crop.empty()) plan.crop = parse_crop(o.crop);
    const std::vector<FilterUse> chain = kelvf_host::parse_chain(o.chain);
    if (chain.empty()) throw Error("--vf: a strip needs a chain of at least one filter");

    std::vector<Varied> varied;
    for (const std::string &v : o.vary) {
        varied.push_back(parse_vary(v, chain));
        const Varied &last = varied.back();
        for (std::size_t i = 0; i + 1 < varied.size(); ++i) {
            if (varied[i].stage == last.stage && varied[i].param == last.param)
                throw Error("--vary " + v + ": that parameter is varied twice");
            if (varied[i].values.size() != last.values.size())
                throw Error("--vary " + v + " gives " + std::to_string(last.values.size()) + " values, --vary " +
                            o.vary[i] + " " + std::to_string(varied[i].values.size()) +
                            "; each panel takes one value of each");
        }
    }

    if (o.with_input) plan.panels.push_back({{}, "frame " + std::to_string(plan.frame) + ", input"});
    for (std::size_t k = 0; k < varied.front().values.size(); ++k) {
        std::vector<FilterUse> uses = chain;
        for (const Varied &v : varied) uses[v.stage].values[v.param] = v.values[k];
        plan.panels.push_back({uses, kelvf_host::chain_text(uses)});
    }
    return plan;
}

std::vector<std::unique_ptr<Picture>> strip_frames(const StripPlan &plan, bool &full_range) {
    auto in = Input::open(plan.input);
    if (same_regular_file(in->fd(), plan.output))
        throw Error("the output " + plan.output + " is the input file; write somewhere else");
    std::unique_ptr<PictureSource> reader = open_source(plan.input, *in, media_backend(), MediaOptions());
    const StreamFormat &format = reader->format();
    const int width = format.width, height = format.height;
    full_range = format.full_range;
    const Region &c = plan.crop;
    if (c.width > width || c.height > height || (c.x >= 0 && (c.x > width - c.width || c.y > height - c.height)))
        throw Error("--crop " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                    (c.x >= 0 ? "+" + std::to_string(c.x) + "+" + std::to_string(c.y) : std::string()) +
                    " does not fit in the " + std::to_string(width) + "x" + std::to_string(height) + " picture");

    // The tool's own chain options, so that a panel is the frame the tool
    // writes with that chain: its range, scene cuts and look-ahead.
    const kelvf_host::ChainOptions options = tool_chain_options();
    full_range = kelvf_host::effective_range(options.range, format.range) == kelvf_host::VideoRange::full;
    struct Lane {
        kelvf_host::Chain chain;
        std::vector<std::unique_ptr<Picture>> owned;
        std::vector<Picture *> spare;  // of owned, those the chain does not hold
        bool done = false;
    };
    std::vector<Lane> lanes;
    bool history = false;
    std::vector<std::unique_ptr<Picture>> out;
    for (const StripPanel &p : plan.panels) {
        lanes.push_back({kelvf_host::Chain(p.chain, options), {}, {}, false});
        lanes.back().chain.set_stream_range(format.range);
        lanes.back().chain.prepare(width, height);
        for (const FilterUse &f : p.chain) history = history || f.desc->has_history;
        out.push_back(std::make_unique<Picture>(width, height));
    }
    // Takes every picture the lane's chain has finished, keeping the shown one.
    auto collect = [&](std::size_t k) {
        Lane &l = lanes[k];
        kelvf_host::Finished f;
        while (l.chain.pop(f)) {
            auto *p = static_cast<Picture *>(f.user);
            if (f.frame == plan.frame) {
                std::memcpy(out[k]->data(), p->data(), p->bytes());
                l.done = true;
            }
            l.spare.push_back(p);
        }
    };
    auto all_done = [&] {
        for (const Lane &l : lanes)
            if (!l.done) return false;
        return true;
    };
    // Filters without a history give frame N the same from a cold start, so
    // only theirs is filtered; the others see every frame before it (and,
    // looking ahead, the few after it).
    Picture pic(width, height);
    std::int64_t count = 0;
    for (; !all_done() && reader->read(pic); ++count) {
        if (!history && pic.index != plan.frame) continue;
        for (std::size_t k = 0; k < lanes.size(); ++k) {
            Lane &l = lanes[k];
            if (l.done) continue;
            if (l.spare.empty()) {
                l.owned.push_back(std::make_unique<Picture>(width, height));
                l.spare.push_back(l.owned.back().get());
            }
            Picture *p = l.spare.back();
            l.spare.pop_back();
            std::memcpy(p->data(), pic.data(), pic.bytes());
            p->index = pic.index;
            l.chain.push(p->view(), p, p->index);
            collect(k);
        }
    }
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        lanes[k].chain.finish();
        collect(k);
    }
    if (!all_done())
        throw Error("--frame: there is no frame " + std::to_string(plan.frame) + "; the stream has " +
                    std::to_string(count) + " (frames count from 0)");
    return out;
}

int run_strip(const StripOptions &o) {
    StripPlan plan;
    try {
        plan = plan_strip(o);
    } catch (const Error &e) {
        std::fprintf(stderr, "kelvf: %s\n", e.what());
        return 2;
    }
    try {
        bool full_range = false;
        // Made first: a strip that cannot be written is known before the
        // clip is read, and the file stays as it was until the strip is whole.
        const std::unique_ptr<Output> out = Output::open(plan.output);
        const std::vector<std::unique_ptr<Picture>> pics = strip_frames(plan, full_range);
        Region crop = plan.crop;
        if (crop.width && crop.x < 0) {
            crop.x = (pics[0]->width() - crop.width) / 2;
            crop.y = (pics[0]->height() - crop.height) / 2;
        }
        std::vector<Panel> panels;
        for (std::size_t k = 0; k < pics.size(); ++k) panels.push_back({pics[k].get(), plan.panels[k].caption});
        write_panels_png(*out, panels, full_range, crop);
        return 0;
    } catch (const Error &e) {
        std::fprintf(stderr, "kelvf: %s\n", e.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "kelvf: out of memory\n");
    }
    return 1;
}

}  // namespace kelvf_tool
