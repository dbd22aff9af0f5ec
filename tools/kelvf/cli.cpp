// SPDX-License-Identifier: BSD-2-Clause
#include "cli.h"

#include "demo.h"

namespace kelvf_tool {

const char kDescription[] =
    "Filters video through the kelvf library: media files (through FFmpeg's libraries, sound and colour tags "
    "kept), Y4M, or raw I420 or NV12.";

const char kExamples[] = R"(  kelvf in.mp4 -o out.mp4 --vf antiflicker,defog
  kelvf demo
  kelvf --help sharpen
  kelvf in.mkv -o out.mkv --vf sharpen --codec ffv1
  ffmpeg -i in.mp4 -f yuv4mpegpipe - | kelvf - --vf antiflicker,defog | ffmpeg -i - out.mp4
  kelvf in.y4m -o out.y4m --vf "antiflicker,defog=low=3:high=97,sharpen" --stats s.csv --plot p.png
  kelvf strip in.y4m -o strip.png --frame 50 --vf sharpen --vary strength=0,0.15,0.3,0.5)";

std::string filter_summary() {
    std::string s;
    for (const kelvf_host::FilterDesc *f : kelvf_host::filters()) {
        std::string line = std::string("  ") + f->name, defaults;
        for (std::size_t i = 0; i < f->params.size(); ++i) {
            const kelvf_host::ParamDesc &p = f->params[i];
            line += std::string(i ? ":" : "=") + p.key + "=" + (p.takes_auto ? "auto|" : "") +
                    kelvf_host::format_number(p.min) + ".." + kelvf_host::format_number(p.max);
            defaults += (i ? ", " : "") + kelvf_host::default_text(p);
        }
        if (line.size() < 45) line.resize(45, ' ');
        s += line + " " + f->summary;
        if (!defaults.empty()) s += " (default" + std::string(f->params.size() > 1 ? "s " : " ") + defaults + ")";
        s += "\n";
    }
    return s;
}

namespace {

// The help's option column: the value's name, a list's "...", REQUIRED. Not
// the parser's own notes (a check's range in its notation, which options
// exclude which): the descriptions say those in words.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option *opt) const override {
        std::string s;
        if (opt->get_type_size() == 0) return s;
        if (!opt->get_type_name().empty()) s += " " + get_label(opt->get_type_name());
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) s += " ...";
        if (opt->get_required()) s += " " + get_label("REQUIRED");
        return s;
    }
};

// A check without a description: the option's type name stays its own
// (the help and the man page show it), the description says the range.
template <class Check>
Check quiet(Check c) {
    c.description("");
    return c;
}

}  // namespace

const char kOlderSpellings[] = "Older spellings";

namespace {

// The chain's options, one per row of the host layer's table: a choice
// takes a name, an integer a number in its range, a boolean is a flag that
// turns it from the tool's default (--no-scene-cuts). An option that does
// nothing without a boolean one excludes that one's --no- flag; an older
// spelling (--scene-cuts N) is an option of the same meaning, listed apart.
void define_chain_options(CLI::App &app, CliValues &v) {
    using kelvf_host::OptionType;
    const kelvf_host::ChainOptions &defaults = v.run.chain_options;
    std::map<std::string, CLI::Option *> off_flags, options;
    for (const kelvf_host::OptionDesc &d : kelvf_host::chain_option_descs()) {
        const int def = d.field.get(defaults);
        const std::string name = "--" + d.dashed();
        std::string help = d.help;
        CLI::Option *opt = nullptr;
        if (d.type == OptionType::boolean) {
            if (def) {
                opt = app.add_flag("--no-" + d.dashed(), v.option_off[d.key],
                                   std::string("no ") + d.title + " (by default on: " + d.help + ")");
                off_flags[d.key] = opt;
            } else {
                opt = app.add_flag(name, v.option_on[d.key], d.help);
            }
            options[d.key] = opt;
            continue;
        }
        if (d.type == OptionType::choice) {
            std::vector<std::string> names;
            std::string type;
            for (const kelvf_host::OptionValue &n : d.values) {
                names.push_back(n.name);
                type += (type.empty() ? "" : "|") + std::string(n.name);
                help += std::string("; ") + n.name + (n.value == def ? " (the default): " : ": ") + n.help;
            }
            v.option_text[d.key] = d.value_text(def);
            opt = app.add_option(name, v.option_text[d.key], help)->type_name(type)->check(quiet(CLI::IsMember(names)));
        } else {
            const kelvf_host::OptionValue *named = d.named(def);
            help = std::string(d.title) + ", " + std::to_string(d.min) + " to " + std::to_string(d.max) + " (default" +
                   (named ? std::string(": ") + named->help : " " + std::to_string(def)) + "): " + d.help;
            v.option_number[d.key] = def;
            int &slot = v.option_number[d.key];
            opt = app.add_option(name, slot, help)->type_name("N")->check(quiet(CLI::Range(d.min, d.max)));
            if (d.tool_alias)
                options[std::string(d.key) + " alias"] =
                    app.add_option("--" + std::string(d.tool_alias), slot, "the older spelling of " + name)
                        ->type_name("N")
                        ->check(quiet(CLI::Range(d.min, d.max)))
                        ->group(kOlderSpellings);
        }
        options[d.key] = opt;
    }
    // Exclusions once every option is there.
    for (const kelvf_host::OptionDesc &d : kelvf_host::chain_option_descs()) {
        if (!d.only_with || !off_flags.count(d.only_with)) continue;
        CLI::Option *off = off_flags[d.only_with];
        for (const std::string &k : {std::string(d.key), std::string(d.key) + " alias"})
            if (options.count(k)) off->excludes(options[k]);
    }
}

}  // namespace

void define_cli(CLI::App &app, CliValues &v) {
    RunOptions &o = v.run;
    // Before the subcommands are added: they take the formatter over.
    app.formatter(std::make_shared<HelpFormatter>());
    v.demo_chain = kDemoChain;
    app.add_option("input", o.input,
                   "media file (any container and codec FFmpeg reads), Y4M file, raw file with --size, or - for "
                   "standard input")
        ->type_name("FILE");
    app.add_option("-o,--output", o.output,
                   "output file, or - for standard output (the default); its extension names the container "
                   "(.y4m or none: Y4M)")
        ->type_name("FILE");
    app.add_option("--vf", o.chain, "filter chain, e.g. \"antiflicker=window=10,defog\"")->type_name("CHAIN");
    define_chain_options(app, v);
    app.add_option("--cuts", v.cuts, "write the scene cuts found (frame, seconds, time) as CSV, - for standard output")
        ->type_name("FILE");
    app.add_option("--size", v.size, "the input is raw video of this size")->type_name("WxH");
    app.add_option("--rate", v.rate, "frame rate of raw input (default 25)")->type_name("N[:D]");
    app.add_flag("--raw", v.raw, "write raw video instead of Y4M");
    app.add_option("--pix-fmt", v.pix_fmt, "layout of raw input and output: yuv420p (I420, the default) or nv12")
        ->type_name("FMT");
    app.add_option("--input-format", o.media.input_format,
                   "the input's container, where it cannot be told from its contents (FFmpeg's name)")
        ->type_name("NAME");
    app.add_option("--output-format", o.media.output_format,
                   "the output's container (FFmpeg's name, e.g. mp4, matroska, webm), where the file name does not "
                   "say it")
        ->type_name("NAME");
    app.add_option("--codec", o.media.codec,
                   "the video encoder of a media output (FFmpeg's name; default libx264, libvpx-vp9 for webm)")
        ->type_name("NAME");
    app.add_option("--crf", o.media.crf, "the encoder's constant quality (default 18)")->type_name("N");
    app.add_option("--preset", o.media.preset, "the encoder's speed preset (default medium)")->type_name("NAME");
    app.add_option("--encoder-option", o.media.encoder_options,
                   "any other option of the encoder, e.g. tune=film or g=48; repeatable")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_option("--stats", o.stats_path, "write per-frame luma figures, filter statuses and scene cuts as CSV")
        ->type_name("FILE.csv");
    app.add_option("--preview", v.preview, "write frame N (from 0) before and after, side by side")
        ->type_name("N:FILE.png");
    app.add_option("--plot", v.plot, "draw every frame's mean luma before and after, and the scene cuts")
        ->type_name("FILE.png");
    app.add_option("--threads", v.threads,
                   "threads that filter (default: the cores available; 1 filters on one thread)")
        ->type_name("N");
    auto *q = app.add_flag("-q,--quiet", v.quiet, "no progress line");
    app.add_flag("--progress", v.progress, "progress line even when standard error is not a terminal")->excludes(q);
    app.add_flag("--version", v.version, "print the version and exit");

    v.demo = app.add_subcommand("demo", "synthesise a hazy, flickering clip, filter it, and show the result");
    v.demo->add_option("dir", v.demo_dir, "folder for the demo's files (default kelvf-demo)")->type_name("DIR");
    v.demo->add_option("--vf", v.demo_chain, "filter chain (default: all four filters)")->type_name("CHAIN");
    v.demo->add_flag("-q,--quiet", v.quiet, "no progress line");
    v.strip = define_strip(app, v.strip_options);
    app.require_subcommand(0, 1);
}

void apply_chain_options(CliValues &v) {
    kelvf_host::ChainOptions &c = v.run.chain_options;
    for (const kelvf_host::OptionDesc &d : kelvf_host::chain_option_descs()) {
        if (v.option_off[d.key]) d.field.set(c, 0);
        if (v.option_on[d.key]) d.field.set(c, 1);
        if (v.option_number.count(d.key)) d.field.set(c, v.option_number[d.key]);
        if (const kelvf_host::OptionValue *n = v.option_text.count(d.key) ? d.named(v.option_text[d.key]) : nullptr)
            d.field.set(c, n->value);
    }
}

}  // namespace kelvf_tool
